/*
 * Turns values, rows, row changes, fetch places and errors into the bytes of a frame's payload and
 * back. PayloadWriter and PayloadReader do the byte work; the functions for values, packets and
 * changes are written against them, and their QDataStream overloads go through writeThrough and
 * readThrough, which lend the stream's bytes to a writer or reader and then move the stream on.
 * Places and errors use the stream directly. Each read function must take its fields in the order
 * its write function put them. A failed read still returns something, so callers check the status
 * before using the result.
 */
#include "appserver/network/Protocol.h"

#include <QBuffer>
#include <QDateTime>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace appserver::network {

namespace {

// The byte that precedes each value on the wire. The numbers are part of the format, so both ends
// must agree on them. PacketRows::Tag is another enum, for how a cell is held in memory: its
// Latin1 and Utf16 cells both travel as String here.
enum class Tag : quint8 {
    Null = 0,
    Int = 1,
    LongLong = 2,
    Double = 3,
    String = 4,
    DateTime = 5,
    Date = 6,
    Bool = 7,
    Bytes = 8,
    ULongLong = 9,
    InvalidDateTime = 10,
};

// The least bytes an item takes on the wire, so that a count can be checked against the
// bytes left before anything is allocated for it.
constexpr qsizetype valueBytes = 1;                 // a tag
// A row with no values is still its count, so 4 bytes is the floor. These minimums must follow any
// change to the format: one set too high makes readCount refuse good payloads.
constexpr qsizetype rowBytes = 4;                   // its count of values
constexpr qsizetype columnBytes = 4 + 1 + 4 + 1;    // name, type, width, fixed
constexpr qsizetype changeBytes = 1 + 4;            // kind, count of fields
constexpr qsizetype fieldBytes = 4 + 1 + 4 + 1 + 2; // name, type, flags, changed, two values

// No string can have this length by accident: it is odd, and UTF-16 text takes an even number of
// bytes.
constexpr quint32 nullLength = 0xffffffff; // a null QString or QByteArray

bool readable(const QDataStream &in) {
    return in.status() == QDataStream::Ok;
}

void writeColumn(PayloadWriter &out, const Column &column) {
    out.writeString(column.name);
    out.writeU8(static_cast<quint8>(column.type));
    out.writeI32(static_cast<qint32>(column.width));
    out.writeBool(column.fixed);
}

Column readColumn(PayloadReader &in) {
    Column column;
    column.name = in.readString();
    const quint8 type = in.readU8();
    column.width = in.readI32();
    column.fixed = in.readBool();
    // The byte is checked before the cast, so no ColumnType outside the known range gets out.
    // DateTime is taken as the highest value; a type added after it needs this bound moved, and
    // the one in readChanges too.
    if (type > static_cast<quint8>(ColumnType::DateTime))
        in.corrupt();
    column.type = static_cast<ColumnType>(type);
    return column;
}

// The bytes writeValue writes for value, or a guess for a type that does not travel: what a
// reply is sized with before it is written, so that its bytes are not copied as it grows.
qsizetype encodedSize(const QVariant &value) {
    // The first term of each sum is the tag byte. The figure only sizes the buffer, so it need not
    // be exact: PayloadWriter grows when it is too small and cuts off the excess when it is too
    // large. An invalid date-time, for one, is counted as 13 bytes but takes 1.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return 1 + 4;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDate:
        return 1 + 8;
    case QMetaType::QString:
        return 1 + 4 + 2 * static_cast<const QString *>(value.constData())->size();
    case QMetaType::QChar:
        return 1 + 4 + 2;
    case QMetaType::Bool:
        return 1 + 1;
    case QMetaType::QByteArray:
        return 1 + 4 + static_cast<const QByteArray *>(value.constData())->size();
    case QMetaType::QDateTime:
        return 1 + 8 + 4;
    default:
        return 1;
    }
}

// Adds up what writePacket will write, starting with the two counts of columns and rows. One
// column named "id" and one row holding an Int give 8 + (10 + 4) + 4 + 5 = 31 bytes.
qsizetype encodedSize(const DataPacket &packet) {
    qsizetype size = 4 + 4;
    for (const Column &column : packet.columns)
        size += columnBytes + 2 * column.name.size();
    size += rowBytes * packet.rows.size();
    for (qsizetype r = 0; r < packet.rows.size(); ++r) {
        packet.rows.forEachCell(r, [&](const PacketRows::Cell &cell) {
            switch (cell.tag) {
            case PacketRows::Tag::Null:
                size += 1;
                break;
            case PacketRows::Tag::Int:
                size += 1 + 4;
                break;
            case PacketRows::Tag::LongLong:
            case PacketRows::Tag::Double:
                size += 1 + 8;
                break;
            case PacketRows::Tag::Latin1:
            case PacketRows::Tag::Utf16:
                // Two bytes a character for Latin1 cells as well, since writeText widens them to
                // UTF-16.
                size += 1 + 4 + 2 * qsizetype(cell.length);
                break;
            case PacketRows::Tag::DateTime:
                size += 1 + 8 + 4;
                break;
            case PacketRows::Tag::Other:
                size += encodedSize(PacketRows::decode(cell, packet.rows));
                break;
            }
        });
    }
    return size;
}

// Runs read on the bytes of in that are left, and moves in past what it read. A stream over a
// QByteArray is read in place.
template<class Read> auto readThrough(QDataStream &in, Read &&read) {
    using Result = std::invoke_result_t<Read, PayloadReader &>;
    QIODevice *device = in.device();
    // A stream that has already failed is left alone, and the caller gets an empty result with the
    // earlier status still set.
    if (device == nullptr || in.status() != QDataStream::Ok)
        return Result{};
    const qint64 start = device->pos();
    auto *buffer = qobject_cast<QBuffer *>(device);
    QByteArray copy;
    QByteArrayView rest;
    if (buffer != nullptr) {
        const QByteArray &bytes = buffer->data();
        // The position may lie past the end of the data, and sliced requires a start within it;
        // the smaller of the two gives an empty view instead.
        rest = QByteArrayView(bytes).sliced(std::min<qsizetype>(start, bytes.size()));
    } else {
        // Other devices have no bytes to point into, so what is available now is copied by peek,
        // which does not consume it. The skip below then takes just what the reader used, leaving
        // later fields for the stream.
        copy = device->peek(device->bytesAvailable());
        rest = copy;
    }
    PayloadReader reader(rest);
    Result result = read(reader);
    if (buffer != nullptr)
        buffer->seek(start + reader.position());
    else
        device->skip(reader.position());
    // The reader keeps its own status, so it has to be carried over to the stream, where the
    // callers of the QDataStream overloads look for it.
    if (!reader.ok()) {
        in.setStatus(reader.status() == PayloadReader::Status::Truncated
                         ? QDataStream::ReadPastEnd
                         : QDataStream::ReadCorruptData);
    }
    return result;
}

// Runs write after what out has written. A stream at the end of a QByteArray writes into it.
template<class Write> void writeThrough(QDataStream &out, Write &&write) {
    auto *buffer = qobject_cast<QBuffer *>(out.device());
    // Writing in place only works by appending. With the position anywhere else, the bytes are
    // built apart and written through the stream below, which overwrites from that position.
    if (buffer != nullptr && buffer->pos() == buffer->size()) {
        QByteArray &bytes = buffer->buffer();
        {
            // The inner scope matters: the writer may have made the array larger than its content,
            // and only its destructor cuts it back. Seeking to bytes.size() before that would
            // leave unwritten bytes inside the payload.
            PayloadWriter writer(bytes);
            write(writer);
        }
        buffer->seek(bytes.size());
        return;
    }
    QByteArray bytes;
    {
        PayloadWriter writer(bytes);
        write(writer);
    }
    // writeRawData adds no length of its own, so the bytes come out the same as in the in-place
    // case.
    if (out.writeRawData(bytes.constData(), static_cast<int>(bytes.size())) != bytes.size())
        out.setStatus(QDataStream::WriteFailed);
}

} // namespace

QDataStream &prepare(QDataStream &stream) {
    // Both ends must use the same version and byte order, because the version decides how
    // QDataStream lays out its types. PayloadWriter's hand-written layout relies on these settings
    // as well.
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::BigEndian);
    return stream;
}

PayloadWriter::PayloadWriter(QByteArray &bytes)
    : bytes_(bytes)
    , used_(bytes.size()) {}

// While the writer lives, bytes_ may be longer than used_, with unwritten bytes at its end. They
// are cut off here, also when a write throws halfway, so the array must not be read or appended to
// by others before this.
PayloadWriter::~PayloadWriter() {
    if (bytes_.size() != used_)
        bytes_.truncate(used_);
}

// Resizes the array rather than reserving capacity, because grow hands out space within size().
// The number of bytes used stays the same.
void PayloadWriter::reserve(qsizetype more) {
    if (used_ + more > bytes_.size())
        bytes_.resize(used_ + more);
}

// Returns where the next count bytes go and counts them as written, so the caller must fill them
// all. The pointer holds only until the next call, which may move the array. Doubling keeps many
// small writes cheap: the first byte in an empty array makes it 4096 long, and byte 4097 makes it
// 8192.
char *PayloadWriter::grow(qsizetype count) {
    const qsizetype needed = used_ + count;
    if (needed > bytes_.size()) // room for many more, as a list grows
        bytes_.resize(std::max({needed, bytes_.size() * 2, qsizetype(4096)}));
    char *at = bytes_.data() + used_;
    used_ = needed;
    return at;
}

void PayloadWriter::writeU8(quint8 value) {
    *grow(1) = static_cast<char>(value);
}

void PayloadWriter::writeBool(bool value) {
    writeU8(value ? 1 : 0);
}

void PayloadWriter::writeI32(qint32 value) {
    qToBigEndian(value, grow(4));
}

void PayloadWriter::writeU32(quint32 value) {
    qToBigEndian(value, grow(4));
}

void PayloadWriter::writeI64(qint64 value) {
    qToBigEndian(value, grow(8));
}

void PayloadWriter::writeU64(quint64 value) {
    qToBigEndian(value, grow(8));
}

void PayloadWriter::writeDouble(double value) {
    // The bits travel unchanged, so NaN and negative zero survive the trip.
    writeU64(std::bit_cast<quint64>(value));
}

// The length is in bytes, not characters: "ab" is written as 00 00 00 04 00 61 00 62. A null
// string is nullLength with nothing after it, while an empty one is length 0, so the reader can
// tell them apart.
void PayloadWriter::writeString(const QString &text) {
    if (text.isNull()) {
        writeU32(nullLength);
        return;
    }
    const qsizetype count = text.size();
    writeU32(static_cast<quint32>(count * 2));
    qToBigEndian<char16_t>(text.utf16(), count, grow(count * 2));
}

void PayloadWriter::writeText(QStringView text) {
    const qsizetype count = text.size();
    writeU32(static_cast<quint32>(count * 2));
    qToBigEndian<char16_t>(text.utf16(), count, grow(count * 2));
}

void PayloadWriter::writeText(QLatin1StringView text) {
    const qsizetype count = text.size();
    writeU32(static_cast<quint32>(count * 2));
    char *at = grow(count * 2);
    const char *from = text.data();
    for (qsizetype i = 0; i < count; ++i) {
        // Latin-1 codes equal the first 256 of Unicode, so widening is a zero high byte before
        // each character: E9 becomes 00 E9.
        at[2 * i] = 0;
        at[2 * i + 1] = from[i];
    }
}

void PayloadWriter::writeBytes(const QByteArray &bytes) {
    if (bytes.isNull()) {
        writeU32(nullLength);
        return;
    }
    writeU32(static_cast<quint32>(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(grow(bytes.size()), bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void PayloadReader::fail(Status status) {
    if (status_ == Status::Ok)
        status_ = status;
}

void PayloadReader::corrupt() {
    fail(Status::Corrupt);
}

// All reads of bytes pass through here, which is where bounds and earlier failures are checked.
// Nothing is consumed on failure, so position() stays at the field that did not fit.
const char *PayloadReader::take(qsizetype count) {
    if (status_ != Status::Ok)
        return nullptr;
    // Compared with what is left instead of adding count to the position, a sum that a huge count
    // could overflow.
    if (count > size_ - position_) {
        fail(Status::Truncated);
        return nullptr;
    }
    const char *at = data_ + position_;
    position_ += count;
    return at;
}

quint8 PayloadReader::readU8() {
    const char *at = take(1);
    return at != nullptr ? static_cast<quint8>(*at) : 0;
}

bool PayloadReader::readBool() {
    const quint8 value = readU8();
    // A read past the end gives 0 and passes this test, so it stays Truncated instead of turning
    // Corrupt.
    if (value > 1)
        corrupt();
    return value == 1;
}

qint32 PayloadReader::readI32() {
    const char *at = take(4);
    return at != nullptr ? qFromBigEndian<qint32>(at) : 0;
}

quint32 PayloadReader::readU32() {
    const char *at = take(4);
    return at != nullptr ? qFromBigEndian<quint32>(at) : 0;
}

qint64 PayloadReader::readI64() {
    const char *at = take(8);
    return at != nullptr ? qFromBigEndian<qint64>(at) : 0;
}

quint64 PayloadReader::readU64() {
    const char *at = take(8);
    return at != nullptr ? qFromBigEndian<quint64>(at) : 0;
}

double PayloadReader::readDouble() {
    return std::bit_cast<double>(readU64());
}

// The length is checked against the bytes left, by take, before the string is allocated, so a
// false length costs no memory.
QString PayloadReader::readString() {
    const quint32 length = readU32();
    if (!ok() || length == nullLength)
        return {};
    if (length % 2 != 0) {
        corrupt();
        return {};
    }
    if (length == 0)
        return QStringLiteral("");
    const char *at = take(length);
    if (at == nullptr)
        return {};
    QString text(length / 2, Qt::Uninitialized);
    qFromBigEndian<char16_t>(at, length / 2, text.data());
    return text;
}

QByteArray PayloadReader::readBytes() {
    const quint32 length = readU32();
    if (!ok() || length == nullLength)
        return {};
    if (length == 0)
        return QByteArray("");
    const char *at = take(length);
    return at != nullptr ? QByteArray(at, length) : QByteArray();
}

// Does not change the status when too few bytes are left, so the caller has to compare the size of
// the view with what it asked for.
QByteArrayView PayloadReader::peek(qsizetype count) const {
    if (status_ != Status::Ok || count > size_ - position_)
        return {};
    return {data_ + position_, count};
}

void PayloadReader::skip(qsizetype count) {
    take(count);
}

quint32 PayloadReader::readCount(qsizetype itemBytes) {
    const quint32 count = readU32();
    // Dividing what is left avoids the overflow that multiplying count could bring. With 10 bytes
    // left and items of at least 4, a count of 2 passes and 3 is corrupt. itemBytes must not be
    // zero.
    if (ok() && count > remaining() / itemBytes) {
        corrupt();
        return 0;
    }
    return count;
}

void writeValue(PayloadWriter &out, const QVariant &value) {
    const int id = value.typeId();
    // Only an empty QVariant or a nullptr becomes Null. A null QString or QByteArray keeps its
    // type: its own tag, then nullLength.
    if (!value.isValid() || id == QMetaType::Nullptr) {
        out.writeU8(static_cast<quint8>(Tag::Null));
        return;
    }
    switch (id) {
    // The small integers all fit in 32 bits and share the Int tag, so the reader cannot tell which
    // of them was sent.
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out.writeU8(static_cast<quint8>(Tag::Int));
        out.writeI32(static_cast<qint32>(value.toInt()));
        return;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
        out.writeU8(static_cast<quint8>(Tag::LongLong));
        out.writeI64(static_cast<qint64>(value.toLongLong()));
        return;
    // Needs a tag of its own: values above the qint64 maximum would arrive negative as LongLong.
    case QMetaType::ULongLong:
        out.writeU8(static_cast<quint8>(Tag::ULongLong));
        out.writeU64(static_cast<quint64>(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out.writeU8(static_cast<quint8>(Tag::Double));
        out.writeDouble(value.toDouble());
        return;
    case QMetaType::QString:
        out.writeU8(static_cast<quint8>(Tag::String));
        out.writeString(*static_cast<const QString *>(value.constData()));
        return;
    case QMetaType::QChar:
        out.writeU8(static_cast<quint8>(Tag::String));
        out.writeString(value.toString());
        return;
    case QMetaType::Bool:
        out.writeU8(static_cast<quint8>(Tag::Bool));
        out.writeBool(value.toBool());
        return;
    case QMetaType::QByteArray:
        out.writeU8(static_cast<quint8>(Tag::Bytes));
        out.writeBytes(*static_cast<const QByteArray *>(value.constData()));
        return;
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        out.writeU8(static_cast<quint8>(Tag::Date));
        // An invalid date has no day number, so the lowest qint64 stands for it; readValueInto
        // turns it back. A valid one such as 2000-01-01 travels as 2451545.
        out.writeI64(date.isValid() ? date.toJulianDay() : std::numeric_limits<qint64>::min());
        return;
    }
    case QMetaType::QDateTime: {
        const auto &dateTime = *static_cast<const QDateTime *>(value.constData());
        // Nothing follows this tag, so no day or time has to be made up for an invalid date-time.
        if (!dateTime.isValid()) {
            out.writeU8(static_cast<quint8>(Tag::InvalidDateTime));
            return;
        }
        // A value in UTC or another zone is converted first, because no zone travels with it. Half
        // past twelve local time is then sent as 45000000 milliseconds after the day number.
        const QDateTime local
            = dateTime.timeSpec() == Qt::LocalTime ? dateTime : dateTime.toLocalTime();
        out.writeU8(static_cast<quint8>(Tag::DateTime));
        out.writeI64(local.date().toJulianDay());
        out.writeI32(local.time().msecsSinceStartOfDay());
        return;
    }
    default:
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("Un valor de tipo %1 no puede enviarse al servidor de "
                                         "aplicaciones.")
                              .arg(QString::fromLatin1(value.typeName())));
    }
}

namespace {

// Reads a value into the row being appended to rows.
void readValueInto(PayloadReader &in, PacketRows &rows) {
    // Adds one cell to the row, or may add none when the reader fails. The caller must have called
    // beginRow, and must drop the result if the status is not Ok: a number cut short by the end of
    // the data is added as zero.
    const quint8 tag = in.readU8();
    if (!in.ok())
        return;
    switch (static_cast<Tag>(tag)) {
    case Tag::Null:
        rows.addNull();
        return;
    case Tag::Int:
        rows.addInt(in.readI32());
        return;
    case Tag::LongLong:
        rows.addLongLong(in.readI64());
        return;
    case Tag::ULongLong:
        rows.addValue(QVariant(static_cast<qulonglong>(in.readU64())));
        return;
    case Tag::Double:
        rows.addDouble(in.readDouble());
        return;
    case Tag::String: {
        const quint32 length = in.readU32();
        if (!in.ok())
            return;
        if (length == nullLength) {
            rows.addValue(QVariant(QString()));
            return;
        }
        if (length % 2 != 0) {
            in.corrupt();
            return;
        }
        // The text is handed over as the payload's own bytes, without building a QString. The view
        // stays valid after the skip, which only moves the position.
        const QByteArrayView units = in.peek(length);
        if (units.size() != qsizetype(length)) {
            in.skip(length); // fails as truncated
            return;
        }
        in.skip(length);
        rows.addUtf16BigEndian(units.data(), length / 2);
        return;
    }
    case Tag::Bool:
        rows.addValue(QVariant(in.readBool()));
        return;
    case Tag::Bytes:
        rows.addValue(QVariant(in.readBytes()));
        return;
    case Tag::Date: {
        const qint64 day = in.readI64();
        // The marker for an invalid date becomes an invalid QDate again, so the value is still a
        // date and not a Null.
        rows.addValue(day == std::numeric_limits<qint64>::min() ? QDate()
                                                                : QDate::fromJulianDay(day));
        return;
    }
    case Tag::DateTime: {
        const qint64 day = in.readI64();
        const qint32 msecs = in.readI32();
        if (!in.ok())
            return;
        const QDate date = QDate::fromJulianDay(day);
        // Both parts are checked because they are stored as given. A time must be below 86400000,
        // the milliseconds in a day.
        if (!date.isValid() || !QTime::fromMSecsSinceStartOfDay(msecs).isValid()) {
            in.corrupt();
            return;
        }
        rows.addLocalDateTime(date, msecs);
        return;
    }
    case Tag::InvalidDateTime:
        rows.addValue(QDateTime());
        return;
    }
    // Reached only by a tag that no case knows, since every case above returns.
    in.corrupt();
}

} // namespace

QVariant readValue(PayloadReader &in) {
    // A packet of one row and one cell lets single values share readValueInto with whole packets,
    // so both accept exactly the same bytes.
    PacketRows one;
    one.beginRow();
    readValueInto(in, one);
    one.endRow();
    return in.ok() ? one.value(0, 0) : QVariant();
}

void writeValues(PayloadWriter &out, const QVariantList &values) {
    out.writeU32(static_cast<quint32>(values.size()));
    for (const QVariant &value : values)
        writeValue(out, value);
}

QVariantList readValues(PayloadReader &in) {
    // The count was checked against the bytes left, so the reserve is bounded by the payload's
    // size.
    const quint32 count = in.readCount(valueBytes);
    QVariantList values;
    values.reserve(count);
    for (quint32 i = 0; i < count && in.ok(); ++i)
        values.append(readValue(in));
    return values;
}

void writePacket(PayloadWriter &out, const DataPacket &packet) {
    // One resize up front, so that a large packet is not copied again and again as it grows.
    out.reserve(encodedSize(packet));
    out.writeU32(static_cast<quint32>(packet.columns.size()));
    for (const Column &column : packet.columns)
        writeColumn(out, column);
    out.writeU32(static_cast<quint32>(packet.rows.size()));
    for (qsizetype r = 0; r < packet.rows.size(); ++r) {
        // Each row states its own number of values, and the reader does not compare it with the
        // number of columns. It must match the cells visited below, or everything after this row
        // is read out of step.
        out.writeU32(static_cast<quint32>(packet.rows.valueCount(r)));
        packet.rows.forEachCell(r, [&](const PacketRows::Cell &cell) {
            switch (cell.tag) {
            case PacketRows::Tag::Null:
                out.writeU8(static_cast<quint8>(Tag::Null));
                return;
            case PacketRows::Tag::Int:
                out.writeU8(static_cast<quint8>(Tag::Int));
                out.writeI32(cell.intValue());
                return;
            case PacketRows::Tag::LongLong:
                out.writeU8(static_cast<quint8>(Tag::LongLong));
                out.writeI64(cell.longLongValue());
                return;
            case PacketRows::Tag::Double:
                out.writeU8(static_cast<quint8>(Tag::Double));
                out.writeDouble(cell.doubleValue());
                return;
            case PacketRows::Tag::Latin1:
                out.writeU8(static_cast<quint8>(Tag::String));
                out.writeText(cell.latin1());
                return;
            case PacketRows::Tag::Utf16:
                out.writeU8(static_cast<quint8>(Tag::String));
                out.writeText(cell.utf16());
                return;
            case PacketRows::Tag::DateTime: {
                // The cell already holds local time, so no QDateTime is built or converted. The
                // layout is the one writeValue uses for a DateTime: day number, then milliseconds.
                const PacketRows::WallClock wall = PacketRows::wallClock(cell.wallMSecs());
                out.writeU8(static_cast<quint8>(Tag::DateTime));
                out.writeI64(wall.julianDay);
                out.writeI32(wall.msecsOfDay);
                return;
            }
            case PacketRows::Tag::Other:
                // The remaining types take the slower way through a QVariant, and writeValue
                // throws here for one that does not travel.
                writeValue(out, PacketRows::decode(cell, packet.rows));
                return;
            }
        });
    }
}

DataPacket readPacket(PayloadReader &in) {
    DataPacket packet;
    const quint32 columns = in.readCount(columnBytes);
    packet.columns.reserve(columns);
    for (quint32 i = 0; i < columns && in.ok(); ++i)
        packet.columns.append(readColumn(in));
    // The bytes left divided by the rows give the average size of a row as a hint for the reserve:
    // 1000 bytes and 50 rows make 20. No rows would mean dividing by zero, hence the test.
    const quint32 rows = in.readCount(rowBytes);
    // The values go straight into the packet's compact rows: none is built as an object here.
    packet.rows.reserve(rows, rows > 0 ? in.remaining() / rows : 0);
    // A failure ends both loops, but endRow still runs, so the packet returned has no row left
    // open. Its last row may be short, and only the status tells.
    for (quint32 r = 0; r < rows && in.ok(); ++r) {
        const quint32 count = in.readCount(valueBytes);
        packet.rows.beginRow();
        for (quint32 i = 0; i < count && in.ok(); ++i)
            readValueInto(in, packet.rows);
        packet.rows.endRow();
    }
    return packet;
}

void writeChanges(PayloadWriter &out, const QList<RowDelta> &changes) {
    out.writeU32(static_cast<quint32>(changes.size()));
    for (const RowDelta &change : changes) {
        out.writeU8(static_cast<quint8>(change.kind));
        out.writeU32(static_cast<quint32>(change.fields.size()));
        // The order name, type, flags, changed, old value, new value is repeated in readChanges;
        // fieldBytes counts the least these six can take.
        for (const FieldDelta &field : change.fields) {
            out.writeString(field.name);
            out.writeU8(static_cast<quint8>(field.type));
            out.writeU32(static_cast<quint32>(field.flags));
            out.writeBool(field.changed);
            writeValue(out, field.oldValue);
            writeValue(out, field.newValue);
        }
    }
}

QList<RowDelta> readChanges(PayloadReader &in) {
    QList<RowDelta> changes;
    const quint32 count = in.readCount(changeBytes);
    changes.reserve(count);
    for (quint32 c = 0; c < count && in.ok(); ++c) {
        RowDelta change;
        const quint8 kind = in.readU8();
        const quint32 fields = in.readCount(fieldBytes);
        // Marking the payload corrupt also keeps the loop below from running, so a change of
        // unknown kind gets no fields. It is still appended, which is why the caller must check
        // the status.
        if (kind > static_cast<quint8>(ChangeKind::Delete))
            in.corrupt();
        change.kind = static_cast<ChangeKind>(kind);
        change.fields.reserve(fields);
        for (quint32 f = 0; f < fields && in.ok(); ++f) {
            FieldDelta field;
            field.name = in.readString();
            const quint8 type = in.readU8();
            field.flags = in.readU32();
            field.changed = in.readBool();
            if (type > static_cast<quint8>(ColumnType::DateTime))
                in.corrupt();
            field.type = static_cast<ColumnType>(type);
            field.oldValue = readValue(in);
            field.newValue = readValue(in);
            change.fields.append(std::move(field));
        }
        changes.append(std::move(change));
    }
    return changes;
}

void writeValue(QDataStream &out, const QVariant &value) {
    writeThrough(out, [&](PayloadWriter &writer) { writeValue(writer, value); });
}

QVariant readValue(QDataStream &in) {
    return readThrough(in, [](PayloadReader &reader) { return readValue(reader); });
}

void writeValues(QDataStream &out, const QVariantList &values) {
    writeThrough(out, [&](PayloadWriter &writer) { writeValues(writer, values); });
}

QVariantList readValues(QDataStream &in) {
    return readThrough(in, [](PayloadReader &reader) { return readValues(reader); });
}

void writePacket(QDataStream &out, const DataPacket &packet) {
    writeThrough(out, [&](PayloadWriter &writer) { writePacket(writer, packet); });
}

DataPacket readPacket(QDataStream &in) {
    return readThrough(in, [](PayloadReader &reader) { return readPacket(reader); });
}

void writeChanges(QDataStream &out, const QList<RowDelta> &changes) {
    writeThrough(out, [&](PayloadWriter &writer) { writeChanges(writer, changes); });
}

QList<RowDelta> readChanges(QDataStream &in) {
    return readThrough(in, [](PayloadReader &reader) { return readChanges(reader); });
}

void writePlace(QDataStream &out, const PacketPlace &place) {
    out << place.atStart << static_cast<qint64>(place.afterRow)
        << static_cast<quint32>(place.skipRows.size());
    for (const qint64 row : place.skipRows)
        out << row;
}

PacketPlace readPlace(QDataStream &in) {
    PacketPlace place;
    qint64 after = 0;
    quint32 skipped = 0;
    in >> place.atStart >> after >> skipped;
    place.afterRow = after;
    // No more than the frame's bytes could hold.
    if (skipped > static_cast<quint64>(in.device() ? in.device()->bytesAvailable() : 0) / 8) {
        in.setStatus(QDataStream::ReadCorruptData);
        return place;
    }
    place.skipRows.reserve(skipped);
    for (quint32 i = 0; i < skipped; ++i) {
        qint64 row = 0;
        in >> row;
        place.skipRows.append(row);
    }
    return place;
}

void writeError(QDataStream &out, const ServerError &error) {
    out << static_cast<quint8>(error.category()) << error.message()
        << static_cast<qint32>(error.nativeCode()) << error.statement();
}

std::optional<ServerError> readError(QDataStream &in) {
    quint8 category = 0;
    QString text;
    qint32 nativeCode = 0;
    QString statement;
    in >> category >> text >> nativeCode >> statement;
    // The status is tested first, since fields missing from a short payload are filled with
    // defaults, and category 0 would pass the range check.
    if (!readable(in) || category > static_cast<quint8>(ErrorCategory::Internal))
        return std::nullopt;
    return ServerError(static_cast<ErrorCategory>(category), text, nativeCode, statement);
}

QByteArray frame(const QByteArray &payload) {
    // The length counts the payload alone, not these 4 bytes: a payload of 5 bytes gives 00 00 00
    // 05 and then the 5 bytes, 9 in all.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), bytes.data());
    bytes += payload;
    return bytes;
}

} // namespace appserver::network
