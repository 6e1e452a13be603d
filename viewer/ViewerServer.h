// The viewer's listening side: accepts connections on one address and port, cuts the byte
// stream into packets, keeps the images that create packets announce and writes the pixels of
// update packets into them. Every packet gives one line on the line sink (standard output in
// the program). A malformed packet closes its connection with a line saying why. The images
// together stay within a budget: a new image beyond it drops the oldest ones first, each with
// a line, so that small packets announcing large images cannot take all memory.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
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

// The bytes of values all images may take together: a few dozen rendered previews, and at
// least the largest single image.
constexpr uint64_t ImageBudgetBytes = uint64_t(2) << 30;

class ViewerServer : public QObject {
    Q_OBJECT

public:
    using LineSink = std::function<void(const QString&)>;

    explicit ViewerServer(LineSink sink, QObject* parent = nullptr,
                          uint64_t imageBudget = ImageBudgetBytes);
    ~ViewerServer() override;

    bool Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const;
    const Image* FindImage(const QString& name) const;
    // Names in the order their images were first created.
    const QStringList& ImageNames() const { return names; }

signals:
    void ImageCreated(QString name, bool grabFocus);
    void ImageUpdated(QString name, bool grabFocus);
    void ImageDropped(QString name);

private:
    void Accept();
    void ReadFrom(QTcpSocket* socket);
    // False when the connection has to be closed.
    bool Handle(const ParsedPacket& packet);
    bool Create(const CreateImagePacket& packet);
    bool Update(const UpdateImagePacket& packet);
    // Drops the oldest images other than keep until bytes more fit within the budget.
    void MakeRoom(uint64_t bytes, const QString& keep);
    void Close(QTcpSocket* socket, const QString& why);

    LineSink sink;
    QTcpServer* server;
    // Bytes received and not yet taken; start is the first untaken byte. The buffer keeps its
    // capacity from packet to packet, so steady updates allocate nothing.
    struct Connection {
        std::vector<char> bytes;
        size_t start = 0;
    };
    QHash<QTcpSocket*, Connection> buffers;
    QHash<QString, Image> images;
    QStringList names;
    uint64_t imageBudget;
    uint64_t imageBytes = 0;
};

}  // namespace Viewer
