#pragma once
// One of the project's programs run as a user runs it: from the build's bin folder
// (TARVEX_BIN_DIR, else the test program's own folder), with an environment and an input,
// waited for, its exit code and both outputs taken.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

struct ProgramRun {
    int exitCode = -1; // -1: it crashed or did not finish
    QString out;
    QString err;
};

inline QString builtProgram(const QString &name) {
    const QString bin = qEnvironmentVariable("TARVEX_BIN_DIR");
    return QDir(bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin).filePath(name);
}

// The system's environment with the user's folders (HOME, XDG_DATA_HOME) in folder, so that a
// program neither reads nor writes the real ones, and no TARVEX_PASSWORD.
inline QProcessEnvironment environmentWithHomeIn(const QString &folder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    environment.remove(QStringLiteral("TARVEX_PASSWORD"));
    return environment;
}

inline ProgramRun runProgram(const QString &name, const QStringList &arguments,
                             const QProcessEnvironment &environment, const QByteArray &input = {},
                             int timeoutMsecs = 120000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(builtProgram(name), arguments);
    process.write(input);
    process.closeWriteChannel();
    ProgramRun result;
    if (!process.waitForFinished(timeoutMsecs)) {
        ADD_FAILURE() << name.toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
