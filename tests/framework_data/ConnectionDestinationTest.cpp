// Where the status line says a connection leads: the local file or the server's address, in TLS
// or not as the workstation's environment sets it, and the user.

#include "framework/data/SDCOMConnection.h"

#include "tests/support/QtPrinting.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Sets (or, for null, unsets) an environment variable for the test's lifetime.
class ScopedEnv {
public:
    // The members are initialized before the body runs, so had_ and old_ hold the state from
    // before the change. had_ is needed because qgetenv returns an empty array both for an unset
    // variable and for one set to nothing.
    ScopedEnv(const char *name, const char *value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        if (value != nullptr)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Runs when the test body ends, also after a failed check or an exception, so one case's
    // setting does not reach the next.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps after something else had set it.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char *name_;
    bool had_;
    QByteArray old_;
};

struct DestinationCase {
    const char *name;
    const char *protocol;
    const char *server;
    const char *user;
    const char *tls; // TARVEX_APPSERVER_TLS, null: unset
    const char *ca;  // TARVEX_APPSERVER_CA, null: unset
    // Holds a non-ASCII "·", so it is read as UTF-8, while the inputs above are plain Latin-1.
    const char *label;
    const char *toolTip;
};

class ConnectionDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(ConnectionDestination, NamesTheAddressTheSecurityAndTheUser) {
    const DestinationCase &d = GetParam();
    // Both variables must be in place before describe runs, and both are set or unset in each
    // case, so a value on the developer's machine cannot change the result.
    const ScopedEnv tls("TARVEX_APPSERVER_TLS", d.tls);
    const ScopedEnv ca("TARVEX_APPSERVER_CA", d.ca);
    const auto where
        = fw::SDCOMConnection::describe(QString::fromLatin1(d.protocol),
                                        QString::fromLatin1(d.server), QString::fromLatin1(d.user));
    EXPECT_EQ(where.label, QString::fromUtf8(d.label));
    EXPECT_EQ(where.toolTip, QString::fromUtf8(d.toolTip));
}

// A server without a port gets 7420, so "db" becomes "db:7420". TLS is off when the variable is
// unset or "0", and on with "1" or when only a CA path is given. An empty user drops the whole "·
// Usuario:" part.
INSTANTIATE_TEST_SUITE_P(
    Protocols, ConnectionDestination,
    ::testing::Values(
        DestinationCase{"Plain", "tcp", "appserver.empresa.local:7420", "ADMIN", nullptr, nullptr,
                        "appserver.empresa.local:7420 · Usuario: ADMIN",
                        "Servidor de aplicaciones appserver.empresa.local:7420, sin cifrar"},
        DestinationCase{"DefaultPort", "TCP", "db", "ADMIN", "0", nullptr,
                        "db:7420 · Usuario: ADMIN", "Servidor de aplicaciones db:7420, sin cifrar"},
        DestinationCase{"TlsBySystemAuthorities", "tcp", "10.0.0.5:9000", "ANA", "1", nullptr,
                        "10.0.0.5:9000 (TLS) · Usuario: ANA",
                        "Servidor de aplicaciones 10.0.0.5:9000, en TLS, certificado verificado "
                        "con las autoridades del sistema"},
        DestinationCase{"TlsByOwnAuthority", "tcp", "[::1]:7421", "ANA", nullptr,
                        "/etc/tarvex/ca.pem", "[::1]:7421 (TLS) · Usuario: ANA",
                        "Servidor de aplicaciones [::1]:7421, en TLS, certificado verificado con "
                        "/etc/tarvex/ca.pem"},
        DestinationCase{"NoUser", "tcp", "srv:1", "", nullptr, nullptr, "srv:1",
                        "Servidor de aplicaciones srv:1, sin cifrar"}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST(ConnectionDestination, ALocalFileShowsItsNameAndItsWholePathInTheTooltip) {
    // The file need not exist, since only its path is used. The expected tooltip goes through the
    // same absolute path and native separators, so the test holds on each platform.
    const QString file = QDir::temp().filePath(QStringLiteral("datos/tarvex.db"));
    const auto where
        = fw::SDCOMConnection::describe(QStringLiteral("sqlite"), file, QStringLiteral("ADMIN"));
    EXPECT_EQ(where.label, QStringLiteral("Local: tarvex.db · Usuario: ADMIN"));
    EXPECT_EQ(where.toolTip, QStringLiteral("Base de datos local ")
                                 + QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
}

} // namespace
