/*
 * Answers two server method calls about passwords: whether a candidate password meets the policy
 * record, and what the policy says of an account's state. Both check the argument count, take the
 * record from the call or from GN_PSEGU, gather the facts, let the policy functions decide and
 * return their verdict as JSON. The dictionary lookup turns the candidate into a few index keys,
 * queries them at once and filters the answer by case folding. Strings that spell the candidate
 * are overwritten along the way, so the order of use and wiping matters.
 */
#include "appserver/PolicyMethods.h"

#include "appserver/ServerError.h"
#include "appserver/network/Scram.h"
#include "policy/PolicyJson.h"

#include <algorithm>

namespace appserver {
namespace {

const QString psegu = QStringLiteral("DtsPGpPSegu");
const QString dicla = QStringLiteral("DtsPGnDicla");
const QString hicla = QStringLiteral("DtsPGnHicla");
const QString usuar = QStringLiteral("DtsPGnUsuar");

// Both bounds are inclusive. It has to run before a method indexes args, because args[0] and the
// following ones are then read without another check.
void expectArguments(const QString &method, const QVariantList &args, qsizetype least,
                     qsizetype most) {
    if (args.size() < least || args.size() > most) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("El método %1 lleva de %2 a %3 argumentos y recibió %4.")
                              .arg(method)
                              .arg(least)
                              .arg(most)
                              .arg(args.size()));
    }
}

// The record being edited when the caller gives it, else the stored one.
policy::PolicyRecord policyOf(AppServer &server, const QString &method, const QVariant &given) {
    // An omitted argument arrives here as an invalid QVariant; an empty string counts as omitted
    // too, and both lead to the stored record.
    if (given.isValid() && !given.toString().isEmpty()) {
        auto record = policy::recordFromJson(given.toString());
        // Text that does not parse is refused instead of falling back to the stored record, which
        // would answer for a policy the caller did not ask about.
        if (!record) {
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("El método %1 recibió un registro de parámetros de "
                                             "seguridad que no es un objeto JSON.")
                                  .arg(method));
        }
        return *std::move(record);
    }
    std::optional<policy::PolicyRecord> stored = storedPolicy(server);
    if (!stored) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("No hay registro de parámetros de seguridad (GN_PSEGU): "
                                         "la política no se puede aplicar."));
    }
    return *std::move(stored);
}

// The history is queried only when one of these flags is set. A rule that needs history or
// previousPassword under another flag must add it here, or it will find both empty.
bool needsHistory(const policy::PolicyRecord &p) {
    return p.flag(u"USA_HCLA") || p.flag(u"CON_IGAN") || p.flag(u"CON_INAN") || p.flag(u"CON_NCAN");
}

// The user's history, newest first; the newest entry is the current password.
QList<policy::HistoryEntry> historyOf(AppServer &server, const QString &userCode) {
    // The descending order is relied on: validarClave takes the first entry as the previous
    // password.
    const DataPacket packet
        = server.fetch(hicla,
                       QStringLiteral("SELECT PAS_USUA, ACT_HORA FROM GN_HICLA WHERE COD_USUA = ? "
                                      "ORDER BY ACT_HORA DESC"),
                       {userCode});
    QList<policy::HistoryEntry> history;
    history.reserve(packet.rows.size());
    for (const QVariantList &row : packet.rows)
        history.append({row[0].toString(), row[1].toDateTime()});
    return history;
}

// Empty when no row has that code.
QString userNameOf(AppServer &server, const QString &userCode) {
    const DataPacket packet = server.fetch(
        usuar, QStringLiteral("SELECT nom_usua FROM gn_usuar WHERE cod_usua = ?"), {userCode});
    return packet.rows.isEmpty() ? QString() : packet.rows.first()[0].toString().trimmed();
}

// The spellings equal the candidate but for case, so they are overwritten once the yes or no is
// known.
bool inDictionary(AppServer &server, const QString &candidate) {
    QStringList found = dictionarySpellings(server, candidate);
    const bool any = !found.isEmpty();
    for (QString &spelling : found)
        network::scram::wipe(spelling);
    return any;
}

// A copy of the candidate that is overwritten when the method is done with it.
struct CandidateCopy {
    explicit CandidateCopy(const QVariant &value)
        : text(value.toString()) {
        // toString() may share the argument's buffer; detaching gives text its own, so the
        // destructor's overwrite leaves the string in call.args as it was.
        text.detach();
    }
    ~CandidateCopy() { network::scram::wipe(text); }
    CandidateCopy(const CandidateCopy &) = delete;
    CandidateCopy &operator=(const CandidateCopy &) = delete;
    QString text;
};

} // namespace

QStringList dictionarySpellings(AppServer &server, const QString &text) {
    QStringList keys = dictionaryKeys(text);
    QVariantList params;
    params.reserve(keys.size());
    for (const QString &key : std::as_const(keys))
        params.append(key);
    // keys holds at least the all-lower one, so the list inside IN is never empty; three keys give
    // "?, ?, ?".
    QString marks = QStringLiteral("?");
    for (qsizetype i = 1; i < keys.size(); ++i)
        marks += QStringLiteral(", ?");
    DataPacket packet = server.fetch(
        dicla,
        QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE lower(NOM_CLAV) IN (%1)").arg(marks),
        params);
    // The keys spell the candidate too, and can be overwritten only after fetch has used them as
    // parameters.
    for (QString &key : keys)
        network::scram::wipe(key);
    // The cast holds because every param was built from a QString.
    for (QVariant &param : params)
        network::scram::wipe(*static_cast<QString *>(param.data()));
    // The database's lower() decides which rows come back; Qt's case folding then keeps those that
    // differ from text only by case, as the dictionary spells them.
    const QString folded = text.toCaseFolded();
    QStringList spellings;
    for (qsizetype r = 0; r < packet.rows.size(); ++r) {
        QString spelling = packet.rows.value(r, 0).toString();
        if (spelling.toCaseFolded() == folded)
            spellings.append(spelling);
    }
    packet.rows.clear();
    return spellings;
}

// The keys under which the index on lower(NOM_CLAV) may hold a spelling of candidate. SQLite's
// lower() folds only A-Z, so a letter beyond ASCII stays in the key as the dictionary spells it:
// each such letter is tried in lower and in upper case, the first six each way on their own and
// any after them all lower or all upper (a word with more such letters, spelled with mixed case
// among them, is missed). PostgreSQL's lower() may fold them all: that key is the all-lower one.
QStringList dictionaryKeys(const QString &candidate) {
    constexpr int independentLetters = 6;
    QList<char32_t> lowered;
    QList<qsizetype> cased; // where a letter beyond ASCII has two cases
    for (const char32_t c : candidate.toUcs4()) {
        const bool ascii = c < 0x80;
        const char32_t lower = ascii ? (c >= U'A' && c <= U'Z' ? c + 32 : c) : QChar::toLower(c);
        // A letter whose upper and lower forms are the same is left out, since trying both would
        // only double the keys.
        if (!ascii && QChar::toUpper(c) != lower)
            cased.append(lowered.size());
        lowered.append(lower);
    }
    QStringList keys{candidate.toLower()};
    const qsizetype independent = std::min<qsizetype>(cased.size(), independentLetters);
    const bool rest = cased.size() > independent;
    for (int restUpper = 0; restUpper <= (rest ? 1 : 0); ++restUpper) {
        // Bit i of mask puts the i-th such letter in upper case. "ñandú" has two, so masks 0 to 3
        // give ñandú, Ñandú, ñandÚ and ÑandÚ. With more than six letters the 64 masks run twice,
        // which bounds the query at 129 keys, the first one included.
        for (quint32 mask = 0; mask < (1u << independent); ++mask) {
            QList<char32_t> key = lowered;
            for (qsizetype i = 0; i < cased.size(); ++i) {
                const bool upper = i < independent ? (mask >> i & 1u) != 0 : restUpper != 0;
                if (upper)
                    key[cased[i]] = QChar::toUpper(key[cased[i]]);
            }
            keys.append(QString::fromUcs4(key.constData(), key.size()));
            std::fill(key.begin(), key.end(), U'\0');
        }
    }
    std::fill(lowered.begin(), lowered.end(), U'\0');
    // Mask 0 usually repeats the toLower() key added first.
    keys.removeDuplicates();
    return keys;
}

// Only the first row by COD_MODU is used, its values keyed by column name; nothing when the table
// is empty.
std::optional<policy::PolicyRecord> storedPolicy(AppServer &server) {
    const DataPacket packet
        = server.fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU ORDER BY COD_MODU"));
    if (packet.rows.isEmpty())
        return std::nullopt;
    QVariantMap values;
    for (qsizetype i = 0; i < packet.columns.size(); ++i)
        values.insert(packet.columns[i].name, packet.rows.first()[i]);
    return policy::PolicyRecord(values);
}

QVariant validarClave(const ServerMethodCall &call) {
    const QString method = QStringLiteral("ValidarClave");
    expectArguments(method, call.args, 2, 3);
    const QString userCode = call.args[0].toString().trimmed();
    const CandidateCopy candidate(call.args[1]);
    const policy::PolicyRecord record
        = policyOf(call.server, method, call.args.size() > 2 ? call.args[2] : QVariant());
    policy::PasswordContext context;
    context.userCode = userCode;
    context.now = call.now();
    // With this flag off no name, history or dictionary is looked up, and the rules are evaluated
    // with just the code and the time.
    if (record.flag(u"ACT_SEGU")) {
        context.userName = userNameOf(call.server, userCode);
        if (needsHistory(record)) {
            context.history = historyOf(call.server, userCode);
            if (!context.history.isEmpty())
                context.previousPassword = context.history.first().password;
        }
        // The dictionary is queried only if the evaluation calls this function, which must not
        // outlive the call whose server it refers to.
        AppServer &server = call.server;
        context.inDictionary
            = [&server](const QString &text) { return inDictionary(server, text); };
    }
    return policy::rulesToJson(policy::evaluarReglas(record, candidate.text, context));
}

QVariant evaluarCuentaMethod(const ServerMethodCall &call) {
    const QString method = QStringLiteral("EvaluarCuenta");
    expectArguments(method, call.args, 5, 6);
    const policy::PolicyRecord record
        = policyOf(call.server, method, call.args.size() > 5 ? call.args[5] : QVariant());
    policy::AccountFacts facts;
    bool ok = false;
    facts.consecutiveFailures = call.args[1].toInt(&ok);
    // Text that is not a number and a negative count such as -1 are both refused; 0 is accepted.
    if (!ok || facts.consecutiveFailures < 0) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("El método %1 espera un número de intentos fallidos de "
                                         "0 o más.")
                              .arg(method));
    }
    // A null date becomes an invalid QDateTime and goes on to the evaluation without an error.
    facts.lastLogin = call.args[2].toDateTime();
    facts.passwordSet = call.args[3].toDateTime();
    facts.setByAdministrator = call.args[4].toBool();
    return policy::accountToJson(policy::evaluarCuenta(record, facts, call.now()));
}

} // namespace appserver
