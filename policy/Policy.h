#pragma once
// The password and account policy of the security parameter record (GN_PSEGU) applied: which
// rules a candidate password breaks, what an account's state calls for, and whether the record
// itself is coherent. Every rule is defined next to its code in Rules.cpp and in README.md.
// QtCore only, so the server, the programs and the screen share it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace policy {

// The record's values by field name (letter case ignored), as read from GN_PSEGU; a field that
// is missing reads as null.
class PolicyRecord {
public:
    PolicyRecord() = default;
    explicit PolicyRecord(const QVariantMap &values);

    QVariant value(QStringView field) const;
    void set(QStringView field, const QVariant &value);
    // "S" exactly (blank padding aside): any other value, null included, is no.
    bool flag(QStringView field) const;
    // A whole number; null, blank or not a number gives nothing.
    std::optional<double> number(QStringView field) const;
    // The one-character counts (CON_NCSE, INA_NINT, CON_NUCA): a digit, or nothing when the
    // field is null, blank or not a digit (isDigitCount says which).
    std::optional<int> digitCount(QStringView field) const;
    QString text(QStringView field) const; // trimmed

    const QVariantMap &values() const { return values_; }

private:
    QVariantMap values_; // keys in upper case
};

// One earlier password of the user: in clear, or a PHC hash string ("$argon2id$...",
// "$pbkdf2-sha256$...") as this project writes it when ENC_CLAV is "S".
struct HistoryEntry {
    QString password;
    QDateTime date;
};

struct PasswordContext {
    QString userCode;
    QString userName;
    QString previousPassword; // the user's current password, clear or hashed; empty: none
    QList<HistoryEntry> history;
    // Whether the weak-password dictionary holds the candidate, letter case ignored.
    std::function<bool(const QString &candidate)> inDictionary;
    QDateTime now;
};

enum class Outcome {
    Met,           // the rule applies and the candidate meets it
    Broken,        // the candidate breaks it
    NotVerifiable, // it needs an earlier password in clear, and that one is hashed
    PolicyError,   // the record's own values make the rule inapplicable
};

struct RuleResult {
    QString rule;       // the rule's flag field, e.g. "USA_LOMI"
    QStringList fields; // every field that sets it
    Outcome outcome = Outcome::Met;
    QString reason; // Spanish, naming the limit; never quoting the candidate
};

// Every rule that applies (ACT_SEGU "S"; each rule's own flag), in the record's order, met or
// not. The candidate is not kept.
QList<RuleResult> evaluarReglas(const PolicyRecord &policy, const QString &candidate,
                                const PasswordContext &context);

// The rules the candidate does not pass: broken, not verifiable or inapplicable. Empty: the
// policy accepts it.
QList<RuleResult> evaluarClave(const PolicyRecord &policy, const QString &candidate,
                               const PasswordContext &context);

// USA_DICU: whether a user code is too easy to guess (the built-in list of weak user names,
// letter case ignored). Nothing when USA_DICU is not "S" or the code is not weak.
std::optional<RuleResult> evaluarUsuario(const PolicyRecord &policy, const QString &userCode);
// The weak user names, in lower case.
const QStringList &weakUserNames();

// What is known of an account when its state is evaluated.
struct AccountFacts {
    int consecutiveFailures = 0;
    QDateTime lastLogin;   // invalid: never logged in
    QDateTime passwordSet; // when the current password was set; invalid: unknown
    bool setByAdministrator = false;
};

enum class AccountAction {
    Deactivate,       // INA_USUA/INA_NINT, INA_VENC
    Block,            // BLO_USUA/NUM_DBLO
    Delete,           // DEL_USUA/NUM_DDEL
    WarnExpiry,       // EXP_CLAV/DIA_EXPI
    MustChange,       // CAM_CADM, CAM_PASS/PER_PASS
    LogWrongPassword, // GEN_LERR
};

struct AccountResult {
    AccountAction action;
    QString rule;
    QStringList fields;
    bool policyError = false; // the rule's values make it inapplicable; action not taken
    QString reason;
    std::optional<int> daysLeft; // WarnExpiry: whole days to expiry
};

QList<AccountResult> evaluarCuenta(const PolicyRecord &policy, const AccountFacts &facts,
                                   const QDateTime &now);

// Incoherent values (a minimum above the maximum, counts out of range) and advice of current
// practice (NIST SP 800-63B), as Spanish sentences: warnings, never refusals.
struct Advice {
    QStringList fields;
    bool incoherent = false; // false: advice only
    QString text;
};
QList<Advice> revisarPolitica(const PolicyRecord &policy);

// Overwrites a text's characters in place (the candidate, once evaluated).
void wipe(QString &text);

} // namespace policy
