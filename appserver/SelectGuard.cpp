/*
 * Refuses a client's command unless it looks like one read-only query, and words the refusals in
 * Spanish. requireSelectStart takes the first word from firstWord and lets SELECT or WITH through;
 * requireBlankTail checks the bytes after the first statement, whose end the caller must have
 * found. The remaining functions build a ServerError without throwing it, so a caller that finds a
 * write or a credential read throws the result itself.
 */
#include "appserver/SelectGuard.h"

#include "appserver/SchemaMigrations.h"

#include <QStringList>

namespace appserver {

namespace {

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

QString firstWord(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i].isSpace()) {
            ++i;
        } else if (text.mid(i, 2) == u"--") {
            while (i < n && text[i] != u'\n')
                ++i;
        } else if (text.mid(i, 2) == u"/*") {
            const qsizetype end = text.indexOf(u"*/", i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            break;
        }
    }
    qsizetype end = i;
    while (end < n && isWordChar(text[end]))
        ++end;
    if (end == i && i < n) // a symbol: show it alone
        end = i + 1;
    return text.mid(i, end - i).toString();
}

void requireSelectStart(const QString &commandText) {
    const QString word = firstWord(commandText);
    if (word.isEmpty())
        throw emptyCommand(commandText);
    // WITH can also open a statement that writes, such as WITH ... INSERT, so passing here does
    // not prove that the command only reads.
    if (word.compare(u"SELECT", Qt::CaseInsensitive) != 0
        && word.compare(u"WITH", Qt::CaseInsensitive) != 0) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("Solo se admite una consulta SELECT de solo lectura; "
                                         "la orden recibida empieza por \"%1\".")
                              .arg(word),
                          0, commandText);
    }
}

void requireBlankTail(QByteArrayView tail, const QString &commandText) {
    for (const char c : tail) {
        // A semicolon or a comment in the tail is refused too: only these six characters count as
        // blank.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            throw secondStatement(commandText);
    }
}

ServerError emptyCommand(const QString &commandText) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La consulta está vacía: no contiene ninguna orden SELECT."),
                       0, commandText);
}

ServerError secondStatement(const QString &commandText) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("Solo se admite una única consulta SELECT: la orden "
                                      "contiene algo más después del final de la consulta."),
                       0, commandText);
}

ServerError writingCommand(const QString &commandText, const QString &detail) {
    QString message = QStringLiteral("Solo se admite una consulta SELECT de solo lectura: la "
                                     "orden modifica la base de datos o su configuración "
                                     "(escrituras, PRAGMA, ATTACH...).");
    if (!detail.isEmpty())
        message += QStringLiteral(" Detalle: %1.").arg(detail);
    return ServerError(ErrorCategory::Refused, message, 0, commandText);
}

ServerError credentialRead(const QString &commandText) {
    QStringList columns;
    // The message lists the whole set of credential columns, not the one that was read, so the
    // caller need not know which it was.
    for (const CredentialColumn &credential : credentialColumns())
        columns.append(QStringLiteral("%1 de %2")
                           .arg(QLatin1String(credential.column), QLatin1String(credential.table)));
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("No se permite leer claves en esta consulta: las columnas "
                                      "%1 no se pueden mostrar, filtrar ni ordenar fuera del "
                                      "proveedor de su propia tabla.")
                           .arg(columns.join(QStringLiteral(" y "))),
                       0, commandText);
}

} // namespace appserver
