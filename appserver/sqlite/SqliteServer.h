#pragma once
// The embedded application server: the providers over one SQLite file, in-process. Opened by
// openSqliteServer (AppServer.h).

#include "appserver/AppServer.h"
#include "appserver/AuditTrail.h"
#include "appserver/DictionaryImport.h"
#include "appserver/Providers.h"
#include "appserver/ServerError.h"
#include "appserver/TableSchema.h"
#include "appserver/sqlite/IntegrityCheck.h"

#include <QHash>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

struct sqlite3;

namespace appserver::sqlite {

class SqliteServer final : public AppServer, public DictionaryImportBackend {
public:
    // Opens or creates the file (readable by its owner alone) and brings its schema up to
    // date; throws ServerError (Connection) naming the path and the cause: a damaged file (the
    // first open in the process checks every page: a large file's while the server works, every
    // request then refused if it is damaged, every write waiting for the check), an empty one, a
    // path that is no text.
    SqliteServer(const QString &path, Clock clock);
    ~SqliteServer() override;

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

    // The dictionary's bulk import (SqliteDictionaryImport.cpp), staged in a temporary table of
    // this server's connection.
    qint64 beginDictionaryImport() override;
    qint64 stageDictionaryBatch(qint64 token, const QStringList &passwords) override;
    qint64 countStagedInDictionary(qint64 token) override;
    qint64 finishDictionaryImport(qint64 token, const QString &user, const QDateTime &moment,
                                  const QString &remark) override;
    void cancelDictionaryImport(qint64 token) override;

    // What the servers of this process on one file share.
    struct SharedFile {
        std::mutex writeTurn;               // a writer waits here for the one before it
        std::mutex checkTurn;               // the first open checks the file, the others wait
        bool checked = false;               // its integrity, once: checked or being checked
        BackgroundIntegrityCheck integrity; // a large file's check, while the servers work
        std::atomic<bool> damaged{false};   // a statement met damage: nothing is written any more
    };

private:
    // A request's time, from its start to its end: the progress handler stops its statements
    // past the limit or once cancelled, and their errors become the refusals of either.
    class Request;
    static int onProgress(void *server);
    qint64 countRows(const QString &provider, const QString &commandText,
                     const QVariantList &params);
    // Records requestId, when not empty, in the same transaction; applies nothing when it was
    // recorded already.
    QList<qint64> applyChanges(const QString &provider, const QList<RowDelta> &changes,
                               const QByteArray &requestId);

    QDateTime now() const;
    QByteArray checkedCommand(const Provider &provider, const QString &commandText,
                              const QVariantList &params);
    // The rows of the command: whole (no place), or one packet of at most maxRows after place;
    // with part, streamed to it partRows at a time as streamPacket says, when no column takes
    // its type from its values.
    DataPacket read(const Provider &provider, const QString &commandText,
                    const QVariantList &params, const PacketPlace *place, int maxRows,
                    int partRows = 0, const PacketPart *part = nullptr);
    const TableSchema &dictionary() const;

    struct Closer {
        void operator()(sqlite3 *db) const;
    };

    // Runs run; an error that shows damage stops the writing of every server on the file.
    template<class Run> auto noticingDamage(Run &&run) -> decltype(run());
    // Runs run, which writes: refused once the file is known to be damaged, and not before
    // the check of its pages has ended.
    template<class Run> auto writing(Run &&run) -> decltype(run());
    void awaitIntegrityCheck() const; // throws the check's damage, as refuseIfCheckFoundDamage
    void refuseIfCheckFoundDamage() const;
    ServerError damagedFile() const;
    ServerError damageFound(const QString &damage) const;

    Clock clock_;
    QString path_;
    std::unique_ptr<sqlite3, Closer> db_;
    std::shared_ptr<SharedFile> file_;   // shared with this process's servers on the file
    QHash<QString, TableSchema> tables_; // by provider table name
    AuditIdentity auditIdentity_;
    RequestLimits limits_;
    std::chrono::steady_clock::time_point deadline_; // of the request that runs
    std::atomic_bool running_{false};
    std::atomic_bool cancelled_{false};
    bool timedOut_ = false;
};

// Appends entries to the record of changes after its last one, inside the caller's write
// transaction.
void appendAuditEntries(sqlite3 *db, QList<AuditEntry> entries);

} // namespace appserver::sqlite
