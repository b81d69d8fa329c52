#pragma once
// The role under which the queries of the providers that may not read credentials run
// (Providers.h: readsCredentials), "DtsPTemporal" first among them: a role without login that
// may use the tables' schemas and read every column of the providers' tables except the
// credential columns. PostgreSQL checks column privileges wherever a query names a column (in
// the result, WHERE, ORDER BY, a subquery, "*" or a whole row), so such a query cannot read a
// credential nor filter by one. Each runs in a read-only transaction under SET LOCAL ROLE that
// is rolled back, never committed.

#include <QString>
#include <QStringList>
#include <vector>

namespace appserver::postgresql {

class Connection;

// The role's name when the settings name none.
inline constexpr const char *defaultLookupRole = "tarvex_consulta";

struct GuardedTable {
    unsigned oid = 0;
    QString schema;          // as PostgreSQL spells it
    QString name;            // idem
    QStringList readable;    // the columns the role reads, as PostgreSQL spells them
    QStringList credentials; // the columns it must not read
};

// Makes sure that the role exists, that the session's user may take it, and that it may use
// the tables' schemas and read exactly their readable columns; what is missing is created or
// granted under the lock of the migrations, so that servers starting together do not collide.
// Throws ServerError(Connection) with the SQL an administrator must run when the session's user
// may not do it itself, when the role reads a credential column through a grant this server
// does not give (to PUBLIC, or to a role it belongs to), or when it may call a function that
// runs with the rights of an owner who reads one (SECURITY DEFINER).
void prepareLookupRole(Connection &connection, const QString &role,
                       const std::vector<GuardedTable> &tables);

// "BEGIN READ ONLY; SET LOCAL ROLE ...": the opening of a guarded query's transaction.
QByteArray guardedBegin(const QString &role);

} // namespace appserver::postgresql
