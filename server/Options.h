#pragma once
// The settings of tarvex-appserver: read from its configuration file, then from its command
// line, which overrides the file setting by setting. The file's keys are the long options
// without their dashes ("listen = 0.0.0.0:7420" for --listen 0.0.0.0:7420).

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace appserver::program {

// Read when it exists and no --config names another file.
inline const QString defaultConfigPath = QStringLiteral("/etc/tarvex/appserver.conf");

enum class Command { Serve, Help, Version, HashPassword, SetPassword, RemoveUser, ReactivateUser };

struct Options {
    Command command = Command::Serve;
    QString user; // that HashPassword, SetPassword, RemoveUser or ReactivateUser is about

    QString configFile; // the file read; empty when none was
    QHostAddress listenHost;
    quint16 listenPort = 0; // 0: any free port
    // One of the two databases is set when serving.
    QString postgresql;
    QString postgresqlOrigin; // where the connection string was given: "--postgresql" or the
                              // file and line, for warnings about it
    QString lookupRole;       // PostgreSQL role of the lookup queries; empty: the default
    // With PostgreSQL, the lookup queries' own session, logged in as their role; empty: they
    // run on the server's session under SET LOCAL ROLE.
    QString lookupPostgresql;
    QString lookupPostgresqlOrigin; // as postgresqlOrigin
    QString sqlite;                 // absolute
    QString users;
    bool allowReadableUsers = false; // start even when others may read the user file
    int maxClients = 0;
    // Both set or both empty.
    QString tlsCertificate;
    QString tlsKey;
    bool allowPlainClients = false;
    QString sessionKeyFile; // empty: none
    int ticketLifetimeSecs = 0;
    int refusedLoginDelayMsecs = 0;
    int maxRefusedLoginDelayMsecs = 0;
    int auditRetentionDays = 0;    // 0: the record of changes keeps everything
    int statementTimeoutMsecs = 0; // of each statement a client's request runs
    int maxReplyMebibytes = 0;     // of the rows one fetch answers
};

// The options of the command line arguments (arguments[0] being the program), with the
// configuration file's settings where the command line gives none. The file is read only when
// the command needs it (serving, and the commands that change the user file). Throws UsageError
// naming the option, or the file, line and key, of the first wrong setting.
Options readOptions(const QStringList &arguments);

} // namespace appserver::program
