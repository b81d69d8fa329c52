/*
 * Runs a word list through the server's import methods and words the result for the user. One
 * token, handed out when an import starts, ties the calls together: prepare() obtains it and sends
 * the passwords under it, commit() or cancel() ends it, and zero means nothing is open. The
 * summary mixes local tallies of the lines with the counts the server answers, and the two text
 * functions work from that summary alone.
 */
#include "dictionary/DictionaryImport.h"

#include "appserver/DictionaryImport.h"
#include "appserver/ServerError.h"

namespace diccionario {

namespace {

// Bounds the list of line numbers only; tooLong goes on counting past it, which lets
// tooLongLinesText() say how many it leaves out.
constexpr qsizetype reportedLongLines = 10;

// Zero is a valid count; an answer that does not convert to a number, or a negative one, becomes
// an Internal ServerError before it can enter the sums.
qint64 countOf(const QVariant &answer) {
    bool ok = false;
    const qint64 count = answer.toLongLong(&ok);
    if (!ok || count < 0) {
        throw appserver::ServerError(appserver::ErrorCategory::Internal,
                                     QStringLiteral("El servidor respondió a la importación con "
                                                    "un valor que no es una cuenta."));
    }
    return count;
}

} // namespace

QString summaryText(const ImportSummary &summary) {
    QString text = QStringLiteral("%1: %2, %3, %4")
                       .arg(spanishCount(summary.lines, u"línea", u"líneas"),
                            spanishCount(summary.added, u"nueva", u"nuevas"),
                            spanishCount(summary.repeated, u"repetida", u"repetidas"),
                            spanishCount(summary.tooLong, u"demasiado larga", u"demasiado largas"));
    if (summary.blank > 0)
        text += QStringLiteral(", %1 en blanco").arg(spanishNumber(summary.blank));
    if (summary.comments > 0)
        text += QStringLiteral(", %1 de comentario").arg(spanishNumber(summary.comments));
    return text;
}

QString tooLongLinesText(const ImportSummary &summary) {
    const QList<qint64> &lines = summary.tooLongLines;
    if (lines.isEmpty())
        return {};
    QStringList numbers;
    for (const qint64 line : lines)
        numbers.append(spanishNumber(line));
    // With 3, 17 and 20, mid() joins all but the last as "3, 17" and back() supplies "20".
    QString text = numbers.size() == 1
                       ? QStringLiteral("línea %1").arg(numbers.front())
                       : QStringLiteral("líneas %1 y %2")
                             .arg(numbers.mid(0, numbers.size() - 1).join(u", "), numbers.back());
    // With 12 lines too long and 10 kept, this adds "(y 2 más)".
    if (summary.tooLong > lines.size())
        text += QStringLiteral(" (y %1 más)").arg(spanishNumber(summary.tooLong - lines.size()));
    return text;
}

// A batch size of zero or less falls back to the default, since send() is triggered by comparing
// the batch with it.
DictionaryImport::DictionaryImport(appserver::AppServer &server, QIODevice &device, int batchSize)
    : server_(server)
    , device_(device)
    , batchSize_(batchSize > 0 ? batchSize : defaultBatchSize) {}

DictionaryImport::~DictionaryImport() {
    try {
        cancel();
    } catch (const appserver::ServerError &) {
        // The staging goes with the session anyway; the dictionary was never touched.
    }
}

ImportSummary DictionaryImport::prepare(const Progress &progress) {
    // An import still open is dropped first, as its token is about to be overwritten.
    cancel();
    device_.seek(0);
    // Comes before the server is asked for a token, so a file that is refused leaves nothing to
    // cancel.
    encoding_ = detectEncoding(device_);
    token_ = countOf(server_.call(QStringLiteral("IniciarImportacionDiccionario")));

    ImportSummary summary;
    DictionaryReader reader(device_, encoding_, maxPasswordLength);
    const qint64 total = device_.size();
    QStringList batch;
    batch.reserve(batchSize_);
    qint64 passwords = 0, staged = 0;
    const auto send = [&] {
        if (!batch.isEmpty()) {
            staged += countOf(server_.call(QStringLiteral("CargarLoteDiccionario"),
                                           {token_, appserver::joinDictionaryBatch(batch)}));
            batch.clear();
        }
        // Progress is told even when the batch is empty, so the closing send() always reports.
        if (progress && !progress(reader.position(), total)) {
            cancel();
            throw ImportCancelled();
        }
    };
    DictionaryLine line;
    while (reader.next(line)) {
        ++summary.lines;
        switch (line.kind) {
        case DictionaryLine::Kind::Blank:
            ++summary.blank;
            break;
        case DictionaryLine::Kind::Comment:
            ++summary.comments;
            break;
        case DictionaryLine::Kind::TooLong:
            ++summary.tooLong;
            if (summary.tooLongLines.size() < reportedLongLines)
                summary.tooLongLines.append(line.number);
            break;
        case DictionaryLine::Kind::Password:
            ++passwords;
            batch.append(line.text);
            if (batch.size() >= batchSize_)
                send();
            break;
        }
    }
    // Sends the last, partly filled batch.
    send();
    const qint64 inDictionary
        = countOf(server_.call(QStringLiteral("ContarRepetidasDiccionario"), {token_}));
    // For 10 passwords, 8 counted as staged and 3 of those in the dictionary, added is 5 and
    // repeated is 10 - 5 = 5.
    summary.added = staged - inDictionary;
    summary.repeated = passwords - summary.added;
    return summary;
}

// WHERE 1 = 0 matches no row, so the query brings back just the column descriptions.
void DictionaryImport::checkStamp(const QString &user, const QString &remark) {
    // The widths as the server reports them, so that a long name fails now and not after the
    // whole file was read and staged.
    const appserver::TableSchema stamp{
        QStringLiteral("GN_DICLA"),
        server_
            .fetch(QStringLiteral("DtsPGnDicla"),
                   QStringLiteral("SELECT ACT_USUA, OBS_ERVA FROM GN_DICLA WHERE 1 = 0"))
            .columns};
    appserver::checkDictionaryStamp(stamp, user, remark);
}

qint64 DictionaryImport::commit(const QString &user, const QString &remark) {
    // A failed commit leaves the import in progress on the server, for cancel() to drop.
    const qint64 added = countOf(
        server_.call(QStringLiteral("TerminarImportacionDiccionario"), {token_, user, remark}));
    // Reached only when the server answered with a valid count; from here the destructor's
    // cancel() does nothing.
    token_ = 0;
    return added;
}

void DictionaryImport::cancel() {
    if (token_ == 0)
        return;
    const qint64 token = token_;
    // Cleared before the call, so a cancel that throws is not tried again by the destructor or the
    // next prepare().
    token_ = 0;
    server_.call(QStringLiteral("CancelarImportacionDiccionario"), {token});
}

} // namespace diccionario
