#pragma once
// Readable failure messages: GoogleTest prints QString (and through it QStringList) as text.

#include <QString>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
