/*
 * Accepts TCP clients, collects each one's stream into whole packets, parses them with ParsePacket
 * and applies creates and updates to the images held in a hash, reporting each step through the
 * line sink and the image signals. One memory budget covers connections, packet buffers, images
 * and the display: heldBytes rises through Hold and Recharge and falls wherever something is
 * freed. MakeRoom frees idle buffers, stalled connections and then the oldest images before
 * anything new is charged. Pump marks the socket whose turn is running in pumping, which the
 * eviction code never touches, and PumpTurn caps the packets and value bytes of one turn and
 * requeues the rest.
 */
#include "viewer/ViewerServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <new>

#include "base/StringUtils.h"

namespace Viewer {

namespace {

// Names come from the packets: lines quote them cut short.
QString Quoted(const std::string& text) {
    return "\"" + QString::fromStdString(Base::Excerpt(text)) + "\"";
}

QString Joined(const std::vector<std::string>& channels) {
    QStringList list;
    for (const std::string& channel : channels)
        list << QString::fromStdString(Base::Excerpt(channel));
    return list.join(',');
}

// The bytes of image values a packet writes: every value of a new image, the rectangle of an
// update in each of its channels. An update of a few dozen bytes with stride 0 writes as many
// values as a whole image, so its length alone says nothing of its work.
uint64_t ValueBytesWritten(const ParsedPacket& packet) {
    switch (packet.kind) {
        case ParsedPacket::Kind::Create:
            // A create of 100 x 50 with 3 channels counts 60000 bytes even though the packet
            // carries no values.
            return uint64_t(packet.create.width) * uint64_t(packet.create.height) *
                   packet.create.channels.size() * sizeof(float);
        case ParsedPacket::Kind::Update:
            return uint64_t(packet.update.width) * uint64_t(packet.update.height) *
                   packet.update.channels.size() * sizeof(float);
        default:
            return 0;
    }
}

}  // namespace

uint64_t ImageHeldBytes(const QString& name, const QStringList& channels, uint64_t valueCount) {
    // The hash node, the list entries and the window's list item.
    constexpr uint64_t ImageBookkeepingBytes = 512;
    uint64_t characters = uint64_t(name.size());
    for (const QString& channel : channels) characters += uint64_t(channel.size());
    // An estimate: name a, channels R, G, B and 300 values give 1200 + 4 x 2 + 512 = 1720. Charge
    // and release use this same formula, so they cancel.
    return valueCount * sizeof(float) + characters * sizeof(QChar) + ImageBookkeepingBytes;
}

ViewerServer::ViewerServer(LineSink sink, QObject* parent, ServerLimits limits)
    : QObject(parent), sink(std::move(sink)), server(new QTcpServer(this)), limits(limits) {
    clock.start();
    connect(server, &QTcpServer::newConnection, this, &ViewerServer::Accept);
    // Out of descriptors or memory the server stops accepting: it tries again a little later
    // rather than locking every client out.
    connect(server, &QTcpServer::acceptError, this, [this] {
        this->sink("error: cannot accept a connection: " + server->errorString());
        // The server is the timer's context, so the retry does not fire once the server is gone.
        QTimer::singleShot(200, server, [this] { server->resumeAccepting(); });
    });
}

ViewerServer::~ViewerServer() = default;

bool ViewerServer::Listen(const QHostAddress& address, quint16 port) {
    if (!server->listen(address, port)) {
        sink("error: cannot listen on " + address.toString() + ":" + QString::number(port) + ": " +
             server->errorString());
        return false;
    }
    // serverPort gives the bound port, so a requested port 0 logs the one the system chose.
    sink("listening on " + address.toString() + ":" + QString::number(server->serverPort()));
    return true;
}

quint16 ViewerServer::Port() const { return server->serverPort(); }

const Image* ViewerServer::FindImage(const QString& name) const {
    auto found = images.constFind(name);
    // The pointer points into the hash, so a later insertion or removal there can invalidate it.
    return found == images.constEnd() ? nullptr : &found.value();
}

void ViewerServer::Accept() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const QString peer = socket->peerAddress().toString();
        QString refusal;
        if (int(connections.size()) >= limits.maxConnections) {
            // At the cap an idle client, mid-packet or not, is closed to make space; only when
            // none is idle is the newcomer refused.
            if (QTcpSocket* idle = IdleConnection(nullptr, false)) {
                Close(idle, "idle while " + QString::number(connections.size()) +
                                " connections are open");
            } else {
                refusal =
                    QString::number(connections.size()) + " connections are open and none is idle";
            }
        }
        // Each connection costs ConnectionBytes, which must fit before the socket is kept.
        if (refusal.isEmpty() && !MakeRoom(ConnectionBytes, QString(), nullptr))
            refusal = "no room within the memory budget";
        if (!refusal.isEmpty()) {
            sink("refuse connection from " + peer + ": " + refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The socket stops reading once this much waits in it, which holds the sender back.
        socket->setReadBufferSize(SocketBufferBytes);
        Connection& connection = connections[socket];
        connection.lastBytesAt = clock.elapsed();
        Recharge(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Pump(socket); });
        // What the client sent before it went is still handled, in turns like the rest.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // A disconnect during this socket's own turn is left to that turn, which checks the
            // socket state at its end.
            if (socket != pumping) Pump(socket);
        });
        sink("connection from " + peer);
    }
}

void ViewerServer::Forget(QTcpSocket* socket) {
    const auto found = connections.find(socket);
    if (found == connections.end()) return;
    // Releases exactly what Recharge last charged; an unknown socket is ignored above, so a second
    // call does nothing.
    heldBytes -= found->second.charged;
    connections.erase(found);
    // Deferred deletion keeps the pointer usable by callers still on the stack.
    socket->deleteLater();
}

void ViewerServer::Pump(QTcpSocket* socket) {
    const auto found = connections.find(socket);
    if (found == connections.end()) return;
    // Saved and restored for nesting; while marked, MakeRoom and IdleConnection never free or
    // close this connection, whose Connection PumpTurn holds by reference.
    QTcpSocket* const outer = pumping;
    pumping = socket;
    PumpTurn(socket, found->second);
    pumping = outer;
}

void ViewerServer::PumpTurn(QTcpSocket* socket, Connection& connection) {
    // This is the queued turn, so clearing it lets a later limit queue another.
    connection.pumpQueued = false;
    int packets = 0;
    uint64_t work = 0;
    for (;;) {
        const size_t buffered = connection.bytes.size() - connection.start;
        uint32_t length = 0;
        if (buffered >= 4) {
            length = AnnouncedLength(connection.bytes.data() + connection.start);
            // Checked before any buffer is sized for it, so an oversized announced length reserves
            // nothing.
            if (!AcceptableLength(length)) {
                Close(socket, "packet length " + QString::number(length) + " not allowed");
                return;
            }
        }
        if (length > 0 && buffered >= length) {
            // Tested before each further packet: the packet that crosses the work limit is still
            // handled and only the next one waits.
            if (packets == MaxPacketsPerTurn || work >= MaxWorkBytesPerTurn) {
                // The rest in the next turn, after the other clients and the window.
                if (!connection.pumpQueued) {
                    connection.pumpQueued = true;
                    // The socket is the timer's context, so the call is dropped if the socket is
                    // deleted first; pumpQueued keeps one timer per connection.
                    QTimer::singleShot(0, socket, [this, socket] { Pump(socket); });
                }
                return;
            }
            const ParsedPacket packet =
                ParsePacket(connection.bytes.data() + connection.start, length);
            connection.start += length;
            connection.delivered = true;
            ++packets;
            // A 64-byte update with stride 0 over a large rectangle costs as much as the
            // rectangle.
            work += length + ValueBytesWritten(packet);
            if (packet.kind == ParsedPacket::Kind::Malformed) {
                // Returns at once because Close erased the Connection that connection refers to.
                Close(socket, QString::fromStdString(packet.error));
                return;
            }
            if (const Handling handling = Handle(packet, socket); handling.closes) {
                Close(socket, handling.why);
                return;
            }
            continue;
        }
        // An update does not make room for itself by dropping its own image.
        std::string name;
        // With fewer than 4 bytes buffered length is 0 and ArrivedName sees under 6 bytes, so it
        // reports NotYet.
        const NameState state =
            ArrivedName(connection.bytes.data() + connection.start, buffered, name);
        if (state == NameState::TooLong) {
            Close(socket,
                  "image name longer than " + QString::number(MaxImageNameBytes) + " bytes");
            return;
        }
        // Capacity for the whole packet, or a small buffer while the length is unknown, exists
        // before any read; false means the connection was closed.
        if (!PrepareBuffer(socket, connection, length, QString::fromStdString(name))) return;
        if (ReadInto(socket, connection) <= 0) break;
        connection.lastBytesAt = clock.elapsed();
    }
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        // Gone, and every whole packet it sent is handled.
        Forget(socket);
        return;
    }
    // Everything taken: clear keeps the capacity for the next packet.
    if (connection.start == connection.bytes.size()) {
        connection.bytes.clear();
        connection.start = 0;
    }
}

bool ViewerServer::PrepareBuffer(QTcpSocket* socket, Connection& connection, uint32_t length,
                                 const QString& keepImage) {
    std::vector<char>& bytes = connection.bytes;
    if (connection.start > 0) {
        // Moves the unread tail to index 0 so the capacity test covers the whole packet.
        bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(connection.start));
        connection.start = 0;
    }
    const size_t needed = std::max<size_t>(length, SmallBufferBytes);
    if (bytes.capacity() >= needed) return true;
    // A large packet's whole length is set aside before its bytes are read, and its buffer
    // never grows in steps (a step would hold the old and the new buffer at once).
    const QString size = QString::number(length);
    // Small buffers are inside ConnectionBytes, so only a larger one asks for room; the buffer's
    // old charge still counts during this check.
    if (needed > SmallBufferBytes && !MakeRoom(needed, keepImage, socket)) {
        Close(socket, "a packet of " + size + " bytes does not fit the memory budget");
        return false;
    }
    std::vector<char> grown;
    try {
        grown.reserve(needed);
    } catch (const std::bad_alloc&) {
        Close(socket, "no memory for a packet of " + size + " bytes");
        return false;
    }
    // Copies the partial packet; after the swap the old storage is freed when grown leaves scope.
    grown.assign(bytes.begin(), bytes.end());
    bytes.swap(grown);
    Recharge(connection);
    return true;
}

qint64 ViewerServer::ReadInto(QTcpSocket* socket, Connection& connection) {
    std::vector<char>& bytes = connection.bytes;
    // Reads only into spare capacity, so the vector never reallocates and a client never holds
    // more than it is charged for.
    const qint64 room = qint64(bytes.capacity() - bytes.size());
    const qint64 wanted = std::min(socket->bytesAvailable(), room);
    if (wanted <= 0) return 0;
    const size_t old = bytes.size();
    bytes.resize(old + size_t(wanted));  // within the capacity: nothing is allocated
    const qint64 got = socket->read(bytes.data() + old, wanted);
    // A failed read returns -1, and the size goes back to old so no zero-filled bytes remain.
    bytes.resize(old + size_t(std::max<qint64>(got, 0)));
    return got;
}

ViewerServer::Handling ViewerServer::Handle(const ParsedPacket& packet, QTcpSocket* socket) {
    switch (packet.kind) {
        case ParsedPacket::Kind::Create:
            return Create(packet.create, socket);
        case ParsedPacket::Kind::Update:
            return Update(packet.update);
        default:
            sink("skip type " + QString::number(packet.type) + " (" +
                 QString::number(packet.length) + " bytes)");
            return {};
    }
}

ViewerServer::Handling ViewerServer::Create(const CreateImagePacket& packet, QTcpSocket* socket) {
    const QString name = QString::fromStdString(packet.name);
    QStringList channels;
    for (const std::string& channel : packet.channels) channels << QString::fromStdString(channel);
    const size_t valueCount = size_t(packet.width) * size_t(packet.height) * packet.channels.size();
    const uint64_t bytes = ImageHeldBytes(name, channels, valueCount);
    // Larger than the whole budget can never fit: refused, but the connection stays open.
    if (bytes > limits.budget) {
        sink("error: image " + Quoted(packet.name) + " is larger than the image budget; refused");
        return {};
    }
    // The image it replaces goes first (its name keeps its place), then the oldest others
    // until the new one fits.
    bool replacing = false;
    if (auto old = images.find(name); old != images.end()) {
        // Released with the old image's own channels and value count, matching what was charged
        // for it.
        heldBytes -= ImageHeldBytes(name, old->channels, old->values.size());
        images.erase(old);
        replacing = true;
    }
    const QString tooMany = "to stay within " + QString::number(limits.maxImages) + " images";
    while (images.size() >= limits.maxImages && DropOldestImage(name, tooMany)) {
    }
    const auto forget = [&] {
        // Only a failed replacement needs this: its old image is already gone, so its kept name is
        // removed and the window told.
        if (replacing && names.removeOne(name)) emit ImageDropped(name);
    };
    // This socket is kept, so making room never closes the connection whose packet is being
    // handled.
    if (!MakeRoom(bytes, name, socket)) {
        forget();
        sink("error: no room for image " + Quoted(packet.name) +
             " within the memory budget while packets are on their way; refused");
        return {};
    }
    // Built in its place in the hash: the values are never copied.
    Image& image = images[name];
    image.width = packet.width;
    image.height = packet.height;
    image.channels = channels;
    try {
        image.values.assign(valueCount, 0.0f);
    } catch (const std::bad_alloc&) {
        images.remove(name);
        forget();
        return {true, "image " + Quoted(packet.name) + " of " + QString::number(packet.width) +
                          " x " + QString::number(packet.height) + " x " +
                          QString::number(packet.channels.size()) +
                          " channels does not fit in memory"};
    }
    // A replaced image keeps its old place in names and so its age.
    if (!replacing) names << name;
    Hold(bytes);
    sink("create " + Quoted(packet.name) + " " + QString::number(packet.width) + "x" +
         QString::number(packet.height) + " " + Joined(packet.channels) +
         (packet.grabFocus ? " focus" : ""));
    emit ImageCreated(name, packet.grabFocus);
    return {};
}

ViewerServer::Handling ViewerServer::Update(const UpdateImagePacket& packet) {
    const QString name = QString::fromStdString(packet.name);
    auto found = images.find(name);
    if (found == images.end()) {
        sink("ignore update of unknown image " + Quoted(packet.name));
        return {};
    }
    Image& image = found.value();
    // The parser caps x + width at MaxImageSide, so the sums cannot overflow; a rectangle past
    // this image closes the connection.
    if (packet.x + packet.width > image.width || packet.y + packet.height > image.height) {
        sink("error: rectangle outside image " + Quoted(packet.name));
        return {true, "update does not fit its image"};
    }
    const size_t imageChannels = size_t(image.channels.size());
    for (size_t channel = 0; channel < packet.channels.size(); ++channel) {
        const int target = image.channels.indexOf(QString::fromStdString(packet.channels[channel]));
        // Channels the image lacks are skipped; a name given twice is written twice, the later one
        // winning.
        if (target < 0) continue;
        const uint64_t offset = uint64_t(packet.offsets[channel]);
        const uint64_t stride = uint64_t(packet.strides[channel]);
        size_t pixel = 0;
        for (int row = 0; row < packet.height; ++row) {
            // Values interleave per pixel: in a 4-wide, 3-channel image, origin (1,2) and target 1
            // start at (2 x 4 + 1) x 3 + 1 = 28, each column stepping 3.
            float* destination =
                image.values.data() +
                (size_t(packet.y + row) * size_t(image.width) + size_t(packet.x)) * imageChannels +
                size_t(target);
            for (int column = 0; column < packet.width; ++column, ++pixel)
                destination[size_t(column) * imageChannels] = packet.Value(offset + pixel * stride);
        }
    }
    sink("update " + Quoted(packet.name) + " " + QString::number(packet.x) + "," +
         QString::number(packet.y) + " " + QString::number(packet.width) + "x" +
         QString::number(packet.height) + " " + Joined(packet.channels) +
         (packet.grabFocus ? " focus" : ""));
    emit ImageUpdated(name, packet.grabFocus);
    return {};
}

bool ViewerServer::HoldDisplay(uint64_t bytes, const QString& shown) {
    // The old display charge goes first, so a new size replaces it; on failure nothing stays
    // charged for the display.
    heldBytes -= displayBytes;
    displayBytes = 0;
    if (!MakeRoom(bytes, shown, nullptr)) return false;
    displayBytes = bytes;
    Hold(bytes);
    return true;
}

bool ViewerServer::MakeRoom(uint64_t bytes, const QString& keepImage, QTcpSocket* keepSocket) {
    if (Fits(bytes)) return true;
    // Buffers that a large packet left and no packet uses now.
    for (auto& [socket, connection] : connections) {
        // A buffer holding bytes is mid-packet and kept; freeing a small buffer gains nothing, as
        // ConnectionBytes already covers it.
        if (socket == keepSocket || socket == pumping || !connection.bytes.empty() ||
            connection.bytes.capacity() <= SmallBufferBytes)
            continue;
        // Swapping with an empty vector releases the capacity, which clear would keep.
        std::vector<char>().swap(connection.bytes);
        connection.start = 0;
        Recharge(connection);
    }
    // Packets that stopped arriving hold room that others can use.
    while (!Fits(bytes)) {
        // Only connections idle mid-packet are closed here; one between packets holds just its
        // share.
        QTcpSocket* stalled = IdleConnection(keepSocket, true);
        if (stalled == nullptr) break;
        Close(stalled, "packet stalled while its room is needed");
    }
    while (!Fits(bytes) && DropOldestImage(keepImage, "to stay within the image budget")) {
    }
    return Fits(bytes);
}

bool ViewerServer::Fits(uint64_t bytes) const {
    // The first test keeps budget - heldBytes from wrapping once heldBytes has passed the budget;
    // with budget 1000 and 700 held, 300 bytes fit and 301 do not.
    return heldBytes <= limits.budget && bytes <= limits.budget - heldBytes;
}

bool ViewerServer::DropOldestImage(const QString& keep, const QString& why) {
    // names is in creation order, so the first name other than keep is the oldest.
    for (int index = 0; index < names.size(); ++index) {
        const QString name = names[index];
        if (name == keep) continue;
        if (const auto found = images.find(name); found != images.end()) {
            heldBytes -= ImageHeldBytes(name, found->channels, found->values.size());
            images.erase(found);
        }
        names.removeAt(index);
        sink("drop " + Quoted(name.toStdString()) + " " + why);
        emit ImageDropped(name);
        return true;
    }
    return false;
}

QTcpSocket* ViewerServer::IdleConnection(QTcpSocket* keep, bool unfinishedOnly) const {
    const qint64 now = clock.elapsed();
    QTcpSocket* chosen = nullptr;
    const Connection* first = nullptr;
    for (const auto& [socket, connection] : connections) {
        // One with whole packets waiting for their turn is not idle: the wait is the viewer's.
        if (socket == keep || socket == pumping || connection.pumpQueued ||
            now - connection.lastBytesAt < limits.idleMs)
            continue;
        if (unfinishedOnly && connection.start == connection.bytes.size()) continue;
        // Clients that never delivered a whole packet are chosen first, then the longest idle: A
        // delivered and idle 10 s loses to B undelivered and idle 3 s.
        const bool before = first == nullptr || (connection.delivered != first->delivered
                                                     ? !connection.delivered
                                                     : connection.lastBytesAt < first->lastBytesAt);
        if (before) {
            chosen = socket;
            first = &connection;
        }
    }
    return chosen;
}

void ViewerServer::Recharge(Connection& connection) {
    // The small buffer is part of the connection's share; a larger one counts in full.
    const size_t capacity = connection.bytes.capacity();
    const uint64_t charge = ConnectionBytes + (capacity > SmallBufferBytes ? capacity : 0);
    // Replacing the previous charge rather than adding keeps repeated calls from counting a
    // connection twice.
    heldBytes -= connection.charged;
    connection.charged = charge;
    Hold(charge);
}

void ViewerServer::Hold(uint64_t bytes) {
    heldBytes += bytes;
    peakHeldBytes = std::max(peakHeldBytes, heldBytes);
}

void ViewerServer::Close(QTcpSocket* socket, const QString& why) {
    sink("error: " + why + "; connection closed");
    // Signals are cut before abort, so its disconnected signal cannot start another Pump, and
    // Forget has already removed the Connection.
    socket->disconnect(this);
    Forget(socket);
    socket->abort();
}

}  // namespace Viewer
