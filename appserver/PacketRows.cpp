/*
 * Stores rows of values in one byte buffer, each cell a tag byte followed by its payload, and
 * turns them back into QVariants on demand. Writers take their bytes from grow and count the value
 * into the open row; endRow then records where that row starts in starts_. Readers walk a row from
 * its start, cellAt telling where each next cell begins, and decode builds the value. Values with
 * no compact form sit in others_, and their cells hold only an index. width_ is the common number
 * of values per row, or -1 once rows differ.
 */
#include "appserver/PacketRows.h"

#include <QtEndian>
#include <algorithm>
#include <limits>

namespace appserver {

namespace {

constexpr qint64 msecsPerDay = 86'400'000;

// UTF-16 text whose payload would begin on an odd byte gets one byte of padding first, so that
// its units can be read in place; the tag says which.
constexpr quint8 utf16PaddedTag = 8;

// ORs the bytes together, so a high bit in one of them survives to the single test at the end.
// Empty text counts as ASCII.
bool isAscii(QByteArrayView text) {
    unsigned char any = 0;
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

template<class Unit> bool fitsLatin1(const Unit *units, qsizetype length) {
    char16_t any = 0;
    for (qsizetype i = 0; i < length; ++i)
        any |= units[i];
    return any < 0x100;
}

} // namespace

PacketRows::PacketRows(std::initializer_list<QVariantList> rows) {
    for (const QVariantList &row : rows)
        append(row);
}

void PacketRows::clear() {
    bytes_.clear();
    starts_.clear();
    others_.clear();
    width_ = 0;
    rowOpen_ = -1;
    rowValues_ = 0;
    lastValueAt_ = -1;
}

// Only a hint: with a bytesPerRow of 0 or a figure too low, grow enlarges the buffer as values
// arrive.
void PacketRows::reserve(qsizetype rows, qsizetype bytesPerRow) {
    starts_.reserve(rows);
    if (bytesPerRow > 0)
        bytes_.reserve(rows * bytesPerRow);
}

// Returns where the new bytes begin; the pointer holds only until the buffer grows again. Capacity
// at least doubles, so adding many small values does not copy the buffer each time: with 4096
// bytes full, a 5-byte int raises it to 8192.
char *PacketRows::grow(qsizetype count) {
    const qsizetype at = bytes_.size();
    if (at + count > bytes_.capacity())
        bytes_.reserve(std::max({at + count, 2 * bytes_.capacity(), qsizetype(4096)}));
    bytes_.resize(at + count);
    lastValueAt_ = at; // every value takes its bytes at once
    return bytes_.data() + at;
}

// dropLastRow shortens bytes_ without moving lastValueAt_, so the test against the size keeps this
// from reading past the cut.
QVariant PacketRows::lastValue() const {
    if (lastValueAt_ < 0 || lastValueAt_ >= bytes_.size())
        return {};
    return decode(cellAt(bytes_.constData() + lastValueAt_), *this);
}

// bytes must agree with the step cellAt takes for the tag: 4 for Int and Other, 8 for LongLong,
// Double and DateTime. Otherwise the cells that follow in the row are misread.
void PacketRows::addTagged(Tag tag, const void *payload, qsizetype bytes) {
    char *at = grow(1 + bytes);
    *at = static_cast<char>(tag);
    std::memcpy(at + 1, payload, static_cast<std::size_t>(bytes));
    ++rowValues_;
}

// Closes a row left open, so endRow may be omitted between rows, but the last row needs it to
// enter starts_.
void PacketRows::beginRow() {
    if (rowOpen_ >= 0)
        endRow();
    rowOpen_ = bytes_.size();
    rowValues_ = 0;
}

void PacketRows::endRow() {
    if (rowOpen_ < 0)
        return;
    // The first row sets the width and a differing one turns it to -1, which no later row can
    // undo: rows of 3, 3 and 2 values leave 3, 3 and then -1.
    if (starts_.isEmpty())
        width_ = rowValues_;
    else if (width_ != rowValues_)
        width_ = -1;
    starts_.append(rowOpen_);
    rowOpen_ = -1;
    rowValues_ = 0;
}

// An open row goes first, and the closed rows then stay untouched. Otherwise the last closed row
// goes, its start being the new end of the bytes.
void PacketRows::dropLastRow() {
    if (rowOpen_ >= 0) {
        bytes_.truncate(rowOpen_);
        rowOpen_ = -1;
        rowValues_ = 0;
        return;
    }
    if (starts_.isEmpty())
        return;
    bytes_.truncate(starts_.takeLast());
    // With rows left, a width_ of -1 stays even if they now agree; valueCount then just counts the
    // cells.
    if (starts_.isEmpty())
        width_ = 0;
}

void PacketRows::append(const QVariantList &values) {
    beginRow();
    for (const QVariant &value : values)
        addValue(value);
    endRow();
}

void PacketRows::append(const PacketRows &rows) {
    if (rowOpen_ >= 0)
        endRow();
    if (isEmpty()) {
        *this = rows;
        return;
    }
    // Byte for byte when every cell stays where it can be read in place; cell by cell otherwise.
    if (rows.others_.isEmpty() && bytes_.size() % 2 == 0 && rows.rowOpen_ < 0) {
        // Each test guards the copy. Other cells index their own packet's others_, an odd base
        // would move UTF-16 units to odd bytes, and an open row's bytes would be taken for part of
        // the last row. Starts shift by base: 0 and 40 appended to 100 bytes become 100 and 140.
        const qsizetype base = bytes_.size();
        bytes_.append(rows.bytes_);
        lastValueAt_ = rows.lastValueAt_ < 0 ? -1 : base + rows.lastValueAt_;
        starts_.reserve(starts_.size() + rows.starts_.size());
        for (const qsizetype start : rows.starts_)
            starts_.append(base + start);
        if (!rows.isEmpty() && rows.width_ != width_)
            width_ = -1;
        return;
    }
    for (qsizetype r = 0; r < rows.size(); ++r) {
        beginRow();
        // addCell writes each cell anew, so UTF-16 padding is chosen for its new position and
        // values kept aside enter this packet's others_.
        rows.forEachCell(r, [&](const Cell &cell) { addCell(cell, rows); });
        endRow();
    }
}

void PacketRows::addNull() {
    *grow(1) = static_cast<char>(Tag::Null);
    ++rowValues_;
}

void PacketRows::addInt(qint32 value) {
    addTagged(Tag::Int, &value, sizeof value);
}

void PacketRows::addLongLong(qint64 value) {
    addTagged(Tag::LongLong, &value, sizeof value);
}

void PacketRows::addDouble(double value) {
    addTagged(Tag::Double, &value, sizeof value);
}

// text must lie outside bytes_, since grow may move the buffer before the copy. An empty text may
// come with a null pointer, which memcpy must not be given.
void PacketRows::addLatin1(const char *text, qsizetype length) {
    const auto count = static_cast<quint32>(length);
    char *at = grow(1 + 4 + length);
    *at = static_cast<char>(Tag::Latin1);
    std::memcpy(at + 1, &count, 4);
    if (length > 0)
        std::memcpy(at + 5, text, static_cast<std::size_t>(length));
    ++rowValues_;
}

// length counts 16-bit units, not bytes.
void PacketRows::addUtf16(const char *units, qsizetype length, bool bigEndian) {
    const auto count = static_cast<quint32>(length);
    // The tag and the length take 5 bytes. At size 10 the units would begin on byte 15, so one
    // byte of padding moves them to 16; at size 11 they begin on 16 without it.
    const bool padded = (bytes_.size() + 5) % 2 != 0;
    const qsizetype head = padded ? 6 : 5;
    char *at = grow(head + 2 * length);
    *at = static_cast<char>(padded ? utf16PaddedTag : static_cast<quint8>(Tag::Utf16));
    std::memcpy(at + 1, &count, 4);
    if (bigEndian)
        qFromBigEndian<char16_t>(units, length, at + head);
    else
        std::memcpy(at + head, units, static_cast<std::size_t>(2 * length));
    ++rowValues_;
}

// Text whose units are all below 256 takes one byte per character: "año" needs 5 + 3 bytes. A
// single "€" (U+20AC) puts the whole string in UTF-16.
void PacketRows::addString(QStringView text) {
    const char16_t *units = text.utf16();
    const qsizetype length = text.size();
    if (!fitsLatin1(units, length)) {
        addUtf16(reinterpret_cast<const char *>(units), length, false);
        return;
    }
    const auto count = static_cast<quint32>(length);
    char *at = grow(1 + 4 + length);
    *at = static_cast<char>(Tag::Latin1);
    std::memcpy(at + 1, &count, 4);
    for (qsizetype i = 0; i < length; ++i)
        at[5 + i] = static_cast<char>(units[i]);
    ++rowValues_;
}

// Does the work of addString for units in network byte order, read through qFromBigEndian because
// units may not be aligned. length again counts units.
void PacketRows::addUtf16BigEndian(const char *units, qsizetype length) {
    char16_t any = 0;
    for (qsizetype i = 0; i < length; ++i)
        any |= qFromBigEndian<char16_t>(units + 2 * i);
    if (any >= 0x100) {
        addUtf16(units, length, true);
        return;
    }
    const auto count = static_cast<quint32>(length);
    char *at = grow(1 + 4 + length);
    *at = static_cast<char>(Tag::Latin1);
    std::memcpy(at + 1, &count, 4);
    for (qsizetype i = 0; i < length; ++i)
        at[5 + i] = units[2 * i + 1]; // the low byte; the high one is zero
    ++rowValues_;
}

// ASCII bytes mean the same in UTF-8 and Latin-1, so they are copied without decoding; other text
// goes through a QString.
void PacketRows::addUtf8(QByteArrayView text) {
    if (isAscii(text))
        addLatin1(text.data(), text.size());
    else
        addString(QString::fromUtf8(text));
}

void PacketRows::addLocalDateTime(const QDate &date, int msecsOfDay) {
    // Days as far as hundreds of millions of years, which a QDate holds, are kept aside whole.
    constexpr qint64 farthestDay = std::numeric_limits<qint64>::max() / msecsPerDay - 1;
    // The limit leaves one day to spare, so that multiplying the day and adding the time of day
    // cannot overflow 64 bits.
    const qint64 day = date.toJulianDay();
    if (day > farthestDay || day < -farthestDay) {
        addOther(localDateTime(date, msecsOfDay));
        return;
    }
    // The wall time goes in without a time-zone look-up, which is left to decode. Noon on 1
    // January 2000, Julian day 2,451,545, becomes 211,813,488,000,000 + 43,200,000.
    const qint64 wall = day * msecsPerDay + msecsOfDay;
    addTagged(Tag::DateTime, &wall, sizeof wall);
}

void PacketRows::addValue(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        addNull();
        return;
    case QMetaType::Int:
        addInt(*static_cast<const int *>(value.constData()));
        return;
    case QMetaType::LongLong:
        addLongLong(*static_cast<const qlonglong *>(value.constData()));
        return;
    case QMetaType::Double:
        addDouble(*static_cast<const double *>(value.constData()));
        return;
    case QMetaType::QString: {
        const auto &text = *static_cast<const QString *>(value.constData());
        // A null QString is kept whole in others_, because a zero-length Latin1 cell reads back as
        // an empty string that is not null.
        if (!text.isNull()) {
            addString(text);
            return;
        }
        break;
    }
    case QMetaType::QDateTime: {
        const auto &dateTime = *static_cast<const QDateTime *>(value.constData());
        // A cell holds only the wall time, so a date-time in UTC or another zone is kept whole, or
        // it would come back as local time.
        if (dateTime.isValid() && dateTime.timeSpec() == Qt::LocalTime) {
            addLocalDateTime(dateTime.date(), dateTime.time().msecsSinceStartOfDay());
            return;
        }
        break;
    }
    default:
        break;
    }
    addOther(value);
}

// The index is taken before the append, so it names the new entry. Entries must keep their places
// while cells refer to them; dropLastRow leaves those of a dropped row behind, unused.
void PacketRows::addOther(const QVariant &value) {
    const auto index = static_cast<quint32>(others_.size());
    others_.append(value);
    addTagged(Tag::Other, &index, sizeof index);
}

// Text cells already have their narrowest form and skip the scan of addString. An Other index
// means nothing outside from, so its value is fetched there and added afresh.
void PacketRows::addCell(const Cell &cell, const PacketRows &from) {
    switch (cell.tag) {
    case Tag::Latin1:
        addLatin1(cell.payload, cell.length);
        return;
    case Tag::Utf16:
        addUtf16(cell.payload, cell.length, false);
        return;
    case Tag::Other:
        addValue(from.others_.at(cell.otherIndex()));
        return;
    case Tag::Null:
        addNull();
        return;
    case Tag::Int:
        addTagged(cell.tag, cell.payload, 4);
        return;
    case Tag::LongLong:
    case Tag::Double:
    case Tag::DateTime:
        addTagged(cell.tag, cell.payload, 8);
        return;
    }
}

// at must point at a tag byte. next is the tag of the following cell: 1 byte on for NULL, 5 for
// Int and Other, 9 for the 8-byte values, and past the text for strings.
PacketRows::Cell PacketRows::cellAt(const char *at) const {
    Cell cell;
    const auto tag = static_cast<quint8>(*at);
    cell.payload = at + 1;
    switch (tag) {
    case static_cast<quint8>(Tag::Null):
        cell.next = at + 1;
        break;
    case static_cast<quint8>(Tag::Int):
    case static_cast<quint8>(Tag::Other):
        cell.next = at + 5;
        break;
    case static_cast<quint8>(Tag::LongLong):
    case static_cast<quint8>(Tag::Double):
    case static_cast<quint8>(Tag::DateTime):
        cell.next = at + 9;
        break;
    case static_cast<quint8>(Tag::Latin1):
        // The length follows the tag at an address that need not be aligned, hence the copy.
        std::memcpy(&cell.length, at + 1, 4);
        cell.payload = at + 5;
        cell.next = cell.payload + cell.length;
        break;
    case static_cast<quint8>(Tag::Utf16):
    case utf16PaddedTag:
        std::memcpy(&cell.length, at + 1, 4);
        cell.payload = at + (tag == utf16PaddedTag ? 6 : 5);
        cell.next = cell.payload + 2 * qsizetype(cell.length);
        // Both UTF-16 forms leave with the one tag, so code that reads a Cell need not know of the
        // padding. Returning here skips the cast below, which would bring the padded tag back.
        cell.tag = Tag::Utf16;
        return cell;
    }
    cell.tag = static_cast<Tag>(tag);
    return cell;
}

// The last closed row ends where an open one begins, not at the end of the buffer: with starts 0
// and 40, an open row at 75 and 90 bytes in all, row 1 ends at 75.
const char *PacketRows::rowEnd(qsizetype row) const {
    if (row + 1 < starts_.size())
        return bytes_.constData() + starts_[row + 1];
    return bytes_.constData() + (rowOpen_ >= 0 ? rowOpen_ : bytes_.size());
}

qsizetype PacketRows::valueCount(qsizetype row) const {
    if (width_ >= 0)
        return width_;
    qsizetype count = 0;
    forEachCell(row, [&](const Cell &) { ++count; });
    return count;
}

// Cells vary in length, so a column is found by walking from the start of the row. Reading a whole
// row is cheaper through forEachCell. row must be in range; a column past the end gives a default
// Cell.
PacketRows::Cell PacketRows::cell(qsizetype row, qsizetype column) const {
    const char *end = rowEnd(row);
    const char *at = rowBegin(row);
    for (qsizetype c = 0; at < end; ++c) {
        const Cell cell = cellAt(at);
        if (c == column)
            return cell;
        at = cell.next;
    }
    return {};
}

PacketRows::WallClock PacketRows::wallClock(qint64 wallMSecs) {
    WallClock wall{wallMSecs / msecsPerDay, static_cast<int>(wallMSecs % msecsPerDay)};
    // Division truncates toward zero, so a time before day 0 leaves a negative remainder: -1 gives
    // day 0 and -1 ms, corrected to day -1 and 86,399,999 ms.
    if (wall.msecsOfDay < 0) {
        --wall.julianDay;
        wall.msecsOfDay += static_cast<int>(msecsPerDay);
    }
    return wall;
}

// If 02:30 is invalid because clocks jump from 02:00 to 03:00, two and a half hours after midnight
// is 03:30.
QDateTime PacketRows::localDateTime(const QDate &date, int msecsOfDay) {
    QDateTime dateTime(date, QTime::fromMSecsSinceStartOfDay(msecsOfDay));
    if (!dateTime.isValid()) // skipped by the change to summer time here: the moment after
        dateTime = date.startOfDay().addMSecs(msecsOfDay);
    return dateTime;
}

QDateTime PacketRows::localDateTime(qint64 wallMSecs) {
    const WallClock wall = wallClock(wallMSecs);
    return localDateTime(QDate::fromJulianDay(wall.julianDay), wall.msecsOfDay);
}

// from must be the packet the cell was read from, because an Other cell is only an index into its
// others_. Text is copied, so the result outlives the buffer.
QVariant PacketRows::decode(const Cell &cell, const PacketRows &from) {
    switch (cell.tag) {
    case Tag::Null:
        return {};
    case Tag::Int:
        return QVariant(cell.intValue());
    case Tag::LongLong:
        return QVariant(static_cast<qlonglong>(cell.longLongValue()));
    case Tag::Double:
        return QVariant(cell.doubleValue());
    case Tag::Latin1:
        // An empty string comes back empty but not null, distinct from the invalid QVariant of
        // NULL.
        return cell.length == 0 ? QVariant(QStringLiteral(""))
                                : QVariant(QString::fromLatin1(cell.payload, cell.length));
    case Tag::Utf16:
        return QVariant(cell.utf16().toString());
    case Tag::DateTime:
        return QVariant(localDateTime(cell.wallMSecs()));
    case Tag::Other:
        return from.others_.at(cell.otherIndex());
    }
    return {};
}

// A row out of range or a negative column gives an invalid QVariant, which a caller cannot tell
// from NULL.
QVariant PacketRows::value(qsizetype row, qsizetype column) const {
    if (row < 0 || row >= size() || column < 0)
        return {};
    return decode(cell(row, column), *this);
}

QVariantList PacketRows::row(qsizetype index) const {
    QVariantList values;
    if (index < 0 || index >= size())
        return values;
    // With rows of differing widths, 8 is only a first guess; the list grows as needed.
    values.reserve(width_ > 0 ? width_ : 8);
    forEachCell(index, [&](const Cell &cell) { values.append(decode(cell, *this)); });
    return values;
}

QList<QVariantList> PacketRows::toList() const {
    QList<QVariantList> rows;
    rows.reserve(size());
    for (qsizetype r = 0; r < size(); ++r)
        rows.append(row(r));
    return rows;
}

// Compares decoded values, not bytes: the same text may be padded in one packet and not in the
// other, and indexes into others_ may differ between equal rows.
bool operator==(const PacketRows &a, const PacketRows &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype r = 0; r < a.size(); ++r)
        if (a.row(r) != b.row(r))
            return false;
    return true;
}

bool operator==(const PacketRows &a, const QList<QVariantList> &b) {
    // Equal sizes must be established first, since b[r] is read without a check of its own.
    if (a.size() != b.size())
        return false;
    for (qsizetype r = 0; r < a.size(); ++r)
        if (a.row(r) != b[r])
            return false;
    return true;
}

} // namespace appserver
