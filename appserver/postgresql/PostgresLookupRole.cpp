/*
 * Sets up and checks the PostgreSQL role under which lookup queries read the guarded tables
 * without their credential columns. prepareLookupRole compares the role's rights with the wanted
 * ones and lets Preparation mend them in one transaction if they differ, then refuses functions
 * that would read a credential on the role's behalf. checkLookupLogin and checkLookupReads examine
 * a separate lookup connection and change nothing in it. guardedBegin gives the opening of a
 * read-only transaction under the role. A failed check throws a ServerError of category
 * Connection, often with the SQL that an administrator must run.
 */
#include "appserver/postgresql/PostgresLookupRole.h"

#include "appserver/RowChanges.h"
#include "appserver/postgresql/PostgresConnection.h"
#include "appserver/postgresql/PostgresMigrations.h"

#include <QHash>
#include <QSet>
#include <libpq-fe.h>

namespace appserver::postgresql {

namespace {

const QString readFailed = QStringLiteral("No se pudieron leer los permisos del rol de consultas");

// What the role has now.
struct RoleState {
    QString serverUser; // the session's user
    bool exists = false;
    bool superuser = false;
    bool member = false; // the session's user may take the role
    // Filled only for a role that exists; for a missing one it stays empty, which does not mean
    // that the usage is granted.
    QStringList schemasWithoutUsage;
    // Entry i belongs to tables[i]. readState sizes it before its early return, so that it can be
    // indexed even when the role does not exist.
    std::vector<QSet<QString>> readable; // per table: the columns the role may read now
};

// Returns only a successful result, since fail() throws; callers go straight to its values.
Result query(Connection &connection, const QByteArray &sql, const Parameters &params) {
    Result result = connection.exec(sql, params);
    if (!result.ok())
        connection.fail(result, ErrorCategory::Connection, readFailed, QString::fromUtf8(sql));
    return result;
}

// PostgreSQL writes a boolean as t or f in text form. SQL NULL comes as a null pointer, gives an
// empty view and so counts as false.
bool isTrue(const Result &result, int row, int column) {
    return QByteArrayView(result.value(row, column)) == "t";
}

// The role becomes $1, so a query built on this numbers its further parameters from $2, in the
// order they are added.
Parameters roleParameter(const QString &role) {
    Parameters params;
    params.addText(role.toUtf8(), oid::Text);
    return params;
}

// Reads the role's effective rights in three steps: the role itself, the usage of each schema, and
// the readable columns of the tables. It writes nothing, so it serves both before and after the
// grants.
RoleState readState(Connection &connection, const QString &role,
                    const std::vector<GuardedTable> &tables) {
    RoleState state;
    state.readable.resize(tables.size());
    Parameters params = roleParameter(role);
    // Taking a role needs the SET option of the membership from PostgreSQL 16 on.
    params.addText(PQserverVersion(connection.get()) >= 160000 ? "SET" : "MEMBER", oid::Text);
    // The LEFT JOIN from a single row gives one row even when the role does not exist, so the
    // values below can be read without counting rows. In that case r.oid is NULL and the last
    // three columns come out false.
    const Result found
        = query(connection,
                "SELECT current_user, r.oid IS NOT NULL, coalesce(r.rolsuper, false), "
                "r.oid IS NOT NULL AND pg_has_role(current_user, r.oid, $2) "
                "FROM (SELECT 1) AS one LEFT JOIN pg_roles r ON r.rolname = $1",
                params);
    state.serverUser = QString::fromUtf8(found.value(0, 0));
    state.exists = isTrue(found, 0, 1);
    state.superuser = isTrue(found, 0, 2);
    state.member = isTrue(found, 0, 3);
    // The privilege functions below raise an error for a role name that does not exist, so a
    // missing role ends here with no readable columns.
    if (!state.exists)
        return state;

    QStringList schemas;
    QStringList oids;
    QHash<unsigned, size_t> indexOf;
    // Gathers each schema once, for one usage query apiece, and the OIDs for a single query over
    // the columns. indexOf leads from an OID back to the table's position.
    for (size_t i = 0; i < tables.size(); ++i) {
        if (!schemas.contains(tables[i].schema))
            schemas.append(tables[i].schema);
        oids.append(QString::number(tables[i].oid));
        indexOf.insert(tables[i].oid, i);
    }
    for (const QString &schema : std::as_const(schemas)) {
        Parameters usage = roleParameter(role);
        usage.addText(schema.toUtf8(), oid::Text);
        const Result granted = query(connection,
                                     "SELECT has_schema_privilege($1, n.oid, 'USAGE') "
                                     "FROM pg_namespace n WHERE n.nspname = $2",
                                     usage);
        // A schema that pg_namespace does not have gives no row and is not listed.
        if (granted.rows() == 1 && !isTrue(granted, 0, 0))
            state.schemasWithoutUsage.append(schema);
    }
    Parameters columns = roleParameter(role);
    // The text of an array such as {16402,16410}; the cast in the query gives it its type. Without
    // tables it is {}, which matches no column.
    columns.addText((u'{' + oids.join(u',') + u'}').toUtf8(), 0);
    // has_column_privilege counts what reaches the role through a grant on the whole table,
    // through PUBLIC or through inherited memberships, so a column shows up here whatever grant
    // opened it. System columns have numbers below 1, and dropped ones stay in pg_attribute, hence
    // the two filters.
    const Result readable
        = query(connection,
                "SELECT a.attrelid, a.attname FROM pg_attribute a "
                "WHERE a.attrelid = ANY ($2::oid[]) AND a.attnum > 0 AND NOT a.attisdropped "
                "AND has_column_privilege($1, a.attrelid, a.attnum, 'SELECT')",
                columns);
    for (int row = 0; row < readable.rows(); ++row) {
        // The rows are limited to the OIDs that were sent, so the lookup finds its entry and does
        // not fall back to 0.
        const size_t i = indexOf.value(QByteArray(readable.value(row, 0)).toUInt());
        state.readable[i].insert(QString::fromUtf8(readable.value(row, 1)));
    }
    return state;
}

// Sets make the comparison independent of column order. The names must be spelled as in
// pg_attribute, including case.
QSet<QString> setOf(const QStringList &names) {
    return QSet<QString>(names.cbegin(), names.cend());
}

// True when the role needs no change. It decides whether Preparation runs at all, whether it still
// has work once it holds the lock, and whether it may commit.
bool isComplete(const RoleState &state, const std::vector<GuardedTable> &tables,
                LookupSession session) {
    if (!state.exists || state.superuser || !state.schemasWithoutUsage.isEmpty())
        return false;
    // Membership matters only when the server's own session is to take the role with SET ROLE.
    if (session == LookupSession::SetRole && !state.member)
        return false;
    // The sets must be equal, so a column too many counts as much as one too few: when id and name
    // are wanted and the role also reads a third column, the table is taken as incomplete and its
    // grants are redone.
    for (size_t i = 0; i < tables.size(); ++i) {
        if (state.readable[i] != setOf(tables[i].readable))
            return false;
    }
    return true;
}

QString qualified(const GuardedTable &table) {
    return quotedIdentifier(table.schema) + u'.' + quotedIdentifier(table.name);
}

// A name as an administrator would type it: quoted only when it must be.
QString typed(Connection &connection, const QString &name) {
    const Result result = connection.exec("SELECT quote_ident($1)", roleParameter(name));
    // Asking the server fails in a transaction that a failed statement has aborted; the quoted
    // name then serves, correct though less plain.
    return result.ok() ? QString::fromUtf8(result.value(0, 0)) : quotedIdentifier(name);
}

// A function that runs with its owner's rights (SECURITY DEFINER), whose owner reads a
// credential column and which the role may call, would read that column for a lookup query:
// the server does not start until an administrator takes the role's right to call it away.
// Checked at each start: a function created later is caught at the next one.
void refuseDefinerFunctions(Connection &connection, const QString &role,
                            const std::vector<GuardedTable> &tables) {
    // One query for each credential column. It looks for functions that run as their owner, that
    // the role may execute in a schema it may use, and whose owner reads the column. A right that
    // comes from PUBLIC counts as well.
    for (const GuardedTable &table : tables) {
        for (const QString &credential : table.credentials) {
            Parameters params = roleParameter(role);
            params.addText(QByteArray::number(table.oid), oid::Oid);
            params.addText(credential.toUtf8(), oid::Text);
            const Result found
                = query(connection,
                        "SELECT p.oid::regprocedure::text FROM pg_proc p WHERE p.prosecdef "
                        "AND has_function_privilege($1, p.oid, 'EXECUTE') "
                        "AND has_schema_privilege($1, p.pronamespace, 'USAGE') "
                        "AND has_column_privilege(p.proowner, $2, $3, 'SELECT') ORDER BY 1",
                        params);
            if (found.rows() == 0)
                continue;
            // The message names the first function found; others are reported at later starts,
            // once this one is dealt with. The order by name keeps the choice stable.
            const QString function = QString::fromUtf8(found.value(0, 0));
            // The REVOKE names PUBLIC as well as the role, because PostgreSQL gives EXECUTE on a
            // new function to PUBLIC by default, and taking it from the role alone would leave
            // that right in place.
            throw ServerError(
                ErrorCategory::Connection,
                QStringLiteral("El rol de consultas \"%1\" de la base de datos %2 puede ejecutar "
                               "la función %3, que se ejecuta con los permisos de su dueño "
                               "(SECURITY DEFINER), y su dueño puede leer la columna de claves "
                               "%4 de la tabla %5: una consulta libre la leería a través de "
                               "ella. Un administrador debe retirar ese permiso, por ejemplo:\n"
                               "    REVOKE EXECUTE ON FUNCTION %3 FROM PUBLIC, %6;\ny volver "
                               "a iniciar el servidor.")
                    .arg(role, connection.describe(), function, credential.toUpper(),
                         table.name.toUpper(), quotedIdentifier(role)));
        }
    }
}

// Mends the role's rights in one transaction. It keeps references to the connection, the role's
// name and the tables, so it must not outlive them; prepareLookupRole uses it as a temporary and
// calls run() once.
class Preparation {
public:
    Preparation(Connection &connection, const QString &role,
                const std::vector<GuardedTable> &tables, LookupSession session)
        : connection_(connection)
        , role_(role)
        , tables_(tables)
        , session_(session) {}

    void run() {
        // PostgreSQL undoes CREATE ROLE, GRANT and REVOKE with their transaction, so an exception
        // at any step below leaves the role as it was.
        Transaction transaction(connection_, "BEGIN", ErrorCategory::Connection);
        lockSchema(connection_);
        // Read again under the lock: a server that started meanwhile may have done it all.
        RoleState state = readState(connection_, role_, tables_);
        // Returning here rolls back a transaction that has granted nothing.
        if (isComplete(state, tables_, session_))
            return;
        // Kept for the messages of create() and grant(), and so set before either is called.
        serverUser_ = state.serverUser;
        // Checked before any change, because grantColumns would otherwise revoke SELECT from the
        // server's own user.
        if (state.serverUser == role_) {
            throw misconfigured(QStringLiteral("es el mismo usuario con el que el servidor se "
                                               "conecta, que lee todas las columnas"));
        }
        // A superuser passes every privilege check, so no REVOKE could narrow what it reads.
        if (state.superuser)
            throw misconfigured(QStringLiteral("es superusuario, y un superusuario lee todas las "
                                               "columnas"));
        const QString name = quotedIdentifier(role_);
        // For a missing role readState returned early, without schemas or columns. The second
        // reading fills them in, including what a new role already has through PUBLIC, so that the
        // steps below grant just what is lacking.
        if (!state.exists) {
            create();
            state = readState(connection_, role_, tables_);
        }
        // Creating the role may not be enough: from PostgreSQL 16 on, a creator who is not a
        // superuser gets by default a membership that lets it administer the role but not take it.
        if (session_ == LookupSession::SetRole && !state.member) {
            grant("GRANT " + name + " TO CURRENT_USER", QStringLiteral("darse ese rol"),
                  {QStringLiteral("GRANT %1 TO %2")
                       .arg(typed(connection_, role_), typed(connection_, state.serverUser))});
        }
        // Without USAGE on the schema, the column grants would not let the role reach the tables.
        for (const QString &schema : std::as_const(state.schemasWithoutUsage)) {
            const QString sql = QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2")
                                    .arg(quotedIdentifier(schema), name);
            grant(sql, QStringLiteral("dar acceso al esquema \"%1\"").arg(schema),
                  {QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2")
                       .arg(typed(connection_, schema), typed(connection_, role_))});
        }
        // Tables whose columns already match are left alone.
        for (size_t i = 0; i < tables_.size(); ++i) {
            if (state.readable[i] != setOf(tables_[i].readable))
                grantColumns(tables_[i]);
        }

        // The rights are read afresh rather than assumed: a REVOKE from the role does not take
        // away what it has through PUBLIC or another role. A readable credential is looked for
        // first, because its message names the column and the remedy.
        state = readState(connection_, role_, tables_);
        for (size_t i = 0; i < tables_.size(); ++i) {
            for (const QString &credential : tables_[i].credentials) {
                if (state.readable[i].contains(credential))
                    throw readsCredential(tables_[i], credential);
            }
        }
        // Catches what is left, such as a surplus column that is no credential, or a GRANT that
        // PostgreSQL answered with a warning instead of an error.
        if (!isComplete(state, tables_, session_)) {
            throw ServerError(ErrorCategory::Connection,
                              intro()
                                  + QStringLiteral(" quedó sin algunos de los permisos que "
                                                   "necesita tras concederlos."));
        }
        // Comes after both checks, so that a role that still reads too much or too little is not
        // committed.
        transaction.commit();
    }

private:
    QString intro() const {
        return QStringLiteral("El rol de consultas \"%1\" de la base de datos %2")
            .arg(role_, connection_.describe());
    }

    // For a role that grants cannot put right: the remedy is to name another one. The text in why
    // follows the role's name and completes the sentence.
    ServerError misconfigured(const QString &why) const {
        return ServerError(ErrorCategory::Connection,
                           intro()
                               + QStringLiteral(" %1: las consultas libres lo usan para no leer "
                                                "las claves. Indique otro rol, sin permisos "
                                                "propios.")
                                     .arg(why));
    }

    // The lines come without a semicolon: the join puts one between them and the message adds the
    // last, so the block can be pasted as it is.
    ServerError administratorNeeded(const QString &serverUser, const QString &missingRight,
                                    const QStringList &lines) const {
        return ServerError(ErrorCategory::Connection,
                           QStringLiteral("No se puede preparar el rol de consultas \"%1\" en la "
                                          "base de datos %2: el usuario \"%3\" no tiene permiso "
                                          "para %4. Un administrador de PostgreSQL debe ejecutar "
                                          "una vez, en esa base de datos:\n    %5;\ny volver a "
                                          "iniciar el servidor.")
                               .arg(role_, connection_.describe(), serverUser, missingRight,
                                    lines.join(QStringLiteral(";\n    "))));
    }

    ServerError readsCredential(const GuardedTable &table, const QString &column) {
        return ServerError(
            ErrorCategory::Connection,
            intro()
                + QStringLiteral(" puede leer la columna de claves %1 de la tabla %2 por un "
                                 "permiso que este servidor no da (a PUBLIC, o a un rol al que "
                                 "pertenece). Un administrador debe retirarlo, por ejemplo:\n    "
                                 "REVOKE SELECT ON %3 FROM PUBLIC;\ny volver a iniciar el "
                                 "servidor.")
                      .arg(column.toUpper(), table.name.toUpper(),
                           typed(connection_, table.schema) + u'.'
                               + typed(connection_, table.name)));
    }

    // The schemas in which the role could not use the tables once created, unless an
    // administrator grants it: PUBLIC may not use them and this server may not grant it.
    QStringList schemaLines() {
        QStringList lines;
        // Kept apart from lines, so that a schema that needs no grant is not asked about again for
        // its next table.
        QStringList seen;
        for (const GuardedTable &table : tables_) {
            if (seen.contains(table.schema))
                continue;
            seen.append(table.schema);
            Parameters params;
            params.addText(table.schema.toUtf8(), oid::Text);
            // Uses exec() and not query(): these lines only complete a message that is about to be
            // thrown, and a failure here leaves one out instead of replacing that message. The
            // name public stands for PUBLIC in this function.
            const Result usage = connection_.exec(
                "SELECT has_schema_privilege('public', n.oid, 'USAGE') "
                "OR has_schema_privilege(current_user, n.oid, 'USAGE WITH GRANT OPTION') "
                "FROM pg_namespace n WHERE n.nspname = $1",
                params);
            if (usage.ok() && usage.rows() == 1 && !isTrue(usage, 0, 0)) {
                lines.append(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2")
                                 .arg(typed(connection_, table.schema), typed(connection_, role_)));
            }
        }
        return lines;
    }

    void create() {
        // A failed statement aborts the whole transaction. Going back to this savepoint makes it
        // usable again in the two cases below that still need the server.
        connection_.run("SAVEPOINT crear_rol", ErrorCategory::Connection, readFailed);
        // NOLOGIN makes a role that cannot open a session of its own, but that a member can take.
        const Result created
            = connection_.exec(("CREATE ROLE " + quotedIdentifier(role_) + " NOLOGIN").toUtf8());
        if (created.ok())
            return;
        const QByteArray sqlState = created.sqlState();
        // Another database's server created it meanwhile (roles belong to the whole cluster).
        if (sqlState == "42710" || sqlState == "23505") {
            connection_.run("ROLLBACK TO SAVEPOINT crear_rol", ErrorCategory::Connection,
                            readFailed);
            return;
        }
        // The server's user may not create roles. The rollback has to come first, because typed()
        // and schemaLines() query the server to build the message.
        if (sqlState == "42501") {
            connection_.run("ROLLBACK TO SAVEPOINT crear_rol", ErrorCategory::Connection,
                            readFailed);
            QStringList lines{
                QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(typed(connection_, role_)),
                QStringLiteral("GRANT %1 TO %2")
                    .arg(typed(connection_, role_), typed(connection_, serverUser_))};
            // Adds the schema grants that this server could not give later either, so that the
            // administrator need not be called a second time for them.
            lines += schemaLines();
            throw administratorNeeded(serverUser_, QStringLiteral("crear roles"), lines);
        }
        // Any other error leaves the transaction aborted; the exception leaves run(), which rolls
        // it back.
        connection_.fail(created, ErrorCategory::Connection,
                         QStringLiteral("No se pudo crear el rol de consultas \"%1\"").arg(role_));
    }

    // Runs sql; when the session's user may not, throws what an administrator must run instead.
    void grant(const QString &sql, const QString &missingRight, const QStringList &lines) {
        // The caller has built lines before this runs, and it must stay so: typed() asks the
        // server, which refuses queries in the transaction once this statement has failed.
        const Result result = connection_.exec(sql.toUtf8());
        if (result.ok())
            return;
        // 42501 is PostgreSQL's code for insufficient privilege, the one failure that an
        // administrator can settle by running the lines.
        if (result.sqlState() == "42501")
            throw administratorNeeded(serverUser_, missingRight, lines);
        connection_.fail(result, ErrorCategory::Connection,
                         QStringLiteral("No se pudieron dar los permisos al rol de consultas "
                                        "\"%1\"")
                             .arg(role_),
                         sql);
    }

    // Every column but the credentials: a grant on the whole table, or on a credential column,
    // goes first (revoking the table's privilege revokes its columns' too).
    void grantColumns(const GuardedTable &table) {
        QStringList columns;
        for (const QString &column : table.readable)
            columns.append(quotedIdentifier(column));
        const QString name = quotedIdentifier(role_);
        // The order matters: a REVOKE on the table after the GRANT would take the new column
        // rights away again. For a role that reads id and a credential where id and name are
        // wanted, the first statement leaves nothing and the second gives id and name.
        const QString revoke
            = QStringLiteral("REVOKE SELECT ON %1 FROM %2").arg(qualified(table), name);
        const QString give = QStringLiteral("GRANT SELECT (%1) ON %2 TO %3")
                                 .arg(columns.join(QStringLiteral(", ")), qualified(table), name);
        const QString right = QStringLiteral("dar permisos sobre la tabla %1").arg(table.name);
        // Both calls carry both statements, because the administrator needs the pair whichever of
        // them is refused. Other sessions do not see the moment between them, since nothing is
        // committed yet.
        grant(revoke, right, {revoke, give});
        grant(give, right, {revoke, give});
    }

    Connection &connection_;
    const QString &role_;
    const std::vector<GuardedTable> &tables_;
    LookupSession session_;
    QString serverUser_;
};

} // namespace

// Leaves the role with exactly the readable columns of the tables, or throws. Calling it again
// when everything is in place just repeats the checks.
void prepareLookupRole(Connection &connection, const QString &role,
                       const std::vector<GuardedTable> &tables, LookupSession session) {
    // PostgreSQL cuts longer identifiers to 63 bytes, so the name would end up meaning another
    // role. The limit is in UTF-8 bytes, not characters: 40 letters ñ are 80 bytes and are
    // refused. A null character would end the name early in libpq's C strings.
    if (role.trimmed().isEmpty() || role.toUtf8().size() > 63 || role.contains(QChar(u'\0'))) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("El nombre del rol de consultas \"%1\" no es válido: "
                                         "debe tener entre 1 y 63 bytes.")
                              .arg(role));
    }
    // The usual case: everything in place, nothing written and no lock taken.
    if (!isComplete(readState(connection, role, tables), tables, session))
        Preparation(connection, role, tables, session).run();
    // Runs whether or not anything was prepared, and after it, because has_function_privilege
    // needs a role that exists.
    refuseDefinerFunctions(connection, role, tables);
}

// session_user is the user that the session logged in as; unlike current_user, it does not change
// with SET ROLE.
QString sessionUser(Connection &connection) {
    return QString::fromUtf8(query(connection, "SELECT session_user", Parameters()).value(0, 0));
}

namespace {

[[noreturn]] void refuseLookupLogin(Connection &lookup, const QString &user, const QString &why,
                                    const QStringList &lines) {
    QString message = QStringLiteral("La conexión de las consultas de búsqueda "
                                     "(lookup-postgresql) entra en la base de datos %1 como "
                                     "\"%2\", que %3: una consulta libre podría leer las claves.")
                          .arg(lookup.describe(), user, why);
    // Without lines there is no SQL that would put this user right, so the message asks for
    // another user in the connection instead.
    if (lines.isEmpty()) {
        message += QStringLiteral(" Indique en ella el usuario del rol de consultas "
                                  "(user=tarvex_consulta).");
    } else {
        message += QStringLiteral(" Un administrador de PostgreSQL debe ejecutar, en esa base de "
                                  "datos:\n    %1;\ny volver a iniciar el servidor.")
                       .arg(lines.join(QStringLiteral(";\n    ")));
    }
    throw ServerError(ErrorCategory::Connection, message);
}

// The REVOKE of each of the user's own memberships through which it belongs to granted, once
// each: from PostgreSQL 16 on, one membership may have been granted by several grantors.
QStringList revokesOfMembership(Connection &lookup, const QString &user, const QString &granted) {
    Parameters params;
    params.addText(granted.toUtf8(), oid::Text);
    // Finds the user's direct memberships that lead to granted, at whatever depth. If the user
    // belongs to a, and a to granted, the line revokes a, since that is the membership the user
    // holds itself. A direct membership in granted is found too, because pg_has_role holds between
    // a role and itself.
    const Result parents
        = query(lookup,
                "SELECT DISTINCT quote_ident(g.rolname), quote_ident(session_user) "
                "FROM pg_auth_members m "
                "JOIN pg_roles g ON g.oid = m.roleid "
                "WHERE m.member = (SELECT oid FROM pg_roles WHERE rolname = session_user) "
                "AND pg_has_role(g.oid, (SELECT oid FROM pg_roles WHERE rolname = $1), "
                "'MEMBER') ORDER BY 1",
                params);
    QStringList lines;
    for (int row = 0; row < parents.rows(); ++row) {
        lines.append(QStringLiteral("REVOKE %1 FROM %2")
                         .arg(QString::fromUtf8(parents.value(row, 0)),
                              QString::fromUtf8(parents.value(row, 1))));
    }
    // Keeps the message from being left without a remedy. The user arrives already quoted for SQL,
    // while granted is a plain name and is quoted here.
    if (lines.isEmpty())
        lines.append(QStringLiteral("REVOKE %1 FROM %2").arg(quotedIdentifier(granted), user));
    return lines;
}

// A role that the lookup session's user belongs to may read a credential even where that user
// inherits nothing: SET ROLE would take it. What PUBLIC reads every role reads: not blamed on a
// membership, it is refused with its own REVOKE once the grants are prepared.
void refuseMembershipsThatRead(Connection &lookup, const QString &user, const QString &typedUser,
                               const std::vector<GuardedTable> &tables) {
    // Asks about one credential column at a time and stops at the first role found.
    for (const GuardedTable &table : tables) {
        for (const QString &credential : table.credentials) {
            Parameters params;
            params.addText(QByteArray::number(table.oid), oid::Oid);
            params.addText(credential.toUtf8(), oid::Text);
            // MEMBER counts memberships whose rights are not inherited, which a check of the
            // user's own privileges would miss. The user itself is left out here: checkLookupReads
            // examines its own rights.
            const Result readers
                = query(lookup,
                        "SELECT r.rolname FROM pg_roles r WHERE r.rolname <> session_user "
                        "AND pg_has_role(session_user, r.oid, 'MEMBER') "
                        "AND has_column_privilege(r.oid, $1, $2, 'SELECT') "
                        "AND NOT has_column_privilege('public', $1, $2, 'SELECT') ORDER BY 1",
                        params);
            if (readers.rows() == 0)
                continue;
            const QString reader = QString::fromUtf8(readers.value(0, 0));
            refuseLookupLogin(lookup, user,
                              QStringLiteral("pertenece al rol \"%1\", que puede leer la columna "
                                             "de claves %2 de la tabla %3")
                                  .arg(reader, credential.toUpper(), table.name.toUpper()),
                              revokesOfMembership(lookup, typedUser, reader));
        }
    }
}

} // namespace

// Refuses a lookup user that could get past the column grants, whatever they are. The superuser
// check has to come before those on memberships: pg_has_role says yes to a superuser for any role,
// and the message would then blame a membership that does not exist.
void checkLookupLogin(Connection &lookup, const QString &serverUser,
                      const std::vector<GuardedTable> &tables) {
    const Result self = query(lookup,
                              "SELECT session_user, rolsuper, rolbypassrls, "
                              "quote_ident(session_user) FROM pg_roles "
                              "WHERE rolname = session_user",
                              Parameters());
    // The plain name is for comparing and for the text of messages; the fourth column holds it
    // quoted where needed, for the SQL shown to the administrator.
    const QString user = QString::fromUtf8(self.value(0, 0));
    const QString typedUser = QString::fromUtf8(self.value(0, 3));
    // No REVOKE is offered, because the server itself needs this user's rights; the empty list
    // makes the message ask for another user.
    if (user == serverUser) {
        refuseLookupLogin(lookup, user,
                          QStringLiteral("es el mismo usuario con el que el servidor se conecta, "
                                         "que lee todas las columnas"),
                          {});
    }
    if (isTrue(self, 0, 1)) {
        refuseLookupLogin(lookup, user,
                          QStringLiteral("es superusuario, y un superusuario lee todas las "
                                         "columnas"),
                          {QStringLiteral("ALTER ROLE %1 NOSUPERUSER").arg(typedUser)});
    }
    // Such a user skips row security policies, so a policy on a table would not limit its queries.
    if (isTrue(self, 0, 2)) {
        refuseLookupLogin(lookup, user,
                          QStringLiteral("salta las políticas de seguridad de las filas "
                                         "(BYPASSRLS)"),
                          {QStringLiteral("ALTER ROLE %1 NOBYPASSRLS").arg(typedUser)});
    }
    Parameters server;
    server.addText(serverUser.toUtf8(), oid::Text);
    // Membership is enough, even without inheritance, since the session could take the server's
    // role. When the cluster of the lookup connection has no role of that name, no row comes back
    // and the check passes over it.
    const Result inServer = query(lookup,
                                  "SELECT pg_has_role(session_user, r.oid, 'MEMBER') "
                                  "FROM pg_roles r WHERE r.rolname = $1",
                                  server);
    if (inServer.rows() == 1 && isTrue(inServer, 0, 0)) {
        refuseLookupLogin(lookup, user,
                          QStringLiteral("pertenece al rol \"%1\" con el que el servidor se "
                                         "conecta, y puede tomarlo")
                              .arg(serverUser),
                          revokesOfMembership(lookup, typedUser, serverUser));
    }
    refuseMembershipsThatRead(lookup, user, typedUser, tables);
}

// Checks that the lookup connection sees the server's own tables, and that its user cannot read a
// credential column. The table comes first, because the privilege check goes by its OID, which
// means something only in the same database.
void checkLookupReads(Connection &lookup, const std::vector<GuardedTable> &tables) {
    const QString user = sessionUser(lookup);
    for (const GuardedTable &table : tables) {
        Parameters params;
        // Quoted because to_regclass parses its text as SQL does and would fold capitals to lower
        // case. Without a schema, the search path of the lookup session decides, as for a query
        // that names the table alone.
        params.addText(quotedIdentifier(table.name).toUtf8(), oid::Text);
        const Result found = query(lookup, "SELECT to_regclass($1)::oid", params);
        // A table that is not found gives NULL, which reads as 0, an OID that no table has.
        // Comparing OIDs rather than names also catches a table of the same name in another
        // schema: 16402 expected and 20011 found is refused.
        if (QByteArray(found.value(0, 0)).toUInt() != table.oid) {
            throw ServerError(
                ErrorCategory::Connection,
                QStringLiteral("La conexión de las consultas de búsqueda (lookup-postgresql), "
                               "a la base de datos %1 como \"%2\", no encuentra la tabla %3 "
                               "del servidor (%4.%5): debe nombrar la misma base de datos que "
                               "la conexión del servidor.")
                    .arg(lookup.describe(), user, table.name.toUpper(), table.schema, table.name));
        }
        for (const QString &credential : table.credentials) {
            Parameters column;
            column.addText(QByteArray::number(table.oid), oid::Oid);
            column.addText(credential.toUtf8(), oid::Text);
            // Without a role argument the function answers for the current user and includes what
            // it reads through PUBLIC, so the REVOKE offered below names both.
            const Result reads
                = query(lookup, "SELECT has_column_privilege($1, $2, 'SELECT')", column);
            if (isTrue(reads, 0, 0)) {
                refuseLookupLogin(
                    lookup, user,
                    QStringLiteral("puede leer la columna de claves %1 de la tabla %2")
                        .arg(credential.toUpper(), table.name.toUpper()),
                    {QStringLiteral("REVOKE SELECT ON %1 FROM PUBLIC, %2")
                         .arg(qualified(table), quotedIdentifier(user))});
            }
        }
    }
}

// SET LOCAL ends with the transaction, so the session returns to its own role after a commit or a
// rollback. SET takes no bound parameters, so the name goes into the text as a quoted identifier.
// The result is meant as the begin argument of Transaction, which accepts further statements after
// BEGIN.
QByteArray guardedBegin(const QString &role) {
    return "BEGIN READ ONLY; SET LOCAL ROLE " + quotedIdentifier(role).toUtf8();
}

} // namespace appserver::postgresql
