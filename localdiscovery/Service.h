// One DNS-SD service instance as the browser reports it: instance name, service type, the host
// that offers it, its port and its TXT attributes (keys in ascending byte order).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>

namespace LocalDiscovery {

class Service {
public:
    QByteArray Name() const { return name; }
    QByteArray Type() const { return type; }
    QByteArray Hostname() const { return hostname; }
    quint16 Port() const { return port; }
    QMap<QByteArray, QByteArray> Attributes() const { return attributes; }

    void SetName(const QByteArray& value) { name = value; }
    void SetType(const QByteArray& value) { type = value; }
    void SetHostname(const QByteArray& value) { hostname = value; }
    void SetPort(quint16 value) { port = value; }
    void SetAttributes(const QMap<QByteArray, QByteArray>& value) { attributes = value; }

    bool operator==(const Service& other) const {
        return name == other.name && type == other.type && hostname == other.hostname &&
               port == other.port && attributes == other.attributes;
    }
    bool operator!=(const Service& other) const { return !(*this == other); }

private:
    QByteArray name;
    QByteArray type;
    QByteArray hostname;
    quint16 port = 0;
    QMap<QByteArray, QByteArray> attributes;
};

}  // namespace LocalDiscovery

Q_DECLARE_METATYPE(LocalDiscovery::Service)
