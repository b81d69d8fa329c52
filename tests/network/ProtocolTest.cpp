// The codec of the network protocol's payloads: every value type, packets and row changes come
// back as they went, the bytes are those a prepared QDataStream writes (so that peers of the
// same protocol version understand each other), and a payload cut short, with a bad tag or with
// a count beyond its bytes is refused by the reader's status, never read past its end.
#include "appserver/network/Protocol.h"
#include "tests/support/QtPrinting.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace appserver::test {
namespace {

using namespace appserver::network;

// The bytes of a prepared stream after write.
template<class Write> QByteArray streamed(Write &&write) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    write(out);
    return bytes;
}

// Runs write over a PayloadWriter and returns the bytes. The inner scope ends the writer before
// the array is returned, so nothing still refers to bytes when the caller gets it.
template<class Write> QByteArray written(Write &&write) {
    QByteArray bytes;
    {
        PayloadWriter out(bytes);
        write(out);
    }
    return bytes;
}

// One value and the bytes it must become. The reference writes raw fields and does not call
// writeValue, so a change to the wire format shows up as a difference instead of changing both
// sides alike.
struct ValueCase {
    const char *name;
    QVariant value;
    // The same value written field by field with QDataStream: the wire format.
    std::function<void(QDataStream &)> reference;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; it must stay in
// the namespace of ValueCase to be found.
void PrintTo(const ValueCase &c, std::ostream *out) {
    *out << c.name;
}

// Built without a time zone, so it is a local time. Its time of day is 9 h 41 min 5.123 s, or
// 34,865,123 ms since midnight, which is the number the wire carries.
const QDateTime someMoment(QDate(2026, 12, 23), QTime(9, 41, 5, 123));

std::vector<ValueCase> valueCases() {
    // Builds a reference writer: the tag byte, then each field in order, captured by copy. The
    // static type of a field decides its width on the wire, hence the explicit casts:
    // tagged(quint8(1), qint32(-123456)) gives 01 ff fe 1d c0, while a qint64 would give eight
    // bytes after the tag.
    const auto tagged = [](quint8 tag, auto... fields) {
        return [=](QDataStream &out) { (out << tag << ... << fields); };
    };
    // An invalid variant and a null pointer share tag 0. An invalid date-time has a tag of its own
    // and no fields, but an invalid date keeps the tag of dates and sends the smallest qint64 as
    // its day. A null string and an empty one share a tag and differ in their length field:
    // QDataStream writes ffffffff for null and 0 for empty. The byte array gives its size, 6,
    // because its first byte is zero and would end a C string, and its literal is split so that
    // the \xff escape does not take in the letters after it.
    return {
        {"Null", QVariant(), tagged(quint8(0))},
        {"NullPointer", QVariant::fromValue(nullptr), tagged(quint8(0))},
        {"Int", QVariant(-123456), tagged(quint8(1), qint32(-123456))},
        {"IntMin", QVariant(std::numeric_limits<int>::min()),
         tagged(quint8(1), std::numeric_limits<qint32>::min())},
        {"LongLong", QVariant(qlonglong(-9'000'000'000'123)),
         tagged(quint8(2), qint64(-9'000'000'000'123))},
        {"ULongLong", QVariant(std::numeric_limits<qulonglong>::max()),
         tagged(quint8(9), std::numeric_limits<quint64>::max())},
        {"Double", QVariant(-1234.5678e-200), tagged(quint8(3), -1234.5678e-200)},
        {"String", QVariant(QStringLiteral("ñandú €, 😀 y \"comillas\"")),
         tagged(quint8(4), QStringLiteral("ñandú €, 😀 y \"comillas\""))},
        {"EmptyString", QVariant(QStringLiteral("")), tagged(quint8(4), QStringLiteral(""))},
        {"NullString", QVariant(QString()), tagged(quint8(4), QString())},
        {"DateTime", QVariant(someMoment),
         tagged(quint8(5), qint64(someMoment.date().toJulianDay()),
                qint32(someMoment.time().msecsSinceStartOfDay()))},
        {"InvalidDateTime", QVariant(QDateTime()), tagged(quint8(10))},
        {"Date", QVariant(QDate(1999, 2, 28)),
         tagged(quint8(6), qint64(QDate(1999, 2, 28).toJulianDay()))},
        {"InvalidDate", QVariant(QDate()), tagged(quint8(6), std::numeric_limits<qint64>::min())},
        {"True", QVariant(true), tagged(quint8(7), true)},
        {"False", QVariant(false), tagged(quint8(7), false)},
        {"Bytes",
         QVariant(QByteArray("\0\x01\xff"
                             "abc",
                             6)),
         tagged(quint8(8), QByteArray("\0\x01\xff"
                                      "abc",
                                      6))},
        {"EmptyBytes", QVariant(QByteArray("")), tagged(quint8(8), QByteArray(""))},
    };
}

// Names each test after its case. It is a template because both suites here use it, with ValueCase
// and with Malformed; GoogleTest requires these names to be unique within a suite and made of
// letters, digits or underscores.
struct CaseName {
    template<class Info> std::string operator()(const Info &info) const { return info.param.name; }
};

class Value : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Value, IsWrittenAsTheStreamWritesItAndReadBack) {
    const ValueCase &c = GetParam();
    const QByteArray bytes = written([&](PayloadWriter &out) { writeValue(out, c.value); });
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(bytes.toHex(), streamed(c.reference).toHex());

    PayloadReader in(bytes);
    const QVariant back = readValue(in);
    ASSERT_TRUE(in.ok());
    EXPECT_TRUE(in.atEnd());
    // A null pointer is written like an invalid variant, so it comes back with no type at all. Its
    // own type cannot be expected back, and the comparison of values is skipped for both.
    const bool null = !c.value.isValid() || c.value.typeId() == QMetaType::Nullptr;
    EXPECT_EQ(back.typeId(), null ? QMetaType::UnknownType : c.value.typeId());
    if (!null) {
        EXPECT_EQ(back, c.value);
    }
    // QString's equality takes a null string and an empty one as equal, so the difference between
    // them has to be checked apart.
    if (c.value.typeId() == QMetaType::QString) {
        EXPECT_EQ(back.toString().isNull(), c.value.toString().isNull());
    }
    if (c.value.typeId() == QMetaType::QDateTime) {
        EXPECT_EQ(back.toDateTime().toMSecsSinceEpoch(), c.value.toDateTime().toMSecsSinceEpoch());
    }

    // Through a stream, as the server and the client call it.
    QDataStream stream(streamed([&](QDataStream &out) { writeValue(out, c.value); }));
    // The reading stream needs the same settings as the one that wrote; streamed prepares only its
    // own.
    prepare(stream);
    EXPECT_EQ(readValue(stream), back);
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    EXPECT_TRUE(stream.atEnd());

    // Every cut short of the whole value is refused.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        // The view shares the memory of bytes, so the reader cannot go beyond the cut without
        // leaving its range, even though the missing bytes do exist behind it.
        PayloadReader part(QByteArrayView(bytes).first(cut));
        readValue(part);
        // The status must be Truncated and not Corrupt: what is left of a good value has no fault
        // except that it ends. An int takes five bytes, so its cuts run from 0, where even the tag
        // is missing, to 4.
        EXPECT_EQ(part.status(), PayloadReader::Status::Truncated) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Value, ::testing::ValuesIn(valueCases()), CaseName());

TEST(ValueCodec, SendsOtherMomentsAsTheirLocalWallClockTime) {
    // The same instant with another time specification. The wire has a day and a time of day but
    // no zone, so the writer has to convert: where local time is five hours behind UTC,
    // 14:41:05.123 UTC travels as 09:41:05.123.
    const QDateTime utc = someMoment.toUTC();
    const QByteArray bytes = written([&](PayloadWriter &out) { writeValue(out, utc); });
    PayloadReader in(bytes);
    const QDateTime back = readValue(in).toDateTime();
    // QDateTime compares instants, so this holds although one side is UTC and the other local; the
    // next check covers the specification itself.
    EXPECT_EQ(back, utc);
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
}

TEST(ValueCodec, RefusesTypesThatDoNotTravel) {
    QByteArray bytes;
    PayloadWriter out(bytes);
    // Caught by hand because the category and the message are both checked, the latter for the
    // name of the refused type.
    try {
        writeValue(out, QVariant(QStringList{QStringLiteral("a")}));
        // FAIL also returns from the test, so reaching this line cannot pass unnoticed.
        FAIL() << "no error";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.category(), ErrorCategory::Refused);
        EXPECT_TRUE(error.message().contains(QStringLiteral("QStringList")))
            << error.message().toStdString();
    }
}

DataPacket samplePacket() {
    DataPacket packet;
    packet.columns = {
        {QStringLiteral("COD_USUA"), ColumnType::String, 8, true},
        {QStringLiteral("NÚMERO"), ColumnType::SmallInt, 0, false},
        {QStringLiteral("TOTAL"), ColumnType::Integer, 0, false},
        {QStringLiteral("IMPORTE"), ColumnType::Double, 0, false},
        {QStringLiteral("ACT_HORA"), ColumnType::DateTime, 0, false},
    };
    // The rows mix full values, nulls and an empty string. The 2^40 in TOTAL does not fit in 32
    // bits, so it travels as a 64-bit value although its column is an Integer: each value carries
    // its own tag, whatever the column's type. The second row has both invalid variants and an
    // invalid QDateTime, which are written with different tags. The doubles, 2.5 and -0.125, are
    // exact in binary.
    packet.rows = {
        {QStringLiteral("ADMIN"), 7, qlonglong(1) << 40, 2.5, someMoment},
        {QStringLiteral("ÑOÑO"), QVariant(), QVariant(), QVariant(), QDateTime()},
        {QStringLiteral(""), -1, 0, -0.125, someMoment.addDays(-400)},
    };
    return packet;
}

QList<RowDelta> sampleChanges() {
    // Makes one field of a change; names are decoded as UTF-8.
    const auto field = [](const char *name, ColumnType type, unsigned flags, QVariant oldValue,
                          QVariant newValue, bool changed) {
        // Members are set by position, so this list must follow the order in which FieldDelta
        // declares them.
        return FieldDelta{QString::fromUtf8(name), type,   flags, std::move(oldValue),
                          std::move(newValue),     changed};
    };
    // The insert has no old values, the modification has a key field that did not change beside
    // one that did, and the deletion has no fields, which tests a field count of zero.
    return {
        {ChangeKind::Insert,
         {field("NOM_CLAV", ColumnType::String, InUpdate, {}, QStringLiteral("contraseña1"), true),
          field("ACT_HORA", ColumnType::DateTime, InUpdate, {}, someMoment, true)}},
        {ChangeKind::Modify,
         {field("COD_USUA", ColumnType::String, InUpdate | InWhere | InKey, QStringLiteral("ADMIN"),
                QStringLiteral("ADMIN"), false),
          field("NUM_INTE", ColumnType::SmallInt, InUpdate | InWhere, 3, 4, true)}},
        {ChangeKind::Delete, {}},
    };
}

void expectSamePacket(const DataPacket &back, const DataPacket &sent) {
    // A failed ASSERT leaves this helper but not the test that called it. It is needed here
    // because the loop indexes back with the size of sent.
    ASSERT_EQ(back.columns.size(), sent.columns.size());
    for (qsizetype i = 0; i < sent.columns.size(); ++i) {
        SCOPED_TRACE(sent.columns[i].name.toStdString());
        EXPECT_EQ(back.columns[i].name, sent.columns[i].name);
        EXPECT_EQ(back.columns[i].type, sent.columns[i].type);
        EXPECT_EQ(back.columns[i].width, sent.columns[i].width);
        EXPECT_EQ(back.columns[i].fixed, sent.columns[i].fixed);
    }
    // QVariant's equality is loose: it takes a null string as equal to an empty one, and an int as
    // equal to a qlonglong of the same value. A test that cares about these differences must check
    // them itself.
    EXPECT_EQ(back.rows, sent.rows);
}

void expectSameChanges(const QList<RowDelta> &back, const QList<RowDelta> &sent) {
    // Sizes are asserted at both levels, for changes and for their fields, before anything is
    // indexed; the other checks go on after a failure so that every differing field is reported.
    ASSERT_EQ(back.size(), sent.size());
    for (qsizetype c = 0; c < sent.size(); ++c) {
        EXPECT_EQ(back[c].kind, sent[c].kind);
        ASSERT_EQ(back[c].fields.size(), sent[c].fields.size());
        for (qsizetype f = 0; f < sent[c].fields.size(); ++f) {
            const FieldDelta &a = back[c].fields[f];
            const FieldDelta &b = sent[c].fields[f];
            SCOPED_TRACE(b.name.toStdString());
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(a.flags, b.flags);
            EXPECT_EQ(a.oldValue, b.oldValue);
            EXPECT_EQ(a.newValue, b.newValue);
            EXPECT_EQ(a.changed, b.changed);
        }
    }
}

// A reader over what read consumes must fail on every cut short of the whole, and not
// claim more bytes than the cut has.
template<class Read> void expectEveryCutRefused(const QByteArray &bytes, Read &&read) {
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        PayloadReader in(QByteArrayView(bytes).first(cut));
        read(in);
        // Unlike the test of single values, this does not ask for Truncated. A cut can leave a
        // count that is too large for the bytes after it, and the reader calls that Corrupt.
        EXPECT_FALSE(in.ok()) << "cut at " << cut << " of " << bytes.size();
        EXPECT_LE(in.position(), cut);
    }
}

TEST(PacketCodec, RoundTripsColumnsAndRowsAndRefusesEveryCut) {
    const DataPacket sent = samplePacket();
    const QByteArray bytes = written([&](PayloadWriter &out) { writePacket(out, sent); });
    PayloadReader in(bytes);
    expectSamePacket(readPacket(in), sent);
    EXPECT_TRUE(in.ok());
    EXPECT_TRUE(in.atEnd());
    // The result is dropped: what a reader returns after a failure is not checked, just its status
    // and position.
    expectEveryCutRefused(bytes, [](PayloadReader &part) { readPacket(part); });
}

TEST(PacketCodec, ChangesRoundTripAndEveryCutIsRefused) {
    const QList<RowDelta> sent = sampleChanges();
    const QByteArray bytes = written([&](PayloadWriter &out) { writeChanges(out, sent); });
    PayloadReader in(bytes);
    expectSameChanges(readChanges(in), sent);
    EXPECT_TRUE(in.ok());
    EXPECT_TRUE(in.atEnd());
    expectEveryCutRefused(bytes, [](PayloadReader &part) { readChanges(part); });
}

// A column's repeated strings and moments are shared among rows as they are read: only values
// whose bytes are the same may be, whatever the column mixes, and a column of distinct values
// still reads right once it is no longer looked at for repeats.
TEST(PacketCodec, ValuesRepeatedInAColumnComeBackExactly) {
    DataPacket sent;
    sent.columns = {{QStringLiteral("CODE"), ColumnType::String, 8, true},
                    {QStringLiteral("KEY"), ColumnType::String, 100, false},
                    {QStringLiteral("STAMP"), ColumnType::DateTime, 0, false},
                    {QStringLiteral("MIXED"), ColumnType::String, 0, false}};
    // Strings that a careless comparison would merge: they differ in case, in an accent, in a
    // trailing space, or in being null instead of empty.
    const QString codes[] = {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("Á"),
                             QStringLiteral(""),  QString(),           QStringLiteral("A ")};
    // Values that look alike but have different types: the number 65 as int and as qlonglong, and
    // the letter A, whose code is 65, as a string and as bytes.
    const QVariant mixed[] = {QVariant(),
                              QVariant(65),
                              QStringLiteral("A"),
                              someMoment,
                              QVariant(QByteArray("A")),
                              QVariant(qlonglong(65))};
    // CODE and MIXED repeat every six rows, while KEY is different in each one. STAMP changes its
    // habit halfway: rows 0 to 299 alternate between two moments 1 ms apart, and from row 300 on
    // each row has its own, so row 299 is at +1 ms and row 300 at +300 ms. A reader that shares
    // values has to cope with repeats that stop.
    for (int i = 0; i < 600; ++i) {
        sent.rows.append({codes[i % 6], QStringLiteral("clave%1").arg(i),
                          i < 300 ? someMoment.addMSecs(i % 2) : someMoment.addMSecs(i),
                          mixed[i % 6]});
    }
    const QByteArray bytes = written([&](PayloadWriter &out) { writePacket(out, sent); });
    PayloadReader in(bytes);
    const DataPacket back = readPacket(in);
    ASSERT_TRUE(in.ok());
    expectSamePacket(back, sent);
    // These checks cover what the equality of rows lets through: null against empty strings, and
    // an int against a qlonglong.
    for (qsizetype r = 0; r < sent.rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(back.rows[r][0].toString().isNull(), sent.rows[r][0].toString().isNull());
        EXPECT_EQ(back.rows[r][3].typeId(), sent.rows[r][3].typeId());
        EXPECT_EQ(back.rows[r][2].toDateTime().toMSecsSinceEpoch(),
                  sent.rows[r][2].toDateTime().toMSecsSinceEpoch());
    }
}

// The stream functions read and write in place on a stream over a QByteArray, and copy through
// any other device; either way the stream goes on after what they read or wrote.
TEST(PacketCodec, StreamsGoOnAfterThePacketOnAnyDevice) {
    const DataPacket sent = samplePacket();
    // The byte before and the string after show whether each function starts and stops exactly
    // where it should. These bytes, written to a QByteArray, are what the other devices must
    // reproduce.
    const QByteArray expected = streamed([&](QDataStream &out) {
        out << quint8(17);
        writePacket(out, sent);
        writeChanges(out, sampleChanges());
        writeValues(out, {1, QStringLiteral("dos")});
        out << QStringLiteral("después");
    });
    // Skips the leading quint8, so that both sides start at the packet. It ties the stream
    // functions to PayloadWriter; forty bytes reach into the second column's name.
    EXPECT_EQ(expected.mid(1, 40).toHex(),
              written([&](PayloadWriter &out) { writePacket(out, sent); }).first(40).toHex());

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // Filled to the exact final size, so the writes replace bytes instead of appending. A byte
    // skipped would leave an x, and one too many would make the array longer; either fails the
    // comparison below.
    QByteArray overwritten(expected.size(), 'x');
    QBuffer middle(&overwritten); // a buffer written from its start: not at its end
    ASSERT_TRUE(middle.open(QIODevice::ReadWrite));
    for (QIODevice *device : {static_cast<QIODevice *>(&file), static_cast<QIODevice *>(&middle)}) {
        SCOPED_TRACE(device->metaObject()->className());
        {
            QDataStream out(device);
            prepare(out);
            out << quint8(17);
            writePacket(out, sent);
            writeChanges(out, sampleChanges());
            writeValues(out, {1, QStringLiteral("dos")});
            out << QStringLiteral("después");
            ASSERT_EQ(out.status(), QDataStream::Ok);
        }
        // Writing left the device after its last byte, so it has to go back before it is read.
        ASSERT_TRUE(device->seek(0));
        EXPECT_EQ(device->readAll().toHex(), expected.toHex());
    }

    // Reads what the loop above left on the same two devices, so it depends on that loop having
    // run first.
    for (QIODevice *device : {static_cast<QIODevice *>(&file), static_cast<QIODevice *>(&middle)}) {
        SCOPED_TRACE(device->metaObject()->className());
        ASSERT_TRUE(device->seek(0));
        QDataStream in(device);
        prepare(in);
        quint8 kind = 0;
        in >> kind;
        // The reads must follow the order of the writes. Each has to leave the device right after
        // its own bytes: if readPacket took more from the device than the packet and did not give
        // it back, readChanges would start in the wrong place.
        expectSamePacket(readPacket(in), sent);
        expectSameChanges(readChanges(in), sampleChanges());
        EXPECT_EQ(readValues(in), (QVariantList{1, QStringLiteral("dos")}));
        QString after;
        in >> after;
        EXPECT_EQ(after, QStringLiteral("después"));
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_TRUE(in.atEnd());
    }
}

TEST(PacketCodec, AStreamCutShortIsNotOk) {
    const QByteArray bytes = streamed([&](QDataStream &out) { writePacket(out, samplePacket()); });
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        QDataStream in(bytes.first(cut));
        prepare(in);
        readPacket(in);
        // Any failure will do, since a cut may show as the end of the data or as a count that its
        // bytes cannot hold.
        EXPECT_NE(in.status(), QDataStream::Ok) << "cut at " << cut;
    }
}

// Payloads that no writer of ours makes. Each names the first bytes of a packet, a value or a
// list of changes, padded with enough zero bytes that only the fault can be the cause.
struct Malformed {
    const char *name;
    // Selects the function that reads the payload: readPacket, readValue or readChanges.
    enum { Packet, Value, Changes } reader;
    const char *hex;
    // A string or byte array longer than the rest of the payload is Truncated, since more bytes
    // could complete it. A count of columns, rows, values, changes or fields that the rest cannot
    // hold is Corrupt.
    PayloadReader::Status status;
};

void PrintTo(const Malformed &c, std::ostream *out) {
    *out << c.name;
}

// Numbers are big-endian. TimeOfDayPastMidnight has 05265c00, or 86,400,000 ms, one more than a
// day's last millisecond; ffffffff in the next is -1. StringOfOddLength claims 3 bytes, but UTF-16
// units take two each. The cases called OneTooMany sit right at the limit: a row takes at least 4
// bytes for its value count, so the 8 bytes after a count of 3 rows hold just 2; a value takes at
// least its tag byte, so 4 bytes cannot hold 5 values. A change in the smallest size of an item
// must move these numbers too.
const Malformed malformed[] = {
    {"UnknownTag", Malformed::Value, "0b", PayloadReader::Status::Corrupt},
    {"TagFF", Malformed::Value, "ff", PayloadReader::Status::Corrupt},
    {"BoolNeitherZeroNorOne", Malformed::Value, "0702", PayloadReader::Status::Corrupt},
    {"StringOfOddLength", Malformed::Value, "040000000300410042", PayloadReader::Status::Corrupt},
    {"StringLongerThanThePayload", Malformed::Value, "047ffffffe0041",
     PayloadReader::Status::Truncated},
    {"BytesLongerThanThePayload", Malformed::Value, "08fffffffe41",
     PayloadReader::Status::Truncated},
    {"TimeOfDayPastMidnight", Malformed::Value, "0500000000002587d005265c00",
     PayloadReader::Status::Corrupt},
    {"NegativeTimeOfDay", Malformed::Value, "0500000000002587d0ffffffff",
     PayloadReader::Status::Corrupt},
    {"DayBeyondTheCalendar", Malformed::Value, "057fffffffffffffff00000000",
     PayloadReader::Status::Corrupt},
    {"ColumnTypeUnknown", Malformed::Packet, "000000010000000005000000000000000000",
     PayloadReader::Status::Corrupt},
    {"ColumnFixedNotABool", Malformed::Packet, "000000010000000001000000000900000000",
     PayloadReader::Status::Corrupt},
    {"AbsurdColumnCount", Malformed::Packet, "ffffffff0000000000000000000000000000",
     PayloadReader::Status::Corrupt},
    {"AbsurdRowCount", Malformed::Packet, "00000000fffffffe00000000",
     PayloadReader::Status::Corrupt},
    {"RowCountOneTooMany", Malformed::Packet, "00000000000000030000000000000000",
     PayloadReader::Status::Corrupt},
    {"AbsurdValueCount", Malformed::Packet, "0000000000000001fffffffe00000000",
     PayloadReader::Status::Corrupt},
    {"ValueCountOneTooMany", Malformed::Packet, "00000000000000010000000500000000",
     PayloadReader::Status::Corrupt},
    {"AbsurdChangeCount", Malformed::Changes, "ffffffff00000000000000000000",
     PayloadReader::Status::Corrupt},
    {"ChangeKindUnknown", Malformed::Changes, "000000010300000000000000",
     PayloadReader::Status::Corrupt},
    {"AbsurdFieldCount", Malformed::Changes, "0000000100ffffffff000000000000000000",
     PayloadReader::Status::Corrupt},
    {"FieldTypeUnknown", Malformed::Changes, "000000010000000001000000000900000001000000",
     PayloadReader::Status::Corrupt},
};

class MalformedPayload : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedPayload, IsRefusedByTheReader) {
    const Malformed &c = GetParam();
    const QByteArray bytes = QByteArray::fromHex(c.hex);
    PayloadReader in(bytes);
    // The results are not looked at; the reader's status is the whole answer.
    switch (c.reader) {
    case Malformed::Packet:
        readPacket(in);
        break;
    case Malformed::Value:
        readValue(in);
        break;
    case Malformed::Changes:
        readChanges(in);
        break;
    }
    EXPECT_EQ(in.status(), c.status);

    // The same bytes through the stream functions, which report the failure in the stream's own
    // status.
    QDataStream stream(bytes);
    prepare(stream);
    switch (c.reader) {
    case Malformed::Packet:
        readPacket(stream);
        break;
    case Malformed::Value:
        readValue(stream);
        break;
    case Malformed::Changes:
        readChanges(stream);
        break;
    }
    // Pins how the two statuses translate: Truncated becomes ReadPastEnd and Corrupt becomes
    // ReadCorruptData.
    EXPECT_EQ(stream.status(), c.status == PayloadReader::Status::Truncated
                                   ? QDataStream::ReadPastEnd
                                   : QDataStream::ReadCorruptData);
}

INSTANTIATE_TEST_SUITE_P(Payloads, MalformedPayload, ::testing::ValuesIn(malformed), CaseName());

// Bytes changed at random in a good payload, and payloads of random bytes: whatever the reader
// makes of them, it stays within them (the sanitizer build checks the rest).
TEST(PacketCodec, SurvivesDamagedAndRandomPayloads) {
    // A fixed seed, so that a failing round comes back in the next run.
    std::mt19937 random(20261223);
    const QByteArray packet = written([](PayloadWriter &out) { writePacket(out, samplePacket()); });
    const QByteArray changes
        = written([](PayloadWriter &out) { writeChanges(out, sampleChanges()); });
    // Draws int because the standard does not allow the distribution to be used with character
    // types; the result is cast to char where it is stored.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        for (const bool isPacket : {true, false}) {
            // The copy shares its data until the first write to it, which detaches it, so packet
            // and changes stay good for the next round.
            QByteArray bad = isPacket ? packet : changes;
            // The three positions may coincide, and a new byte may equal the old one, so a damaged
            // payload can still be valid. That is why the position is checked below and the status
            // is not.
            for (int k = 0; k < 3; ++k) {
                const auto at
                    = static_cast<qsizetype>(random() % static_cast<unsigned>(bad.size()));
                bad[at] = static_cast<char>(byte(random));
            }
            PayloadReader in(bad);
            if (isPacket)
                readPacket(in);
            else
                readChanges(in);
            EXPECT_LE(in.position(), bad.size());
        }
        // From 0 to 63 bytes, so empty payloads come up too. Leaving them uninitialized is fine
        // because the loop sets every one before they are read.
        QByteArray noise(static_cast<qsizetype>(random() % 64), Qt::Uninitialized);
        for (char &c : noise)
            c = static_cast<char>(byte(random));
        // Each function gets a reader of its own, so that all three start at the first byte of the
        // same noise.
        PayloadReader a(noise), b(noise), v(noise);
        readPacket(a);
        readChanges(b);
        readValue(v);
        EXPECT_LE(a.position(), noise.size());
    }
}

} // namespace
} // namespace appserver::test
