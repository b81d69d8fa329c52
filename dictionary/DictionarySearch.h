#pragma once
// The dictionary tab's search, sort and count as queries of the dictionary's provider with bound
// parameters, for the screen and for the benchmark that times its keystrokes.

#include "appserver/AppServer.h"

#include <QString>
#include <QVariantList>

namespace diccionario {

struct DictionaryQuery {
    QString command;
    QVariantList params;
};

// The columns the tab sorts by, left to right as its grid shows them.
inline constexpr const char *sortableColumns[] = {"NOM_CLAV", "OBS_ERVA"};

// A LIKE pattern (under DictionaryQuery's ESCAPE) that finds text as typed: its own %, _ and the
// escape character stand for themselves.
QString literalLike(const QString &text);

// The dictionary's rows: every one, or those that hold search (letter case ignored), those that
// begin with it first; sorted by sortableColumns[sortColumn] (letter case ignored) when
// sortColumn is not -1.
DictionaryQuery dictionaryRows(const QString &search, int sortColumn, bool descending);

struct DictionaryCount {
    qint64 total = 0;
    qint64 found = 0; // of a search; total without one
};

// The counts the tab shows, from the server.
DictionaryCount countDictionary(appserver::AppServer &server, const QString &search);

// "5 claves"; with a search, "3 de 5 claves".
QString countText(const DictionaryCount &count, bool searching);

} // namespace diccionario
