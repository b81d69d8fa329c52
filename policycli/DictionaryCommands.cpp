/*
 * Loads a word list into the weak-password dictionary and writes the dictionary out to a file,
 * with progress on a terminal. The import runs in stages that must keep their order: checkStamp
 * tests the user and remark, prepare reads the file and counts, and commit stores the new entries,
 * skipped when there are none. Errors about the file are rethrown as CommandError, one of the
 * types the program's entry point reports. ProgressLine clears itself before a summary or an error
 * is printed.
 */
#include "policycli/DictionaryCommands.h"

#include "appserver/ServerError.h"
#include "dictionary/DictionaryExport.h"
#include "dictionary/DictionaryImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace policycli {
namespace {

using namespace Qt::StringLiterals;

const QCommandLineOption remarkOption(u"remark"_s,
                                      u"observaciones de las claves importadas (por omisión "
                                      u"\"Importado de ARCHIVO\"; vacías con --remark \"\")"_s,
                                      u"TEXTO"_s);
const QCommandLineOption csvOption(u"csv"_s, u"en CSV, con las observaciones y la auditoría "
                                             u"(también con un ARCHIVO terminado en .csv)"_s);

// On a terminal, one line on standard error that each step overwrites ("Leyendo
// password.lst: 45 %"); nothing when standard error goes to a file or a pipe, whose reader
// wants the summary alone.
class ProgressLine {
public:
    // Decided once. Off a terminal show() returns at once and shown_ stays empty, which makes
    // clear() and the destructor do nothing as well.
    ProgressLine()
        : terminal_(::isatty(STDERR_FILENO) == 1) {}
    // Covers the exits by exception: unwinding destroys the line before the entry point's handler
    // prints the error, so the message starts on a clean line.
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    void show(const QString &text) {
        // Skipping an unchanged text keeps the terminal quiet: a callback that runs for every
        // block of a large file writes only when the percentage moves.
        if (!terminal_ || text == shown_)
            return;
        // Blanks over what a longer line left.
        const qsizetype rest = std::max<qsizetype>(0, shown_.size() - text.size());
        printError(u'\r' + text + QString(rest, u' '));
        shown_ = text;
    }
    // A step of work: done of total, as a percentage.
    auto step(const QString &what) {
        // The callback holds a pointer to this object, so the ProgressLine must outlive the work
        // it is passed to.
        return [this, what](qint64 done, qint64 total) {
            // A total of zero, as an empty file may give, would divide by zero. The division
            // rounds down: 455 of 1000 shows 45 %.
            if (total > 0)
                show(u"%1: %2 %"_s.arg(what).arg(done * 100 / total));
            return true;
        };
    }
    void clear() {
        if (shown_.isEmpty())
            return;
        printError(u'\r' + QString(shown_.size(), u' ') + u'\r');
        shown_.clear();
    }

private:
    bool terminal_;
    // The text now on the terminal, empty when there is none; its length tells how much to blank
    // out.
    QString shown_;
};

QString fileArgument(const Invocation &invocation, QStringView command) {
    if (invocation.arguments().size() != 1)
        throw UsageError{u"%1 lleva un ARCHIVO, y solo uno"_s.arg(command)};
    return invocation.arguments().front();
}

QString claves(qint64 count) {
    return diccionario::spanishCount(count, u"clave", u"claves");
}

} // namespace

QList<QCommandLineOption> importDictionaryOptions() {
    return {remarkOption};
}

int runImportDictionary(Invocation &invocation) {
    const QString path = fileArgument(invocation, u"import-dictionary");
    // Opened before connecting, so a mistyped path fails without a login or a password prompt.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CommandError{
            u"no se puede abrir %1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString())};
    }
    const QString name = QFileInfo(path).fileName();
    // isSet, not an empty value, picks the default, since --remark "" asks for no remark at all.
    const QString remark = invocation.options().isSet(remarkOption)
                               ? invocation.options().value(remarkOption).trimmed()
                               : u"Importado de %1"_s.arg(name);
    const QString &user = invocation.connection().user;

    const std::unique_ptr<appserver::AppServer> server = invocation.connect();
    // Declared after the server and the file it works on, so it is destroyed before them.
    diccionario::DictionaryImport import(*server, file);
    try {
        import.checkStamp(user, remark);
    } catch (const appserver::ServerError &error) {
        // A Statement error here is taken as a user or remark that is too long, which the caller
        // can cure, so advice is added. Other categories, such as a lost connection, pass through
        // unchanged.
        if (error.category() != appserver::ErrorCategory::Statement)
            throw;
        throw CommandError{error.message()
                           + u" Indique un usuario más corto con --user, o unas observaciones "
                             u"más cortas con --remark."_s};
    }
    ProgressLine progress;
    diccionario::ImportSummary summary;
    try {
        summary = import.prepare(progress.step(u"Leyendo %1"_s.arg(name)));
    } catch (const diccionario::DictionaryFileError &error) {
        throw CommandError{u"no se importó %1. %2"_s.arg(name, error.message())};
    }
    QString report = diccionario::summaryText(summary) + u".\n"_s;
    if (summary.tooLong > 0) {
        report += u"No se importan las de más de %1 caracteres (%2).\n"_s.arg(
            QString::number(diccionario::maxPasswordLength),
            diccionario::tooLongLinesText(summary));
    }
    // Nothing new is a success, not an error: importing the same list twice ends here the second
    // time, without a commit.
    if (summary.added == 0) {
        progress.clear();
        printOut(report + u"No hay claves nuevas que importar.\n"_s);
        return exitDone;
    }
    progress.show(u"Importando %1…"_s.arg(claves(summary.added)));
    // The final report uses the count that commit returns, not the one prepare worked out
    // beforehand.
    const qint64 added = import.commit(user, remark);
    progress.clear();
    printOut(report + u"Se importaron al diccionario %1.\n"_s.arg(claves(added)));
    return exitDone;
}

QList<QCommandLineOption> exportDictionaryOptions() {
    return {csvOption};
}

int runExportDictionary(Invocation &invocation) {
    const QString path = fileArgument(invocation, u"export-dictionary");
    // Either sign is enough, and the suffix counts in any case: "claves.CSV" is written as CSV
    // without --csv. There is no option to force plain text into a .csv name.
    const bool csv
        = invocation.options().isSet(csvOption) || path.endsWith(u".csv"_s, Qt::CaseInsensitive);
    const std::unique_ptr<appserver::AppServer> server = invocation.connect();
    ProgressLine progress;
    qint64 written = 0;
    try {
        written = diccionario::exportDictionary(
            *server, path, csv ? diccionario::ExportFormat::Csv : diccionario::ExportFormat::Text,
            progress.step(u"Exportando a %1"_s.arg(QFileInfo(path).fileName())));
    } catch (const diccionario::DictionaryFileError &error) {
        throw CommandError{error.message()};
    }
    // Cleared before printing, because standard output is often the same terminal and the summary
    // would otherwise run on from the progress text.
    progress.clear();
    printOut(u"Se exportaron %1 a %2.\n"_s.arg(claves(written), QDir::toNativeSeparators(path)));
    return exitDone;
}

} // namespace policycli
