#pragma once
// The connection to the application server. It connects on first use, from the host-context
// globals: protocol "sqlite" with server = path of an SQLite file runs the embedded application
// server in-process (creating the file and its schema when missing); protocol "tcp" with server
// "host:port" logs in to tarvex-appserver as the host's user (in TLS as TARVEX_APPSERVER_TLS and
// TARVEX_APPSERVER_CA say) and then blanks gStParPas: reconnecting uses the session's ticket.
// Connecting also sets gStCodiUsua from the user the host passed.

#include "appserver/AppServer.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

namespace fw {

class SDCOMConnection;

// The late-bound interface of the application server: methods called by name.
class AppServerDispatch {
public:
    explicit AppServerDispatch(appserver::AppServer &server)
        : server_(server) {}
    // A method call with positional arguments (none by default) and no named ones.
    QVariant call(const QString &method, const QVariantList &args = {}) const {
        return server_.call(method, args);
    }

private:
    appserver::AppServer &server_;
};

class SDCOMConnection : public QObject {
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject *parent = nullptr);
    ~SDCOMConnection() override;

    QString ServerGUID;
    QString ServerName;

    bool connected() const { return server_ != nullptr; }
    // Connects from the host-context globals; throws appserver::ServerError naming the cause
    // (unknown protocol, a folder, not a database, no rights...).
    void open();
    void close();

    // Connects when needed. The connection keeps ownership.
    appserver::AppServer &server();
    AppServerDispatch AppServer() { return AppServerDispatch(server()); }

    // Tests and the network client hand in a server of their own. Takes ownership.
    void setServer(std::unique_ptr<appserver::AppServer> server);

    // Where the connection made by open() leads, for the status line: label "Local: tarvex.db"
    // or "servidor:7420 (TLS)", then the user; tooltip the whole path or address. Empty while
    // not connected, or connected to a server handed in.
    struct Destination {
        QString label;
        QString toolTip;
    };
    const Destination &destination() const { return destination_; }
    // The destination of a connection by protocol ("sqlite", "tcp": TLS as the environment
    // says), server (file or address) and user.
    static Destination describe(const QString &protocol, const QString &server,
                                const QString &user);

private:
    std::unique_ptr<appserver::AppServer> server_;
    Destination destination_;
};

} // namespace fw
