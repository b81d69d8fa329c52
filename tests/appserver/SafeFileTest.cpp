// The embedded server's file under bad luck and other users: created for its owner alone
// whatever the umask, a notice when it is created or others can read it, a damaged or emptied
// file refused at open (a large one once its check, run while it is open, has ended), damage
// met later stopping every write, a path that is no text refused.
#include "ServerTestSupport.h"
#include "tests/support/FileMode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <sys/stat.h>

namespace appserver::test {
namespace {

// The provider whose inserts land in GN_DICLA, the table that the damage tests overwrite.
const QString dicla = QStringLiteral("DtsPGnDicla");

// The notices of the SQLite backend while it lives.
class Notices {
public:
    // The handler is one for the whole process and keeps this object's address, so a test must
    // create its Notices before opening the server it watches. The lock covers lines that arrive
    // on another thread while take runs.
    Notices() {
        setServerNoticeHandler([this](const QString &line) {
            const std::lock_guard<std::mutex> guard(lock_);
            lines_.append(line);
        });
    }
    // Runs before the members are destroyed, so no later notice can reach a dead list.
    ~Notices() { setServerNoticeHandler(nullptr); }
    // A copy would not receive notices, and its destructor would remove the handler of the
    // original.
    Notices(const Notices &) = delete;
    Notices &operator=(const Notices &) = delete;

    // Empties the list as it returns it, so each call gives only the notices since the one before.
    // The test of creation and permissions relies on this to tell its three openings apart.
    QStringList take() {
        const std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex lock_;
    QStringList lines_;
};

bool anyContains(const QStringList &lines, const QString &fragment) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString &line) { return line.contains(fragment); });
}

// Sends count rows in a single update, with keys from clave0 to clave followed by count - 1.
void insertWords(AppServer &server, int count) {
    QList<RowDelta> rows;
    for (int i = 0; i < count; ++i)
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("clave%1").arg(i)}}));
    server.applyUpdates(dicla, rows);
}

// Overwrites the first page of table's b-tree on disk, behind every connection's back.
void damageTable(const QString &path, const char *table) {
    // Both values are read in an inner block, so the SQLite connection is closed before the file
    // is written as plain bytes.
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        RawFile raw(path);
        // Only the stored name is lowered, so the table argument must already be in lower case.
        page = raw.column(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'table' "
                                         "AND lower(name) = '%1'")
                              .arg(QString::fromLatin1(table))
                              .toUtf8()
                              .constData())
                   .value(0)
                   .toLongLong();
        pageSize = raw.column("PRAGMA page_size").value(0).toLongLong();
    }
    // Page 1 holds the file header and the schema, so a table's root lies above it. A table that
    // is not found gives 0 and stops here too.
    ASSERT_GT(page, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // SQLite counts pages from 1: page 5 with 4096-byte pages starts at byte 16384.
    ASSERT_TRUE(file.seek((page - 1) * pageSize));
    // Exactly one page is replaced, so the file keeps its size and its header; only reading this
    // table's tree can show the damage.
    file.write(QByteArray(static_cast<qsizetype>(pageSize), '\xa5'));
}

TEST(SqliteFile, IsCreatedForItsOwnerAloneWhateverTheUmask) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex.db"));
    // With nothing masked, a file created with wider permissions would show them; under a strict
    // umask the test could pass by luck. The mask belongs to the whole process, so it is put back
    // after the block.
    const mode_t previous = ::umask(0);
    {
        // Kept open while the modes are checked, because SQLite normally removes the -wal and -shm
        // files when the last connection closes.
        const std::unique_ptr<AppServer> server = openSqliteServer(path, fixedNow);
        insertWords(*server, 10);
        for (const QString &file :
             {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            SCOPED_TRACE(file.toStdString());
            ASSERT_TRUE(QFileInfo::exists(file));
            EXPECT_EQ(modeOf(file), 0600u);
        }
    }
    ::umask(previous);
}

TEST(SqliteFile, ItsCreationAndOthersReadingItAreNoticed) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex.db"));
    Notices notices;
    // The returned server is destroyed at once; opening alone must give the notice.
    openSqliteServer(path, fixedNow);
    const QStringList created = notices.take();
    EXPECT_TRUE(anyContains(created, QStringLiteral("se creó la base de datos SQLite \"%1\"")
                                         .arg(QDir::toNativeSeparators(path))))
        << created.join(u'\n').toStdString();

    openSqliteServer(path, fixedNow);
    EXPECT_EQ(notices.take(), QStringList()) << "an existing file, for its owner alone";

    // 0644 adds reading for the group and for others to the 0600 that the server gave the file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    openSqliteServer(path, fixedNow);
    const QStringList readable = notices.take();
    EXPECT_TRUE(anyContains(readable, QStringLiteral("otros usuarios pueden leer \"%1\" (permisos "
                                                     "0644)")
                                          .arg(QDir::toNativeSeparators(path))))
        << readable.join(u'\n').toStdString();
    EXPECT_FALSE(anyContains(readable, QStringLiteral("se creó")));
}

TEST(SqliteFile, AnEmptyFileIsRefusedAndLeftAsItIs) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex.db"));
    QFile empty(path);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_SERVER_ERROR(openSqliteServer(path), ErrorCategory::Connection,
                        "el archivo está vacío (0 bytes)");
    // SQLite by itself accepts a zero-byte file as a new database, so the unchanged size shows
    // that the refusal came before anything was written.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
}

TEST(SqliteFile, ADamagedFileIsRefusedAtOpen) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex.db"));
    insertWords(*openSqliteServer(path, fixedNow), 3000);
    damageTable(path, "gn_dicla");
    // No command is run: opening has to find the bad page by itself.
    EXPECT_SERVER_ERROR(openSqliteServer(path), ErrorCategory::Connection,
                        "el archivo de la base de datos está dañado");
}

// Makes the file too large to be checked at its open: a table of blobs of 36 MB.
void growPastTheCheckAtOpen(const QString &path) {
    RawFile raw(path);
    raw.exec("CREATE TABLE relleno (b BLOB)");
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000) "
             "INSERT INTO relleno SELECT zeroblob(4000) FROM n");
}

// A large file opens at once and is checked while its server works: a sound one takes writes
// once the check has ended; a damaged one is refused at every request from then on, reads
// included, and nothing is written into it. A check stopped by its server's close is run again
// by the next open.
TEST(SqliteFile, ALargeFileIsCheckedWhileItIsOpen) {
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("sano.db"));
    const QString damaged = folder.filePath(QStringLiteral("dañado.db"));
    for (const QString &path : {sound, damaged}) {
        insertWords(*openSqliteServer(path, fixedNow), 3000);
        growPastTheCheckAtOpen(path);
    }
    damageTable(damaged, "gn_dicla");
    const RowDelta record = insertOf({{QStringLiteral("COD_MODU"), 1}});
    const QString psegu = QStringLiteral("DtsPGpPSegu");

    openSqliteServer(sound, fixedNow)->applyUpdates(psegu, {record});
    EXPECT_EQ(RawFile(sound).column("SELECT count(*) FROM GN_PSEGU"),
              QStringList{QStringLiteral("1")});

    openSqliteServer(damaged, fixedNow).reset(); // closed before its check ends
    const std::unique_ptr<AppServer> server = openSqliteServer(damaged, fixedNow);
    EXPECT_SERVER_ERROR(server->applyUpdates(psegu, {record}), ErrorCategory::Connection,
                        "está dañada (");
    EXPECT_SERVER_ERROR(server->fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU")),
                        ErrorCategory::Connection, "no se lee ni se escribe más en ella");
    EXPECT_EQ(RawFile(damaged).column("SELECT count(*) FROM GN_PSEGU"),
              QStringList{QStringLiteral("0")});
}

// Damage that appears while the file is open shows only in the statement that reads it: from
// then on no server of the process writes into the file, on any table.
TEST(SqliteFile, DamageMetByAStatementStopsEveryServersWrites) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex.db"));
    insertWords(*openSqliteServer(path, fixedNow), 3000);
    // Both servers open before the damage, since opening afterwards would be refused.
    const std::unique_ptr<AppServer> first = openSqliteServer(path, fixedNow);
    const std::unique_ptr<AppServer> second = openSqliteServer(path, fixedNow);
    damageTable(path, "gn_dicla");

    EXPECT_SERVER_ERROR(second->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")),
                        ErrorCategory::Statement, "dañado");
    // Goes to another table, whose pages are intact, so a refusal can only come from the stop on
    // writing.
    const RowDelta record = insertOf({{QStringLiteral("COD_MODU"), 1}});
    // The first server never read the damaged page, yet it must refuse as the second does.
    for (AppServer *server : {first.get(), second.get()}) {
        EXPECT_SERVER_ERROR(server->applyUpdates(QStringLiteral("DtsPGpPSegu"), {record}),
                            ErrorCategory::Connection, "está dañada: no se escribe más en ella");
    }
    EXPECT_EQ(RawFile(path).column("SELECT count(*) FROM GN_PSEGU"),
              QStringList{QStringLiteral("0")});
}

struct InvalidPathCase {
    const char *name;
    // A QString, because half of a surrogate pair has no valid UTF-8 form to write in a plain
    // literal.
    QString fileName;
};

// In UTF-16 a high half (D800 to DBFF) must be followed directly by a low one (DC00 to DFFF). The
// last case has one of each, but reversed, so both stand alone.
const InvalidPathCase invalidPathCases[] = {
    {"LoneHighHalf", QStringLiteral("tarvex") + QChar(0xD800) + QStringLiteral(".db")},
    {"LoneLowHalf", QStringLiteral("tarvex") + QChar(0xDC00) + QStringLiteral(".db")},
    {"HalvesInTheWrongOrder", QStringLiteral("tarvex") + QChar(0xDE00) + QChar(0xD83D)},
};

class InvalidPath : public ::testing::TestWithParam<InvalidPathCase> {};

TEST_P(InvalidPath, IsRefusedAndCreatesNothing) {
    QTemporaryDir folder;
    EXPECT_SERVER_ERROR(openSqliteServer(folder.filePath(GetParam().fileName)),
                        ErrorCategory::Connection, "la ruta no es un texto válido");
    // Catches a name that was converted with a replacement character and created as a different
    // file.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidPath, ::testing::ValuesIn(invalidPathCases), CaseName());

// The same two halves as the reversed case, now in order: D83D DE00 is the single character
// U+1F600.
TEST(SqliteFile, APathWithAWholePairOfHalvesOpens) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex-") + QChar(0xD83D) + QChar(0xDE00)
                                         + QStringLiteral(".db"));
    EXPECT_NO_THROW(openSqliteServer(path));
    EXPECT_TRUE(QFileInfo::exists(path));
}

} // namespace
} // namespace appserver::test
