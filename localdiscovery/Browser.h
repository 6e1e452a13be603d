// Browses one DNS-SD service type ("_http._tcp.local."): asks for its PTR records at once and
// again with a doubling interval, asks for the SRV and TXT records of every instance it learns,
// and reports an instance with serviceAdded once both are known, with serviceUpdated when either
// changes and with serviceRemoved when its PTR record leaves the cache.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>

#include "localdiscovery/Service.h"

class QTimer;

namespace LocalDiscovery {

class Cache;
class Server;
struct Message;
struct Record;

class Browser : public QObject {
    Q_OBJECT

public:
    // The first query leaves from the event loop; later ones after 1 s, 2 s, 4 s ... 1 h.
    Browser(Server* server, const QByteArray& type, Cache* cache, QObject* parent = nullptr);
    ~Browser() override;

    QList<Service> Services() const { return services.values(); }

signals:
    void serviceAdded(const LocalDiscovery::Service& service);
    void serviceUpdated(const LocalDiscovery::Service& service);
    void serviceRemoved(const LocalDiscovery::Service& service);

private:
    void queryPointers();
    void onMessageReceived(const Message& message);
    void onRecordExpired(const Record& record);
    void refresh();

    QPointer<Server> server;
    QPointer<Cache> cache;
    std::string type;
    QTimer* queryTimer;
    int queryIntervalMs = 1000;
    QMap<QByteArray, Service> services;        // by instance name (full, lower case)
    QMap<QByteArray, qint64> detailsAskedMs;  // when SRV and TXT were last asked for
};

}  // namespace LocalDiscovery
