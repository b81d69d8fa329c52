#include "dictionary/DictionarySearch.h"

#include "dictionary/DictionaryFile.h"

namespace diccionario {

namespace {

using namespace Qt::StringLiterals;

const QString provider = u"DtsPGnDicla"_s;
const QString condition = u"lower(NOM_CLAV) LIKE lower(?) ESCAPE '\\'"_s;

} // namespace

QString literalLike(const QString &text) {
    QString escaped;
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            escaped += u'\\';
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

DictionaryCount countDictionary(appserver::AppServer &server, const QString &search) {
    const auto count = [&](const QString &command, const QVariantList &params) {
        const appserver::DataPacket packet = server.fetch(provider, command, params);
        return packet.rows.isEmpty() ? 0 : packet.rows.front().value(0).toLongLong();
    };
    DictionaryCount counted;
    counted.total = count(u"SELECT count(*) FROM GN_DICLA"_s, {});
    counted.found = search.isEmpty() ? counted.total
                                     : count(u"SELECT count(*) FROM GN_DICLA WHERE "_s + condition,
                                             {u"%"_s + literalLike(search) + u'%'});
    return counted;
}

QString countText(const DictionaryCount &count, bool searching) {
    const QString total = spanishCount(count.total, u"clave", u"claves");
    return searching ? u"%1 de %2"_s.arg(spanishNumber(count.found), total) : total;
}

} // namespace diccionario
