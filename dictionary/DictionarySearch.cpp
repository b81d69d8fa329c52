#include "dictionary/DictionarySearch.h"

#include "appserver/PagedCommand.h"
#include "appserver/ServerError.h"
#include "appserver/ServerMethods.h"
#include "dictionary/DictionaryFile.h"

#include <algorithm>
#include <utility>

namespace diccionario {

namespace {

using namespace Qt::StringLiterals;

const QString provider = u"DtsPGnDicla"_s;
// Not a backslash: a command that holds one in a quoted string is read whole, never in packets.
constexpr QChar escape = u'!';
const QString condition = u"lower(NOM_CLAV) LIKE lower(?) ESCAPE '!'"_s;

qsizetype characters(const QString &text) {
    return text.toUcs4().size();
}

// The condition that finds the rows search stands for, and its parameter: a short one compares
// the first characters, which an index of each length answers on both backends (an equality,
// so LIKE's own characters need no escape and no collation can reorder the range).
std::pair<QString, QString> searchCondition(const QString &search) {
    if (searchesPrefixOnly(search)) {
        return {u"substr(lower(NOM_CLAV), 1, %1) = lower(?)"_s.arg(characters(search)), search};
    }
    return {condition, u"%"_s + literalLike(search) + u'%'};
}

} // namespace

bool searchesPrefixOnly(const QString &search) {
    return !search.isEmpty() && characters(search) < shortSearchLength;
}

QString prefixOnlyHint() {
    return u"Con menos de %1 caracteres, solo las que empiezan así."_s.arg(shortSearchLength);
}

QString literalLike(const QString &text) {
    QString escaped;
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == escape)
            escaped += escape;
        escaped += c;
    }
    return escaped;
}

DictionaryQuery dictionaryRows(const QString &search, int sortColumn, bool descending) {
    DictionaryQuery query{u"SELECT * FROM GN_DICLA"_s, {}};
    if (!search.isEmpty()) {
        const auto [where, param] = searchCondition(search);
        query.command += u" WHERE "_s + where;
        query.params.append(param);
    }
    if (sortColumn >= 0 && sortColumn < static_cast<int>(std::size(sortableColumns))) {
        const QString column = QLatin1String(sortableColumns[sortColumn]);
        const QString direction = descending ? u" DESC"_s : u""_s;
        query.command += u" ORDER BY lower(%1)%2, %1%2"_s.arg(column, direction);
    } else if (!search.isEmpty() && !searchesPrefixOnly(search)) {
        // The passwords that begin with the search come first.
        query.command += u" ORDER BY CASE WHEN "_s + condition + u" THEN 0 ELSE 1 END"_s;
        query.params.append(literalLike(search) + u'%');
    }
    return query;
}

SqlDialect serverDialect(appserver::AppServer &server) {
    try {
        const QString dialect = server.call(u"BuscarDialectoSQL"_s).toString();
        return dialect == appserver::postgresqlDialect ? SqlDialect::Postgresql
                                                       : SqlDialect::Portable;
    } catch (const appserver::ServerError &error) {
        if (error.category() != appserver::ErrorCategory::Refused)
            throw;
        return SqlDialect::Portable; // a server that does not know the method
    }
}

DictionaryQuery boundedCount(const QString &search, SqlDialect dialect) {
    // Up to one past the bound: a search that finds many stops early. PostgreSQL's planner would
    // build the whole bitmap of a letter's index entries, or read the table, for the few it
    // counts; ordered by the row identity that follows the first characters in their index, it
    // reads that index and stops at the bound.
    const auto [where, param] = searchCondition(search);
    const bool byInitials = searchesPrefixOnly(search) && dialect == SqlDialect::Postgresql;
    return {u"SELECT count(*) FROM (SELECT 1 FROM GN_DICLA WHERE "_s + where
                + (byInitials ? u" ORDER BY "_s + appserver::rowIdentityColumn : QString())
                + u" LIMIT %1) AS halladas"_s.arg(countBound + 1),
            {param}};
}

DictionaryCount countDictionary(appserver::AppServer &server, const QString &search,
                                std::optional<qint64> total, std::optional<SqlDialect> dialect) {
    const auto count = [&](const QString &command, const QVariantList &params) {
        const appserver::DataPacket packet = server.fetch(provider, command, params);
        return packet.rows.isEmpty() ? 0 : packet.rows.front().value(0).toLongLong();
    };
    DictionaryCount counted;
    counted.total = total ? *total : count(u"SELECT total FROM dictionary_count"_s, {});
    if (search.isEmpty()) {
        counted.found = counted.total;
        return counted;
    }
    // The dialect changes only a short search's count: no need to ask the server for another.
    const DictionaryQuery matches
        = boundedCount(search, !searchesPrefixOnly(search) ? SqlDialect::Portable
                               : dialect                   ? *dialect
                                                           : serverDialect(server));
    counted.found = count(matches.command, matches.params);
    counted.moreThanBound = counted.found > countBound;
    counted.found = std::min(counted.found, countBound);
    return counted;
}

QString countText(const DictionaryCount &count, bool searching) {
    const QString total = spanishCount(count.total, u"clave", u"claves");
    if (!searching)
        return total;
    return u"%1%2 de %3"_s.arg(count.moreThanBound ? u"más de "_s : QString(),
                               spanishNumber(count.found), total);
}

} // namespace diccionario
