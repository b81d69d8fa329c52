#pragma once
// The role under which the queries of the providers that may not read credentials run
// (Providers.h: readsCredentials), "DtsPTemporal" first among them: a role that may use the
// tables' schemas and read every column of the providers' tables except the credential columns.
// PostgreSQL checks column privileges wherever a query names a column (in the result, WHERE,
// ORDER BY, a subquery, "*" or a whole row), so such a query cannot read a credential nor filter
// by one. Each runs in a read-only transaction that is rolled back, never committed: on a
// session of its own that logged in as the role (the sturdier form: no setting of the session
// can take the query out of the role), or else on the server's session under SET LOCAL ROLE.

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

// How the lookup queries reach the role.
enum class LookupSession {
    SetRole,  // SET LOCAL ROLE on the server's session, which must be a member of the role
    OwnLogin, // a session of their own that logged in as the role
};

// Makes sure that the role exists, that the session's user may take it (SetRole), and that it may
// use the tables' schemas and read exactly their readable columns; what is missing is created or
// granted under the lock of the migrations, so that servers starting together do not collide.
// Throws ServerError(Connection) with the SQL an administrator must run when the session's user
// may not do it itself, when the role reads a credential column through a grant this server
// does not give (to PUBLIC, or to a role it belongs to), or when it may call a function that
// runs with the rights of an owner who reads one (SECURITY DEFINER).
void prepareLookupRole(Connection &connection, const QString &role,
                       const std::vector<GuardedTable> &tables,
                       LookupSession session = LookupSession::SetRole);

// The user a session logged in as (session_user).
QString sessionUser(Connection &connection);

// Refuses a lookup session (OwnLogin) that could read more than its role's grants: one that is
// serverUser, a superuser, may bypass row security, or is a member, directly or not, of
// serverUser or of any role that may read a credential column. Run before the grants are
// prepared; throws ServerError(Connection) with the SQL an administrator runs to fix it.
void checkLookupLogin(Connection &lookup, const QString &serverUser,
                      const std::vector<GuardedTable> &tables);

// Once the grants are prepared: refuses a lookup session that does not find the server's tables
// under their names (another database, another search path) or may read a credential column.
void checkLookupReads(Connection &lookup, const std::vector<GuardedTable> &tables);

// "BEGIN READ ONLY; SET LOCAL ROLE ...": the opening of a guarded query's transaction.
QByteArray guardedBegin(const QString &role);

} // namespace appserver::postgresql
