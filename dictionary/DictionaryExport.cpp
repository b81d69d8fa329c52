/*
 * Copies the weak-password dictionary from the server to a file in one loop: fetch a page of rows
 * in password order, turn each row into bytes with lineOf and write them to a QSaveFile. The last
 * password handled is the only position kept between pages. The target path changes only at the
 * final commit, so anything thrown earlier leaves the existing file intact.
 */
#include "dictionary/DictionaryExport.h"

#include "dictionary/DictionaryFile.h"
#include "dictionary/DictionaryImport.h"

#include <QDir>
#include <QSaveFile>

namespace diccionario {

// A spreadsheet runs a cell that begins with one of these as a formula ("=HYPERLINK(...)",
// "@SUM(...)", "-2+3").
static bool runsAsFormula(QByteArrayView cell) {
    return !cell.isEmpty() && QByteArrayView("=+-@\t\r").contains(cell.front());
}

QByteArray csvCell(const QString &text) {
    QByteArray bytes = text.toUtf8();
    // The prefix comes before the quoting so that the apostrophe lands inside the quotes: =A,"b"
    // becomes '=A,"b" and ends as "'=A,""b""".
    if (runsAsFormula(bytes))
        bytes.prepend('\'');
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n')
        && !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

namespace {

const QString provider = QStringLiteral("DtsPGnDicla");
// lineOf reads these by position, 0 to 4, so the order here and the indexes there must change
// together.
constexpr const char *columns = "NOM_CLAV, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA";

QByteArray lineOf(const QVariantList &row, ExportFormat format) {
    if (format == ExportFormat::Text)
        return row.value(0).toString().toUtf8() + '\n';
    // A missing or unreadable date leaves an empty cell; a valid one holds no comma or quote and
    // so needs no csvCell.
    const QDateTime moment = row.value(3).toDateTime();
    return csvCell(row.value(0).toString()) + ',' + csvCell(row.value(1).toString()) + ','
           + csvCell(row.value(2).toString()) + ','
           + (moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()
                               : QByteArray())
           + ',' + csvCell(row.value(4).toString()) + "\r\n";
}

[[noreturn]] void refuseWrite(const QString &path, const QString &cause) {
    throw DictionaryFileError(QStringLiteral("No se pudo escribir \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(path), cause));
}

} // namespace

qint64 exportDictionary(appserver::AppServer &server, const QString &path, ExportFormat format,
                        const std::function<bool(qint64, qint64)> &progress, int pageSize) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        refuseWrite(path, file.errorString());
    if (format == ExportFormat::Csv)
        file.write("Clave,Observaciones,Usuario,Fecha,Operaci\xc3\xb3n\r\n");

    const appserver::DataPacket counted = server.fetch(
        provider, QStringLiteral("SELECT count(*) FROM GN_DICLA WHERE NOM_CLAV > ''"));
    const qint64 total = counted.rows.isEmpty() ? 0 : counted.rows.front().value(0).toLongLong();

    // Page after page by the password: the rows of a page's last password are read whole on
    // their own, so that a password the dictionary holds twice is never cut between pages.
    const QString page = QStringLiteral("SELECT %1 FROM GN_DICLA WHERE NOM_CLAV > ? ORDER BY "
                                        "NOM_CLAV LIMIT %2")
                             .arg(QLatin1String(columns))
                             .arg(pageSize);
    const QString ties
        = QStringLiteral("SELECT %1 FROM GN_DICLA WHERE NOM_CLAV = ?").arg(QLatin1String(columns));
    qint64 written = 0;
    QString after = QStringLiteral("");
    for (;;) {
        const appserver::DataPacket rows = server.fetch(provider, page, {after});
        const auto write = [&](const QVariantList &row) {
            if (file.write(lineOf(row, format)) < 0)
                refuseWrite(path, file.errorString());
            ++written;
        };
        if (rows.rows.size() < pageSize) {
            for (const QVariantList &row : rows.rows)
                write(row);
        } else {
            // A full page may stop in the middle of equal passwords, so its last one is held back
            // and reread through ties, which has no limit. With pageSize 3 and a, b, b, b, c, the
            // first page is a, b, b: a is written, then all three b, and the next page holds just
            // c.
            const QString last = rows.rows.back().value(0).toString();
            for (const QVariantList &row : rows.rows) {
                if (row.value(0).toString() != last)
                    write(row);
            }
            for (const QVariantList &row : server.fetch(provider, ties, {last}).rows)
                write(row);
            after = last;
        }
        // Runs after the last page too, so a false there still cancels before the commit.
        if (progress && !progress(written, total))
            throw ImportCancelled(); // the QSaveFile is dropped: the file stays as it was
        if (rows.rows.size() < pageSize)
            break;
    }
    // Fails as well when an earlier write did, the title line included.
    if (!file.commit())
        refuseWrite(path, file.errorString());
    return written;
}

} // namespace diccionario
