// The password rules of the security parameter record, one function each, in the record's
// order. Every rule's definition is written above its function and in README.md; the reason it
// gives states the rule, met or not, and never quotes the candidate.
#include "policy/PasswordHash.h"
#include "policy/Policy.h"

#include <sodium.h>

namespace policy {
namespace {

using namespace Qt::StringLiterals;

// The candidate's code points (a character is one code point, whatever its UTF-16 length),
// overwritten when they go.
struct Chars {
    explicit Chars(const QString &text)
        : list(text.toUcs4()) {}
    ~Chars() { sodium_memzero(list.data(), static_cast<size_t>(list.size()) * sizeof(uint)); }
    Chars(const Chars &) = delete;
    Chars &operator=(const Chars &) = delete;
    qsizetype size() const { return list.size(); }
    QList<uint> list; // QString::toUcs4 gives uint in Qt 6.4
};

// A text derived from the candidate (folded, reversed), wiped when it goes.
struct Derived {
    explicit Derived(QString value)
        : text(std::move(value)) {}
    ~Derived() { wipe(text); }
    Derived(const Derived &) = delete;
    Derived &operator=(const Derived &) = delete;
    QString text;
};

QString reversed(const QString &text) {
    Chars chars(text);
    std::reverse(chars.list.begin(), chars.list.end());
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.list.constData()),
                             chars.list.size());
}

QString folded(const QString &text) {
    return text.toCaseFolded();
}

// Whether haystack holds any run of n consecutive characters of source.
bool sharesRun(const QString &haystack, const QString &source, qsizetype n) {
    const Chars h(haystack);
    const Chars s(source);
    if (n < 1 || s.size() < n || h.size() < n)
        return false;
    for (qsizetype i = 0; i + n <= s.size(); ++i) {
        const auto first = s.list.cbegin() + i;
        if (std::search(h.list.cbegin(), h.list.cend(), first, first + n) != h.list.cend())
            return true;
    }
    return false;
}

// A stored clear password is blank-padded to its column: trailing blanks do not count.
QString unpadded(const QString &text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    return text.left(end);
}

// Whether stored (clear or hashed) is candidate; nothing when a hash cannot be read.
std::optional<bool> samePassword(const QString &stored, const QString &candidate) {
    if (isPasswordHash(stored.trimmed()))
        return hashMatches(stored.trimmed(), candidate);
    const Derived clear(unpadded(candidate));
    return unpadded(stored) == clear.text;
}

RuleResult result(QString rule, QStringList fields, bool met, QString reason) {
    return {std::move(rule), std::move(fields), met ? Outcome::Met : Outcome::Broken,
            std::move(reason)};
}

RuleResult policyError(QString rule, QStringList fields, QString reason) {
    return {std::move(rule), std::move(fields), Outcome::PolicyError,
            reason + QStringLiteral(": la regla no se aplica.")};
}

struct Evaluation {
    const PolicyRecord &policy;
    const QString &candidate;
    const PasswordContext &context;
    QList<RuleResult> results;

    // The rule's limit in field: a number of at least least; else a policy error, and nothing.
    std::optional<double> limit(const QString &rule, const QStringList &fields, QStringView field,
                                double least, const QString &what) {
        const auto n = policy.number(field);
        if (n && *n >= least)
            return n;
        results << policyError(rule, fields,
                               QStringLiteral("%1 (%2) no tiene un valor de %3 o más")
                                   .arg(what, field.toString())
                                   .arg(least));
        return std::nullopt;
    }
    // The same for a count held as one character: a digit from least to 9.
    std::optional<int> digitLimit(const QString &rule, const QStringList &fields, QStringView field,
                                  int least, const QString &what) {
        const auto n = policy.digitCount(field);
        if (n && *n >= least)
            return n;
        results << policyError(rule, fields,
                               QStringLiteral("%1 (%2) no es una cifra de %3 a 9")
                                   .arg(what, field.toString())
                                   .arg(least));
        return std::nullopt;
    }

    // USA_DICC: the whole candidate, letter case ignored (Unicode case folding), is not a
    // password of the weak-password dictionary GN_DICLA (whose blank padding does not count).
    void dictionary() {
        if (!policy.flag(u"USA_DICC"))
            return;
        const bool listed = context.inDictionary && context.inDictionary(candidate);
        results << result(u"USA_DICC"_s, {u"USA_DICC"_s}, !listed,
                          QStringLiteral("La clave no puede ser una del diccionario de claves "
                                         "débiles."));
    }

    // USA_LOMI/LON_MINI: the candidate has at least LON_MINI characters (code points). A
    // LON_MINI that is null or negative is a policy error.
    void minimumLength(qsizetype length) {
        if (!policy.flag(u"USA_LOMI"))
            return;
        const QStringList fields{u"USA_LOMI"_s, u"LON_MINI"_s};
        const auto minimum = limit(u"USA_LOMI"_s, fields, u"LON_MINI", 0, u"La longitud mínima"_s);
        if (!minimum)
            return;
        results << result(
            u"USA_LOMI"_s, fields, static_cast<double>(length) >= *minimum,
            QStringLiteral("La clave debe tener al menos %1 caracteres.").arg(*minimum));
    }

    // USA_LOMA/LON_MAXI: the candidate has at most LON_MAXI characters. A LON_MAXI that is null
    // or below 1 is a policy error.
    void maximumLength(qsizetype length) {
        if (!policy.flag(u"USA_LOMA"))
            return;
        const QStringList fields{u"USA_LOMA"_s, u"LON_MAXI"_s};
        const auto maximum = limit(u"USA_LOMA"_s, fields, u"LON_MAXI", 1, u"La longitud máxima"_s);
        if (!maximum)
            return;
        results << result(
            u"USA_LOMA"_s, fields, static_cast<double>(length) <= *maximum,
            QStringLiteral("La clave debe tener como máximo %1 caracteres.").arg(*maximum));
    }

    // CON_CIGU: the candidate is not the user code (trimmed), letter case ignored.
    // CON_CINV: the candidate is not the user code reversed, letter case ignored.
    void userCode(const QString &code) {
        if (policy.flag(u"CON_CIGU")) {
            const Derived same(folded(candidate));
            results << result(u"CON_CIGU"_s, {u"CON_CIGU"_s},
                              code.isEmpty() || same.text != folded(code),
                              QStringLiteral("La clave no puede ser igual al código de "
                                             "usuario."));
        }
        if (policy.flag(u"CON_CINV")) {
            const Derived back(folded(reversed(candidate)));
            results << result(u"CON_CINV"_s, {u"CON_CINV"_s},
                              code.isEmpty() || back.text != folded(code),
                              QStringLiteral("La clave no puede ser el código de usuario "
                                             "invertido."));
        }
    }

    // CON_CNCA/CON_CNUC: the candidate holds no run of CON_CNUC consecutive characters of the
    // user code (trimmed), letter case ignored; a code shorter than CON_CNUC has no such run.
    // A CON_CNUC that is null or below 1 is a policy error.
    void userCodeRuns(const QString &code) {
        if (!policy.flag(u"CON_CNCA"))
            return;
        const QStringList fields{u"CON_CNCA"_s, u"CON_CNUC"_s};
        const auto n = limit(u"CON_CNCA"_s, fields, u"CON_CNUC", 1,
                             u"El número de caracteres del usuario"_s);
        if (!n)
            return;
        const Derived f(folded(candidate));
        results << result(u"CON_CNCA"_s, fields,
                          !sharesRun(f.text, folded(code), static_cast<qsizetype>(*n)),
                          QStringLiteral("La clave no puede contener %1 caracteres seguidos del "
                                         "código de usuario.")
                              .arg(*n));
    }

    // CON_TCAR, the kind of characters (a letter is a Unicode letter, a digit a Unicode decimal
    // digit): "L" only letters; "N" only digits; "A" at least one letter and one digit; "C"
    // only letters or digits; "E" at least one letter; "U" at least one digit. Null or blank
    // sets no rule; any other code is a policy error.
    void kinds(const Chars &chars) {
        const QString code = policy.text(u"CON_TCAR");
        if (code.isEmpty())
            return;
        const QStringList fields{u"CON_TCAR"_s};
        qsizetype letters = 0, digits = 0;
        for (const uint c : chars.list) {
            letters += QChar::isLetter(c) ? 1 : 0;
            digits += QChar::isDigit(c) ? 1 : 0;
        }
        const qsizetype all = chars.size();
        struct Kind {
            QStringView code;
            bool met;
            const char *reason;
        };
        const Kind table[] = {
            {u"L", letters == all, "La clave solo puede tener letras."},
            {u"N", digits == all, "La clave solo puede tener números."},
            {u"A", letters > 0 && digits > 0, "La clave debe tener letras y números."},
            {u"C", letters + digits == all, "La clave solo puede tener letras o números."},
            {u"E", letters > 0, "La clave debe tener al menos una letra."},
            {u"U", digits > 0, "La clave debe tener al menos un número."},
        };
        for (const Kind &kind : table) {
            if (kind.code == code) {
                results << result(u"CON_TCAR"_s, fields, kind.met, QString::fromUtf8(kind.reason));
                return;
            }
        }
        results << policyError(u"CON_TCAR"_s, fields,
                               QStringLiteral("El tipo de caracteres (CON_TCAR) \"%1\" no es "
                                              "L, N, A, C, E ni U")
                                   .arg(code));
    }

    // CON_CSEG/CON_NCSE: the candidate holds no run of CON_NCSE characters that are the same
    // character repeated ("aaa") or each one more than the one before among the digits 0-9 or
    // the letters a-z, letter case ignored ("123", "aBc"); descending runs are allowed.
    // CON_NCSE is one digit from 2 to 9; anything else is a policy error.
    void consecutive(const Chars &chars) {
        if (!policy.flag(u"CON_CSEG"))
            return;
        const QStringList fields{u"CON_CSEG"_s, u"CON_NCSE"_s};
        const auto n = digitLimit(u"CON_CSEG"_s, fields, u"CON_NCSE", 2,
                                  u"El número de caracteres seguidos"_s);
        if (!n)
            return;
        const auto lower = [](uint c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        const auto ascending = [&](uint a, uint b) {
            a = lower(a);
            b = lower(b);
            return b == a + 1 && ((a >= '0' && b <= '9') || (a >= 'a' && b <= 'z'));
        };
        int repeated = 1, rising = 1;
        bool found = false;
        for (qsizetype i = 1; i < chars.size() && !found; ++i) {
            repeated = chars.list[i] == chars.list[i - 1] ? repeated + 1 : 1;
            rising = ascending(chars.list[i - 1], chars.list[i]) ? rising + 1 : 1;
            found = repeated >= *n || rising >= *n;
        }
        results << result(u"CON_CSEG"_s, fields, !found,
                          QStringLiteral("La clave no puede tener %1 caracteres seguidos iguales "
                                         "ni en orden ascendente (como 111 o 123).")
                              .arg(*n));
    }

    // USA_HCLA with CON_DINV/CON_TDIN: the candidate is none of the user's earlier passwords
    // dated within the last CON_DINV days ("D"), weeks ("S"), months ("M") or years ("A")
    // before now, or any earlier password at all ("P", "Siempre", whatever CON_DINV holds).
    // An entry without a date counts as recent. Clear entries are compared exactly (trailing
    // blanks aside), hashed ones by hashing the candidate with their salt and parameters. A
    // missing or unknown unit, or a CON_DINV null or negative, is a policy error.
    void history() {
        if (!policy.flag(u"USA_HCLA"))
            return;
        const QStringList fields{u"USA_HCLA"_s, u"CON_DINV"_s, u"CON_TDIN"_s};
        const QString unit = policy.text(u"CON_TDIN");
        const auto amount = policy.number(u"CON_DINV");
        QDateTime since; // invalid: always
        QString window;
        if (unit != u"P") {
            const std::pair<QStringView, QStringView> units[]
                = {{u"D", u"días"}, {u"S", u"semanas"}, {u"M", u"meses"}, {u"A", u"años"}};
            const auto known = std::find_if(std::begin(units), std::end(units),
                                            [&](const auto &u) { return u.first == unit; });
            if (known == std::end(units) || !amount || *amount < 0) {
                results << policyError(u"USA_HCLA"_s, fields,
                                       QStringLiteral("La duración de invalidez (CON_DINV, "
                                                      "CON_TDIN) no tiene un valor válido"));
                return;
            }
            const int n = static_cast<int>(*amount);
            since = unit == u"D"   ? context.now.addDays(-n)
                    : unit == u"S" ? context.now.addDays(-7LL * n)
                    : unit == u"M" ? context.now.addMonths(-n)
                                   : context.now.addYears(-n);
            window = QStringLiteral("La clave no puede ser una de las usadas en los últimos %1 "
                                    "%2.")
                         .arg(n)
                         .arg(known->second);
        } else {
            window = QStringLiteral("La clave no puede ser una de las usadas antes.");
        }
        bool used = false, unreadable = false;
        for (const HistoryEntry &entry : context.history) {
            if (since.isValid() && entry.date.isValid() && entry.date < since)
                continue;
            const auto same = samePassword(entry.password, candidate);
            used = used || same.value_or(false);
            unreadable = unreadable || !same;
            if (used)
                break;
        }
        if (!used && unreadable) {
            results << RuleResult{u"USA_HCLA"_s, fields, Outcome::NotVerifiable,
                                  window
                                      + QStringLiteral(" (una clave anterior está cifrada en una "
                                                       "forma que no se puede comprobar)")};
            return;
        }
        results << result(u"USA_HCLA"_s, fields, !used, window);
    }

    // CON_IGAN: the candidate is not the previous password; CON_INAN: nor the previous one
    // reversed. Compared exactly, a hashed previous password by hashing the candidate (and its
    // reverse). No previous password meets both.
    void previous() {
        const QString &before = context.previousPassword;
        const auto compare = [&](QStringView rule, const QString &text, const QString &reason) {
            if (!policy.flag(rule))
                return;
            const auto same
                = before.isEmpty() ? std::optional<bool>(false) : samePassword(before, text);
            if (!same) {
                results << RuleResult{rule.toString(),
                                      {rule.toString()},
                                      Outcome::NotVerifiable,
                                      reason
                                          + QStringLiteral(" (la clave anterior está cifrada "
                                                           "en una forma que no se puede "
                                                           "comprobar)")};
                return;
            }
            results << result(rule.toString(), {rule.toString()}, !*same, reason);
        };
        compare(u"CON_IGAN", candidate,
                QStringLiteral("La clave no puede ser igual a la anterior."));
        const Derived back(reversed(candidate));
        compare(u"CON_INAN", back.text,
                QStringLiteral("La clave no puede ser la anterior invertida."));
    }

    // CON_NCAN/CON_NUCA: the candidate holds no run of CON_NUCA consecutive characters of the
    // previous password, compared exactly (trailing blanks aside). A hashed previous password
    // cannot be compared so: "no verificable con claves cifradas". CON_NUCA is one digit from 1
    // to 9; anything else is a policy error. No previous password meets it.
    void previousRuns() {
        if (!policy.flag(u"CON_NCAN"))
            return;
        const QStringList fields{u"CON_NCAN"_s, u"CON_NUCA"_s};
        const auto n = digitLimit(u"CON_NCAN"_s, fields, u"CON_NUCA", 1,
                                  u"El número de caracteres de la clave anterior"_s);
        if (!n)
            return;
        const QString reason = QStringLiteral("La clave no puede contener %1 caracteres seguidos "
                                              "de la anterior.")
                                   .arg(*n);
        const QString &before = context.previousPassword;
        if (isPasswordHash(before.trimmed())) {
            results << RuleResult{u"CON_NCAN"_s, fields, Outcome::NotVerifiable,
                                  reason
                                      + QStringLiteral(" (no verificable con claves "
                                                       "cifradas)")};
            return;
        }
        results << result(u"CON_NCAN"_s, fields, !sharesRun(candidate, unpadded(before), *n),
                          reason);
    }

    // LET_MAYU/NUM_LMAY: the candidate has at least NUM_LMAY upper-case letters (Unicode). A
    // NUM_LMAY that is null or below 1 is a policy error.
    void capitals(const Chars &chars) {
        if (!policy.flag(u"LET_MAYU"))
            return;
        const QStringList fields{u"LET_MAYU"_s, u"NUM_LMAY"_s};
        const auto n
            = limit(u"LET_MAYU"_s, fields, u"NUM_LMAY", 1, u"El número de letras mayúsculas"_s);
        if (!n)
            return;
        const auto count = std::count_if(chars.list.cbegin(), chars.list.cend(),
                                         [](uint c) { return QChar::isUpper(c); });
        results << result(u"LET_MAYU"_s, fields, static_cast<double>(count) >= *n,
                          QStringLiteral("La clave debe tener al menos %1 letra(s) "
                                         "mayúscula(s).")
                              .arg(*n));
    }
};

} // namespace

QList<RuleResult> evaluarReglas(const PolicyRecord &policy, const QString &candidate,
                                const PasswordContext &context) {
    // ACT_SEGU not "S": the record sets no rule at all.
    if (!policy.flag(u"ACT_SEGU"))
        return {};
    Evaluation e{policy, candidate, context, {}};
    const Chars chars(candidate);
    const QString code = context.userCode.trimmed();
    e.dictionary();
    e.minimumLength(chars.size());
    e.maximumLength(chars.size());
    e.userCode(code);
    e.userCodeRuns(code);
    e.kinds(chars);
    e.consecutive(chars);
    e.history();
    e.previous();
    e.previousRuns();
    e.capitals(chars);
    if (auto weak = evaluarUsuario(policy, code))
        e.results << *std::move(weak);
    else if (policy.flag(u"USA_DICU"))
        e.results << result(u"USA_DICU"_s, {u"USA_DICU"_s}, true,
                            QStringLiteral("El código de usuario no puede ser uno de los nombres "
                                           "de usuario débiles."));
    return e.results;
}

QList<RuleResult> evaluarClave(const PolicyRecord &policy, const QString &candidate,
                               const PasswordContext &context) {
    QList<RuleResult> refused = evaluarReglas(policy, candidate, context);
    refused.removeIf([](const RuleResult &r) { return r.outcome == Outcome::Met; });
    return refused;
}

const QStringList &weakUserNames() {
    // Names tried first by anyone guessing accounts: built-in, administrative and test
    // accounts, in Spanish and English.
    static const QStringList names{
        u"admin"_s,     u"administrador"_s, u"administrator"_s, u"adm"_s,      u"root"_s,
        u"sa"_s,        u"sys"_s,           u"system"_s,        u"sistema"_s,  u"sysadmin"_s,
        u"superuser"_s, u"supervisor"_s,    u"operador"_s,      u"operator"_s, u"soporte"_s,
        u"support"_s,   u"test"_s,          u"prueba"_s,        u"pruebas"_s,  u"demo"_s,
        u"guest"_s,     u"invitado"_s,      u"user"_s,          u"usuario"_s,  u"usuario1"_s,
        u"user1"_s,     u"default"_s,       u"temp"_s,          u"tmp"_s,      u"manager"_s,
        u"gerente"_s,   u"oracle"_s,        u"postgres"_s,      u"backup"_s,   u"master"_s,
        u"web"_s,       u"www"_s,           u"info"_s,          u"mail"_s,     u"1234"_s,
        u"12345"_s,     u"123456"_s,        u"12345678"_s,      u"tarvex"_s,
    };
    return names;
}

std::optional<RuleResult> evaluarUsuario(const PolicyRecord &policy, const QString &userCode) {
    if (!policy.flag(u"ACT_SEGU") || !policy.flag(u"USA_DICU"))
        return std::nullopt;
    const QString code = folded(userCode.trimmed());
    if (!weakUserNames().contains(code))
        return std::nullopt;
    return result(u"USA_DICU"_s, {u"USA_DICU"_s}, false,
                  QStringLiteral("El código de usuario no puede ser uno de los nombres de "
                                 "usuario débiles."));
}

} // namespace policy
