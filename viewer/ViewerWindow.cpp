/*
 * Turns the server's linear float images into 8-bit sRGB pictures and runs the main window that
 * lists them and shows the selected one. The server's create, update and drop signals keep the
 * list and the name-to-item hash in step. A create or update of the shown image starts a
 * single-shot 30 ms timer whose timeout calls Redraw, so a burst of updates costs one redraw.
 * Selection and exposure changes redraw at once. Redraw has the server count the picture's bytes
 * through HoldDisplay before building it.
 */
#include "viewer/ViewerWindow.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <vector>

#include "viewer/ViewerServer.h"

namespace Viewer {

namespace {

// 8-bit sRGB codes of linear values 0..1 in 65,536 steps: the per-pixel transfer without pow.
constexpr int TableSteps = 65535;

// Built once, on the first call, as a function-local static; entry step holds the code of step /
// 65535, so step 0 gives 0 and step 65535 gives 255.
const std::vector<uchar>& SrgbTable() {
    static const std::vector<uchar> table = [] {
        std::vector<uchar> codes(TableSteps + 1);
        for (int step = 0; step <= TableSteps; ++step) {
            const double linear = double(step) / TableSteps;
            // Piecewise sRGB curve: slope 12.92 below 0.0031308, the power segment above. Linear
            // 0.5 gives 1.055 * 0.7492 - 0.055 = 0.7354, and 0.7354 * 255 + 0.5 = 188.0, so code
            // 188.
            const double encoded =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
            // Adding 0.5 before the uchar truncation rounds to the nearest code.
            codes[size_t(step)] = uchar(std::clamp(encoded, 0.0, 1.0) * 255.0 + 0.5);
        }
        return codes;
    }();
    return table;
}

uchar EncodeSrgb(const std::vector<uchar>& table, float linear) {
    // Zero and negative values give 0 as well; with the next guard, only values strictly between 0
    // and 1 reach the table, so the index stays within 0..65535.
    if (!(linear > 0.0f)) return 0;  // also NaN
    if (linear >= 1.0f) return 255;
    // Rounds to the nearest step: 0.5 becomes 32767.5 + 0.5 = 32768.
    return table[size_t(linear * float(TableSteps) + 0.5f)];
}

}  // namespace

QImage ToDisplayImage(const Image& image, double exposureStops) {
    QImage display(image.width, image.height, QImage::Format_RGB32);
    const size_t channels = size_t(image.channels.size());
    // Stops become a factor of 2^stops: at -1, values 1, 0.5 and 0.25 become 0.5, 0.25 and 0.125,
    // shown as 188, 137 and 99.
    const float scale = float(std::exp2(exposureStops));
    // One or two channels are grey (with alpha); three or four are red, green, blue (and alpha).
    const bool grey = channels < 3;
    const std::vector<uchar>& table = SrgbTable();
    for (int y = 0; y < image.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(display.scanLine(y));
        // Values are interleaved, so row y starts y * width * channels floats in; the size_t
        // products keep this from overflowing int.
        const float* pixel = image.values.data() + size_t(y) * size_t(image.width) * channels;
        for (int x = 0; x < image.width; ++x, pixel += channels) {
            // Only the first three values are read, so a fourth (alpha) channel is skipped; with
            // two channels, the second is never read.
            const uchar r = EncodeSrgb(table, pixel[0] * scale);
            const uchar g = grey ? r : EncodeSrgb(table, pixel[1] * scale);
            const uchar b = grey ? r : EncodeSrgb(table, pixel[2] * scale);
            line[x] = qRgb(r, g, b);
        }
    }
    return display;
}

ViewerWindow::ViewerWindow(ViewerServer& server, QWidget* parent)
    : QMainWindow(parent),
      server(server),
      list(new QListWidget),
      exposure(new QDoubleSpinBox),
      picture(new QLabel),
      redrawTimer(new QTimer(this)) {
    setWindowTitle("Lumetra Viewer");
    auto* bar = addToolBar("Exposure");
    bar->setMovable(false);
    bar->addWidget(new QLabel(" Exposure (stops): "));
    exposure->setRange(-20.0, 20.0);
    exposure->setSingleStep(0.5);
    exposure->setDecimals(1);
    bar->addWidget(exposure);

    auto* scroll = new QScrollArea;
    scroll->setWidget(picture);
    // Not resizable: the label keeps the pixmap's size, which adjustSize sets in Redraw, and the
    // scroll area pans over it.
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setBackgroundRole(QPalette::Dark);
    auto* splitter = new QSplitter;
    splitter->addWidget(list);
    splitter->addWidget(scroll);
    splitter->setStretchFactor(1, 1);
    list->setMinimumWidth(200);
    setCentralWidget(splitter);
    resize(900, 600);

    // Updates arrive faster than a redraw is worth; one redraw per timer tick at most.
    redrawTimer->setSingleShot(true);
    redrawTimer->setInterval(30);
    connect(redrawTimer, &QTimer::timeout, this, &ViewerWindow::Redraw);
    connect(list, &QListWidget::currentTextChanged, this, [this] { Redraw(); });
    connect(exposure, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { Redraw(); });
    connect(&server, &ViewerServer::ImageCreated, this, &ViewerWindow::OnCreated);
    connect(&server, &ViewerServer::ImageUpdated, this, &ViewerWindow::OnUpdated);
    connect(&server, &ViewerServer::ImageDropped, this, &ViewerWindow::OnDropped);
}

QString ViewerWindow::SelectedImage() const {
    return list->currentItem() ? list->currentItem()->text() : QString();
}

void ViewerWindow::SetExposure(double stops) { exposure->setValue(stops); }

void ViewerWindow::OnCreated(const QString& name, bool grabFocus) {
    // A repeated create of a known name keeps its item and its place in the list.
    if (!items.contains(name)) {
        auto* item = new QListWidgetItem(name);
        list->addItem(item);
        items.insert(name, item);
    }
    // The first image fills an empty selection. Select changes the current item, whose text signal
    // already redraws.
    if (grabFocus || list->currentItem() == nullptr) Select(name);
    if (grabFocus) Bring();
    if (name == SelectedImage()) redrawTimer->start();
}

void ViewerWindow::OnUpdated(const QString& name, bool grabFocus) {
    if (grabFocus) {
        Select(name);
        Bring();
    }
    // Not restarted while running, so a steady stream still redraws every 30 ms instead of being
    // postponed forever.
    if (name == SelectedImage() && !redrawTimer->isActive()) redrawTimer->start();
}

void ViewerWindow::OnDropped(const QString& name) {
    // take gives nullptr for an unknown name, and deleting null does nothing; deleting an item
    // removes it from the list.
    QListWidgetItem* item = items.take(name);
    const bool shown = item != nullptr && item == list->currentItem();
    delete item;
    // Taking away the item shown selects another one, if any; the picture follows.
    if (shown) redrawTimer->start();
}

void ViewerWindow::Select(const QString& name) {
    if (QListWidgetItem* item = items.value(name)) list->setCurrentItem(item);
}

void ViewerWindow::Bring() {
    show();
    raise();
    activateWindow();
}

void ViewerWindow::Redraw() {
    // The old picture goes before the new one is built, so that the two are never held at once.
    picture->clear();
    const QString name = SelectedImage();
    const Image* image = server.FindImage(name);
    // The converted image and its pixmap count in the budget beside the images.
    const uint64_t bytes = image ? 2 * uint64_t(image->width) * uint64_t(image->height) * 4 : 0;
    if (image == nullptr || !server.HoldDisplay(bytes, name)) {
        // The old picture is already cleared, so its charge is released.
        server.HoldDisplay(0, QString());
        return;
    }
    image = server.FindImage(name);  // room was made around it
    picture->setPixmap(QPixmap::fromImage(ToDisplayImage(*image, exposure->value())));
    picture->adjustSize();
}

}  // namespace Viewer
