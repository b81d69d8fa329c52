#pragma once
// The permission bits of a file, as `stat` gives them (0600, 0755...).

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <sys/stat.h>

inline unsigned modeOf(const QString &path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}
