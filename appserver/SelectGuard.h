#pragma once
// The guard on the commands a client may fetch: exactly one read-only SELECT (or WITH ...
// SELECT). The lexical part lives here, shared by every backend; each backend adds what only
// its own parser knows (the end of the first statement, whether it writes) and reports it with
// the messages below, so every backend refuses in the same words.

#include "appserver/ServerError.h"

#include <QByteArrayView>
#include <QString>

namespace appserver {

// The first word of a command after blanks and comments ("--" to the end of the line, "/* */"),
// as written; empty when the command has none.
QString firstWord(QStringView commandText);

// Throws ServerError(Refused) unless the command's first word is SELECT or WITH.
void requireSelectStart(const QString &commandText);

// Throws ServerError(Refused) unless what follows the end of the first statement is blank.
void requireBlankTail(QByteArrayView tail, const QString &commandText);

// Refusals of commandText, ServerError(Refused) with the user's message.
ServerError emptyCommand(const QString &commandText);
ServerError secondStatement(const QString &commandText);
ServerError writingCommand(const QString &commandText, const QString &detail = {});
// The command reads a credential column through a provider that may not read it.
ServerError credentialRead(const QString &commandText);

} // namespace appserver
