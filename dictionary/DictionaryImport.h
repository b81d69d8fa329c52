#pragma once
// The import of a word list into the weak-password dictionary, through the application server's
// import methods (one call per batch), for the screen and for tarvex-policy alike.
//
// prepare() reads the file once, sends its passwords to the server in batches, which stages them
// out of the dictionary's sight, and sums up what an import would do; commit() then adds them in
// one transaction, or cancel() (or the import's destruction) drops them: the dictionary changes
// wholly or not at all. Memory stays that of one batch and one block of the file.

#include "appserver/AppServer.h"
#include "dictionary/DictionaryFile.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <functional>

namespace diccionario {

// The width of NOM_CLAV: longer passwords are reported and skipped, never cut.
constexpr int maxPasswordLength = 100;
constexpr int defaultBatchSize = 5000;

struct ImportSummary {
    qint64 lines = 0;
    qint64 added = 0;    // passwords new to the dictionary
    qint64 repeated = 0; // within the file or already in the dictionary, letter case ignored
    qint64 tooLong = 0;
    qint64 blank = 0;
    qint64 comments = 0;
    QList<qint64> tooLongLines; // the first few, for the report
};

// "1.000.000 líneas: 987.654 nuevas, 12.346 repetidas, 0 demasiado largas", then the blank and
// comment lines when there are any.
QString summaryText(const ImportSummary &summary);
// The numbers of the first too long lines, "líneas 3, 17 y 20" (empty when none), to report.
QString tooLongLinesText(const ImportSummary &summary);

// Thrown by prepare when progress asked to stop; the server's staging is already dropped.
class ImportCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "import cancelled"; }
};

class DictionaryImport {
public:
    // Reads device (rewound, encoding detected first); batches of batchSize passwords.
    DictionaryImport(appserver::AppServer &server, QIODevice &device,
                     int batchSize = defaultBatchSize);
    // Cancels an import that was prepared and not committed.
    ~DictionaryImport();
    DictionaryImport(const DictionaryImport &) = delete;
    DictionaryImport &operator=(const DictionaryImport &) = delete;

    // Told the bytes read so far and the device's size after each batch; returns false to stop.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    // Checks user and remark against the dictionary's columns as commit() will have them
    // checked, before a line of the file is read; throws the server's ServerError naming the
    // field.
    void checkStamp(const QString &user, const QString &remark);
    // Reads and stages the whole file, then asks the server how many passwords it already
    // holds. Throws DictionaryFileError (a bad encoding, a control character: nothing is staged
    // then), ImportCancelled, or the server's ServerError.
    ImportSummary prepare(const Progress &progress = {});
    // Adds the new passwords, stamped "A" with user and the server's time of this call, with
    // remark as their remarks; returns how many were added (fewer than the summary said when
    // another workstation added some meanwhile).
    qint64 commit(const QString &user, const QString &remark);
    void cancel();

    TextEncoding encoding() const { return encoding_; }

private:
    appserver::AppServer &server_;
    QIODevice &device_;
    int batchSize_;
    TextEncoding encoding_ = TextEncoding::Utf8;
    qint64 token_ = 0;
};

} // namespace diccionario
