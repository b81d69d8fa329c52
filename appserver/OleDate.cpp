// The server's clock and the OLE Automation date that "BuscarFechaServidor" answers with.
#include "appserver/AppServer.h"

#include <cmath>
#include <limits>

namespace appserver {

namespace {

constexpr qint64 msecsPerDay = 86'400'000;
// 1 January 100 and the last millisecond of 31 December 9999, the range of OLE dates.
constexpr double firstOleDate = -657'434.0;
constexpr double endOleDate = 2'958'466.0;

QDate oleEpoch() {
    return QDate(1899, 12, 30);
}

} // namespace

Clock systemClock() {
    return [] { return QDateTime::currentDateTime(); };
}

double toOleDate(const QDateTime &dateTime) {
    if (!dateTime.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    const QDateTime local = dateTime.toLocalTime();
    const auto days = static_cast<double>(oleEpoch().daysTo(local.date()));
    const double fraction
        = static_cast<double>(local.time().msecsSinceStartOfDay()) / double(msecsPerDay);
    // Before the epoch the whole part counts back but the time of day still counts forward.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime fromOleDate(double oleDate) {
    if (!std::isfinite(oleDate) || oleDate <= firstOleDate - 1.0 || oleDate >= endOleDate)
        return {};
    const double whole = std::trunc(oleDate);
    qint64 msecs = std::llround(std::fabs(oleDate - whole) * double(msecsPerDay));
    QDate date = oleEpoch().addDays(static_cast<qint64>(whole));
    if (msecs >= msecsPerDay) { // rounded up to the next midnight
        date = date.addDays(1);
        msecs -= msecsPerDay;
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

} // namespace appserver
