// Saves the whole screen of the display it runs on as a PNG: how the viewer's tests and the
// preview's screenshots look at the viewer window under a virtual X server.
//   viewer_screen_grab <output.png>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || !screen->grabWindow(0).save(argv[1], "PNG")) return 1;
    return 0;
}
