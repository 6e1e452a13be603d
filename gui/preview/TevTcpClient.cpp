#include "gui/preview/TevTcpClient.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Gui {

namespace {

constexpr int ConnectTries = 5;
constexpr int ConnectTryMilliseconds = 1000;
constexpr int WriteWaitMilliseconds = 30000;

}  // namespace

TevTcpClient::TevTcpClient(QObject* parent) : QObject(parent), socket(new QTcpSocket(this)) {
    setObjectName("TevTcpClient");
    connect(socket, &QTcpSocket::connected, this, [this] {
        Log(Base::Logger::Severity::Debug, "[tev] Client connected to the host.");
        emit Started();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        Log(Base::Logger::Severity::Debug, "[tev] Client disconnected from the host.");
        emit Stopped();
    });
}

TevTcpClient::~TevTcpClient() = default;

bool TevTcpClient::IsConnected() const {
    return socket->state() == QAbstractSocket::ConnectedState;
}

void TevTcpClient::Start(QHostAddress hostAdress, quint16 port) {
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        Log(Base::Logger::Severity::Warning,
            "[tev] Tried to start client while not unconnected from the host!");
        return;
    }
    for (int attempt = 0; attempt < ConnectTries; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        socket->abort();
        socket->connectToHost(hostAdress, port, QIODevice::ReadWrite);
        if (socket->waitForConnected(ConnectTryMilliseconds)) break;
        const qint64 elapsed = timer.elapsed();
        if (elapsed < ConnectTryMilliseconds) QThread::msleep(ConnectTryMilliseconds - elapsed);
    }
    if (IsConnected()) {
        for (const QueuedImage& image : std::as_const(queue)) {
            if (!image.createPacket.isEmpty()) Write(image.createPacket);
            if (!image.pendingUpdate.isEmpty()) Write(image.pendingUpdate);
        }
        queue.clear();
        return;
    }
    Log(Base::Logger::Severity::Error,
        Base::Format("[tev] Could not connect to Tev client at %s %hu after 5 retries!",
                     hostAdress.toString().toStdString().c_str(), port));
    emit FailedToConnect();
}

void TevTcpClient::Send(TevPacketType type, QString imgName, QByteArray packet) {
    if (IsConnected()) {
        Write(packet);
        return;
    }
    switch (type) {
        case TevPacketType::ReloadImage:
        case TevPacketType::CreateImage:
        case TevPacketType::OpenImageV2:
            queue[imgName] = QueuedImage{std::move(packet), {}};
            break;
        case TevPacketType::CloseImage:
            queue.remove(imgName);
            break;
        case TevPacketType::OpenImage:
        case TevPacketType::UpdateImage:
        case TevPacketType::UpdateImageV2:
        case TevPacketType::UpdateImageV3: {
            auto entry = queue.find(imgName);
            if (entry != queue.end()) entry->pendingUpdate = std::move(packet);
            break;
        }
        default:
            // No exception may leave a slot: a packet kind the client cannot hold is dropped.
            Log(Base::Logger::Severity::Error,
                Base::Format("[tev] Packet type %d cannot be queued; dropped.", int(type)));
            break;
    }
}

void TevTcpClient::Stop() {
    if (IsConnected()) {
        socket->abort();
    } else {
        Log(Base::Logger::Severity::Warning,
            "[tev] Tried to stop client while not connected to the host!");
    }
}

// Hands the packet over in slices and waits until each has left the write buffer (or the time
// is up): a slow viewer holds back the client instead of growing the buffer by one image per
// refresh, and the socket never holds more than a slice (large buffers make its writes slow).
void TevTcpClient::Write(const QByteArray& packet) {
    constexpr int SliceBytes = 1 << 20;
    QElapsedTimer timer;
    timer.start();
    for (int offset = 0; offset < packet.size(); offset += SliceBytes) {
        if (socket->write(packet.constData() + offset,
                          std::min(SliceBytes, packet.size() - offset)) < 0)
            return;
        while (socket->bytesToWrite() > 0) {
            const qint64 left = WriteWaitMilliseconds - timer.elapsed();
            if (left <= 0 || !socket->waitForBytesWritten(int(left))) return;
        }
    }
}

}  // namespace Gui
