#pragma once
// Yes/no flags are one-character strings: "S" for yes, "N" for no. Only "S" exactly (letter case
// included) means yes; "N", "s", the empty string and null all mean no. Every check box and rule
// reads and writes flags through these, never with literals of its own.

#include <QString>
#include <QVariant>

namespace fw::flag {

inline const QString Yes = QStringLiteral("S");
inline const QString No = QStringLiteral("N");

inline bool isYes(const QString &text) { return text == Yes; }
inline bool isYes(const QVariant &value) {
    return value.isValid() && !value.isNull() && value.toString() == Yes;
}
// A stored value a check box can show as checked or unchecked; anything else is undetermined.
inline bool isDetermined(const QVariant &value) {
    return value.isValid() && !value.isNull() && (value.toString() == Yes || value.toString() == No);
}
inline QString of(bool yes) { return yes ? Yes : No; }

} // namespace fw::flag
