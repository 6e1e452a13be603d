// Resolves one host name to its addresses: asks for A and AAAA records (again after 1 s and 3 s
// while nothing is known) and reports each address once with resolved, from the cache as well as
// from every response that passes.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>

class QTimer;

namespace LocalDiscovery {

class Cache;
class Server;
struct Message;

class Resolver : public QObject {
    Q_OBJECT

public:
    Resolver(Server* server, const QByteArray& hostname, Cache* cache, QObject* parent = nullptr);
    ~Resolver() override;

signals:
    void resolved(const QHostAddress& address);

private:
    void query();
    void onMessageReceived(const Message& message);
    void reportFromCache();

    QPointer<Server> server;
    QPointer<Cache> cache;
    std::string hostname;
    QTimer* retryTimer;
    int retries = 0;
    QSet<QString> reported;
};

}  // namespace LocalDiscovery

// Qt Network leaves the address type undeclared for queued signals and variants.
Q_DECLARE_METATYPE(QHostAddress)
