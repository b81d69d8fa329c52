#pragma once
// The application server over a PostgreSQL database: the same providers, guard and behaviour as
// the embedded SQLite server, for many workstations that share one database. One instance holds
// one session with the database (two, with the lookup queries' own) and serves one thread at a
// time.

#include "appserver/AppServer.h"
#include "appserver/DictionaryImport.h"
#include "appserver/Providers.h"
#include "appserver/TableSchema.h"

#include <QHash>
#include <atomic>
#include <memory>

namespace appserver {

// The server over the database that connectionString names, in libpq's form ("host=db.local
// dbname=tarvex user=tarvex", or a postgresql:// URI; a password is best kept in ~/.pgpass),
// its schema created or upgraded by the numbered migrations. "BuscarFechaServidor" answers
// clock's time, or the database server's clock when clock is empty. Throws
// ServerError(Connection) naming the database, never the password, when it cannot connect.
// The queries of providers that may not read credentials ("DtsPTemporal"...) run under
// lookupRole (PostgresLookupRole.h), whose column grants the server gives when it may; when it
// may not, the error gives the SQL an administrator must run. With lookupConnectionString they
// run on a session of their own that logged in as that role ("... user=tarvex_consulta"; an
// empty lookupRole takes the connection's user), which is refused at open when it could read
// more than the role's grants; without it, under SET LOCAL ROLE on the server's session (empty
// lookupRole: "tarvex_consulta", created when it is missing).
std::unique_ptr<AppServer> openPostgresServer(const QString &connectionString, Clock clock = {},
                                              const QString &lookupRole = {},
                                              const QString &lookupConnectionString = {});

// The database a connection string names, for messages and logs: "«base» en servidor:puerto",
// never the password. Throws ServerError(Connection) when the string is malformed.
QString describePostgres(const QString &connectionString);

namespace postgresql {

class Connection;
class Parameters;
class Result;

class PostgresServer final : public AppServer, public DictionaryImportBackend {
public:
    PostgresServer(const QString &connectionString, Clock clock, const QString &lookupRole,
                   const QString &lookupConnectionString = {});
    ~PostgresServer() override;

    DataPacket fetch(const QString &provider, const QString &commandText,
                     const QVariantList &params) override;
    DataPacket fetchPacket(const QString &provider, const QString &commandText,
                           const QVariantList &params, const PacketPlace &place,
                           int maxRows) override;
    DataPacket streamPacket(const QString &provider, const QString &commandText,
                            const QVariantList &params, const PacketPlace &place, int maxRows,
                            int partRows, const PacketPart &part) override;
    qint64 count(const QString &provider, const QString &commandText,
                 const QVariantList &params) override;
    QList<qint64> applyUpdates(const QString &provider, const QList<RowDelta> &changes) override;
    QList<qint64> applyUpdatesOnce(const QByteArray &requestId, const QString &provider,
                                   const QList<RowDelta> &changes) override;
    QVariant call(const QString &method, const QVariantList &args) override;
    void setAuditIdentity(const AuditIdentity &identity) override;
    qint64 purgeAuditEntries(const QDateTime &before) override;
    void setRequestLimits(const RequestLimits &limits) override;
    void cancel() override;

    // The dictionary's bulk import (PostgresDictionaryImport.cpp), staged in a temporary table
    // of this server's session.
    qint64 beginDictionaryImport() override;
    qint64 stageDictionaryBatch(qint64 token, const QStringList &passwords) override;
    qint64 countStagedInDictionary(qint64 token) override;
    qint64 finishDictionaryImport(qint64 token, const QString &user, const QDateTime &moment,
                                  const QString &remark) override;
    void cancelDictionaryImport(qint64 token) override;

    // A provider's table as this server found it in the database.
    struct Table {
        TableSchema schema;          // columns named as the migrations declare them
        QStringList actualNames;     // as PostgreSQL spells them, one per column
        QList<int> attributeNumbers; // PostgreSQL's number of each column
        QString qualifiedName;       // "schema"."table", quoted
        QString schemaName;          // as PostgreSQL spells it
        QString relationName;        // idem
        unsigned oid = 0;
        QString identityName;      // the hidden row identity as PostgreSQL spells it
        int identityAttribute = 0; // its column number; 0: none
    };

private:
    // Marks a request as running, for cancel(), from its start to its end.
    class Request;
    // Records requestId, when not empty, in the same transaction; applies nothing when it was
    // recorded already.
    QList<qint64> applyChanges(const QString &provider, const QList<RowDelta> &changes,
                               const QByteArray &requestId);
    // The rows of the command: whole (no place), or one packet of at most maxRows after place;
    // with part, streamed to it partRows at a time as streamPacket says.
    DataPacket read(const QString &providerName, const QString &commandText,
                    const QVariantList &params, const PacketPlace *place, int maxRows,
                    int partRows = 0, const PacketPart *part = nullptr);
    QDateTime databaseNow();
    QDateTime now();
    // Appends entries after the last one, inside the caller's transaction, which it holds the
    // audit table's lock for until it ends: entries chain in the order their changes commit.
    void appendAuditEntries(QList<AuditEntry> entries);
    const Table &dictionary() const;
    // Runs sql with params and throws the database's refusal in the words of context.
    Result runImportStatement(const QByteArray &sql, const Parameters &params,
                              const QString &context);
    // Throws the refusal of a query that may not read credentials and was refused a privilege.
    [[noreturn]] void refuseRead(const Connection &session, const Result &result,
                                 const QString &commandText) const;

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Connection> lookup_; // the lookup role's own session; null: SET LOCAL ROLE
    Clock clock_;
    QByteArray guardedBegin_;      // the transaction of a query that may not read credentials
    QHash<QString, Table> tables_; // by provider table name
    QHash<unsigned, const Table *> tablesByOid_;
    AuditIdentity auditIdentity_;
    RequestLimits limits_;
    std::atomic_bool running_{false};
};

} // namespace postgresql
} // namespace appserver
