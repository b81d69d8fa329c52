#pragma once
// Slows down password guessing: each refused login from one address, or for one user, makes the
// answer to the next one wait longer, doubling from a first delay up to a most, and attempts
// for that user wait out the delay before they are checked. An address and a user are counted
// apart: a login accepted for a user forgets that user's count only, and an address's count
// ends after a quiet while without refusals, so that an account of one's own does not reset
// the guessing of others' passwords. Shared by every client's thread of a server.
//
// Attempts waiting at once for one user are all checked when the wait ends: a guesser holding
// many connections gets that many guesses per delay (no more than the server's clients at
// once), but no guesser can hold the user out for longer than the longest delay.

#include <QHash>
#include <QString>
#include <chrono>
#include <mutex>

namespace appserver::network {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps at most maxRecords addresses and users: names and addresses come from outside, so
    // memory must not grow with them. A record without refusals for quietMsecs is forgotten;
    // 0: ten times the most delay, a minute at least.
    LoginThrottle(int firstDelayMsecs, int maxDelayMsecs, qsizetype maxRecords = 10'000,
                  int quietMsecs = 0);

    // How long an attempt for user must wait before it is checked: what is left of the delay
    // of its last refusal. (Not by address: colleagues behind one address are not held up by
    // one's mistyped password.)
    std::chrono::milliseconds waitBefore(const QString &user) const;
    // Records a refusal and returns how long its answer waits.
    std::chrono::milliseconds refused(const QString &address, const QString &user);
    // Forgets the refusals for user (not those of the address it logged in from).
    void accepted(const QString &user);

    // The delay the next refusal from address for user would get.
    std::chrono::milliseconds nextDelay(const QString &address, const QString &user) const;
    // Addresses and users it holds a record of now.
    qsizetype size() const;

private:
    struct Record {
        int refusals = 0;
        Clock::time_point until; // attempts wait until then
        Clock::time_point last;  // of the last refusal
    };

    static QString addressKey(const QString &address) { return u'@' + address; }
    static QString userKey(const QString &user) { return u'=' + user; }
    std::chrono::milliseconds delayAfter(int refusals) const;
    int refusalsOf(const QString &key, Clock::time_point now) const;
    void forgetOld(Clock::time_point now);

    std::chrono::milliseconds first_;
    std::chrono::milliseconds max_;
    qsizetype maxRecords_;
    Clock::duration quiet_;
    mutable std::mutex mutex_;
    QHash<QString, Record> records_;
};

} // namespace appserver::network
