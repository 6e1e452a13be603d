/*
 * Carries packets to the viewer over one TCP socket. While disconnected, Send folds packets into
 * the per-image queue; once Start connects, that queue is flushed through Write, create before
 * update for each image. Write appends to the outgoing deque, replacing a not-yet-started update
 * of the same image. WriteSlices hands the front packet to the socket a slice at a time, is
 * resumed by each bytesWritten signal, and tracks its progress in writtenOfFirst. A disconnect
 * drops whatever was still outgoing.
 */
#include "gui/preview/TevTcpClient.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Gui {

namespace {

// Each of the five attempts lasts at least ConnectTryMilliseconds, so a Start that never connects
// blocks its thread for about five seconds.
constexpr int ConnectTries = 5;
constexpr int ConnectTryMilliseconds = 1000;
// The socket is given one slice at a time: large write buffers make its writes slow.
constexpr int SliceBytes = 1 << 20;

// Only these packet types can replace one another in Write; every other packet is always sent on
// its own.
bool IsUpdate(TevPacketType type) {
    return type == TevPacketType::UpdateImage || type == TevPacketType::UpdateImageV2 ||
           type == TevPacketType::UpdateImageV3;
}

}  // namespace

TevTcpClient::TevTcpClient(QObject* parent) : QObject(parent), socket(new QTcpSocket(this)) {
    setObjectName("TevTcpClient");
    connect(socket, &QTcpSocket::connected, this, [this] {
        Log(Base::Logger::Severity::Debug, "[tev] Client connected to the host.");
        emit Started();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        Log(Base::Logger::Severity::Debug, "[tev] Client disconnected from the host.");
        // A packet cut off mid-way cannot resume on a new connection, so both the deque and the
        // front packet's progress are reset.
        outgoing.clear();
        writtenOfFirst = 0;
        emit Stopped();
    });
    // Each report of written bytes offers the next slice; WriteSlices writes only once the
    // socket's buffer is empty.
    connect(socket, &QTcpSocket::bytesWritten, this, &TevTcpClient::WriteSlices);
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
        // Clears the previous, failed attempt before trying again.
        socket->abort();
        socket->connectToHost(hostAdress, port, QIODevice::ReadWrite);
        if (socket->waitForConnected(ConnectTryMilliseconds)) break;
        const qint64 elapsed = timer.elapsed();
        // Pads an attempt that failed quickly to a full second, so the retries span a predictable
        // time.
        if (elapsed < ConnectTryMilliseconds) QThread::msleep(ConnectTryMilliseconds - elapsed);
    }
    if (IsConnected()) {
        // Each image holds at most one create and one update. The create goes first so that the
        // image exists before its pixels arrive.
        for (auto image = queue.begin(); image != queue.end(); ++image) {
            if (!image->createPacket.isEmpty()) Write(image.key(), false, image->createPacket);
            if (!image->pendingUpdate.isEmpty()) Write(image.key(), true, image->pendingUpdate);
        }
        // Cleared only after a connection; on failure the queued packets stay for the next Start.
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
        Write(imgName, IsUpdate(type), std::move(packet));
        return;
    }
    switch (type) {
        case TevPacketType::ReloadImage:
        case TevPacketType::CreateImage:
        case TevPacketType::OpenImageV2:
            // A new create replaces both the earlier create and any pending update of the image.
            queue[imgName] = QueuedImage{std::move(packet), {}};
            break;
        case TevPacketType::CloseImage:
            // Closing an image that was never sent drops its entry; the close packet itself is not
            // kept.
            queue.remove(imgName);
            break;
        case TevPacketType::OpenImage:
        case TevPacketType::UpdateImage:
        case TevPacketType::UpdateImageV2:
        case TevPacketType::UpdateImageV3: {
            auto entry = queue.find(imgName);
            // Open and update packets are kept only for images that already have an entry, the
            // later one overwriting the earlier. Otherwise they are dropped.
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
        // abort drops the socket's unsent data at once rather than flushing it.
        socket->abort();
    } else {
        Log(Base::Logger::Severity::Warning,
            "[tev] Tried to stop client while not connected to the host!");
    }
}

void TevTcpClient::Write(const QString& imgName, bool update, QByteArray packet) {
    if (update) {
        // The first packet may be on its way already; any later update of the image has not.
        const auto start = outgoing.begin() + (writtenOfFirst > 0 ? 1 : 0);
        for (auto waiting = start; waiting != outgoing.end(); ++waiting) {
            // Replacing in place keeps the update's position, so it still follows any create
            // queued before it.
            if (waiting->update && waiting->imgName == imgName) {
                waiting->packet = std::move(packet);
                return;
            }
        }
    }
    outgoing.push_back(Outgoing{imgName, update, std::move(packet)});
    // Starts writing at once if the socket is idle; otherwise the next bytesWritten resumes it.
    WriteSlices();
}

void TevTcpClient::WriteSlices() {
    // The loop writes again only after the socket has flushed everything, so at most SliceBytes
    // wait in its buffer.
    while (!outgoing.empty() && socket->bytesToWrite() == 0) {
        const QByteArray& packet = outgoing.front().packet;
        // For example, a 2.5 MiB packet goes out as slices of 1, 1 and 0.5 MiB, with
        // writtenOfFirst growing to 1, 2 and 2.5 MiB.
        const int size = std::min(SliceBytes, int(packet.size()) - writtenOfFirst);
        if (socket->write(packet.constData() + writtenOfFirst, size) < 0) {
            Log(Base::Logger::Severity::Error,
                "[tev] Could not write to the viewer: " + socket->errorString().toStdString());
            // After a failed write the whole deque is dropped, not retried.
            outgoing.clear();
            writtenOfFirst = 0;
            return;
        }
        writtenOfFirst += size;
        // Once the front packet is fully handed over, the next one starts from byte 0.
        if (writtenOfFirst >= packet.size()) {
            outgoing.pop_front();
            writtenOfFirst = 0;
        }
    }
}

}  // namespace Gui
