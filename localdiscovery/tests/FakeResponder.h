// A multicast DNS responder for tests, on 127.0.0.1 and an ephemeral port: it records every query
// it receives and answers with what its handler returns, to the sender's address and port.
#pragma once

#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>
#include <functional>
#include <vector>

#include "localdiscovery/DnsMessage.h"
#include "localdiscovery/Server.h"

namespace LocalDiscoveryTest {

// Builds a record with only the name, type, TTL and flush bit set; callers fill in the type's data
// fields.
inline LocalDiscovery::Record MakeRecord(std::string name, uint16_t type, uint32_t ttl,
                                         bool cacheFlush = false) {
    LocalDiscovery::Record record;
    record.name = std::move(name);
    record.type = type;
    record.ttl = ttl;
    record.cacheFlush = cacheFlush;
    return record;
}

// Declares no signals or slots of its own and connects with a lambda, so it needs no Q_OBJECT.
class FakeResponder : public QObject {
public:
    using Handler = std::function<std::vector<LocalDiscovery::Message>(
        const LocalDiscovery::Message& query)>;

    FakeResponder() {
        // Port 0 lets the system pick a free port, which is read back through Port.
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, this, [this] { read(); });
    }

    quint16 Port() const { return socket.localPort(); }
    // A server that talks only to this responder.
    LocalDiscovery::Endpoint ClientEndpoint() const {
        return LocalDiscovery::Endpoint{QHostAddress::LocalHost, 0, QHostAddress::LocalHost,
                                        Port(), false};
    }

    void SetHandler(Handler value) { handler = std::move(value); }
    // Encodes with the same writer the Server uses.
    void Send(const LocalDiscovery::Message& message, quint16 port) {
        SendBytes(LocalDiscovery::WriteMessage(message), port);
    }
    // Writes raw bytes, which tests use for malformed packets the writer would never produce.
    void SendBytes(const std::vector<uint8_t>& bytes, quint16 port) {
        socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qint64>(bytes.size()), QHostAddress::LocalHost, port);
    }

    // Every parseable query in order of arrival, for tests to inspect.
    std::vector<LocalDiscovery::Message> queries;
    quint16 lastSenderPort = 0;

private:
    // Unparseable datagrams are dropped without being recorded. Each reply goes to the port its
    // query came from, which is the server's ephemeral port.
    void read() {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QByteArray data = datagram.data();
            LocalDiscovery::Message query;
            if (!LocalDiscovery::ParseMessage(
                     std::span(reinterpret_cast<const uint8_t*>(data.constData()),
                               static_cast<std::size_t>(data.size())),
                     query)
                     .ok) {
                continue;
            }
            queries.push_back(query);
            lastSenderPort = static_cast<quint16>(datagram.senderPort());
            if (!handler) continue;
            // Each message the handler returns goes out as its own datagram.
            for (const LocalDiscovery::Message& answer : handler(query)) {
                Send(answer, lastSenderPort);
            }
        }
    }

    QUdpSocket socket;
    Handler handler;
};

// A response announcing one "_http._tcp.local." instance with its SRV, TXT and address records.
struct Announcement {
    std::string instance = "Printer";
    std::string host = "printer.local.";
    uint16_t port = 80;
    std::vector<std::string> texts{"desc=Quantica"};
    std::vector<uint8_t> ipv4{10, 0, 0, 7};
    std::vector<uint8_t> ipv6;
    // Applied to every record, so 0 turns the whole message into a goodbye.
    uint32_t ttl = 120;
    // These three flags choose which groups of records Build includes.
    bool withPointer = true;
    bool withDetails = true;
    bool withAddresses = true;

    LocalDiscovery::Message Build() const {
        using namespace LocalDiscovery;
        Message message;
        message.flags = 0x8400;
        // JoinName's result ends in a dot, which gives Printer._http._tcp.local. for the default
        // instance.
        const std::string full = JoinName({instance}) + "_http._tcp.local.";
        if (withPointer) {
            Record pointer = MakeRecord("_http._tcp.local.", RecordType::PTR, ttl);
            pointer.target = full;
            message.answers.push_back(pointer);
        }
        if (withDetails) {
            // The SRV, TXT and address records carry the flush bit; the PTR does not.
            Record location = MakeRecord(full, RecordType::SRV, ttl, true);
            location.target = host;
            location.port = port;
            message.additionals.push_back(location);
            Record text = MakeRecord(full, RecordType::TXT, ttl, true);
            text.texts = texts;
            message.additionals.push_back(text);
        }
        // An empty address vector means no record of that type is added.
        if (withAddresses && !ipv4.empty()) {
            Record a = MakeRecord(host, RecordType::A, ttl, true);
            a.address = ipv4;
            message.additionals.push_back(a);
        }
        if (withAddresses && !ipv6.empty()) {
            Record aaaa = MakeRecord(host, RecordType::AAAA, ttl, true);
            aaaa.address = ipv6;
            message.additionals.push_back(aaaa);
        }
        return message;
    }
};

}  // namespace LocalDiscoveryTest
