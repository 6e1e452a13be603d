// The preview's link to the image viewer: building update packets; their throughput over
// loopback into a draining socket and into our viewer program; progressive refreshes against a
// viewer that reads slowly (refreshes are skipped, never queued, so memory stays flat); and the
// environment map scan over 1,000 maps in nested folders.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "PeakMemory.h"
#include "base/PathManager.h"
#include "base/StaticInitialization.h"
#include "core/Bitmap.h"
#include "gui/preview/EnvironmentMaps.h"
#include "gui/preview/PreviewRefreshTasks.h"
#include "gui/preview/TevIpc.h"
#include "gui/preview/TevPackets.h"
#include "gui/preview/TevTcpClient.h"

namespace {

namespace fs = std::filesystem;
using Bitmap4f = Core::BitmapImplementation<float, 4>;

fs::path benchHome;

std::shared_ptr<Bitmap4f> Image(int64_t width, int64_t height) {
    auto image = std::make_shared<Bitmap4f>(size_t(width), size_t(height));
    float* values = image->DataValues();
    for (size_t index = 0; index < image->ValueCount(); ++index)
        values[index] = float(index % 97) / 97.0f;
    return image;
}

void PumpEvents(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A "bin" folder whose viewer is the given shell script body.
fs::path ScriptBin(const std::string& name, const std::string& body) {
    const fs::path bin = benchHome / name;
    fs::create_directories(bin);
    const fs::path script = bin / Gui::ViewerExecutableName;
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return bin;
}

// Starts the viewer link on the script and waits until the client has connected.
bool StartLink(Gui::TevIpc& link, const fs::path& bin, const Bitmap4f& image) {
    PathManager.RegisterAbsolutePath("bin", bin);
    link.CreateImage("Raw", image, false);
    link.CreateImage("Denoised", image, false);
    // The client tries once a second; the viewer needs a moment to listen.
    PumpEvents(1500);
    return link.IsRunning();
}

void BM_BuildUpdatePacket(benchmark::State& state) {
    const auto image = Image(state.range(0), state.range(1));
    for (auto _ : state) {
        QByteArray packet = Gui::BuildTevUpdateImagePacket("Raw 12:00:00 (00)", *image, false);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image->ByteCount()));
}
BENCHMARK(BM_BuildUpdatePacket)
    ->Args({512, 512})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The client alone: every update written to a socket that a thread drains as fast as it can.
void BM_UpdateLoopbackDrained(benchmark::State& state) {
    const auto image = Image(state.range(0), state.range(1));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 1);
    std::thread drain([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 20);
        while (::read(peer, buffer.data(), buffer.size()) > 0) {
        }
        ::close(peer);
    });
    Gui::TevTcpClient client;
    client.Start(QHostAddress::LocalHost, ntohs(address.sin_port));
    const QByteArray packet = Gui::BuildTevUpdateImagePacket("Raw", *image, false);
    for (auto _ : state) client.Send(Gui::TevPacketType::UpdateImageV3, "Raw", packet);
    client.Stop();
    drain.join();
    ::close(listener);
    state.SetBytesProcessed(int64_t(state.iterations()) * packet.size());
    state.counters["updates_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateLoopbackDrained)
    ->Args({512, 512})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole road: packet built, carried by the client thread and taken in by our viewer.
void BM_UpdateIntoViewer(benchmark::State& state) {
    const auto image = Image(state.range(0), state.range(1));
    const fs::path viewer = Base::GetExecutableFilePath().parent_path() / Gui::ViewerExecutableName;
    Gui::TevIpc link;
    if (!StartLink(link, ScriptBin("viewer", "exec '" + viewer.string() + "' \"$@\" > /dev/null"),
                   *image)) {
        state.SkipWithError("viewer did not start");
        return;
    }
    for (auto _ : state) link.UpdateImage("Raw", *image, false);
    link.Stop();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image->ByteCount()));
    state.counters["updates_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateIntoViewer)
    ->Args({512, 512})
    ->Args({1920, 1080})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A render's poll (every 50 ms for 5 s) against a viewer that reads 20 MB/s: refreshes sent
// and skipped, and the memory the run needed on top of the two images.
void BM_RefreshesAgainstSlowViewer(benchmark::State& state) {
    const auto raw = Image(state.range(0), state.range(1));
    const auto denoised = Image(state.range(0), state.range(1));
    const std::string reader =
        "import socket,sys,time\n"
        "host,port=sys.argv[2].rsplit(':',1)\n"
        "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_RCVBUF,65536)\n"
        "s.bind((host,int(port)));s.listen(1);c,_=s.accept()\n"
        "while c.recv(65536): time.sleep(65536/20e6)\n";
    const fs::path script = benchHome / "slow.py";
    std::ofstream(script) << reader;
    Gui::TevIpc link;
    if (!StartLink(link, ScriptBin("slow", "exec python3 '" + script.string() + "' \"$@\""),
                   *raw)) {
        state.SkipWithError("slow viewer did not start");
        return;
    }
    int64_t sent = 0, skipped = 0;
    Bench::PeakMemory memory;
    for (auto _ : state) {
        Gui::PreviewRefreshTasks tasks(link, raw, denoised);
        tasks.SetNames("Raw", "Denoised");
        for (int poll = 0; poll < 100; ++poll) {
            (tasks.Schedule(false, false) ? sent : skipped) += 1;
            QThread::msleep(50);
        }
        tasks.Stop();
    }
    memory.Report(state);
    link.Stop();
    state.counters["refreshes_sent"] = double(sent) / double(state.iterations());
    state.counters["refreshes_skipped"] = double(skipped) / double(state.iterations());
}
BENCHMARK(BM_RefreshesAgainstSlowViewer)
    ->Args({512, 512})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 1,000 maps in 10 x 10 nested folders (and as many other files beside them).
void BM_EnvironmentMapScan(benchmark::State& state) {
    const fs::path root = benchHome / "maps";
    for (int outer = 0; outer < 10; ++outer) {
        for (int inner = 0; inner < 10; ++inner) {
            const fs::path folder = root / std::to_string(outer) / std::to_string(inner);
            fs::create_directories(folder);
            for (int file = 0; file < 10; ++file) {
                std::ofstream(folder / ("map" + std::to_string(file) + ".exr")) << "x";
                std::ofstream(folder / ("map" + std::to_string(file) + "_preview.png")) << "x";
            }
        }
    }
    size_t found = 0;
    for (auto _ : state) found = Gui::FindEnvironmentMaps({root / "missing", root}).size();
    state.counters["maps"] = double(found);
}
BENCHMARK(BM_EnvironmentMapScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc_, char** argv_) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string home = (fs::temp_directory_path() / "lumetra-viewer-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) return 1;
    benchHome = home;
    setenv("HOME", home.c_str(), 1);
    Base::StaticInitialization({});
    QApplication application(argc_, argv_);
    benchmark::Initialize(&argc_, argv_);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(home);
    return 0;
}
