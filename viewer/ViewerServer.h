// The viewer's listening side: accepts connections on one address and port, cuts the byte
// stream into packets, keeps the images that create packets announce and writes the pixels of
// update packets into them. Every packet gives one line on the line sink (standard output in
// the program). A malformed packet closes its connection with a line saying why.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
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

class ViewerServer : public QObject {
    Q_OBJECT

public:
    using LineSink = std::function<void(const QString&)>;

    explicit ViewerServer(LineSink sink, QObject* parent = nullptr);
    ~ViewerServer() override;

    bool Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const;
    const Image* FindImage(const QString& name) const;
    // Names in the order their images were first created.
    const QStringList& ImageNames() const { return names; }

signals:
    void ImageCreated(QString name, bool grabFocus);
    void ImageUpdated(QString name, bool grabFocus);

private:
    void Accept();
    void ReadFrom(QTcpSocket* socket);
    // False when the connection has to be closed.
    bool Handle(const ParsedPacket& packet);
    bool Create(const CreateImagePacket& packet);
    bool Update(const UpdateImagePacket& packet);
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
};

}  // namespace Viewer
