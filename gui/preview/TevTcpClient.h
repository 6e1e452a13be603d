// The TCP client that carries viewer packets to the external HDR viewer. It lives on a thread of
// its own (owned by Gui::TevIpc), connects with a short retry loop, writes packets while
// connected and, while not, holds at most one create packet and one pending update per image.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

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
    void Write(const QByteArray& packet);

    QTcpSocket* socket;
    QHash<QString, QueuedImage> queue;
};

}  // namespace Gui
