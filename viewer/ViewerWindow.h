// The viewer's window: the images in the order they arrived, an exposure control in stops and
// the selected image shown through the linear-to-sRGB transfer.
#pragma once

#include <QHash>
#include <QImage>
#include <QMainWindow>

class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTimer;

namespace Viewer {

class ViewerServer;
struct Image;

// The image scaled by 2^exposure and encoded as 8-bit sRGB; alpha is not shown.
QImage ToDisplayImage(const Image& image, double exposureStops);

class ViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ViewerWindow(ViewerServer& server, QWidget* parent = nullptr);

    QString SelectedImage() const;
    void SetExposure(double stops);

private:
    void OnCreated(const QString& name, bool grabFocus);
    void OnUpdated(const QString& name, bool grabFocus);
    void OnDropped(const QString& name);
    void Select(const QString& name);
    void Bring();
    void Redraw();

    ViewerServer& server;
    QListWidget* list;
    QDoubleSpinBox* exposure;
    QLabel* picture;
    QTimer* redrawTimer;
    // The list's items by name: a client may fill the list, and looking through it per packet
    // would take time with the square of its length.
    QHash<QString, QListWidgetItem*> items;
};

}  // namespace Viewer
