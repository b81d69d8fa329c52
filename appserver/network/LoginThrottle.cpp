/*
 * Works out how long login attempts and the answers to refused ones must wait, from counts of
 * refusals kept by address and by user in one hash. A caller asks waitBefore ahead of checking an
 * attempt, then reports the outcome with refused or accepted. The public methods take mutex_; the
 * private helpers do not, so they must not lock it again.
 */
#include "appserver/network/LoginThrottle.h"

#include <algorithm>

namespace appserver::network {

// max_ is never below first_, and quiet_ is computed from max_, which must therefore be declared
// before it. A most delay of 30000 ms gives a quiet time of 300 s; one of 2000 ms would give 20 s
// and is raised to a minute.
LoginThrottle::LoginThrottle(int firstDelayMsecs, int maxDelayMsecs, qsizetype maxRecords,
                             int quietMsecs)
    : first_(std::max(firstDelayMsecs, 0))
    , max_(std::max(maxDelayMsecs, std::max(firstDelayMsecs, 0)))
    , maxRecords_(std::max<qsizetype>(maxRecords, 2))
    // Guessing more slowly than that is already slow.
    , quiet_(quietMsecs > 0 ? Clock::duration(std::chrono::milliseconds(quietMsecs))
                            : std::max<Clock::duration>(max_ * 10, std::chrono::minutes(1))) {}

qsizetype LoginThrottle::size() const {
    const std::lock_guard lock(mutex_);
    return records_.size();
}

// With a first delay of 1000 ms and a most of 10000, refusals 1, 2 and 4 give 1000, 2000 and 8000,
// and the fifth reaches 16000 and is cut to 10000. Stopping at max_ keeps a large count from
// overflowing.
std::chrono::milliseconds LoginThrottle::delayAfter(int refusals) const {
    if (refusals <= 0 || first_.count() == 0)
        return first_;
    std::chrono::milliseconds delay = first_;
    for (int i = 1; i < refusals && delay < max_; ++i)
        delay *= 2;
    return std::min(delay, max_);
}

// An expired record can still be in the hash, since only refused prunes it, so its age is checked
// here too.
int LoginThrottle::refusalsOf(const QString &key, Clock::time_point now) const {
    const auto found = records_.constFind(key);
    return found == records_.constEnd() || now - found->last > quiet_ ? 0 : found->refusals;
}

std::chrono::milliseconds LoginThrottle::waitBefore(const QString &user) const {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    const auto found = records_.constFind(userKey(user));
    if (found == records_.constEnd() || found->until <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, so that a wait of this length does not end before until: 0.4 ms left gives 1 ms,
    // not 0.
    return std::chrono::ceil<std::chrono::milliseconds>(found->until - now);
}

std::chrono::milliseconds LoginThrottle::nextDelay(const QString &address,
                                                   const QString &user) const {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    return delayAfter(
        std::max(refusalsOf(addressKey(address), now) + 1, refusalsOf(userKey(user), now) + 1));
}

std::chrono::milliseconds LoginThrottle::refused(const QString &address, const QString &user) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    forgetOld(now);
    int most = 0;
    // The higher count sets the delay for both keys: an address with three refusals and a new user
    // give the fourth delay.
    for (const QString &key : {addressKey(address), userKey(user)})
        most = std::max(most, refusalsOf(key, now) + 1);
    const std::chrono::milliseconds delay = delayAfter(most);
    for (const QString &key : {addressKey(address), userKey(user)}) {
        const int refusals = refusalsOf(key, now) + 1;
        Record &record = records_[key];
        record.refusals = refusals;
        // A longer wait already running, set by a refusal from another address, is not shortened.
        record.until = std::max(record.until, now + delay);
        record.last = now;
    }
    return delay;
}

void LoginThrottle::accepted(const QString &user) {
    const std::lock_guard lock(mutex_);
    records_.remove(userKey(user));
}

void LoginThrottle::forgetOld(Clock::time_point now) {
    records_.removeIf([&](const auto &entry) { return now - entry.value().last > quiet_; });
    // Room for the two records of a refusal. The fewest refusals go first, the oldest of them:
    // a flood of one-off guesses from many addresses must not wipe out the count of the user
    // they are after.
    while (records_.size() > maxRecords_ - 2) {
        const auto least = std::min_element(
            records_.begin(), records_.end(), [](const Record &a, const Record &b) {
                return a.refusals != b.refusals ? a.refusals < b.refusals : a.last < b.last;
            });
        records_.erase(least);
    }
}

} // namespace appserver::network
