/*
 * Creates and owns the one application server object that the datasets call, and describes in
 * words where it leads. server() opens on demand; open() reads the host-context globals, lets
 * connectTo choose the kind of server, then sets the audit identity and the destination text.
 * close() drops the server, so the next server() call connects again from the globals as they then
 * stand. setServer() bypasses the globals with a server already made.
 */
#include "framework/data/SDCOMConnection.h"

#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/Scram.h"
#include "framework/core/HostContext.h"
#include "framework/data/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace fw {

namespace {

using appserver::ErrorCategory;
using appserver::ServerError;

// The server a protocol reaches. A network protocol becomes one more case here; the rest of the
// framework only sees appserver::AppServer.
std::unique_ptr<appserver::AppServer> connectTo(const QString &protocol, const QString &server) {
    // An empty protocol gets its own message, since the unsupported-protocol text would end with
    // nothing after the colon.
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
        // Runs only after connectToServer returns: if it throws, gStParPas is kept and another
        // attempt can still log in.
        appserver::network::scram::wipe(gStParPas);
        return client;
    }
    throw ServerError(ErrorCategory::Connection, msg::unsupportedProtocol(protocol));
}

} // namespace

// Only composes text and connects to nothing, so it can be called before or without open(). A
// protocol other than sqlite is read as a network address.
SDCOMConnection::Destination SDCOMConnection::describe(const QString &protocol,
                                                       const QString &server, const QString &user) {
    // A blank user leaves out the whole suffix, separator included.
    const QString who = user.trimmed().isEmpty()
                            ? QString()
                            : QStringLiteral(" · Usuario: %1").arg(user.trimmed());
    if (protocol.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        const QFileInfo file(server);
        return {QStringLiteral("Local: %1%2").arg(file.fileName(), who),
                QStringLiteral("Base de datos local %1")
                    .arg(QDir::toNativeSeparators(file.absoluteFilePath()))};
    }
    // An IPv6 host contains colons, so it is bracketed to keep the port apart: host ::1 with port
    // 7420 shows as [::1]:7420.
    const auto address = appserver::network::parseServerAddress(server);
    const auto options = appserver::network::ClientOptions::fromEnvironment();
    const QString hostPort
        = QStringLiteral("%1:%2")
              .arg(address.host.contains(u':') ? u'[' + address.host + u']' : address.host)
              .arg(address.port);
    QString security = QStringLiteral("sin cifrar");
    // Uses the same fromEnvironment() options that connectTo passes to the client, so the text
    // agrees with the connection as long as the environment does not change in between.
    if (options.tls)
        security = options.caCertificateFile.isEmpty()
                       ? QStringLiteral("en TLS, certificado verificado con las autoridades del "
                                        "sistema")
                       : QStringLiteral("en TLS, certificado verificado con %1")
                             .arg(QDir::toNativeSeparators(options.caCertificateFile));
    return {hostPort + (options.tls ? QStringLiteral(" (TLS)") : QString()) + who,
            QStringLiteral("Servidor de aplicaciones %1, %2").arg(hostPort, security)};
}

SDCOMConnection::SDCOMConnection(QObject *parent)
    : QObject(parent) {}

SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::open() {
    if (server_)
        return;
    // Trimmed before use, so a value made only of blanks counts as empty and gets the matching
    // error.
    const QString protocol = gStProtocolo.trimmed();
    const QString server = gStParSrv.trimmed();
    // If this throws, server_ stays null and neither gStCodiUsua nor the destination is touched,
    // so open() can be called again.
    server_ = connectTo(protocol, server);
    gStCodiUsua = gStParUsu;
    // Set before server() hands the object out, so calls made through it already carry the user
    // and machine name.
    server_->setAuditIdentity({gStCodiUsua, QSysInfo::machineHostName()});
    destination_ = describe(protocol, server, gStParUsu);
}

void SDCOMConnection::close() {
    server_.reset();
    destination_ = {};
}

appserver::AppServer &SDCOMConnection::server() {
    if (!server_)
        open();
    // The reference is good only until close() or setServer(), which destroy the object; callers
    // should ask again and not store it.
    return *server_;
}

void SDCOMConnection::setServer(std::unique_ptr<appserver::AppServer> server) {
    // The previous server, if there was one, is destroyed here. Handing in null leaves the
    // connection closed, and the next server() call opens from the globals.
    server_ = std::move(server);
    destination_ = {};
}

} // namespace fw
