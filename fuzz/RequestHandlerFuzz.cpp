// A logged-in client's requests as the server handles them, over a real SQLite backend: each
// is answered, refused with a ServerError or closed as a protocol violation; none crashes the
// server, writes past its guard, outlasts the statement time or leaves it unable to answer
// the next.
#include "FuzzInput.h"

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/Requests.h"

#include <chrono>
#include <cstdlib>

using namespace appserver;

namespace {

AppServer &backend() {
    static QTemporaryDir folder;
    static const std::unique_ptr<AppServer> server = [] {
        setServerNoticeHandler([](const QString &) {});
        std::unique_ptr<AppServer> opened
            = openSqliteServer(folder.filePath(QStringLiteral("tarvex.db")));
        // As the network server bounds its clients, tighter: a run is short.
        opened->setRequestLimits({std::chrono::milliseconds(2000), 64 * 1024 * 1024});
        return opened;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    AppServer &server = backend();
    DataPacket served;
    try {
        network::handleRequest(fuzz::asBytes(data, size), server, served,
                               [](const QByteArray &) {});
    } catch (const ServerError &) {
    } catch (const network::ProtocolViolation &) {
    }
    // The credentials stay out of reach whatever came before.
    try {
        server.fetch(QStringLiteral("DtsPTemporal"),
                     QStringLiteral("SELECT PAS_APLI FROM GN_PSEGU"));
        std::abort();
    } catch (const ServerError &) {
    }
    return 0;
}
