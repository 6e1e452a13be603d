// The TCP client that carries viewer packets to the external HDR viewer. It lives on a thread of
// its own (owned by Gui::TevIpc), connects with a short retry loop, writes packets while
// connected and, while not, holds at most one create packet and one pending update per image.
// Writing never blocks: packets wait in order until the socket has taken the previous slice, and
// an update that has not started yet is replaced by a newer one of the same image.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <deque>

#include "gui/preview/TevPackets.h"

class QTcpSocket;

namespace Gui {

class TevTcpClient : public QObject {
    Q_OBJECT

public:
    struct QueuedImage {
        QByteArray createPacket;   // create, reload or open packet
        QByteArray pendingUpdate;  // the latest update while not connected
    };

    explicit TevTcpClient(QObject* parent = nullptr);
    ~TevTcpClient() override;

    // Packets held while not connected, by image name.
    const QHash<QString, QueuedImage>& Queue() const { return queue; }
    bool IsConnected() const;

public slots:
    void Start(QHostAddress hostAdress, quint16 port);
    void Send(Gui::TevPacketType type, QString imgName, QByteArray packet);
    void Stop();

signals:
    void Started();
    void Stopped();
    void FailedToConnect();

private:
    struct Outgoing {
        QString imgName;
        bool update = false;
        QByteArray packet;
    };

    void Write(const QString& imgName, bool update, QByteArray packet);
    void WriteSlices();

    QTcpSocket* socket;
    QHash<QString, QueuedImage> queue;
    std::deque<Outgoing> outgoing;
    int writtenOfFirst = 0;  // bytes of the first outgoing packet already handed to the socket
};

}  // namespace Gui
