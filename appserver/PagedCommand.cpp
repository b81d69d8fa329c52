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
    if (k < t.size() && t[k].kind == Token::Word && !isWord(sql, t[k], u"WHERE")) {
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
    if (k < t.size()) {
        if (!isWord(sql, t[k], u"WHERE") || k + 1 >= t.size())
            return std::nullopt;
        shape.conditionAt = t[k + 1].begin;
        for (qsizetype j = k + 1; j < t.size(); ++j) {
            if (t[j].depth == 0 && endsCondition(sql, t[j]))
                return std::nullopt;
        }
    }
    shape.end = t.back().end;
    return shape;
}

QString pagedQuery(QStringView sql, const PagedShape &shape, const QString &identityExpression,
                   const QString &afterMark, const QString &limitMark,
                   const QString &skipCondition) {
    const QString identity = shape.qualifier + u'.' + identityExpression;
    QString query = sql.first(shape.columnsAt).toString();
    query += identity + QStringLiteral(" AS ") + rowIdentityColumn + QStringLiteral(", ");
    const qsizetype restEnd = shape.conditionAt >= 0 ? shape.conditionAt : shape.end;
    query += sql.mid(shape.columnsAt, restEnd - shape.columnsAt);
    QStringList conditions;
    if (shape.conditionAt >= 0)
        conditions.append(
            QStringLiteral("(%1)").arg(sql.mid(shape.conditionAt, shape.end - shape.conditionAt)));
    if (!afterMark.isEmpty())
        conditions.append(identity + QStringLiteral(" > ") + afterMark);
    if (!skipCondition.isEmpty())
        conditions.append(skipCondition.arg(identity));
    if (!conditions.isEmpty())
        query += (shape.conditionAt >= 0 ? QString() : QStringLiteral(" WHERE "))
                 + conditions.join(QStringLiteral(" AND "));
    query += QStringLiteral(" ORDER BY ") + identity + QStringLiteral(" LIMIT ") + limitMark;
    return query;
}

} // namespace appserver
