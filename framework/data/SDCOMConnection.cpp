#include "framework/data/SDCOMConnection.h"

#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/Scram.h"
#include "framework/core/HostContext.h"
#include "framework/data/Messages.h"

#include <QSysInfo>

namespace fw {

namespace {

using appserver::ErrorCategory;
using appserver::ServerError;

// The server a protocol reaches. A network protocol becomes one more case here; the rest of the
// framework only sees appserver::AppServer.
std::unique_ptr<appserver::AppServer> connectTo(const QString &protocol, const QString &server) {
    if (protocol.isEmpty())
        throw ServerError(ErrorCategory::Connection, msg::noProtocol());
    if (protocol.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        if (server.isEmpty())
            throw ServerError(ErrorCategory::Connection, msg::noDatabasePath());
        return appserver::openSqliteServer(server);
    }
    // server = "host:port" of tarvex-appserver, logged in as the host's user. Once logged in
    // the password is not kept: reconnecting uses the session's ticket.
    if (protocol.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
        auto client = appserver::network::connectToServer(
            server, gStParUsu, gStParPas, appserver::network::ClientOptions::fromEnvironment());
        appserver::network::scram::wipe(gStParPas);
        return client;
    }
    throw ServerError(ErrorCategory::Connection, msg::unsupportedProtocol(protocol));
}

} // namespace

SDCOMConnection::SDCOMConnection(QObject *parent)
    : QObject(parent) {}

SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::open() {
    if (server_)
        return;
    server_ = connectTo(gStProtocolo.trimmed(), gStParSrv.trimmed());
    gStCodiUsua = gStParUsu;
    server_->setAuditIdentity({gStCodiUsua, QSysInfo::machineHostName()});
}

void SDCOMConnection::close() {
    server_.reset();
}

appserver::AppServer &SDCOMConnection::server() {
    if (!server_)
        open();
    return *server_;
}

void SDCOMConnection::setServer(std::unique_ptr<appserver::AppServer> server) {
    server_ = std::move(server);
}

} // namespace fw
