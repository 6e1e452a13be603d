// A small HDR image viewer that the program starts for its preview renders:
//   lumetra-viewer --hostname <address>:<port>
// It listens on exactly that address and port, shows the images sent to it and prints one line
// per packet on standard output.
#include <QApplication>
#include <QHostAddress>
#include <QStringList>
#include <cstdio>

#include "viewer/ViewerServer.h"
#include "viewer/ViewerWindow.h"

namespace {

bool ParseHostname(const QStringList& arguments, QHostAddress& address, quint16& port) {
    const int index = arguments.indexOf("--hostname");
    if (index < 0 || index + 1 >= arguments.size()) return false;
    const QString value = arguments[index + 1];
    const int colon = value.lastIndexOf(':');
    if (colon <= 0) return false;
    bool numeric = false;
    const uint number = value.mid(colon + 1).toUInt(&numeric);
    if (!numeric || number == 0 || number > 65535) return false;
    if (!address.setAddress(value.left(colon))) return false;
    port = quint16(number);
    return true;
}

void PrintLine(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QHostAddress address;
    quint16 port = 0;
    if (!ParseHostname(QApplication::arguments(), address, port)) {
        PrintLine("usage: " + QApplication::applicationName() + " --hostname <address>:<port>");
        return 2;
    }
    Viewer::ViewerServer server(PrintLine);
    if (!server.Listen(address, port)) return 1;
    Viewer::ViewerWindow window(server);
    window.show();
    return QApplication::exec();
}
