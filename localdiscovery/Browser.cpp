/*
 * Follows one service type from multicast DNS traffic. A single-shot timer drives queryPointers,
 * which sends a PTR question and re-arms itself with a doubled interval. Each response enters the
 * shared cache, and refresh then rebuilds services from the cached PTR, SRV and TXT records,
 * asking for details that are missing. The cache's expiry of a PTR of this type removes the
 * instance. services and detailsAskedMs are keyed by the lower-cased instance name, so names that
 * differ only in case are one instance.
 */
#include "localdiscovery/Browser.h"

#include <QTimer>

#include "localdiscovery/Cache.h"
#include "localdiscovery/Server.h"

namespace LocalDiscovery {

namespace {

// Cap of the doubling interval: 1000 ms doubled twelve times gives 4096000, which is clamped to
// 3600000.
constexpr int MAX_QUERY_INTERVAL_MS = 3600 * 1000;
// Minimum gap between two SRV/TXT questions for the same instance, however many responses still
// lack them.
constexpr qint64 DETAILS_REASK_MS = 1000;

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

QByteArray LowerName(const std::string& name) { return Bytes(name).toLower(); }

// "key=value" strings; a string without "=" is a key with an empty value, and the first
// occurrence of a key wins.
QMap<QByteArray, QByteArray> ParseAttributes(const std::vector<std::string>& texts) {
    QMap<QByteArray, QByteArray> attributes;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        const std::size_t equals = text.find('=');
        const QByteArray key = Bytes(text.substr(0, equals));
        const QByteArray value =
            equals == std::string::npos ? QByteArray() : Bytes(text.substr(equals + 1));
        // An empty key, as from "=x", is dropped; {"rp=ipp/print", "color", "rp=x"} gives rp ->
        // "ipp/print" and color -> empty.
        if (!key.isEmpty() && !attributes.contains(key)) attributes.insert(key, value);
    }
    return attributes;
}

}  // namespace

Browser::Browser(Server* serverIn, const QByteArray& typeIn, Cache* cacheIn, QObject* parent)
    : QObject(parent),
      server(serverIn),
      cache(cacheIn),
      type(typeIn.toStdString()),
      queryTimer(new QTimer(this)) {
    qRegisterMetaType<LocalDiscovery::Service>("LocalDiscovery::Service");
    queryTimer->setSingleShot(true);
    connect(queryTimer, &QTimer::timeout, this, &Browser::queryPointers);
    if (server) connect(server, &Server::messageReceived, this, &Browser::onMessageReceived);
    if (cache) connect(cache, &Cache::recordExpired, this, &Browser::onRecordExpired);
    queryTimer->start(0);
}

Browser::~Browser() = default;

void Browser::queryPointers() {
    if (!server) return;
    Message query;
    query.questions.push_back(Question{type, RecordType::PTR, CLASS_IN, false});
    server->SendMessage(query);
    // The timer takes the current interval before it doubles, so queries leave at 0 s, 1 s, 3 s, 7
    // s and so on, until the gap stays at one hour.
    queryTimer->start(queryIntervalMs);
    queryIntervalMs = std::min(queryIntervalMs * 2, MAX_QUERY_INTERVAL_MS);
}

void Browser::onMessageReceived(const Message& message) {
    // Queries are ignored; every record of a response enters the cache, even records unrelated to
    // this type.
    if (!message.IsResponse() || !cache) return;
    cache->AddMessage(message);
    refresh();
}

// Reached only from onMessageReceived after cache was checked, so cache is non-null here.
void Browser::refresh() {
    for (const Record& pointer : cache->LookupRecords(type, RecordType::PTR)) {
        const std::string& instance = pointer.target;
        const QList<Record> locations = cache->LookupRecords(instance, RecordType::SRV);
        const QList<Record> texts = cache->LookupRecords(instance, RecordType::TXT);
        const QByteArray key = LowerName(instance);
        // An instance is reported only once both SRV and TXT are present; until then its details
        // are asked for at most once per DETAILS_REASK_MS of the cache's clock.
        if (locations.isEmpty() || texts.isEmpty()) {
            const qint64 now = cache->Now();
            const auto asked = detailsAskedMs.constFind(key);
            if (server && (asked == detailsAskedMs.cend() || now - *asked >= DETAILS_REASK_MS)) {
                detailsAskedMs.insert(key, now);
                Message query;
                query.questions.push_back(Question{instance, RecordType::SRV, CLASS_IN, false});
                query.questions.push_back(Question{instance, RecordType::TXT, CLASS_IN, false});
                server->SendMessage(query);
            }
            continue;
        }
        std::vector<std::string> labels;
        SplitName(instance, labels);
        Service service;
        service.SetName(labels.empty() ? QByteArray() : Bytes(labels.front()));
        service.SetType(Bytes(type));
        // last() is the newest record, since lookups list by arrival and refreshed records move to
        // the end.
        service.SetHostname(Bytes(locations.last().target));
        service.SetPort(locations.last().port);
        service.SetAttributes(ParseAttributes(texts.last().texts));
        // A rebuilt service equal to the stored one emits nothing.
        const auto known = services.find(key);
        if (known == services.end()) {
            services.insert(key, service);
            emit serviceAdded(service);
        } else if (*known != service) {
            *known = service;
            emit serviceUpdated(service);
        }
    }
}

void Browser::onRecordExpired(const Record& record) {
    // Only PTR expiry of this type matters; when SRV or TXT expire, the service stays listed.
    if (record.type != RecordType::PTR || !NamesEqual(record.name, type)) return;
    const QByteArray key = LowerName(record.target);
    const auto known = services.find(key);
    if (known == services.end()) return;
    const Service service = *known;
    services.erase(known);
    // Forgetting the ask time lets a reappearing instance have its details asked for at once.
    detailsAskedMs.remove(key);
    emit serviceRemoved(service);
}

}  // namespace LocalDiscovery
