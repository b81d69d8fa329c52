#include "dictionary/DictionarySearch.h"

#include "dictionary/DictionaryFile.h"

#include <algorithm>

namespace diccionario {

namespace {

using namespace Qt::StringLiterals;

const QString provider = u"DtsPGnDicla"_s;
// Not a backslash: a command that holds one in a quoted string is read whole, never in packets.
constexpr QChar escape = u'!';
const QString condition = u"lower(NOM_CLAV) LIKE lower(?) ESCAPE '!'"_s;

} // namespace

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
        query.command += u" WHERE "_s + condition;
        query.params.append(u"%"_s + literalLike(search) + u'%');
    }
    if (sortColumn >= 0 && sortColumn < static_cast<int>(std::size(sortableColumns))) {
        const QString column = QLatin1String(sortableColumns[sortColumn]);
        const QString direction = descending ? u" DESC"_s : u""_s;
        query.command += u" ORDER BY lower(%1)%2, %1%2"_s.arg(column, direction);
    } else if (!search.isEmpty()) {
        // The passwords that begin with the search come first.
        query.command += u" ORDER BY CASE WHEN "_s + condition + u" THEN 0 ELSE 1 END"_s;
        query.params.append(literalLike(search) + u'%');
    }
    return query;
}

DictionaryCount countDictionary(appserver::AppServer &server, const QString &search,
                                std::optional<qint64> total) {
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
    // Counted up to one past the bound: a search that finds many stops early.
    counted.found = count(u"SELECT count(*) FROM (SELECT 1 FROM GN_DICLA WHERE "_s + condition
                              + u" LIMIT %1) AS halladas"_s.arg(countBound + 1),
                          {u"%"_s + literalLike(search) + u'%'});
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
