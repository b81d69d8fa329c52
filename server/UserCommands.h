#pragma once
// The commands that keep the user file: print a line for a user (--hash-password), add a user
// or change its password in the file (--set-password), take a user out (--remove-user), give
// back one the policy deactivated (--reactivate-user). Each
// returns the program's exit code; the password is read from standard input (twice, without
// echo, on a terminal) and never printed.

#include "appserver/AppServer.h"

#include <QString>
#include <functional>
#include <memory>

namespace appserver::program {

int hashPassword(const QString &user);
// The database of the server's configuration; empty when it names none.
using BackendOpener = std::function<std::unique_ptr<appserver::AppServer>()>;

// With a database whose security parameter record is active, the password must pass its policy
// (the reasons are printed and nothing is written otherwise), and the change is recorded in the
// user's password history, hashed, when the record uses the history.
int setPassword(const QString &usersFile, const QString &user, const BackendOpener &database);
int removeUser(const QString &usersFile, const QString &user);
// Gives back a user deactivated by the database's policy after failed logins, and forgets its
// failures (the login state beside the user file).
int reactivateUser(const QString &usersFile, const QString &user);

} // namespace appserver::program
