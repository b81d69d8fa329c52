#pragma once
// The real psql as the reference of the benchmarks that read rows from PostgreSQL: found where
// the server packages put it, and timed as a whole process (start, connect, the command).

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace bench {

// psql from PG_BINDIR, the server packages' folders (newest first), or PATH; empty when none.
inline QString findPsql() {
    QStringList candidates;
    if (const QString bindir = qEnvironmentVariable("PG_BINDIR"); !bindir.isEmpty())
        candidates << QDir(bindir).filePath(QStringLiteral("psql"));
    QStringList versions
        = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : versions)
        candidates << QStringLiteral("/usr/lib/postgresql/%1/bin/psql").arg(version);
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return QStandardPaths::findExecutable(QStringLiteral("psql"));
}

// Milliseconds of one psql process running command on cluster, from its start to its exit.
inline double runPsql(const QString &psql, const QString &cluster, const QString &command) {
    QProcess process;
    const auto start = std::chrono::steady_clock::now();
    process.start(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), cluster,
                         QStringLiteral("-c"), command});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        throw std::runtime_error(
            QStringLiteral("psql failed: %1%2")
                .arg(process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()))
                .toStdString());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace bench
