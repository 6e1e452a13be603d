#include "viewer/ViewerServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <new>

namespace Viewer {

namespace {

QString Quoted(const std::string& text) { return "\"" + QString::fromStdString(text) + "\""; }

QString Joined(const std::vector<std::string>& channels) {
    QStringList list;
    for (const std::string& channel : channels) list << QString::fromStdString(channel);
    return list.join(',');
}

}  // namespace

ViewerServer::ViewerServer(LineSink sink, QObject* parent, uint64_t imageBudget)
    : QObject(parent),
      sink(std::move(sink)),
      server(new QTcpServer(this)),
      imageBudget(imageBudget) {
    connect(server, &QTcpServer::newConnection, this, &ViewerServer::Accept);
}

ViewerServer::~ViewerServer() = default;

bool ViewerServer::Listen(const QHostAddress& address, quint16 port) {
    if (!server->listen(address, port)) {
        sink("error: cannot listen on " + address.toString() + ":" + QString::number(port) + ": " +
             server->errorString());
        return false;
    }
    sink("listening on " + address.toString() + ":" + QString::number(server->serverPort()));
    return true;
}

quint16 ViewerServer::Port() const { return server->serverPort(); }

const Image* ViewerServer::FindImage(const QString& name) const {
    auto found = images.constFind(name);
    return found == images.constEnd() ? nullptr : &found.value();
}

void ViewerServer::Accept() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            socket->deleteLater();
        });
        sink("connection from " + socket->peerAddress().toString());
    }
}

void ViewerServer::ReadFrom(QTcpSocket* socket) {
    auto entry = buffers.find(socket);
    if (entry == buffers.end()) return;
    Connection& connection = entry.value();
    std::vector<char>& bytes = connection.bytes;
    const qint64 available = socket->bytesAvailable();
    if (available > 0) {
        const size_t old = bytes.size();
        bytes.resize(old + size_t(available));
        const qint64 got = socket->read(bytes.data() + old, available);
        bytes.resize(old + size_t(std::max<qint64>(got, 0)));
    }
    while (bytes.size() - connection.start >= 4) {
        const uint32_t length = AnnouncedLength(bytes.data() + connection.start);
        if (!AcceptableLength(length)) {
            Close(socket, "packet length " + QString::number(length) + " not allowed");
            return;
        }
        if (bytes.size() - connection.start < length) break;
        const ParsedPacket packet = ParsePacket(bytes.data() + connection.start, length);
        connection.start += length;
        if (packet.kind == ParsedPacket::Kind::Malformed) {
            Close(socket, QString::fromStdString(packet.error));
            return;
        }
        if (!Handle(packet)) {
            Close(socket, "update does not fit its image");
            return;
        }
    }
    // Drop what was taken; clear keeps the capacity for the next packet.
    if (connection.start == bytes.size()) {
        bytes.clear();
    } else if (connection.start > 0) {
        bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(connection.start));
    }
    connection.start = 0;
}

bool ViewerServer::Handle(const ParsedPacket& packet) {
    switch (packet.kind) {
        case ParsedPacket::Kind::Create:
            return Create(packet.create);
        case ParsedPacket::Kind::Update:
            return Update(packet.update);
        default:
            sink("skip type " + QString::number(packet.type) + " (" +
                 QString::number(packet.length) + " bytes)");
            return true;
    }
}

bool ViewerServer::Create(const CreateImagePacket& packet) {
    const QString name = QString::fromStdString(packet.name);
    Image image;
    image.width = packet.width;
    image.height = packet.height;
    for (const std::string& channel : packet.channels)
        image.channels << QString::fromStdString(channel);
    const size_t valueCount = size_t(packet.width) * size_t(packet.height) * packet.channels.size();
    const uint64_t bytes = uint64_t(valueCount) * sizeof(float);
    if (bytes > imageBudget) {
        sink("error: image " + Quoted(packet.name) + " is larger than the image budget; refused");
        return true;
    }
    // The image it replaces goes first, then the oldest others until the new one fits.
    if (auto old = images.find(name); old != images.end()) {
        imageBytes -= uint64_t(old->values.size()) * sizeof(float);
        images.erase(old);
    }
    MakeRoom(bytes, name);
    try {
        image.values.assign(valueCount, 0.0f);
    } catch (const std::bad_alloc&) {
        if (names.removeOne(name)) emit ImageDropped(name);
        sink("error: no memory for image " + Quoted(packet.name));
        return false;
    }
    if (!names.contains(name)) names << name;
    images.insert(name, std::move(image));
    imageBytes += bytes;
    sink("create " + Quoted(packet.name) + " " + QString::number(packet.width) + "x" +
         QString::number(packet.height) + " " + Joined(packet.channels) +
         (packet.grabFocus ? " focus" : ""));
    emit ImageCreated(name, packet.grabFocus);
    return true;
}

bool ViewerServer::Update(const UpdateImagePacket& packet) {
    const QString name = QString::fromStdString(packet.name);
    auto found = images.find(name);
    if (found == images.end()) {
        sink("ignore update of unknown image " + Quoted(packet.name));
        return true;
    }
    Image& image = found.value();
    if (packet.x + packet.width > image.width || packet.y + packet.height > image.height) {
        sink("error: rectangle outside image " + Quoted(packet.name));
        return false;
    }
    const size_t imageChannels = size_t(image.channels.size());
    for (size_t channel = 0; channel < packet.channels.size(); ++channel) {
        const int target = image.channels.indexOf(QString::fromStdString(packet.channels[channel]));
        if (target < 0) continue;
        const uint64_t offset = uint64_t(packet.offsets[channel]);
        const uint64_t stride = uint64_t(packet.strides[channel]);
        size_t pixel = 0;
        for (int row = 0; row < packet.height; ++row) {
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
    return true;
}

void ViewerServer::MakeRoom(uint64_t bytes, const QString& keep) {
    for (int index = 0; index < names.size() && imageBytes + bytes > imageBudget;) {
        const QString name = names[index];
        const auto found = images.find(name);
        if (name == keep || found == images.end()) {
            ++index;
            continue;
        }
        imageBytes -= uint64_t(found->values.size()) * sizeof(float);
        images.erase(found);
        names.removeAt(index);
        sink("drop " + Quoted(name.toStdString()) + " to stay within the image budget");
        emit ImageDropped(name);
    }
}

void ViewerServer::Close(QTcpSocket* socket, const QString& why) {
    sink("error: " + why + "; connection closed");
    buffers.remove(socket);
    socket->abort();
    socket->deleteLater();
}

}  // namespace Viewer
