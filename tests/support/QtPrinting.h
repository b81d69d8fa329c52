#pragma once
// Readable failure messages and parameter names for every test program: GoogleTest prints
// QString (and through it QStringList), QVariant and dates as text instead of raw bytes.
// Control characters are escaped, so a tab or a NUL in a text shows as \t or \x00.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include <cstdio>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"';
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'"':
            *os << "\\\"";
            break;
        case U'\\':
            *os << "\\\\";
            break;
        case U'\t':
            *os << "\\t";
            break;
        case U'\n':
            *os << "\\n";
            break;
        case U'\r':
            *os << "\\r";
            break;
        default:
            if (c < 32 || c == 127) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
                *os << escaped;
            } else {
                *os << QString::fromUcs4(&c, 1).toStdString();
            }
        }
    }
    *os << '"';
}

inline void PrintTo(const QDateTime &value, std::ostream *os) {
    *os << (value.isValid() ? value.toString(Qt::ISODateWithMs).toStdString()
                            : "invalid date-time");
}

inline void PrintTo(const QDate &value, std::ostream *os) {
    *os << (value.isValid() ? value.toString(Qt::ISODate).toStdString() : "invalid date");
}

inline void PrintTo(const QTime &value, std::ostream *os) {
    *os << (value.isValid() ? value.toString(Qt::ISODateWithMs).toStdString() : "invalid time");
}

inline void PrintTo(const QVariant &value, std::ostream *os) {
    if (!value.isValid()) {
        *os << "QVariant()";
        return;
    }
    *os << "QVariant(" << value.typeName() << ", ";
    if (value.isNull()) {
        *os << "null";
    } else {
        switch (value.typeId()) {
        case QMetaType::QDateTime:
            PrintTo(value.toDateTime(), os);
            break;
        case QMetaType::QDate:
            PrintTo(value.toDate(), os);
            break;
        case QMetaType::QTime:
            PrintTo(value.toTime(), os);
            break;
        default:
            PrintTo(value.toString(), os);
        }
    }
    *os << ')';
}
