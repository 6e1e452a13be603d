// The viewer's listening side: accepts connections on one address and port, cuts the byte
// stream into packets, keeps the images that create packets announce and writes the pixels of
// update packets into them. Every packet gives one line on the line sink (standard output in
// the program). A malformed packet closes its connection with a line saying why.
//
// Any local program may connect, so everything a client can make the viewer hold counts in one
// memory budget: image values and names, a fixed share per connection for its socket and read
// buffers, and every packet in flight, whose whole announced length is set aside before its
// bytes are read. Room is made by giving back spare packet buffers, then closing connections
// whose unfinished packet stopped arriving, then dropping the oldest images, each with a line;
// what still does not fit is refused. The image count and the connection count are capped, and
// one turn of the event loop handles a bounded number of packets per connection, so that one
// client cannot keep the others or the window waiting.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "viewer/PacketParser.h"

class QTcpServer;
class QTcpSocket;

namespace Viewer {

struct Image {
    int width = 0;
    int height = 0;
    QStringList channels;
    std::vector<float> values;  // width x height pixels of channels.size() interleaved values
};

// The bytes all clients may make the viewer hold together: a few dozen rendered previews, and
// at least the largest single image.
constexpr uint64_t ImageBudgetBytes = uint64_t(2) << 30;

// How much the clients together may make the viewer hold, and how long silence makes a
// connection idle.
struct ServerLimits {
    uint64_t budget = ImageBudgetBytes;
    int maxImages = 1024;
    int maxConnections = 64;
    // A connection that sent nothing for this long is idle: at the connection cap the idle one
    // silent longest makes way for a new one, and an idle one's unfinished packet makes way for
    // the packets and images of others.
    int idleMs = 2000;
};

// Bytes the socket itself may buffer per connection before the sender has to wait.
constexpr qint64 SocketBufferBytes = 256 << 10;
// Packets up to this size are read through a buffer of this size; larger ones get a buffer of
// exactly their length.
constexpr size_t SmallBufferBytes = 64 << 10;
// The share of the budget every open connection takes: its socket buffer, its small read
// buffer and its bookkeeping.
constexpr uint64_t ConnectionBytes = SocketBufferBytes + SmallBufferBytes + 4096;
// One turn of the event loop handles at most this many packets, or about this many bytes of
// packets and of image values they write (new images and updated rectangles), of one
// connection; the rest waits for the next turn.
constexpr int MaxPacketsPerTurn = 64;
constexpr uint64_t MaxWorkBytesPerTurn = 64 << 20;

// What an image counts in the budget: its values, its names and its bookkeeping.
uint64_t ImageHeldBytes(const QString& name, const QStringList& channels, uint64_t valueCount);

class ViewerServer : public QObject {
    Q_OBJECT

public:
    using LineSink = std::function<void(const QString&)>;

    explicit ViewerServer(LineSink sink, QObject* parent = nullptr, ServerLimits limits = {});
    ~ViewerServer() override;

    bool Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const;
    const Image* FindImage(const QString& name) const;
    // Names in the order their images were first created.
    const QStringList& ImageNames() const { return names; }
    // The window's picture of the image shown takes bytes: room is made for them as for an
    // image, keeping the one shown. False when they do not fit; nothing is held then.
    bool HoldDisplay(uint64_t bytes, const QString& shown);
    // What clients make the viewer hold now, and the most they made it hold so far.
    uint64_t HeldBytes() const { return heldBytes; }
    uint64_t PeakHeldBytes() const { return peakHeldBytes; }

signals:
    void ImageCreated(QString name, bool grabFocus);
    void ImageUpdated(QString name, bool grabFocus);
    void ImageDropped(QString name);

private:
    // Bytes received and not yet taken; start is the first untaken byte. The buffer keeps its
    // capacity from packet to packet, so steady updates allocate nothing; a large one is given
    // back when room is needed.
    struct Connection {
        std::vector<char> bytes;
        size_t start = 0;
        uint64_t charged = 0;     // what the connection counts in the budget
        qint64 lastBytesAt = 0;   // clock time of the last bytes received
        bool delivered = false;   // a whole packet arrived
        bool pumpQueued = false;  // a turn to go on with its packets is queued
    };

    void Accept();
    void Forget(QTcpSocket* socket);
    // Handles the buffered packets of the connection and reads more, within one turn's work.
    void Pump(QTcpSocket* socket);
    void PumpTurn(QTcpSocket* socket, Connection& connection);
    // Makes the buffer take a packet of length bytes (0: not known yet) with the untaken bytes
    // at its front; room is made keeping keepImage. False when the connection had to be closed.
    bool PrepareBuffer(QTcpSocket* socket, Connection& connection, uint32_t length,
                       const QString& keepImage);
    qint64 ReadInto(QTcpSocket* socket, Connection& connection);
    // How handling a packet ended: the connection goes on, or is closed for the reason given.
    struct Handling {
        bool closes = false;
        QString why;
    };
    Handling Handle(const ParsedPacket& packet, QTcpSocket* socket);
    Handling Create(const CreateImagePacket& packet, QTcpSocket* socket);
    Handling Update(const UpdateImagePacket& packet);
    // Gives back spare buffers, closes stalled connections other than keepSocket and drops the
    // oldest images other than keepImage until bytes more fit within the budget. The connection
    // whose packets are being handled is never touched: the packet refers to its buffer.
    bool MakeRoom(uint64_t bytes, const QString& keepImage, QTcpSocket* keepSocket);
    bool Fits(uint64_t bytes) const;
    // Drops the oldest image other than keep; false when there is none.
    bool DropOldestImage(const QString& keep, const QString& why);
    // The idle connection other than keep that is to go first: one that never delivered a
    // packet before one that did, then the one silent longest. With unfinishedOnly, only
    // connections in the middle of a packet.
    QTcpSocket* IdleConnection(QTcpSocket* keep, bool unfinishedOnly) const;
    void Recharge(Connection& connection);
    void Hold(uint64_t bytes);
    void Close(QTcpSocket* socket, const QString& why);

    LineSink sink;
    QTcpServer* server;
    ServerLimits limits;
    QElapsedTimer clock;
    // A map: its elements stay in place while other connections are closed.
    std::map<QTcpSocket*, Connection> connections;
    QHash<QString, Image> images;
    QStringList names;
    // The connection whose packets are being handled: its going away waits for the turn's end.
    QTcpSocket* pumping = nullptr;
    uint64_t displayBytes = 0;
    uint64_t heldBytes = 0;
    uint64_t peakHeldBytes = 0;
};

}  // namespace Viewer
