#pragma once
// The commands that keep the user file: print a line for a user (--hash-password), add a user
// or change its password in the file (--set-password), take a user out (--remove-user). Each
// returns the program's exit code; the password is read from standard input (twice, without
// echo, on a terminal) and never printed.

#include <QString>

namespace appserver::program {

int hashPassword(const QString &user);
int setPassword(const QString &usersFile, const QString &user);
int removeUser(const QString &usersFile, const QString &user);

} // namespace appserver::program
