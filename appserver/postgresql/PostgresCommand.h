#pragma once
// A client's command made ready for PostgreSQL: read with PostgreSQL's own lexical rules
// (quoted strings, E'' strings with backslashes, quoted identifiers, dollar quotes, nested
// comments), each '?' outside them turned into $1..$n, and refused when it holds anything but
// one statement or calls a function that acts beyond reading the database.

#include <QByteArray>
#include <QString>

namespace appserver::postgresql {

struct ClientCommand {
    QByteArray sql;         // the one statement, without its ';', UTF-8
    int parameterCount = 0; // the '?' it had
};

// Throws ServerError(Refused) with the messages of SelectGuard.h when something follows the
// first statement (a NUL counts: libpq would cut the text there), for "$1", "?1" or ":name"
// parameters, for a call of a function that changes the session or the server or reaches
// outside the database (advisory locks, pg_sleep, file access, signals...), and for the name,
// anywhere, of set_config or of a function that runs SQL text of its own (query_to_xml,
// ts_stat, dblink...).
ClientCommand prepareClientCommand(const QString &commandText);

// True for the functions prepareClientCommand refuses; name as PostgreSQL spells it.
bool isRefusedFunction(const QString &name);

} // namespace appserver::postgresql
