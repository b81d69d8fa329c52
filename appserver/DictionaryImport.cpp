/*
 * Turns the client's import calls into calls on the backend and holds the checks that backends
 * share. Each entry point counts its arguments, casts the call's server to
 * DictionaryImportBackend, reads the token and the texts, and hands over a single step. The start
 * gives the token that each later step must bring back. The helpers after the entry points join
 * and split a batch, check its passwords and the user and remark, and keep the token state that
 * tells the current import from an ended one.
 */
#include "appserver/DictionaryImport.h"

#include "appserver/ColumnValue.h"
#include "appserver/ServerMethods.h"

#include <algorithm>

namespace appserver {

namespace {

// The result refers into dictionary and lives only as long as it does. A missing column is an
// Internal error, since the client's arguments have no part in it.
const Column &columnOf(const TableSchema &dictionary, QStringView name) {
    const qsizetype index = dictionary.indexOf(name);
    if (index < 0) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("La tabla %1 no tiene la columna %2.")
                              .arg(dictionary.name, name.toString()));
    }
    return dictionary.columns[index];
}

// The blank (32) is not a control, so blanks inside a password pass; a tab (9) is refused anywhere
// in it.
bool isControl(QChar c) {
    return c.unicode() < 32 || c.unicode() == 0x7f;
}

DictionaryImportBackend &backendOf(const ServerMethodCall &call, const QString &method) {
    // The pointer form of the cast yields null instead of throwing, so the refusal can name the
    // method.
    auto *backend = dynamic_cast<DictionaryImportBackend *>(&call.server);
    if (backend == nullptr) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("Este servidor no ofrece el método %1.").arg(method));
    }
    return *backend;
}

// index counts from 0 as in call.args, while the message counts from 1: index 0 reads as "El
// argumento 1".
[[noreturn]] void refuseArgument(const QString &method, qsizetype index, const char *expected) {
    throw ServerError(ErrorCategory::Refused, QStringLiteral("El argumento %1 del método %2 debe "
                                                             "ser %3.")
                                                  .arg(index + 1)
                                                  .arg(method, QString::fromUtf8(expected)));
}

// Reads args[0] unchecked, so the argument count must have been verified before. Text or NULL is
// refused rather than converted to 0; a numeric 0 passes here and is left for requireImport to
// refuse.
qint64 tokenArgument(const ServerMethodCall &call, const QString &method) {
    const QVariant &token = call.args[0];
    if (token.typeId() != QMetaType::Int && token.typeId() != QMetaType::LongLong)
        refuseArgument(method, 0, "un número de importación");
    return token.toLongLong();
}

// NULL passes and becomes an empty string, so a NULL remark counts as no remark and a NULL batch
// as one without passwords.
QString textArgument(const ServerMethodCall &call, const QString &method, qsizetype index) {
    const QVariant &text = call.args[index];
    if (text.isValid() && text.typeId() != QMetaType::QString)
        refuseArgument(method, index, "un texto");
    return text.toString();
}

// The backend and the token of a call of method, which takes count arguments.
DictionaryImportBackend &importOf(const ServerMethodCall &call, const QString &method,
                                  qsizetype count, qint64 &token) {
    // The count comes first because tokenArgument reads args[0] without looking at the size.
    expectArgumentCount(method, call.args, count);
    DictionaryImportBackend &backend = backendOf(call, method);
    token = tokenArgument(call, method);
    return backend;
}

} // namespace

QVariant iniciarImportacionDiccionario(const ServerMethodCall &call) {
    const QString method = QStringLiteral("IniciarImportacionDiccionario");
    expectArgumentCount(method, call.args, 0);
    return backendOf(call, method).beginDictionaryImport();
}

QVariant cargarLoteDiccionario(const ServerMethodCall &call) {
    const QString method = QStringLiteral("CargarLoteDiccionario");
    qint64 token = 0;
    DictionaryImportBackend &backend = importOf(call, method, 2, token);
    return backend.stageDictionaryBatch(token, splitDictionaryBatch(textArgument(call, method, 1)));
}

QVariant contarRepetidasDiccionario(const ServerMethodCall &call) {
    qint64 token = 0;
    DictionaryImportBackend &backend
        = importOf(call, QStringLiteral("ContarRepetidasDiccionario"), 1, token);
    return backend.countStagedInDictionary(token);
}

QVariant terminarImportacionDiccionario(const ServerMethodCall &call) {
    const QString method = QStringLiteral("TerminarImportacionDiccionario");
    qint64 token = 0;
    DictionaryImportBackend &backend = importOf(call, method, 3, token);
    return backend.finishDictionaryImport(token, textArgument(call, method, 1),
                                          serverMoment(call.now), textArgument(call, method, 2));
}

QVariant cancelarImportacionDiccionario(const ServerMethodCall &call) {
    qint64 token = 0;
    importOf(call, QStringLiteral("CancelarImportacionDiccionario"), 1, token)
        .cancelDictionaryImport(token);
    return {};
}

QString joinDictionaryBatch(const QStringList &passwords) {
    return passwords.join(u'\n');
}

// Splitting an empty text would give one empty password, which storedDictionaryPasswords refuses,
// so it gives an empty list instead. Empty pieces elsewhere are kept: "a", an empty line and "b"
// give three entries, and the second is then refused by its position.
QStringList splitDictionaryBatch(const QString &batch) {
    return batch.isEmpty() ? QStringList() : batch.split(u'\n');
}

// The result keeps the order and the length of passwords. The first bad entry throws, so a caller
// gets either the whole batch or nothing.
QStringList storedDictionaryPasswords(const QStringList &passwords, const TableSchema &dictionary) {
    const Column &password = columnOf(dictionary, u"NOM_CLAV");
    QStringList stored;
    stored.reserve(passwords.size());
    for (qsizetype i = 0; i < passwords.size(); ++i) {
        const QString &text = passwords[i];
        // The emptiness test must come first, since front() and back() need at least one
        // character.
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
    // Only the exception matters here; the converted value is dropped.
    storedValue(columnOf(dictionary, u"ACT_USUA"), user);
    // An empty remark is stored as NULL, so there is no text to measure.
    if (!remark.isEmpty())
        storedValue(columnOf(dictionary, u"OBS_ERVA"), remark);
}

// current_ is 0 while no import runs, so without the first test a token of 0 would pass as
// current. If a second start gives token 2, token 1 is refused from then on.
void DictionaryImportBackend::requireImport(qint64 token) const {
    if (token == 0 || token != current_)
        throw noDictionaryImport(token);
}

bool DictionaryImportBackend::endImport(qint64 token) {
    if (token == 0 || token != current_)
        return false;
    // last_ stays as it is, so the next start gives a number this session has not used and the old
    // token cannot match again.
    current_ = 0;
    return true;
}

std::chrono::milliseconds importFinishTime(std::chrono::milliseconds statementTime, qint64 staged) {
    constexpr qint64 perLimit = 100'000;
    // Rounds up to whole limits: 100,000 staged give one, 100,001 give two and 250,000 give three.
    // With nothing staged the division gives 0, and max keeps one full limit.
    return statementTime * std::max<qint64>(1, (staged + perLimit - 1) / perLimit);
}

ServerError noDictionaryImport(qint64 token) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La importación %1 del diccionario no está en curso en esta "
                                      "sesión (terminó, se canceló o la conexión se renovó); "
                                      "hay que empezarla de nuevo.")
                           .arg(token));
}

} // namespace appserver
