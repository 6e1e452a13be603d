// The record cache of one discovery: records live for their TTL and leave with recordExpired; a
// record with TTL 0 is a goodbye and leaves at once. A record that carries the cache-flush bit
// replaces the records of its name, type and class that arrived more than a second earlier (the
// ones of the same announcement stay). Times are milliseconds of a monotonic clock; the tests pass
// their own.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include "localdiscovery/DnsMessage.h"

class QTimer;

namespace LocalDiscovery {

class Cache : public QObject {
    Q_OBJECT

public:
    explicit Cache(QObject* parent = nullptr);
    ~Cache() override;

    void AddRecord(const Record& record);
    void AddRecord(const Record& record, qint64 nowMs);
    // Every answer, authority and additional record of a response.
    void AddMessage(const Message& message);

    // The records of the name (ignoring case) and type in order of arrival (ANY: every type).
    QList<Record> LookupRecords(const std::string& name, uint16_t type) const;
    bool HasRecord(const std::string& name, uint16_t type) const;
    int Size() const { return static_cast<int>(entries.size()); }

    // Drops what has expired by nowMs.
    void Expire(qint64 nowMs);
    qint64 Now() const { return clock.elapsed(); }

signals:
    void recordExpired(const LocalDiscovery::Record& record);

private:
    struct Entry {
        Record record;
        qint64 receivedMs;
        qint64 expiresMs;
    };
    void scheduleExpiry();
    void onTimer();

    std::vector<Entry> entries;
    QElapsedTimer clock;
    QTimer* timer;
};

}  // namespace LocalDiscovery

Q_DECLARE_METATYPE(LocalDiscovery::Record)
