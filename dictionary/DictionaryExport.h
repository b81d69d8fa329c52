#pragma once
// The export of the weak-password dictionary to a file, read from the server a page at a time in
// the order of the passwords.

#include "appserver/AppServer.h"

#include <QString>
#include <functional>

namespace diccionario {

enum class ExportFormat {
    Text, // one password per line, UTF-8
    // A title line, then password, remark, user, date and operation (RFC 4180, UTF-8); a cell
    // that begins with =, +, -, @, a tab or a CR, which a spreadsheet would run as a formula,
    // gets an apostrophe before it.
    Csv,
};

// Writes every password of the dictionary (not the empty ones) to path, which is replaced only
// once the whole file is written; returns how many were written. progress is told the rows
// written and the rows counted at the start, after each page, and returns false to stop: the
// file is then left as it was and ImportCancelled is thrown. Throws DictionaryFileError when the
// file cannot be written, the server's ServerError when it fails.
// One CSV cell (RFC 4180) in UTF-8, quoted when it holds a comma, a quote or a line break; a
// cell that begins with =, +, -, @, a tab or a CR gets an apostrophe before it, so that a
// spreadsheet shows it as text instead of running it as a formula. The record of changes'
// export writes its cells with it too.
QByteArray csvCell(const QString &text);

qint64 exportDictionary(appserver::AppServer &server, const QString &path, ExportFormat format,
                        const std::function<bool(qint64 done, qint64 total)> &progress = {},
                        int pageSize = 10'000);

} // namespace diccionario
