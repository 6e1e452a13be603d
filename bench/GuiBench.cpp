// The application shell on the offscreen platform: GUI set-up (application object, fonts, icons,
// style, sheet, window) to the first painted window; painting every registry icon the first time
// against painting it again from the pixmap cache; one frame of a spinning progress circle.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOption>
#include <filesystem>
#include <string>

#include "base/StaticInitialization.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumProgressCircle.h"
#include "gui/window/Application.h"
#include "gui/window/ApplicationWindow.h"

namespace {

int argc = 1;
char name[] = "GuiBench";
char* argv[] = {name, nullptr};

// The application object of the icon and circle benchmarks, set up like the program's.
Gui::Application* shared = nullptr;

void EnsureApplication() {
    if (shared != nullptr) return;
    shared = new Gui::Application();
    Gui::SetUpGui(*shared, argc, argv);
}

void DropApplication() {
    if (shared == nullptr) return;
    Gui::TearDownGui(*shared);
    delete shared;
    shared = nullptr;
    Gui::ApplicationWindow::FirstShowPending = true;
}

// From nothing to a painted window, and back. The first iteration also reads and expands the
// style sheets, which later ones take from their cache.
void BM_GuiSetUpToFirstPaint(benchmark::State& state) {
    DropApplication();
    for (auto _ : state) {
        Gui::Application holder;
        Gui::SetUpGui(holder, argc, argv);
        holder.window->show();
        const QPixmap painted = holder.window->grab();
        benchmark::DoNotOptimize(painted.cacheKey());
        Gui::TearDownGui(holder);
        Gui::ApplicationWindow::FirstShowPending = true;
    }
}
BENCHMARK(BM_GuiSetUpToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every registry icon painted at 24 pixels into one image.
void PaintAllIcons(QImage& image) {
    QPainter painter(&image);
    int x = 0;
    for (const QIcon& icon : Gui::Icons) {
        icon.paint(&painter, QRect(x, 0, 24, 24));
        x += 24;
    }
}

void BM_IconsFirstPaint(benchmark::State& state) {
    EnsureApplication();
    QImage image(24 * 110, 24, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        QPixmapCache::clear();
        state.ResumeTiming();
        PaintAllIcons(image);
    }
    state.counters["icons"] = Gui::Icons.size();
}
BENCHMARK(BM_IconsFirstPaint)->Unit(benchmark::kMillisecond);

void BM_IconsCachedPaint(benchmark::State& state) {
    EnsureApplication();
    QImage image(24 * 110, 24, QImage::Format_ARGB32_Premultiplied);
    PaintAllIcons(image);
    for (auto _ : state) PaintAllIcons(image);
    state.counters["icons"] = Gui::Icons.size();
}
BENCHMARK(BM_IconsCachedPaint)->Unit(benchmark::kMillisecond);

// One animation step of an indeterminate 32-pixel circle: a new arc, so a new pixmap.
void BM_SpinningCircleFrame(benchmark::State& state) {
    EnsureApplication();
    Gui::SpectrumProgressCircle circle;
    circle.resize(32, 32);
    QStyleOption option(1, QStyleOption::SO_Default);
    option.initFrom(&circle);
    QImage target(32, 32, QImage::Format_ARGB32_Premultiplied);
    double angle = 0;
    for (auto _ : state) {
        angle += 0.37;
        circle.setProperty("infiniteStart", angle);
        circle.setProperty("infiniteStop", angle + 120.0);
        QPainter painter(&target);
        painter.drawPixmap(0, 0, circle.CirclePixmap(option));
    }
}
BENCHMARK(BM_SpinningCircleFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc_, char** argv_) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Settings and logs of the run go to a throw-away home.
    std::string home = (std::filesystem::temp_directory_path() / "lumetra-gui-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) return 1;
    setenv("HOME", home.c_str(), 1);
    Base::StaticInitialization({});
    benchmark::Initialize(&argc_, argv_);
    benchmark::RunSpecifiedBenchmarks();
    DropApplication();
    std::filesystem::remove_all(home);
    return 0;
}
