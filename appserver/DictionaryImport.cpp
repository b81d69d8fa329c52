#include "appserver/DictionaryImport.h"

#include "appserver/ColumnValue.h"

#include <algorithm>

namespace appserver {

namespace {

const Column &columnOf(const TableSchema &dictionary, QStringView name) {
    const qsizetype index = dictionary.indexOf(name);
    if (index < 0) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("La tabla %1 no tiene la columna %2.")
                              .arg(dictionary.name, name.toString()));
    }
    return dictionary.columns[index];
}

bool isControl(QChar c) {
    return c.unicode() < 32 || c.unicode() == 0x7f;
}

} // namespace

QString joinDictionaryBatch(const QStringList &passwords) {
    return passwords.join(u'\n');
}

QStringList splitDictionaryBatch(const QString &batch) {
    return batch.isEmpty() ? QStringList() : batch.split(u'\n');
}

QStringList storedDictionaryPasswords(const QStringList &passwords, const TableSchema &dictionary) {
    const Column &password = columnOf(dictionary, u"NOM_CLAV");
    QStringList stored;
    stored.reserve(passwords.size());
    for (qsizetype i = 0; i < passwords.size(); ++i) {
        const QString &text = passwords[i];
        const bool blankEnd
            = !text.isEmpty() && (text.front().unicode() <= 32 || text.back().unicode() <= 32);
        if (text.isEmpty() || blankEnd || std::any_of(text.begin(), text.end(), isControl)) {
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("La clave %1 del lote está vacía, empieza o termina "
                                             "en blanco o lleva un carácter de control.")
                                  .arg(i + 1));
        }
        stored.append(storedValue(password, text).toString()); // the provider's width check
    }
    return stored;
}

void checkDictionaryStamp(const TableSchema &dictionary, const QString &user,
                          const QString &remark) {
    storedValue(columnOf(dictionary, u"ACT_USUA"), user);
    if (!remark.isEmpty())
        storedValue(columnOf(dictionary, u"OBS_ERVA"), remark);
}

void DictionaryImportBackend::requireImport(qint64 token) const {
    if (token == 0 || token != current_)
        throw noDictionaryImport(token);
}

bool DictionaryImportBackend::endImport(qint64 token) {
    if (token == 0 || token != current_)
        return false;
    current_ = 0;
    return true;
}

ServerError noDictionaryImport(qint64 token) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La importación %1 del diccionario no está en curso en esta "
                                      "sesión (terminó, se canceló o la conexión se renovó); "
                                      "hay que empezarla de nuevo.")
                           .arg(token));
}

} // namespace appserver
