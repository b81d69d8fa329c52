/*
 * Lists the audit trail as tab-separated lines, or checks its chain and reports a break. runAudit
 * refuses contradictory options and builds the SQL filter before it connects, then either hands
 * over to verify() or fetches pages until one comes back short. In the listing, a row becomes an
 * AuditEntry, then a line from describeEntry, and its ID becomes the lower bound of the next page.
 * Misuse leaves as a UsageError, which the program's entry point turns into a message and exit
 * code.
 */
#include "policycli/AuditCommand.h"

#include "appserver/AuditTrail.h"

#include <QDateTime>
#include <QJsonValue>

namespace policycli {
namespace {

using appserver::AuditEntry;

const QString sinceName = QStringLiteral("since");
const QString tableName = QStringLiteral("table");
const QString verifyName = QStringLiteral("verify");

// A day ("2026-03-01", from its midnight) or a moment ("2026-03-01T08:30").
QDateTime parseSince(const QString &text) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid())
        return day.startOfDay();
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (moment.isValid())
        return moment;
    throw UsageError{
        QStringLiteral("--since espera una fecha AAAA-MM-DD o AAAA-MM-DDTHH:MM, no \"%1\"")
            .arg(text)};
}

// Only real values get quotes, so a null shown as (vacío) stays distinct from a stored text that
// happens to read the same. Undefined is not null here: describeChanges sorts out a missing side
// before it calls this.
QString sideText(const QJsonValue &value) {
    return value.isNull() ? QStringLiteral("(vacío)")
                          : QStringLiteral("\"%1\"").arg(value.toString());
}

// "LON_MINI: \"6\" → \"8\"; PAS_APLI: cambiada", or an import's or purge's counts as stored.
QString describeChanges(const AuditEntry &entry) {
    const QList<appserver::AuditFieldChange> fields = appserver::auditFieldChanges(entry.changes);
    // With no field list to show, the stored text is printed unchanged, so the entry still says
    // something.
    if (fields.isEmpty())
        return entry.changes;
    QStringList parts;
    for (const appserver::AuditFieldChange &field : fields) {
        // Tested before either side is looked at, so that a credential's values never reach the
        // output, whichever of them is present.
        if (field.credential) {
            parts.append(field.field + QStringLiteral(": cambiada"));
        } else if (field.before.isUndefined()) {
            parts.append(field.field + QStringLiteral(": ") + sideText(field.after));
        } else if (field.after.isUndefined()) {
            parts.append(field.field + QStringLiteral(": era ") + sideText(field.before));
        } else {
            parts.append(field.field + QStringLiteral(": ") + sideText(field.before)
                         + QStringLiteral(" → ") + sideText(field.after));
        }
    }
    return parts.join(QStringLiteral("; "));
}

// One entry, eight tab-separated columns. The ID is filled in first; the other seven go through a
// single multi-argument arg(), which replaces all its markers in one pass, so a "%3" inside a user
// name or a changed value is not taken for a marker.
QString describeEntry(const AuditEntry &entry) {
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8")
        .arg(entry.id)
        .arg(entry.moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), entry.user,
             entry.workstation, entry.table, appserver::auditOperationName(entry.operation),
             entry.rowKey, describeChanges(entry));
}

// A broken chain is a finding, not a failure of the command: its description goes to standard
// error and the result is exitRefused, which scripts can tell from the exitError of a lost
// connection.
int verify(appserver::AppServer &server) {
    const appserver::AuditVerification verification = appserver::verifyAuditTrail(server);
    if (verification.broken) {
        printError(*verification.broken);
        return exitRefused;
    }
    printOut(QStringLiteral("El historial de cambios está íntegro: %1 entradas.\n")
                 .arg(verification.checked));
    return exitDone;
}

} // namespace

QList<QCommandLineOption> auditOptions() {
    return {
        {sinceName, QStringLiteral("solo las entradas desde esa fecha (AAAA-MM-DD) o ese momento"),
         QStringLiteral("FECHA")},
        {tableName, QStringLiteral("solo las de esa tabla (GN_PSEGU, GN_DICLA o GN_HICLA)"),
         QStringLiteral("TABLA")},
        {verifyName, QStringLiteral("comprueba la cadena de todo el historial y nombra la primera "
                                    "entrada alterada o que falte (código de salida 1)")},
    };
}

int runAudit(Invocation &invocation) {
    if (!invocation.arguments().isEmpty())
        throw UsageError{QStringLiteral("audit no lleva argumentos")};
    const QCommandLineParser &options = invocation.options();
    const bool verifying = options.isSet(verifyName);
    // The chain is checked over the whole trail, so a filter would promise a partial check that
    // verify() has no way to make.
    if (verifying && (options.isSet(sinceName) || options.isSet(tableName)))
        throw UsageError{
            QStringLiteral("--verify comprueba todo el historial: sin --since ni --table")};

    // The ID bound must stay the first placeholder, because the paging loop rewrites params[0].
    // Each filter appends its condition and its value together, which keeps both in the same
    // order: --table gn_psegu alone gives "ID_AUDI > ? AND upper(NOM_TABL) = upper(?)" with {0,
    // "gn_psegu"}.
    QString where = QStringLiteral(" WHERE ID_AUDI > ?");
    QVariantList params{QVariant(qint64(0))};
    if (options.isSet(sinceName)) {
        where += QStringLiteral(" AND FEC_AUDI >= ?");
        params.append(parseSince(options.value(sinceName)));
    }
    if (options.isSet(tableName)) {
        where += QStringLiteral(" AND upper(NOM_TABL) = upper(?)");
        params.append(options.value(tableName));
    }

    const std::unique_ptr<appserver::AppServer> server = invocation.connect();
    if (verifying)
        return verify(*server);

    // Oldest first, a page at a time, so that a long record never sits whole in memory.
    constexpr int page = 2000;
    const QString query
        = appserver::auditSelect() + where + QStringLiteral(" ORDER BY ID_AUDI LIMIT %1").arg(page);
    for (;;) {
        const appserver::DataPacket packet
            = server->fetch(QStringLiteral("DtsPGnAudit"), query, params);
        QString lines;
        for (const QVariantList &row : packet.rows) {
            const AuditEntry entry = appserver::auditEntryFromRow(row);
            lines += describeEntry(entry) + QLatin1Char('\n');
            // Rows come in ascending ID order, so after the loop this holds the page's highest ID
            // and the next fetch starts just past it. No OFFSET is needed, and entries added
            // meanwhile cannot shift the pages.
            params[0] = entry.id;
        }
        printOut(lines);
        // A short page is the last one: 4500 entries take fetches of 2000, 2000 and 500. With
        // exactly 4000, a third, empty fetch ends the loop.
        if (packet.rows.size() < page)
            return exitDone;
    }
}

} // namespace policycli
