#pragma once
// A session of the benchmark's PostgreSQL cluster for the set-up: schemas and databases, the rows
// (by SQL or COPY), the checks. Every failure throws std::runtime_error with the server's message.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <libpq-fe.h>
#include <stdexcept>

namespace bench {

class PostgresAdmin {
public:
    explicit PostgresAdmin(const QString &connectionString)
        : conn_(PQconnectdb(connectionString.toUtf8().constData())) {
        if (PQstatus(conn_) != CONNECTION_OK)
            fail(QStringLiteral("cannot connect to the cluster: ") + lastError());
        PQsetNoticeProcessor(
            conn_, [](void *, const char *) {}, nullptr);
    }
    ~PostgresAdmin() { PQfinish(conn_); }
    PostgresAdmin(const PostgresAdmin &) = delete;
    PostgresAdmin &operator=(const PostgresAdmin &) = delete;

    // The first value of the first row, as text.
    QByteArray exec(const QByteArray &sql) {
        PGresult *result = PQexec(conn_, sql.constData());
        const ExecStatusType status = PQresultStatus(result);
        QByteArray first;
        if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
            first = PQgetvalue(result, 0, 0);
        const QString error = QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            fail(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), error));
        return first;
    }

    // copy ("COPY t (a, b) FROM STDIN") fed with the bytes of file, in COPY's text format.
    void copyFrom(const QByteArray &copy, const QString &file) {
        PGresult *start = PQexec(conn_, copy.constData());
        const bool copying = PQresultStatus(start) == PGRES_COPY_IN;
        PQclear(start);
        if (!copying)
            fail(QStringLiteral("%1: %2").arg(QString::fromUtf8(copy), lastError()));
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(file));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (PQputCopyData(conn_, chunk.constData(), static_cast<int>(chunk.size())) != 1)
                fail(lastError());
        }
        if (PQputCopyEnd(conn_, nullptr) != 1)
            fail(lastError());
        bool copied = true;
        while (PGresult *result = PQgetResult(conn_)) {
            copied = copied && PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
        }
        if (!copied)
            fail(QStringLiteral("%1: %2").arg(QString::fromUtf8(copy), lastError()));
    }

    // The database name of the cluster, dropped if it was there and created empty; its connection
    // string (a later keyword of a connection string wins, so the cluster's own dbname is
    // replaced).
    static QString freshDatabase(const QString &cluster, const QByteArray &name) {
        PostgresAdmin admin(cluster);
        admin.exec("DROP DATABASE IF EXISTS " + name);
        admin.exec("CREATE DATABASE " + name);
        return cluster + QStringLiteral(" dbname=") + QString::fromLatin1(name);
    }

private:
    [[noreturn]] static void fail(const QString &what) {
        throw std::runtime_error(what.toStdString());
    }
    QString lastError() const { return QString::fromLocal8Bit(PQerrorMessage(conn_)); }

    PGconn *conn_;
};

} // namespace bench
