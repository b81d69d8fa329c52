#pragma once
// A policy with only the master switch on, and the context the rule tables share: user JPEREZ,
// a previous password, a dated history and a small dictionary, at a fixed now.

#include "policy/Policy.h"
#include "tests/support/QtPrinting.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace policy::test {

inline QDateTime at(int y, int m, int d, int h = 12) {
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

inline const QDateTime testNow = at(2026, 6, 15);

// ACT_SEGU "S" and every rule's own flag off (CON_TCAR null), then fields on top.
inline PolicyRecord policyWith(const QVariantMap &fields) {
    PolicyRecord p({{QStringLiteral("ACT_SEGU"), QStringLiteral("S")}});
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        p.set(it.key(), it.value());
    return p;
}

inline PasswordContext testContext() {
    PasswordContext c;
    c.userCode = QStringLiteral("JPEREZ  "); // blank-padded as the column holds it
    c.userName = QStringLiteral("Juan Pérez");
    c.previousPassword = QStringLiteral("Secreto.2025");
    c.history = {
        {QStringLiteral("Antigua.2020"), at(2020, 1, 1)},
        {QStringLiteral("Reciente.2026"), at(2026, 6, 1)}, // exactly two weeks before now
        // "Cifrada.2026", hashed
        {QStringLiteral("$pbkdf2-sha256$i=1000$c2FsLWRlLXBydWViYS0xNg$"
                        "53w9GxZShnI3b/vpc4lAJGBgGVMM5tjamZsF2WgPCWc"),
         at(2026, 5, 1)},
        {QStringLiteral("Relleno.1      "), at(2026, 6, 10)}, // padded to its column
    };
    c.inDictionary = [](const QString &candidate) {
        const QString folded = candidate.toCaseFolded();
        return folded == u"qwerty" || folded == QStringLiteral("contraseña");
    };
    c.now = testNow;
    return c;
}

} // namespace policy::test
