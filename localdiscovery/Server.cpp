/*
 * Runs the UDP side of multicast DNS. The constructor binds the socket and, when the endpoint asks
 * for it, joins the group on every up interface that can multicast. SendMessage encodes a Message
 * and writes it to the endpoint's destination. readDatagrams parses each arriving datagram and
 * re-emits the well-formed ones as messageReceived. A failed bind leaves the object alive but
 * unbound, which callers detect with IsBound.
 */
#include "localdiscovery/Server.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

Q_LOGGING_CATEGORY(lcDiscoveryServer, "lumetra.localdiscovery")

namespace LocalDiscovery {

const char* const MDNS_GROUP_IPV4 = "224.0.0.251";

// Delegates with a default Endpoint, which means the standard port and the group.
Server::Server(QObject* parent) : Server(Endpoint{}, parent) {}

Server::Server(const Endpoint& endpointIn, QObject* parent)
    : QObject(parent), endpoint(endpointIn), socket(new QUdpSocket(this)) {
    // Needed so messageReceived can be delivered over queued connections and recorded by signal
    // spies.
    qRegisterMetaType<LocalDiscovery::Message>("LocalDiscovery::Message");
    connect(socket, &QUdpSocket::readyRead, this, &Server::readDatagrams);
    // A shared, reusable binding lets this socket sit on port 5353 beside other mDNS software on
    // the same host.
    if (!socket->bind(endpoint.bindAddress, endpoint.bindPort,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        qCDebug(lcDiscoveryServer) << "mDNS socket cannot bind:" << socket->errorString();
        return;
    }
    if (endpoint.joinGroup) {
        // TTL 255 with loopback enabled, so sockets on this same machine also receive what this
        // one sends to the group.
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
        socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        const QHostAddress group(QString::fromLatin1(MDNS_GROUP_IPV4));
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::CanMulticast)) {
                // The result of each join is not checked, so one interface failing does not keep
                // the others from joining.
                socket->joinMulticastGroup(group, interface);
            }
        }
    }
}

Server::~Server() = default;

bool Server::IsBound() const { return socket->state() == QAbstractSocket::BoundState; }

quint16 Server::LocalPort() const { return socket->localPort(); }

bool Server::SendMessage(const Message& message) {
    const std::vector<uint8_t> bytes = WriteMessage(message);
    // WriteMessage yields no bytes for a message it cannot encode, such as one with an over-long
    // label.
    if (bytes.empty()) return false;
    const QByteArray datagram(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()));
    // A partial write and the -1 error result both count as failure.
    return socket->writeDatagram(datagram, endpoint.destination, endpoint.destinationPort) ==
           datagram.size();
}

void Server::readDatagrams() {
    // Drains every pending datagram, because one readyRead can stand for several of them.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        const QByteArray data = datagram.data();
        Message message;
        const ParseResult result = ParseMessage(
            std::span(reinterpret_cast<const uint8_t*>(data.constData()),
                      static_cast<std::size_t>(data.size())),
            message);
        if (!result.ok) {
            qCDebug(lcDiscoveryServer).noquote()
                << QStringLiteral("mDNS: dropped a malformed packet from %1 (%2)")
                       .arg(datagram.senderAddress().toString(),
                            QString::fromStdString(result.error));
            // A bad datagram is skipped without ending the loop, so later datagrams in the same
            // batch are still delivered.
            continue;
        }
        emit messageReceived(message);
    }
}

}  // namespace LocalDiscovery
