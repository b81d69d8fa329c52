#pragma once
// The database's account policy applied to the logins of the server's own users. With the
// security parameter record active, INA_USUA/INA_NINT deactivates a user after that many
// consecutive failed logins, kept in the login state file (LoginState.h) so that they outlast a
// restart, until an administrator gives it a new password or reactivates it; a successful
// login ends the run. GEN_LERR logs each refused login with its time and reason. What the
// record calls for is policy::evaluarCuenta's decision. Separate from the refused-login
// throttle, which slows guessing whatever the policy. Shared by every client's thread.
//
// An unknown user's failures are counted too, in memory, so that it turns "inactive" as a
// known one would: otherwise the lockout would tell which users exist.

#include "appserver/network/LoginState.h"
#include "policy/Policy.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace appserver::network {

enum class LogPriority;

struct LoginAttempt {
    QString user;
    QString peer; // address:port, for the log
    // The salt of a known user's password; nothing for an unknown user.
    std::optional<QByteArray> salt;
    bool passwordRight = false; // its proof (or its ticket's) matched a known user's keys
    bool byTicket = false;
};

struct LoginVerdict {
    bool accepted = false;
    bool inactive = false;    // refused because the user is inactive
    int deactivatedAfter = 0; // this refusal deactivated it, after that many failures
};

class AccountLockout {
public:
    // The stored record, nothing when the database holds none; may throw ServerError (logged,
    // and the login goes on without the policy).
    using PolicyReader = std::function<std::optional<policy::PolicyRecord>()>;
    using Log = std::function<void(LogPriority, const QString &)>;

    // Without readPolicy, no policy applies; without stateFile, known users are counted in
    // memory as unknown ones are.
    AccountLockout(PolicyReader readPolicy, QString stateFile, Log log);

    // Decides an attempt whose proof was checked and logs a refusal. Throws ServerError when
    // the state file cannot be read (the login must then be refused).
    LoginVerdict judge(const LoginAttempt &attempt);

    // The refusal the client is told.
    static QString refusalMessage(const LoginAttempt &attempt, const LoginVerdict &verdict);

private:
    std::optional<policy::PolicyRecord> policyForRefusal(const LoginAttempt &attempt);
    LoginRecord recordOf(const LoginAttempt &attempt);
    LoginRecord count(const LoginAttempt &attempt, const policy::PolicyRecord &policy,
                      LoginVerdict &verdict);
    void reset(const LoginAttempt &attempt);
    void logRefusal(const LoginAttempt &attempt, const LoginVerdict &verdict,
                    const std::optional<policy::PolicyRecord> &policy);

    PolicyReader readPolicy_;
    std::optional<LoginStateFile> state_;
    Log log_;
    std::mutex memoryMutex_;
    QHash<QString, LoginRecord> memory_; // unknown users (and all without a state file)
};

} // namespace appserver::network
