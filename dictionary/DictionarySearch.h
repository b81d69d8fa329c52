#pragma once
// The dictionary tab's search, sort and count as queries of the dictionary's provider with bound
// parameters, for the screen and for the benchmark that times its keystrokes.

#include "appserver/AppServer.h"

#include <QString>
#include <QVariantList>
#include <optional>

namespace diccionario {

struct DictionaryQuery {
    QString command;
    QVariantList params;
};

// The rows the tab's grid holds in sight at the form's size, a part row counted (a taller grid
// tells its own): the tab, once opened, refreshes and searches with one more; it reads on as the
// grid scrolls.
inline constexpr int rowsInSight = 19;

// The columns the tab sorts by, left to right as its grid shows them.
inline constexpr const char *sortableColumns[] = {"NOM_CLAV", "OBS_ERVA"};

// A LIKE pattern (under the search's ESCAPE '!') that finds text as typed: its own %, _ and !
// stand for themselves.
QString literalLike(const QString &text);

// A search of fewer characters than this finds only the passwords that begin with it: no index
// finds the ones that merely hold one or two characters, and reading the whole dictionary for
// them takes seconds.
inline constexpr qsizetype shortSearchLength = 3;
bool searchesPrefixOnly(const QString &search);

// What the tab shows beside the count while a search finds only the passwords that begin with it.
QString prefixOnlyHint();

// The dictionary's rows: every one, or those that hold search (letter case ignored), those that
// begin with it first (only those for a search of fewer than shortSearchLength characters);
// sorted by sortableColumns[sortColumn] (letter case ignored) when sortColumn is not -1.
DictionaryQuery dictionaryRows(const QString &search, int sortColumn, bool descending);

// The SQL of the server's database, where the search writes a query differently for each.
enum class SqlDialect {
    Portable, // a server that does not say (one from before "BuscarDialectoSQL"): SQLite's text
    Postgresql,
};

// What the server says it speaks (one call: ask once per connection).
SqlDialect serverDialect(appserver::AppServer &server);

// A search's matches are counted up to this many: counting every one of a search that finds
// most of a large dictionary would take as long as reading them.
inline constexpr qint64 countBound = 1000;

struct DictionaryCount {
    qint64 total = 0;
    qint64 found = 0;           // of a search, at most countBound; total without one
    bool moreThanBound = false; // the search finds more than countBound
};

// The count of a search's matches, up to one past countBound, in the dialect's SQL.
DictionaryQuery boundedCount(const QString &search, SqlDialect dialect);

// The counts the tab shows, from the server: the total from the counter the database keeps
// (dictionary_count), the same whatever the table's size; total when given is taken as counted
// (the search changed, the table did not). dialect is the server's (asked when not given).
DictionaryCount countDictionary(appserver::AppServer &server, const QString &search,
                                std::optional<qint64> total = std::nullopt,
                                std::optional<SqlDialect> dialect = std::nullopt);

// "5 claves"; with a search, "3 de 5 claves", "más de 1000 de 1.000.000 claves".
QString countText(const DictionaryCount &count, bool searching);

} // namespace diccionario
