#pragma once
// Trimming as the suite means it: every character with a code up to 32 (blanks and control
// characters) goes from both ends. QString::trimmed differs (it keeps most control characters
// and removes Unicode spaces), so the load and the tokenizer use these.

#include <QString>
#include <QStringView>

namespace fw::text {

constexpr bool isTrimmable(QChar c) {
    return c.unicode() <= 32;
}

inline QStringView trimmedView(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

inline QString trimmed(QStringView text) {
    return trimmedView(text).toString();
}

// True when nothing is left after trimming.
inline bool isBlank(QStringView text) {
    return trimmedView(text).isEmpty();
}

} // namespace fw::text
