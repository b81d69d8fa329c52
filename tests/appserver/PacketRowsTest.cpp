// Compact rows give back every value exactly as it was appended: its type, its null-ness and its
// content, whichever encoding holds it, also after rows are joined, dropped or copied cell by
// cell, and text can be read in place.

#include "appserver/PacketRows.h"

#include <QTimeZone>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace appserver {
namespace {

struct Sample {
    const char *name;
    QVariant value;
};

// Holds pairs that a careless encoding would merge: int and qlonglong, empty and null text, local
// and UTC date-times. The order matters, since everySample writes by it and expectEverySample
// reads by it.
std::vector<Sample> samples() {
    const QDate day(2024, 3, 9);
    return {
        {"Null", QVariant()},
        {"Int", QVariant(-42)},
        {"IntLimit", QVariant(std::numeric_limits<int>::min())},
        {"LongLong", QVariant(qlonglong(1) << 40)},
        {"LongLongSmall", QVariant(qlonglong(7))}, // stays qlonglong, not int
        {"Double", QVariant(-0.0)},
        {"NaN", QVariant(std::numeric_limits<double>::quiet_NaN())},
        {"EmptyText", QVariant(QStringLiteral(""))},
        {"NullText", QVariant(QString())},
        {"Ascii", QVariant(QStringLiteral("clave1"))},
        {"Latin1", QVariant(QStringLiteral("contraseña ÁÉÍÓÚ ü"))},
        {"Utf16", QVariant(QStringLiteral("€ 100 — ok"))},
        {"Surrogates", QVariant(QString::fromUtf8("llave \xF0\x9F\x94\x91"))},
        {"OddUtf16", QVariant(QStringLiteral("ŁŁŁ"))},
        {"LocalDateTime", QVariant(QDateTime(day, QTime(23, 59, 59, 999)))},
        {"Midnight", QVariant(QDateTime(QDate(1899, 12, 30), QTime(0, 0)))},
        {"FarFuture", QVariant(QDateTime(QDate::fromJulianDay(qint64(1) << 48), QTime(1, 0)))},
        {"UtcDateTime", QVariant(QDateTime(day, QTime(10, 0), QTimeZone::utc()))},
        {"InvalidDateTime", QVariant(QDateTime())},
        {"Date", QVariant(day)},
        {"Bool", QVariant(true)},
        {"Bytes", QVariant(QByteArray("\x00\x01", 2))},
        {"Short", QVariant::fromValue<short>(3)},
    };
}

// Equal in type, null-ness and content (NaN equal to NaN).
void expectSame(const QVariant &actual, const QVariant &expected, const char *name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(actual.isValid(), expected.isValid());
    // The checks below pick their branch by the expected type and convert both sides, so differing
    // types must stop here.
    ASSERT_EQ(actual.metaType(), expected.metaType());
    // NaN is unequal even to itself, so this case has to return before the comparison at the end.
    if (expected.typeId() == QMetaType::Double && std::isnan(expected.toDouble())) {
        EXPECT_TRUE(std::isnan(actual.toDouble()));
        return;
    }
    if (expected.typeId() == QMetaType::Double) { // -0.0 keeps its sign
        EXPECT_EQ(std::signbit(actual.toDouble()), std::signbit(expected.toDouble()));
    }
    // Qt treats a null and an empty QString as equal, so the last comparison would miss a null
    // that came back as empty text.
    if (expected.typeId() == QMetaType::QString) {
        EXPECT_EQ(actual.toString().isNull(), expected.toString().isNull());
    }
    // QDateTime compares moments, so a UTC value that came back as the same moment in local time
    // would pass as equal; the time spec is checked on its own.
    if (expected.typeId() == QMetaType::QDateTime) {
        EXPECT_EQ(actual.toDateTime().timeSpec(), expected.toDateTime().timeSpec());
        EXPECT_EQ(actual.toDateTime().isValid(), expected.toDateTime().isValid());
    }
    EXPECT_EQ(actual, expected);
}

// Every sample after every other one, so that each encoding starts at odd and even offsets.
QVariantList everySample() {
    QVariantList row;
    for (const Sample &sample : samples())
        row.append(sample.value);
    return row;
}

// From column first on, row holds every sample.
void expectEverySample(const PacketRows &rows, qsizetype row, qsizetype first = 0) {
    const std::vector<Sample> all = samples();
    // With first = 1 the row must hold one value more than there are samples. Checked by ASSERT
    // because the loop indexes up to that count.
    ASSERT_EQ(rows.valueCount(row), first + qsizetype(all.size()));
    // Reads the row both ways, decoded at once by row() and cell by cell by value(), and requires
    // the two to agree with the samples.
    const QVariantList decoded = rows.row(row);
    for (std::size_t c = 0; c < all.size(); ++c) {
        expectSame(rows.value(row, first + qsizetype(c)), all[c].value, all[c].name);
        expectSame(decoded[first + qsizetype(c)], all[c].value, all[c].name);
    }
}

TEST(PacketRows, GivesBackEveryValueAsAppended) {
    PacketRows rows;
    rows.append(everySample());
    QVariantList shifted = everySample();
    shifted.prepend(QStringLiteral("x")); // every value one byte further
    rows.append(shifted);
    expectEverySample(rows, 0);
    expectEverySample(rows, 1, 1);
    // The two rows differ in length by one value, so there is no common width and -1 is returned.
    EXPECT_EQ(rows.width(), -1);
    // Reading beyond the end is allowed: a missing column gives an invalid QVariant and a missing
    // row an empty list.
    EXPECT_FALSE(rows.value(0, 99).isValid());
    EXPECT_TRUE(rows.row(5).isEmpty());
}

TEST(PacketRows, TextIsReadInPlaceInTheNarrowestEncoding) {
    // One row of three texts. The letter ñ fits in Latin-1, while € is U+20AC, above 0xFF, and
    // forces UTF-16 for its whole text. Empty text counts as Latin-1 and not as null.
    PacketRows rows{{QStringLiteral("año"), QStringLiteral("€uro"), QStringLiteral("")}};
    const PacketRows::Cell narrow = rows.cell(0, 0);
    ASSERT_EQ(narrow.tag, PacketRows::Tag::Latin1);
    EXPECT_EQ(narrow.latin1(), QStringLiteral("año"));
    const PacketRows::Cell wide = rows.cell(0, 1);
    ASSERT_EQ(wide.tag, PacketRows::Tag::Utf16);
    EXPECT_EQ(wide.utf16(), QStringLiteral("€uro"));
    EXPECT_EQ(rows.cell(0, 2).tag, PacketRows::Tag::Latin1);
}

TEST(PacketRows, Utf8FromADatabaseReadsAsQStringDoes) {
    // The expected text comes from QString::fromUtf8, so addUtf8 must treat an invalid byte and a
    // leading byte order mark just as Qt does. The last-but-one literal is split because the b of
    // "bom" would otherwise be read as another hex digit of the escape.
    for (const QByteArray &utf8 : {QByteArray("plain"), QByteArray("a\xc3\xb1o"),
                                   QByteArray("\xe2\x82\xac"), QByteArray("bad \xff byte"),
                                   QByteArray("\xef\xbb\xbf"
                                              "bom"),
                                   QByteArray("")}) {
        PacketRows rows;
        rows.beginRow();
        rows.addUtf8(utf8);
        rows.endRow();
        EXPECT_EQ(rows.value(0, 0).toString(), QString::fromUtf8(utf8)) << utf8.toHex().data();
    }
}

TEST(PacketRows, BigEndianTextFromTheNetworkReadsAsWritten) {
    for (const QString &text : {QStringLiteral("año"), QStringLiteral("€"), QStringLiteral("z")}) {
        // Two bytes for each UTF-16 unit; the buffer can start uninitialized because the next line
        // fills it completely.
        QByteArray units(text.size() * 2, Qt::Uninitialized);
        qToBigEndian<char16_t>(text.utf16(), text.size(), units.data());
        PacketRows rows;
        rows.beginRow();
        rows.addNull(); // the text begins at an odd offset
        // The length is given in UTF-16 units, not bytes: 3 for "año", which takes 6 bytes.
        rows.addUtf16BigEndian(units.constData(), text.size());
        rows.endRow();
        EXPECT_EQ(rows.value(0, 1).toString(), text);
    }
}

// Joined packets, whatever the parity of the first one's size and with values kept aside in
// either; rows copied cell by cell; the last row dropped.
TEST(PacketRows, JoinedCopiedAndDroppedRowsKeepTheirValues) {
    // The first two texts differ by one byte, so the joined data starts at either parity. The date
    // is a value kept aside, placed ahead of those that come with more.
    for (const QVariant &first : {QVariant(QStringLiteral("a")), QVariant(QStringLiteral("ab")),
                                  QVariant(QDate(2020, 1, 1))}) {
        PacketRows joined{{first}};
        PacketRows more{everySample(), everySample()};
        joined.append(more);
        ASSERT_EQ(joined.size(), 3);
        expectSame(joined.value(0, 0), first, "first");
        // Row 0 belongs to joined, so the two rows of more become rows 1 and 2.
        expectEverySample(joined, 1);
        expectEverySample(joined, 2);

        PacketRows copied;
        copied.beginRow();
        // Row 2 of joined becomes row 0 of copied. The source is passed along with each cell, and
        // cells must be added between beginRow and endRow.
        joined.forEachCell(2, [&](const PacketRows::Cell &cell) { copied.addCell(cell, joined); });
        copied.endRow();
        expectEverySample(copied, 0);

        joined.dropLastRow();
        EXPECT_EQ(joined.size(), 2);
        expectEverySample(joined, 1);
        // Begins a row and drops it before endRow. Just the unfinished row may go, so the size
        // stays 2 and row 1 survives; the row appended next must hold 5 alone, with no trace of
        // the dropped 1.
        joined.beginRow();
        joined.addInt(1);
        joined.dropLastRow(); // the row being appended
        EXPECT_EQ(joined.size(), 2);
        joined.append({QVariant(5)});
        EXPECT_EQ(joined.row(2), QVariantList{QVariant(5)});
    }
}

TEST(PacketRows, CopiesShareNothingVisible) {
    PacketRows a{{QVariant(1)}};
    PacketRows b = a;
    // Appending to the copy must leave the original at one row, even if the two shared their data
    // until then.
    b.append({QVariant(2)});
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(b.size(), 2);
    EXPECT_TRUE(a == (QList<QVariantList>{{QVariant(1)}}));
}

} // namespace
} // namespace appserver
