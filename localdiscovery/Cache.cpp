/*
 * Holds received records in arrival order, with the time each arrived and the time it expires.
 * AddRecord and Expire change the list; scheduleExpiry then re-arms one single-shot timer for the
 * earliest expiry, and the timer's timeout calls Expire with the current clock. Removed records
 * are announced only after that.
 */
#include "localdiscovery/Cache.h"

#include <QTimer>
#include <algorithm>
#include <limits>

namespace LocalDiscovery {

namespace {
// A record at 0 ms and a cache-flush record of the same set at 500 ms both stay; a flush at 1500
// ms removes the older one.
constexpr qint64 FLUSH_GRACE_MS = 1000;
}

Cache::Cache(QObject* parent) : QObject(parent), timer(new QTimer(this)) {
    qRegisterMetaType<LocalDiscovery::Record>("LocalDiscovery::Record");
    clock.start();
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &Cache::onTimer);
}

Cache::~Cache() = default;

void Cache::AddRecord(const Record& record) { AddRecord(record, clock.elapsed()); }

void Cache::AddRecord(const Record& record, qint64 nowMs) {
    std::vector<Record> expired;
    if (record.cacheFlush) {
        std::erase_if(entries, [&](const Entry& entry) {
            const bool flushed = entry.record.type == record.type &&
                                 entry.record.recordClass == record.recordClass &&
                                 NamesEqual(entry.record.name, record.name) &&
                                 nowMs - entry.receivedMs > FLUSH_GRACE_MS &&
                                 !entry.record.SameRecord(record);
            if (flushed) expired.push_back(entry.record);
            return flushed;
        });
    }
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.record.SameRecord(record);
    });
    if (record.ttl == 0) {
        // A goodbye for a record not held changes nothing and emits nothing.
        if (same != entries.end()) {
            expired.push_back(same->record);
            entries.erase(same);
        }
    } else {
        // qint64 keeps ttl * 1000 from overflowing for a 32-bit TTL; TTL 120 received at 5000 ms
        // expires at 125000.
        const Entry entry{record, nowMs, nowMs + qint64{record.ttl} * 1000};
        if (same != entries.end()) {
            // A refreshed record moves to the end: lookups list the newest last.
            entries.erase(same);
        }
        entries.push_back(entry);
    }
    scheduleExpiry();
    // Signals go out after the list and the timer are settled, so a slot that looks records up
    // sees the new state.
    for (const Record& gone : expired) emit recordExpired(gone);
}

void Cache::AddMessage(const Message& message) {
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const Record& record : *section) AddRecord(record);
    }
}

QList<Record> Cache::LookupRecords(const std::string& name, uint16_t type) const {
    QList<Record> found;
    for (const Entry& entry : entries) {
        if ((type == RecordType::ANY || entry.record.type == type) &&
            NamesEqual(entry.record.name, name)) {
            found.append(entry.record);
        }
    }
    return found;
}

bool Cache::HasRecord(const std::string& name, uint16_t type) const {
    // Unlike LookupRecords, ANY here matches only records whose type is 255 itself.
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.record.type == type && NamesEqual(entry.record.name, name);
    });
}

void Cache::Expire(qint64 nowMs) {
    std::vector<Record> expired;
    std::erase_if(entries, [&](const Entry& entry) {
        // The bound is inclusive: a record expiring at 1000 ms is gone after Expire(1000).
        const bool gone = entry.expiresMs <= nowMs;
        if (gone) expired.push_back(entry.record);
        return gone;
    });
    scheduleExpiry();
    for (const Record& record : expired) emit recordExpired(record);
}

void Cache::scheduleExpiry() {
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Entry& entry : entries) next = std::min(next, entry.expiresMs);
    if (next == std::numeric_limits<qint64>::max()) {
        timer->stop();
        return;
    }
    // A past expiry fires at once. A wait of more than a day is cut to a day so that it fits the
    // timer's int; the early timeout then expires nothing and re-arms.
    const qint64 wait = std::clamp<qint64>(next - clock.elapsed(), 0, 24 * 3600 * 1000);
    timer->start(static_cast<int>(wait));
}

void Cache::onTimer() { Expire(clock.elapsed()); }

}  // namespace LocalDiscovery
