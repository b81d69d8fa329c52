#pragma once
// What a fetched packet takes in memory, counted as its values are read, against the reply's
// limit (RequestLimits::replyBytes): a reply too large is refused before it takes more.

#include "appserver/AppServer.h"

namespace appserver {

class ReplyBudget {
public:
    explicit ReplyBudget(qint64 limit)
        : limit_(limit) {}

    // A value whose text (UTF-8, held as UTF-16) or bytes are that long; throws replyTooLarge
    // past the limit.
    void takeText(qint64 utf8Bytes) { take(valueBytes + 2 * utf8Bytes); }
    void takeBytes(qint64 bytes) { take(valueBytes + bytes); }
    void takeValue() { take(valueBytes); }

private:
    static constexpr qint64 valueBytes = 16; // a QVariant of its own

    void take(qint64 bytes) {
        used_ += bytes;
        if (limit_ > 0 && used_ > limit_)
            throw replyTooLarge(limit_);
    }

    qint64 limit_;
    qint64 used_ = 0;
};

} // namespace appserver
