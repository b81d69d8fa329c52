// OLE Automation dates: days since 30 December 1899, the fraction the time of day, local time.
#include "ServerTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace appserver::test {
namespace {

struct OleCase {
    const char *name;
    QDateTime dateTime;
    double ole;
};

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// One millisecond as a fraction of a day, the unit of OLE dates.
constexpr double msec = 1.0 / 86'400'000.0;

// Before the epoch the whole part counts days backwards while the fraction still counts forwards
// from midnight. So -1.25 is 29 December at 06:00, not 28 December at 18:00, and -36522.5 is noon
// of 1 January 1800.
const OleCase oleCases[] = {
    {"Epoch", at(1899, 12, 30), 0.0},
    {"DayAfterEpoch", at(1899, 12, 31), 1.0},
    {"FirstOf1900", at(1900, 1, 1), 2.0},
    {"MorningOfEpoch", at(1899, 12, 30, 6), 0.25},
    {"DayBeforeEpochMidnight", at(1899, 12, 29), -1.0},
    {"DayBeforeEpochMorning", at(1899, 12, 29, 6), -1.25},
    {"NoonOf1800", at(1800, 1, 1, 12), -36522.5},
    {"LeapDayEvening", at(2024, 2, 29, 18), 45351.75},
    {"OneMillisecond", at(2000, 1, 1, 0, 0, 0, 1), 36526.0 + msec},
    {"FirstOleDay", at(100, 1, 1), -657434.0},
    {"LastOleMillisecond", at(9999, 12, 31, 23, 59, 59, 999), 2958465.0 + 86'399'999 * msec},
};

class OleDate : public ::testing::TestWithParam<OleCase> {};

TEST_P(OleDate, ConvertsBothWays) {
    const OleCase &c = GetParam();
    // Most times of day have no exact double, hence the tolerance of a quarter millisecond. Near
    // the last date, doubles lie about 0.04 ms apart, well within it. The way back must be exact,
    // so fromOleDate has to round to the nearest millisecond.
    EXPECT_NEAR(toOleDate(c.dateTime), c.ole, msec / 4);
    EXPECT_EQ(fromOleDate(c.ole), c.dateTime);
    EXPECT_EQ(fromOleDate(toOleDate(c.dateTime)), c.dateTime);
}

INSTANTIATE_TEST_SUITE_P(Dates, OleDate, ::testing::ValuesIn(oleCases), CaseName());

TEST(OleDateConversion, KeepsEveryMillisecondOfADay) {
    const QDate day(2031, 7, 4);
    for (int ms = 0; ms < 86'400'000; ms += 997) { // a prime step reaches every digit
        const QDateTime dateTime(day, QTime::fromMSecsSinceStartOfDay(ms));
        ASSERT_EQ(fromOleDate(toOleDate(dateTime)), dateTime) << ms;
    }
}

TEST(OleDateConversion, ReadsAMomentAsLocalTime) {
    const QDateTime utc(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const QDateTime local = utc.toLocalTime();
    EXPECT_EQ(toOleDate(utc), toOleDate(QDateTime(local.date(), local.time())));
}

TEST(OleDateConversion, SmallFractionsBeforeTheEpochAreTheEpochDay) {
    // -0.25 and 0.25 both mean 30 December 1899, 06:00: the whole part is 0 either way.
    EXPECT_EQ(fromOleDate(-0.25), at(1899, 12, 30, 6));
}

TEST(OleDateConversion, RoundsUpToTheNextMidnight) {
    EXPECT_EQ(fromOleDate(1.0 - msec / 10), at(1899, 12, 31));
    // The whole part is -1 and the fraction almost 1, so rounding fills up 29 December and must
    // carry into the following day.
    EXPECT_EQ(fromOleDate(-2.0 + msec / 10), at(1899, 12, 30)); // 29 December at 24:00
}

TEST(OleDateConversion, RefusesWhatIsNoDate) {
    EXPECT_TRUE(std::isnan(toOleDate(QDateTime())));
    // 2958466 is the day after 31 December 9999 and -657435 the day before 1 January 100, one step
    // outside the range at either end. 1e300 does not fit any integer type, so the range has to be
    // checked before converting.
    for (const double ole : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2958466.0, -657435.0, 1e300})
        EXPECT_FALSE(fromOleDate(ole).isValid()) << ole;
}

TEST(SystemClock, TellsTheCurrentTime) {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = systemClock()();
    const QDateTime after = QDateTime::currentDateTime();
    // The clock is read between two readings of the system time; equality is allowed because they
    // can fall in the same millisecond.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace
} // namespace appserver::test
