// The multicast DNS endpoint: one UDP socket that sends queries and hands every well-formed
// datagram it receives to its listeners. By default it binds port 5353 and talks to the group
// 224.0.0.251; the bind address, the bind port and the destination can be given instead, which is
// how the tests keep to 127.0.0.1. Malformed datagrams are dropped with a Debug message.
#pragma once

#include <QHostAddress>
#include <QObject>

#include "localdiscovery/DnsMessage.h"

class QUdpSocket;

namespace LocalDiscovery {

constexpr quint16 MDNS_PORT = 5353;
extern const char* const MDNS_GROUP_IPV4;

struct Endpoint {
    QHostAddress bindAddress{QHostAddress::AnyIPv4};
    quint16 bindPort = MDNS_PORT;
    QHostAddress destination{QString::fromLatin1(MDNS_GROUP_IPV4)};
    quint16 destinationPort = MDNS_PORT;
    bool joinGroup = true;
};

class Server : public QObject {
    Q_OBJECT

public:
    explicit Server(QObject* parent = nullptr);
    explicit Server(const Endpoint& endpoint, QObject* parent = nullptr);
    ~Server() override;

    // Sends the message to the destination; false when it cannot be written or sent.
    bool SendMessage(const Message& message);
    bool IsBound() const;
    quint16 LocalPort() const;

signals:
    void messageReceived(const LocalDiscovery::Message& message);

private:
    void readDatagrams();

    Endpoint endpoint;
    QUdpSocket* socket;
};

}  // namespace LocalDiscovery

Q_DECLARE_METATYPE(LocalDiscovery::Message)
