#include "appserver/network/Protocol.h"

#include <QDateTime>
#include <QtEndian>
#include <limits>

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

bool readable(const QDataStream &in) {
    return in.status() == QDataStream::Ok;
}

void corrupt(QDataStream &in) {
    in.setStatus(QDataStream::ReadCorruptData);
}

void writeColumn(QDataStream &out, const Column &column) {
    out << column.name << static_cast<quint8>(column.type) << static_cast<qint32>(column.width)
        << column.fixed;
}

Column readColumn(QDataStream &in) {
    Column column;
    quint8 type = 0;
    qint32 width = 0;
    in >> column.name >> type >> width >> column.fixed;
    if (type > static_cast<quint8>(ColumnType::DateTime))
        corrupt(in);
    column.type = static_cast<ColumnType>(type);
    column.width = width;
    return column;
}

} // namespace

QDataStream &prepare(QDataStream &stream) {
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::BigEndian);
    return stream;
}

void writeValue(QDataStream &out, const QVariant &value) {
    const int id = value.typeId();
    if (!value.isValid() || id == QMetaType::Nullptr) {
        out << static_cast<quint8>(Tag::Null);
        return;
    }
    switch (id) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out << static_cast<quint8>(Tag::Int) << static_cast<qint32>(value.toInt());
        return;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
        out << static_cast<quint8>(Tag::LongLong) << static_cast<qint64>(value.toLongLong());
        return;
    case QMetaType::ULongLong:
        out << static_cast<quint8>(Tag::ULongLong) << static_cast<quint64>(value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out << static_cast<quint8>(Tag::Double) << value.toDouble();
        return;
    case QMetaType::QString:
    case QMetaType::QChar:
        out << static_cast<quint8>(Tag::String) << value.toString();
        return;
    case QMetaType::Bool:
        out << static_cast<quint8>(Tag::Bool) << value.toBool();
        return;
    case QMetaType::QByteArray:
        out << static_cast<quint8>(Tag::Bytes) << value.toByteArray();
        return;
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        out << static_cast<quint8>(Tag::Date)
            << static_cast<qint64>(date.isValid() ? date.toJulianDay()
                                                  : std::numeric_limits<qint64>::min());
        return;
    }
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid()) {
            out << static_cast<quint8>(Tag::InvalidDateTime);
            return;
        }
        const QDateTime local = dateTime.toLocalTime();
        out << static_cast<quint8>(Tag::DateTime) << static_cast<qint64>(local.date().toJulianDay())
            << static_cast<qint32>(local.time().msecsSinceStartOfDay());
        return;
    }
    default:
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("Un valor de tipo %1 no puede enviarse al servidor de "
                                         "aplicaciones.")
                              .arg(QString::fromLatin1(value.typeName())));
    }
}

QVariant readValue(QDataStream &in) {
    quint8 tag = 0;
    in >> tag;
    switch (static_cast<Tag>(tag)) {
    case Tag::Null:
        return {};
    case Tag::Int: {
        qint32 number = 0;
        in >> number;
        return QVariant(static_cast<int>(number));
    }
    case Tag::LongLong: {
        qint64 number = 0;
        in >> number;
        return QVariant(static_cast<qlonglong>(number));
    }
    case Tag::ULongLong: {
        quint64 number = 0;
        in >> number;
        return QVariant(static_cast<qulonglong>(number));
    }
    case Tag::Double: {
        double number = 0;
        in >> number;
        return number;
    }
    case Tag::String: {
        QString text;
        in >> text;
        return text;
    }
    case Tag::Bool: {
        bool flag = false;
        in >> flag;
        return flag;
    }
    case Tag::Bytes: {
        QByteArray bytes;
        in >> bytes;
        return bytes;
    }
    case Tag::Date: {
        qint64 day = 0;
        in >> day;
        return day == std::numeric_limits<qint64>::min() ? QDate() : QDate::fromJulianDay(day);
    }
    case Tag::DateTime: {
        qint64 day = 0;
        qint32 msecs = 0;
        in >> day >> msecs;
        const QDate date = QDate::fromJulianDay(day);
        const QTime time = QTime::fromMSecsSinceStartOfDay(msecs);
        if (!date.isValid() || !time.isValid()) {
            corrupt(in);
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
    corrupt(in);
    return {};
}

void writeValues(QDataStream &out, const QVariantList &values) {
    out << static_cast<quint32>(values.size());
    for (const QVariant &value : values)
        writeValue(out, value);
}

QVariantList readValues(QDataStream &in) {
    quint32 count = 0;
    in >> count;
    QVariantList values;
    for (quint32 i = 0; i < count && readable(in); ++i)
        values.append(readValue(in));
    return values;
}

void writePacket(QDataStream &out, const DataPacket &packet) {
    out << static_cast<quint32>(packet.columns.size());
    for (const Column &column : packet.columns)
        writeColumn(out, column);
    out << static_cast<quint32>(packet.rows.size());
    for (const QVariantList &row : packet.rows)
        writeValues(out, row);
}

DataPacket readPacket(QDataStream &in) {
    DataPacket packet;
    quint32 columns = 0;
    in >> columns;
    for (quint32 i = 0; i < columns && readable(in); ++i)
        packet.columns.append(readColumn(in));
    quint32 rows = 0;
    in >> rows;
    for (quint32 r = 0; r < rows && readable(in); ++r)
        packet.rows.append(readValues(in));
    return packet;
}

void writeChanges(QDataStream &out, const QList<RowDelta> &changes) {
    out << static_cast<quint32>(changes.size());
    for (const RowDelta &change : changes) {
        out << static_cast<quint8>(change.kind) << static_cast<quint32>(change.fields.size());
        for (const FieldDelta &field : change.fields) {
            out << field.name << static_cast<quint8>(field.type)
                << static_cast<quint32>(field.flags) << field.changed;
            writeValue(out, field.oldValue);
            writeValue(out, field.newValue);
        }
    }
}

QList<RowDelta> readChanges(QDataStream &in) {
    QList<RowDelta> changes;
    quint32 count = 0;
    in >> count;
    for (quint32 c = 0; c < count && readable(in); ++c) {
        RowDelta change;
        quint8 kind = 0;
        quint32 fields = 0;
        in >> kind >> fields;
        if (kind > static_cast<quint8>(ChangeKind::Delete))
            corrupt(in);
        change.kind = static_cast<ChangeKind>(kind);
        for (quint32 f = 0; f < fields && readable(in); ++f) {
            FieldDelta field;
            quint8 type = 0;
            quint32 flags = 0;
            in >> field.name >> type >> flags >> field.changed;
            if (type > static_cast<quint8>(ColumnType::DateTime))
                corrupt(in);
            field.type = static_cast<ColumnType>(type);
            field.flags = flags;
            field.oldValue = readValue(in);
            field.newValue = readValue(in);
            change.fields.append(std::move(field));
        }
        changes.append(std::move(change));
    }
    return changes;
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
