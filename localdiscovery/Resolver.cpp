/*
 * Turns one host name into addresses over multicast DNS. Construction queues a first pass on the
 * event loop. That pass reports cached addresses and then sends an A and AAAA query. The retry
 * timer repeats the query 1000 ms later and again 2000 ms after that. query stops sending once
 * anything has been reported. Matching records from any response go into the shared cache, and
 * reportFromCache turns the cache's contents into resolved signals, deduplicated by the address
 * text kept in reported.
 */
#include "localdiscovery/Resolver.h"

#include <QTimer>

#include "localdiscovery/Cache.h"
#include "localdiscovery/Server.h"

namespace LocalDiscovery {

namespace {
constexpr int RETRY_DELAYS_MS[] = {1000, 2000};
}

Resolver::Resolver(Server* serverIn, const QByteArray& hostnameIn, Cache* cacheIn,
                   QObject* parent)
    : QObject(parent),
      server(serverIn),
      cache(cacheIn),
      hostname(hostnameIn.toStdString()),
      retryTimer(new QTimer(this)) {
    // Lets the address pass through queued connections and be held in a QVariant, as the tests'
    // signal spies need.
    qRegisterMetaType<QHostAddress>("QHostAddress");
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &Resolver::query);
    // A null server is allowed: the resolver then only reports what the cache already holds, and
    // query returns at once.
    if (server) connect(server, &Server::messageReceived, this, &Resolver::onMessageReceived);
    // From the event loop, so that the caller has connected resolved first.
    QTimer::singleShot(0, this, [this] {
        reportFromCache();
        query();
    });
}

Resolver::~Resolver() = default;

void Resolver::query() {
    // Once any address has been reported, no further queries go out.
    if (!server || !reported.isEmpty()) return;
    Message message;
    message.questions.push_back(Question{hostname, RecordType::A, CLASS_IN, false});
    message.questions.push_back(Question{hostname, RecordType::AAAA, CLASS_IN, false});
    server->SendMessage(message);
    // retries counts the delays already used. The first call arms 1000 ms, the second arms 2000
    // ms, and the third finds retries at 2 and arms nothing, so there are three queries in all.
    if (retries < static_cast<int>(std::size(RETRY_DELAYS_MS))) {
        retryTimer->start(RETRY_DELAYS_MS[retries++]);
    }
}

void Resolver::onMessageReceived(const Message& message) {
    if (!message.IsResponse()) return;
    bool found = false;
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const Record& record : *section) {
            if ((record.type == RecordType::A || record.type == RecordType::AAAA) &&
                NamesEqual(record.name, hostname)) {
                // Records pass through the cache rather than straight to the signal, so the
                // cache's TTL, goodbye and flush rules decide what gets reported.
                if (cache) cache->AddRecord(record);
                found = true;
            }
        }
    }
    if (found) reportFromCache();
}

void Resolver::reportFromCache() {
    if (!cache) return;
    // A comes before AAAA, so within one pass IPv4 addresses are emitted before IPv6 ones.
    for (uint16_t type : {uint16_t{RecordType::A}, uint16_t{RecordType::AAAA}}) {
        for (const Record& record : cache->LookupRecords(hostname, type)) {
            QHostAddress address;
            if (record.address.size() == 4) {
                // The bytes are big-endian: 10,0,0,7 becomes 0x0A000007.
                address.setAddress((quint32{record.address[0]} << 24) |
                                   (quint32{record.address[1]} << 16) |
                                   (quint32{record.address[2]} << 8) | record.address[3]);
            } else if (record.address.size() == 16) {
                address.setAddress(record.address.data());
            } else {
                // Records of any other length are skipped.
                continue;
            }
            const QString text = address.toString();
            // Deduplication uses the text form, so the same address found in the cache and in a
            // repeated answer is emitted only once.
            if (reported.contains(text)) continue;
            reported.insert(text);
            // Stopping on each new address ends the retry schedule early.
            retryTimer->stop();
            emit resolved(address);
        }
    }
}

}  // namespace LocalDiscovery
