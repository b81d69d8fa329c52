/*
 * Converts values to the form a column stores and refuses those that do not fit it. storedValue is
 * the entry point: it settles NULL, then hands the value to the converter for the column's type,
 * which returns the stored form or throws a Statement error naming the field. Dates are stored as
 * fixed-width local text, written by timestampText and read by parseTimestamp, which also accepts
 * shorter forms. No state is kept between calls.
 */
#include "appserver/ColumnValue.h"

#include "appserver/ServerError.h"

#include <cmath>
#include <limits>

namespace appserver {

namespace {

// Reads len digits at pos; false when one is not a digit.
bool readDigits(QByteArrayView text, qsizetype pos, int len, int &out) {
    // The caller must have checked that pos + len lies within text. On failure out holds the
    // digits read so far. Signs and spaces are refused, unlike in Qt's own number parsing.
    out = 0;
    for (int i = 0; i < len; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// Fills from the right and pads with zeros: 7 in two places gives "07". The value must not be
// negative, and digits beyond len are dropped.
void putDigits(char *out, int value, int len) {
    for (int i = len - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

QString typeName(ColumnType type) {
    switch (type) {
    case ColumnType::String:
        return QStringLiteral("texto");
    case ColumnType::SmallInt:
    case ColumnType::Integer:
        return QStringLiteral("número entero");
    case ColumnType::Double:
        return QStringLiteral("número");
    case ColumnType::DateTime:
        return QStringLiteral("fecha y hora");
    }
    return {};
}

[[noreturn]] void throwNotValid(const Column &column, const QVariant &value) {
    // All three texts go into one arg call, so a "%2" inside the user's value is shown as typed
    // and not taken for a placeholder.
    throw ServerError(ErrorCategory::Statement,
                      QStringLiteral("El valor \"%1\" no es válido para el campo %2, que espera "
                                     "un valor de tipo %3.")
                          .arg(value.toString(), column.name, typeName(column.type)));
}

// ULongLong is left out because it may exceed qint64; callers handle it apart. Bool is not listed
// either, so the converters refuse it.
bool isIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloatType(int typeId) {
    return typeId == QMetaType::Double || typeId == QMetaType::Float;
}

// Text and numbers are accepted, the latter in their text form; other types, dates among them, are
// refused.
QString storedString(const Column &column, const QVariant &value, bool checkWidth) {
    const int id = value.typeId();
    QString text;
    if (id == QMetaType::QString || id == QMetaType::QChar || isIntegerType(id) || isFloatType(id)
        || id == QMetaType::ULongLong)
        text = value.toString();
    else
        throwNotValid(column, value);
    // Trailing spaces go before the width is measured, so "AB   " fits a fixed column of width 3
    // and is stored as "AB".
    if (column.fixed) {
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == u' ')
            --end;
        text.truncate(end);
    }
    // A width of 0 means no limit. The length is counted in UTF-16 units, so a character outside
    // the basic plane counts as two.
    if (checkWidth && column.width > 0 && text.size() > column.width) {
        throw ServerError(ErrorCategory::Statement,
                          QStringLiteral("El valor del campo %1 tiene %2 caracteres y el campo "
                                         "admite como máximo %3.")
                              .arg(column.name)
                              .arg(text.size())
                              .arg(column.width));
    }
    return text;
}

// Accepts whole numbers from integers, floats or text: 3.0 and " 12 " pass, while 3.5, "12.0" and
// an empty text are refused.
qint64 storedInteger(const Column &column, const QVariant &value) {
    const int id = value.typeId();
    qint64 number = 0;
    bool ok = true;
    if (isIntegerType(id)) {
        number = value.toLongLong();
    } else if (id == QMetaType::ULongLong) {
        const qulonglong unsignedNumber = value.toULongLong();
        ok = unsignedNumber <= qulonglong(std::numeric_limits<qint64>::max());
        number = static_cast<qint64>(unsignedNumber);
    } else if (isFloatType(id)) {
        const double real = value.toDouble();
        // Whole and inside the range of qint64 (2^63 itself is not).
        ok = std::isfinite(real) && std::trunc(real) == real && std::fabs(real) < 9.2e18;
        // Converting a double that is out of range or not finite to an integer is undefined
        // behaviour, so the cast waits for the test.
        number = ok ? static_cast<qint64>(real) : 0;
    } else if (id == QMetaType::QString) {
        number = value.toString().trimmed().toLongLong(&ok);
    } else {
        ok = false;
    }
    if (!ok)
        throwNotValid(column, value);
    // Only SmallInt has a narrower range: 40000 is refused here, while an Integer column takes the
    // whole of qint64.
    if (column.type == ColumnType::SmallInt && (number < -32768 || number > 32767)) {
        throw ServerError(ErrorCategory::Statement,
                          QStringLiteral("El valor %1 está fuera del rango del campo %2 "
                                         "(de -32768 a 32767).")
                              .arg(number)
                              .arg(column.name));
    }
    return number;
}

// Text is read with a decimal point whatever the locale: "1.5" passes and "1,5" is refused. The
// finite test also catches text such as "nan" or "inf", which Qt parses successfully.
double storedDouble(const Column &column, const QVariant &value) {
    const int id = value.typeId();
    double number = 0;
    bool ok = true;
    if (isIntegerType(id) || isFloatType(id) || id == QMetaType::ULongLong)
        number = value.toDouble();
    else if (id == QMetaType::QString)
        number = value.toString().trimmed().toDouble(&ok);
    else
        ok = false;
    // NaN would be stored as NULL, infinity is no amount of days.
    if (!ok || !std::isfinite(number))
        throwNotValid(column, value);
    return number;
}

QString storedTimestamp(const Column &column, const QVariant &value) {
    QDateTime dateTime;
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        dateTime = value.toDateTime();
        break;
    case QMetaType::QDate:
        // A date alone means the first moment of that local day, which is not midnight where a
        // clock change skips it.
        dateTime = value.toDate().startOfDay();
        break;
    case QMetaType::QString:
        dateTime = parseTimestamp(value.toString().trimmed().toLatin1());
        break;
    default:
        break;
    }
    // An unsupported type, unparsable text and a year out of range all arrive here as an empty
    // text, so this one test covers every failure.
    const QByteArray text = timestampText(dateTime);
    if (text.isEmpty())
        throwNotValid(column, value);
    return QString::fromLatin1(text);
}

} // namespace

QByteArray timestampText(const QDateTime &dateTime) {
    if (!dateTime.isValid())
        return {};
    const QDateTime local = dateTime.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // Checked after the conversion to local time, which can move a moment across a year's end. The
    // range keeps the year within its four places, and the fixed width makes text order the same
    // as time order.
    if (date.year() < 1 || date.year() > 9999)
        return {};
    // The pattern supplies the separators; only the letters are overwritten, each group at its
    // offset.
    QByteArray text("yyyy-MM-dd HH:mm:ss.zzz");
    char *out = text.data();
    putDigits(out, date.year(), 4);
    putDigits(out + 5, date.month(), 2);
    putDigits(out + 8, date.day(), 2);
    putDigits(out + 11, time.hour(), 2);
    putDigits(out + 14, time.minute(), 2);
    putDigits(out + 17, time.second(), 2);
    putDigits(out + 20, time.msec(), 3);
    return text;
}

// Reads "yyyy-MM-dd", optionally followed by a space or 'T' and HH:mm, then seconds, then a
// fraction. The outputs are meaningful only when it returns true, as date may already be
// overwritten by an invalid one.
bool parseTimestamp(QByteArrayView text, QDate &date, int &msecsOfDay) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    const qsizetype n = text.size();
    // The length test stands first, so the fixed positions after it are never read beyond the end.
    if (n < 10 || !readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month)
        || text[7] != '-' || !readDigits(text, 8, 2, day))
        return false;
    if (n > 10) {
        if ((text[10] != ' ' && text[10] != 'T') || n < 16 || !readDigits(text, 11, 2, hour)
            || text[13] != ':' || !readDigits(text, 14, 2, minute))
            return false;
        qsizetype pos = 16;
        if (pos < n) {
            if (text[pos] != ':' || n < pos + 3 || !readDigits(text, pos + 1, 2, second))
                return false;
            pos += 3;
        }
        if (pos < n) {
            if (text[pos] != '.' || pos + 1 == n)
                return false;
            // The scale runs 100, 10, 1 and then 0: ".5" gives 500 ms and ".1239" gives 123.
            // Further digits add nothing but must still be digits.
            for (qsizetype i = pos + 1, scale = 100; i < n; ++i, scale /= 10) {
                const char c = text[i];
                if (c < '0' || c > '9')
                    return false;
                msec += static_cast<int>((c - '0') * scale);
            }
        }
    }
    date = QDate(year, month, day);
    const QTime time(hour, minute, second, msec);
    // Digits in the right places are not enough: 30 February and 24:00 are refused here.
    if (!date.isValid() || !time.isValid())
        return false;
    msecsOfDay = time.msecsSinceStartOfDay();
    return true;
}

QDateTime parseTimestamp(QByteArrayView text) {
    QDate date;
    int msecs = 0;
    if (!parseTimestamp(text, date, msecs))
        return {};
    return PacketRows::localDateTime(date, msecs);
}

// Builds the error for the caller to throw, with the statement attached.
ServerError wrongStoredValue(const Column &column, const QString &text, const QString &sql) {
    return ServerError(ErrorCategory::Statement,
                       QStringLiteral("La columna %1 guarda un valor que no es de tipo %2: \"%3\".")
                           .arg(column.name, typeName(column.type), text),
                       0, sql);
}

// Text and dates come back as QString, whole numbers as qint64 and the rest as double. checkWidth
// matters only for text columns.
QVariant storedValue(const Column &column, const QVariant &value, bool checkWidth) {
    // NULL passes for every column type and comes back as an invalid QVariant. A typed but empty
    // value is not NULL: an empty QString is stored as empty text, and an invalid QDateTime is
    // refused.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return {};
    switch (column.type) {
    case ColumnType::String:
        return storedString(column, value, checkWidth);
    case ColumnType::SmallInt:
    case ColumnType::Integer:
        return storedInteger(column, value);
    case ColumnType::Double:
        return storedDouble(column, value);
    case ColumnType::DateTime:
        return storedTimestamp(column, value);
    }
    return {};
}

} // namespace appserver
