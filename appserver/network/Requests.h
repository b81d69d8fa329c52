#pragma once
// What the server reads from a client, apart from the transport: the Hello that opens a login
// and the requests of a session, answered through its backend. Kept free of sockets, so that
// the fuzz targets reach them as the server does.

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/Protocol.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <variant>

namespace appserver::network {

ServerError refusal(const QString &text);
ServerError malformedLogin();

// A message that breaks the protocol: answered, then the connection is closed.
struct ProtocolViolation {
    ServerError error;
};

struct Hello {
    LoginMethod method = LoginMethod::Password;
    QString user;
    QByteArray clientNonce;
    QByteArray ticket; // empty with a password
};

// A Hello the server does not take: what the client is told, and what the log says.
struct BadHello {
    ServerError error;
    QString logged;
};

// The Hello in a login frame, or why it is not one. Its magic and version come first, so that
// a client of another version is told so in words.
std::variant<Hello, BadHello> parseHello(const QByteArray &payload);

// Where the frames of a reply that come before its last go as the reply is made (a fetch's
// PacketPart frames): each payload to be written at once. What it throws ends the request.
using ReplyPartWriter = std::function<void(const QByteArray &payload)>;

// The reply to one request of a logged-in client (Fetch, Apply or Call), from its backend.
// Throws ServerError when the backend refuses it, ProtocolViolation when the request breaks the
// protocol. A fetched packet is left in served, to be freed once the reply is written. With
// writePart, a fetch's rows go to it streamedPacketRows at a time as the backend reads them,
// and the reply holds the last of them; without, the reply holds them all.
QByteArray handleRequest(const QByteArray &payload, AppServer &backend, DataPacket &served,
                         const ReplyPartWriter &writePart = {});

// Whether a request is a call of a method that takes a password (ValidarClave, EvaluarCuenta):
// its frame is wiped once answered, and its arguments once the method is done with them.
bool requestCarriesPassword(const QByteArray &payload);

// Overwrites a request that carries a password when it goes, whichever way: on the server once
// answered, on the client once sent and answered.
class WipeIfPassword {
public:
    explicit WipeIfPassword(QByteArray &request)
        : request_(request) {}
    ~WipeIfPassword();
    WipeIfPassword(const WipeIfPassword &) = delete;
    WipeIfPassword &operator=(const WipeIfPassword &) = delete;

private:
    QByteArray &request_;
};

// A Call request as the client sends it. A call without arguments is sent as before arguments
// existed, so either side may be older.
QByteArray callRequest(const QString &method, const QVariantList &args);

} // namespace appserver::network
