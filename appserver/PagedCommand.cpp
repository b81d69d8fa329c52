#include "appserver/PagedCommand.h"

#include <QList>

namespace appserver {

namespace {

struct Token {
    enum Kind { Word, Quoted, Symbol, Other } kind;
    qsizetype begin, end;
    int depth; // parentheses open before it
};

bool isWordStart(QChar c) {
    return c.isLetter() || c == u'_';
}

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// The tokens of sql, or nothing when it holds what this reader does not follow exactly
// (comments, backslashes, dollar quotes, brackets, an unbalanced parenthesis, a ';').
std::optional<QList<Token>> tokens(QStringView sql) {
    QList<Token> found;
    int depth = 0;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const qsizetype begin = i;
        if (sql.mid(i, 2) == u"--" || sql.mid(i, 2) == u"/*" || c == u'\\' || c == u'[' || c == u'`'
            || c == u';' || c == QChar(u'\0'))
            return std::nullopt;
        if (c == u'\'' || c == u'"') {
            // '' and "" stand for the quote itself.
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (sql[i] == u'\\')
                    return std::nullopt;
                ++i;
            }
            found.append({c == u'"' ? Token::Quoted : Token::Other, begin, i, depth});
        } else if (c == u'$') {
            ++i;
            if (i >= n || !sql[i].isDigit())
                return std::nullopt; // a dollar quote
            while (i < n && sql[i].isDigit())
                ++i;
            found.append({Token::Other, begin, i, depth});
        } else if (isWordStart(c)) {
            while (i < n && isWordChar(sql[i]))
                ++i;
            found.append({Token::Word, begin, i, depth});
        } else if (c.isDigit()) {
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == u'.'))
                ++i;
            found.append({Token::Other, begin, i, depth});
        } else {
            if (c == u'(')
                ++depth;
            found.append({Token::Symbol, begin, i + 1, c == u')' ? depth - 1 : depth});
            if (c == u')' && --depth < 0)
                return std::nullopt;
            ++i;
        }
    }
    if (depth != 0)
        return std::nullopt;
    return found;
}

bool isWord(QStringView sql, const Token &token, QAnyStringView word) {
    return token.kind == Token::Word
           && QAnyStringView::compare(sql.mid(token.begin, token.end - token.begin), word,
                                      Qt::CaseInsensitive)
                  == 0;
}

// Words that, at the command's own level after its condition, would change which rows come or
// in what order.
bool endsCondition(QStringView sql, const Token &token) {
    static const char *const words[]
        = {"ORDER",  "GROUP",  "HAVING", "LIMIT", "OFFSET", "UNION",     "INTERSECT",
           "EXCEPT", "WINDOW", "FETCH",  "FOR",   "INTO",   "RETURNING", "QUALIFY"};
    for (const char *word : words) {
        if (isWord(sql, token, QLatin1StringView(word)))
            return true;
    }
    return false;
}

// ORDER BY CASE WHEN condition THEN 0 ELSE 1 END, from t[order] to the last token: the
// condition's place in shape. False for any other ordering, or a condition that holds a CASE of
// its own at its level (whose THEN would be taken for this one's).
bool readFirstWhen(QStringView sql, const QList<Token> &t, qsizetype order, PagedShape &shape) {
    const auto literal = [&](qsizetype i, QStringView text) {
        return i < t.size() && t[i].depth == 0
               && sql.mid(t[i].begin, t[i].end - t[i].begin) == text;
    };
    const auto word = [&](qsizetype i, QAnyStringView text) {
        return i < t.size() && t[i].depth == 0 && isWord(sql, t[i], text);
    };
    qsizetype k = order + 1;
    if (!word(k, u"BY") || !word(k + 1, u"CASE") || !word(k + 2, u"WHEN"))
        return false;
    k += 3;
    const qsizetype first = k;
    while (k < t.size() && !word(k, u"THEN")) {
        if (word(k, u"CASE") || (t[k].depth == 0 && endsCondition(sql, t[k])))
            return false;
        ++k;
    }
    if (k == first || !literal(k + 1, u"0") || !word(k + 2, u"ELSE") || !literal(k + 3, u"1")
        || !word(k + 4, u"END") || k + 5 != t.size())
        return false;
    shape.firstWhenAt = t[first].begin;
    shape.firstWhenEnd = t[k - 1].end;
    return true;
}

} // namespace

std::optional<PagedShape> pagedShape(QStringView sql) {
    const std::optional<QList<Token>> found = tokens(sql);
    if (!found || found->isEmpty())
        return std::nullopt;
    const QList<Token> &t = *found;
    qsizetype k = 0;
    if (!isWord(sql, t[k], u"SELECT"))
        return std::nullopt;
    ++k;
    if (k < t.size() && isWord(sql, t[k], u"ALL"))
        ++k;
    if (k >= t.size() || isWord(sql, t[k], u"DISTINCT") || isWord(sql, t[k], u"FROM"))
        return std::nullopt;
    PagedShape shape;
    shape.columnsAt = t[k].begin;
    // The column list: no parenthesis, so no aggregate, window or subquery.
    while (k < t.size() && !isWord(sql, t[k], u"FROM")) {
        if (t[k].kind == Token::Symbol && sql[t[k].begin] == u'(')
            return std::nullopt;
        ++k;
    }
    ++k; // FROM
    if (k >= t.size() || t[k].kind != Token::Word)
        return std::nullopt;
    shape.table = sql.mid(t[k].begin, t[k].end - t[k].begin).toString();
    shape.qualifier = shape.table;
    ++k;
    if (k < t.size() && isWord(sql, t[k], u"AS"))
        ++k;
    if (k < t.size() && t[k].kind == Token::Word && !isWord(sql, t[k], u"WHERE")
        && !isWord(sql, t[k], u"ORDER")) {
        if (endsCondition(sql, t[k]) || isWord(sql, t[k], u"JOIN") || isWord(sql, t[k], u"NATURAL")
            || isWord(sql, t[k], u"CROSS") || isWord(sql, t[k], u"INNER")
            || isWord(sql, t[k], u"LEFT") || isWord(sql, t[k], u"RIGHT")
            || isWord(sql, t[k], u"FULL") || isWord(sql, t[k], u"TABLESAMPLE"))
            return std::nullopt;
        shape.qualifier = sql.mid(t[k].begin, t[k].end - t[k].begin).toString();
        ++k;
    } else if (k < t.size() && isWord(sql, t[k - 1], u"AS")) {
        return std::nullopt;
    }
    qsizetype order = t.size(); // where ORDER BY begins, if anywhere
    if (k < t.size() && isWord(sql, t[k], u"WHERE")) {
        if (k + 1 >= t.size())
            return std::nullopt;
        shape.conditionAt = t[k + 1].begin;
        for (qsizetype j = k + 1; j < t.size(); ++j) {
            if (t[j].depth == 0 && isWord(sql, t[j], u"ORDER")) {
                order = j;
                break;
            }
            if (t[j].depth == 0 && endsCondition(sql, t[j]))
                return std::nullopt;
        }
    } else if (k < t.size()) {
        if (!isWord(sql, t[k], u"ORDER"))
            return std::nullopt;
        order = k;
    }
    if (order < t.size() && !readFirstWhen(sql, t, order, shape))
        return std::nullopt;
    shape.end = order < t.size() ? t[order - 1].end : t.back().end;
    return shape;
}

namespace {

// The identities of the rows that meet an ordering's condition, moved below every other row's
// (identities are below 2^62), so that one place orders both parts of the read.
constexpr QLatin1StringView firstPartOffset("4611686018427387904");

// One part's query: the command's rows that also meet extra (none: every row), after afterBound
// (none: from the first) and meeting skipCondition, served with served as their place; in
// identity order and at most limitMark of them when limitMark is given.
QString partQuery(QStringView sql, const PagedShape &shape, const QString &identity,
                  const QString &served, const QString &extra, const QString &afterBound,
                  const QString &limitMark, const QString &skipCondition) {
    QString query = sql.first(shape.columnsAt).toString();
    query += served + QStringLiteral(" AS ") + rowIdentityColumn + QStringLiteral(", ");
    const qsizetype restEnd = shape.conditionAt >= 0 ? shape.conditionAt : shape.end;
    query += sql.mid(shape.columnsAt, restEnd - shape.columnsAt);
    QStringList conditions;
    if (shape.conditionAt >= 0)
        conditions.append(
            QStringLiteral("(%1)").arg(sql.mid(shape.conditionAt, shape.end - shape.conditionAt)));
    if (!extra.isEmpty())
        conditions.append(extra);
    if (!afterBound.isEmpty())
        conditions.append(identity + QStringLiteral(" > ") + afterBound);
    if (!skipCondition.isEmpty())
        conditions.append(skipCondition.arg(identity));
    if (!conditions.isEmpty())
        query += (shape.conditionAt >= 0 ? QString() : QStringLiteral(" WHERE "))
                 + conditions.join(QStringLiteral(" AND "));
    if (!limitMark.isEmpty())
        query += QStringLiteral(" ORDER BY ") + identity + QStringLiteral(" LIMIT ") + limitMark;
    return query;
}

} // namespace

QString pagedQuery(QStringView sql, const PagedShape &shape, const QString &identityExpression,
                   const QString &afterMark, const QString &limitMark,
                   const QString &skipCondition) {
    const QString identity = shape.qualifier + u'.' + identityExpression;
    if (shape.firstWhenAt < 0)
        return partQuery(sql, shape, identity, identity, {}, afterMark, limitMark, skipCondition);
    // Ordered by a condition: the rows that meet it, then the others, each part in identity
    // order; a place in the first part is below zero. The first part walks the identity's index
    // while its rows are many. The others are read only when the first part does not fill the
    // packet, and all of them before they are put in order (a query of their own): walking the
    // index for the few rows that hold a text would read the whole table, as PostgreSQL's planner
    // cannot tell few from many without statistics the lookup role may not read.
    const QString when = QStringLiteral("(%1)").arg(
        sql.mid(shape.firstWhenAt, shape.firstWhenEnd - shape.firstWhenAt));
    const QString offset = firstPartOffset;
    QString firstAfter, restAfter;
    if (!afterMark.isEmpty()) {
        // Past the first part, its bound is above every identity (and never overflows).
        firstAfter
            = QStringLiteral("CASE WHEN %1 < 0 THEN %1 + %2 ELSE %2 END").arg(afterMark, offset);
        restAfter = afterMark;
    }
    const QString first = partQuery(sql, shape, identity, identity + QStringLiteral(" - ") + offset,
                                    when, firstAfter, limitMark, skipCondition);
    // Not "IS NOT TRUE", which PostgreSQL's planner cannot estimate.
    const QString others = QStringLiteral("(%1 IS NULL OR NOT %1)").arg(when);
    const QString rest
        = partQuery(sql, shape, identity, identity, others, restAfter, {}, skipCondition);
    const QString firstCount
        = partQuery(sql, shape, identity, identity, when, firstAfter, {}, skipCondition);
    return QStringLiteral("WITH tvx_demas AS MATERIALIZED (%1) SELECT * FROM (SELECT * FROM (%2) "
                          "AS tvx_primeras UNION ALL SELECT * FROM (SELECT * FROM tvx_demas ORDER "
                          "BY 1 LIMIT %3) AS tvx_resto WHERE (SELECT count(*) FROM (%4 LIMIT %3) "
                          "AS tvx_llenas) < %3) AS tvx_paquete ORDER BY 1 LIMIT %3")
        .arg(rest, first, limitMark, firstCount);
}

std::optional<QString> numberedMarks(QStringView sql) {
    const std::optional<QList<Token>> found = tokens(sql);
    if (!found)
        return std::nullopt;
    QString numbered;
    qsizetype copied = 0;
    int mark = 0;
    for (const Token &token : *found) {
        const QChar c = sql[token.begin];
        if (token.kind == Token::Other && c == u'$')
            return std::nullopt;
        if (token.kind != Token::Symbol || (c != u'?' && c != u':' && c != u'@'))
            continue;
        if (c != u'?' || (token.end < sql.size() && sql[token.end].isLetterOrNumber()))
            return std::nullopt; // a numbered or named parameter
        numbered += sql.mid(copied, token.end - copied);
        numbered += QString::number(++mark);
        copied = token.end;
    }
    numbered += sql.mid(copied);
    return numbered;
}

} // namespace appserver
