#pragma once
// How values are held in the database, the same for every backend: date-times as sortable local
// text, fixed strings without their trailing blanks, every value checked against its column.

#include "appserver/DataPacket.h"
#include "appserver/ServerError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QVariant>

namespace appserver {

// 'yyyy-MM-dd HH:mm:ss.zzz' in local time: sorts as text and reads back to the millisecond.
// Empty for an invalid date-time or a year outside 1 to 9999.
QByteArray timestampText(const QDateTime &dateTime);

// A local date-time from 'yyyy-MM-dd', 'yyyy-MM-dd HH:mm', 'yyyy-MM-dd HH:mm:ss' or
// 'yyyy-MM-dd HH:mm:ss.f...' ('T' may stand for the blank; digits past the millisecond are
// dropped). A wall time that the change to summer time skips reads as the moment as long after
// midnight (an hour later). Invalid for anything else.
QDateTime parseTimestamp(QByteArrayView text);
// The same text as its date and its milliseconds since midnight, without building the date-time
// (which costs a time-zone look-up); false when it is not a timestamp.
bool parseTimestamp(QByteArrayView text, QDate &date, int &msecsOfDay);

// The value to store in the column for a client's value: invalid for NULL, qint64 for integer
// columns, double, QString for strings (a fixed column's without trailing blanks) and for
// date-times (their timestamp text). Numbers given as text and text given as numbers are
// converted. Throws ServerError(Statement) naming the column when the value does not fit: a
// string longer than the width (when checkWidth), a number out of range or not whole for an
// integer column, a value that is no number or no date.
QVariant storedValue(const Column &column, const QVariant &value, bool checkWidth = true);

// The error for a value the database holds in a column that is not of the column's type: a
// Statement error quoting the value, with the statement that read it.
ServerError wrongStoredValue(const Column &column, const QString &text, const QString &sql);

} // namespace appserver
