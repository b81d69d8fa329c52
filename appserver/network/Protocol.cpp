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
constexpr qsizetype rowBytes = 4;                   // its count of values
constexpr qsizetype columnBytes = 4 + 1 + 4 + 1;    // name, type, width, fixed
constexpr qsizetype changeBytes = 1 + 4;            // kind, count of fields
constexpr qsizetype fieldBytes = 4 + 1 + 4 + 1 + 2; // name, type, flags, changed, two values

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
    if (type > static_cast<quint8>(ColumnType::DateTime))
        in.corrupt();
    column.type = static_cast<ColumnType>(type);
    return column;
}

// The bytes writeValue writes for value, or a guess for a type that does not travel: what a
// reply is sized with before it is written, so that its bytes are not copied as it grows.
qsizetype encodedSize(const QVariant &value) {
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

qsizetype encodedSize(const DataPacket &packet) {
    qsizetype size = 4 + 4;
    for (const Column &column : packet.columns)
        size += columnBytes + 2 * column.name.size();
    for (const QVariantList &row : packet.rows) {
        size += rowBytes;
        for (const QVariant &value : row)
            size += encodedSize(value);
    }
    return size;
}

// Runs read on the bytes of in that are left, and moves in past what it read. A stream over a
// QByteArray is read in place.
template<class Read> auto readThrough(QDataStream &in, Read &&read) {
    using Result = std::invoke_result_t<Read, PayloadReader &>;
    QIODevice *device = in.device();
    if (device == nullptr || in.status() != QDataStream::Ok)
        return Result{};
    const qint64 start = device->pos();
    auto *buffer = qobject_cast<QBuffer *>(device);
    QByteArray copy;
    QByteArrayView rest;
    if (buffer != nullptr) {
        const QByteArray &bytes = buffer->data();
        rest = QByteArrayView(bytes).sliced(std::min<qsizetype>(start, bytes.size()));
    } else {
        copy = device->peek(device->bytesAvailable());
        rest = copy;
    }
    PayloadReader reader(rest);
    Result result = read(reader);
    if (buffer != nullptr)
        buffer->seek(start + reader.position());
    else
        device->skip(reader.position());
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
    if (buffer != nullptr && buffer->pos() == buffer->size()) {
        QByteArray &bytes = buffer->buffer();
        {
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
    if (out.writeRawData(bytes.constData(), static_cast<int>(bytes.size())) != bytes.size())
        out.setStatus(QDataStream::WriteFailed);
}

} // namespace

QDataStream &prepare(QDataStream &stream) {
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::BigEndian);
    return stream;
}

PayloadWriter::PayloadWriter(QByteArray &bytes)
    : bytes_(bytes)
    , used_(bytes.size()) {}

PayloadWriter::~PayloadWriter() {
    if (bytes_.size() != used_)
        bytes_.truncate(used_);
}

void PayloadWriter::reserve(qsizetype more) {
    if (used_ + more > bytes_.size())
        bytes_.resize(used_ + more);
}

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
    writeU64(std::bit_cast<quint64>(value));
}

void PayloadWriter::writeString(const QString &text) {
    if (text.isNull()) {
        writeU32(nullLength);
        return;
    }
    const qsizetype count = text.size();
    writeU32(static_cast<quint32>(count * 2));
    qToBigEndian<char16_t>(text.utf16(), count, grow(count * 2));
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

const char *PayloadReader::take(qsizetype count) {
    if (status_ != Status::Ok)
        return nullptr;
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
    if (ok() && count > remaining() / itemBytes) {
        corrupt();
        return 0;
    }
    return count;
}

void writeValue(PayloadWriter &out, const QVariant &value) {
    const int id = value.typeId();
    if (!value.isValid() || id == QMetaType::Nullptr) {
        out.writeU8(static_cast<quint8>(Tag::Null));
        return;
    }
    switch (id) {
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
        out.writeI64(date.isValid() ? date.toJulianDay() : std::numeric_limits<qint64>::min());
        return;
    }
    case QMetaType::QDateTime: {
        const auto &dateTime = *static_cast<const QDateTime *>(value.constData());
        if (!dateTime.isValid()) {
            out.writeU8(static_cast<quint8>(Tag::InvalidDateTime));
            return;
        }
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

QVariant readValue(PayloadReader &in) {
    const quint8 tag = in.readU8();
    if (!in.ok())
        return {};
    switch (static_cast<Tag>(tag)) {
    case Tag::Null:
        return {};
    case Tag::Int:
        return QVariant(static_cast<int>(in.readI32()));
    case Tag::LongLong:
        return QVariant(static_cast<qlonglong>(in.readI64()));
    case Tag::ULongLong:
        return QVariant(static_cast<qulonglong>(in.readU64()));
    case Tag::Double:
        return QVariant(in.readDouble());
    case Tag::String:
        return QVariant(in.readString());
    case Tag::Bool:
        return QVariant(in.readBool());
    case Tag::Bytes:
        return QVariant(in.readBytes());
    case Tag::Date: {
        const qint64 day = in.readI64();
        return day == std::numeric_limits<qint64>::min() ? QDate() : QDate::fromJulianDay(day);
    }
    case Tag::DateTime: {
        const qint64 day = in.readI64();
        const qint32 msecs = in.readI32();
        if (!in.ok())
            return {};
        const QDate date = QDate::fromJulianDay(day);
        const QTime time = QTime::fromMSecsSinceStartOfDay(msecs);
        if (!date.isValid() || !time.isValid()) {
            in.corrupt();
            return {};
        }
        QDateTime dateTime(date, time);
        if (!dateTime.isValid()) // skipped by the change to summer time here: the moment after
            dateTime = date.startOfDay().addMSecs(msecs);
        return dateTime;
    }
    case Tag::InvalidDateTime:
        return QDateTime();
    }
    in.corrupt();
    return {};
}

void writeValues(PayloadWriter &out, const QVariantList &values) {
    out.writeU32(static_cast<quint32>(values.size()));
    for (const QVariant &value : values)
        writeValue(out, value);
}

QVariantList readValues(PayloadReader &in) {
    const quint32 count = in.readCount(valueBytes);
    QVariantList values;
    values.reserve(count);
    for (quint32 i = 0; i < count && in.ok(); ++i)
        values.append(readValue(in));
    return values;
}

void writePacket(PayloadWriter &out, const DataPacket &packet) {
    out.reserve(encodedSize(packet));
    out.writeU32(static_cast<quint32>(packet.columns.size()));
    for (const Column &column : packet.columns)
        writeColumn(out, column);
    out.writeU32(static_cast<quint32>(packet.rows.size()));
    for (const QVariantList &row : packet.rows)
        writeValues(out, row);
}

namespace {

// The values last read in one column of a packet. A column of few distinct values (a user's
// code, a state letter, one moment stamped on many rows) then shares one string or date-time
// among its rows instead of building each again; the bytes on the wire must match exactly. A
// column whose values rarely repeat stops looking after a while.
class RepeatedValues {
public:
    QVariant read(PayloadReader &in) {
        if (looking_) {
            const QByteArrayView bytes = in.peek(valueBytesOf(in));
            if (!bytes.isEmpty()) {
                for (const Entry &entry : entries_) {
                    if (entry.size == bytes.size()
                        && std::memcmp(entry.bytes, bytes.data(),
                                       static_cast<std::size_t>(bytes.size()))
                               == 0) {
                        ++hits_;
                        in.skip(bytes.size());
                        return entry.value;
                    }
                }
                QVariant value = readValue(in);
                if (in.ok())
                    remember(bytes, value);
                return value;
            }
        }
        return readValue(in);
    }

private:
    static constexpr qsizetype maxBytes = 64;
    static constexpr int giveUpAfter = 64;

    struct Entry {
        QVariant value;
        qsizetype size = 0;
        char bytes[maxBytes];
    };

    // How many bytes the next value takes when it is a short string or a date-time; 0 (so
    // that peek gives nothing) for any other value.
    static qsizetype valueBytesOf(const PayloadReader &in) {
        const QByteArrayView tag = in.peek(1);
        if (tag.isEmpty())
            return 0;
        switch (static_cast<Tag>(static_cast<quint8>(tag[0]))) {
        case Tag::DateTime:
            return 1 + 8 + 4;
        case Tag::String: {
            const QByteArrayView head = in.peek(5);
            if (head.isEmpty())
                return 0;
            const quint32 length = qFromBigEndian<quint32>(head.data() + 1);
            return length <= maxBytes - 5 ? 5 + static_cast<qsizetype>(length) : 0;
        }
        default:
            return 0;
        }
    }

    void remember(QByteArrayView bytes, const QVariant &value) {
        Entry &entry = entries_[next_];
        next_ = (next_ + 1) % std::ssize(entries_);
        entry.value = value;
        entry.size = bytes.size();
        std::memcpy(entry.bytes, bytes.data(), static_cast<std::size_t>(bytes.size()));
        if (++misses_ >= giveUpAfter && hits_ < misses_ / 8)
            looking_ = false;
    }

    std::array<Entry, 4> entries_;
    std::ptrdiff_t next_ = 0;
    int hits_ = 0;
    int misses_ = 0;
    bool looking_ = true;
};

} // namespace

DataPacket readPacket(PayloadReader &in) {
    DataPacket packet;
    const quint32 columns = in.readCount(columnBytes);
    packet.columns.reserve(columns);
    for (quint32 i = 0; i < columns && in.ok(); ++i)
        packet.columns.append(readColumn(in));
    std::vector<RepeatedValues> repeated(columns);
    const quint32 rows = in.readCount(rowBytes);
    packet.rows.reserve(rows);
    for (quint32 r = 0; r < rows && in.ok(); ++r) {
        const quint32 count = in.readCount(valueBytes);
        QVariantList values;
        values.reserve(count);
        for (quint32 i = 0; i < count && in.ok(); ++i)
            values.append(i < columns ? repeated[i].read(in) : readValue(in));
        packet.rows.append(std::move(values));
    }
    return packet;
}

void writeChanges(PayloadWriter &out, const QList<RowDelta> &changes) {
    out.writeU32(static_cast<quint32>(changes.size()));
    for (const RowDelta &change : changes) {
        out.writeU8(static_cast<quint8>(change.kind));
        out.writeU32(static_cast<quint32>(change.fields.size()));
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
    out << place.atStart << static_cast<qint64>(place.afterRow);
}

PacketPlace readPlace(QDataStream &in) {
    PacketPlace place;
    qint64 after = 0;
    in >> place.atStart >> after;
    place.afterRow = after;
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
    if (!readable(in) || category > static_cast<quint8>(ErrorCategory::Internal))
        return std::nullopt;
    return ServerError(static_cast<ErrorCategory>(category), text, nativeCode, statement);
}

QByteArray frame(const QByteArray &payload) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), bytes.data());
    bytes += payload;
    return bytes;
}

} // namespace appserver::network
