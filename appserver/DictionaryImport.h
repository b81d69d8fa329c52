#pragma once
// The bulk import of weak passwords into the dictionary (GN_DICLA), the same for every backend.
//
// An import is all or nothing however many batches it takes: each batch goes into a staging
// table private to the client's own session (a temporary table of its database connection), and
// the dictionary itself changes only when the import is finished, in one transaction that copies
// the staged passwords the dictionary does not hold yet. Nothing else ever sees the staging
// table; a cancelled import, a failed one or a session that ends (a lost connection) leaves the
// dictionary as it was. One transaction held open across the client's batches would instead keep
// the dictionary locked against every other workstation for as long as the client takes to read
// its file, and would tie the import to one connection the network client may have to renew.
//
// Passwords are compared without regard to letter case, through an index on lower(NOM_CLAV):
// PostgreSQL's lower() folds every letter its locale knows; SQLite's only A to Z, so there the
// staging folds them all itself and looks a password with other letters up under each of its
// dictionaryKeys, as ValidarClave does. The staging keeps the first spelling of a password met
// in the file.

#include "appserver/ServerError.h"
#include "appserver/TableSchema.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>

namespace appserver {

// What a backend does for the import methods (ServerMethods.h). An import is named by the token
// its start gave; a token that is not the session's current import is Refused, so that a batch
// sent after the session was renewed (whose staging went with the old one) is never taken for a
// whole import.
class DictionaryImportBackend {
public:
    virtual ~DictionaryImportBackend() = default;

    // Starts an import in this session, dropping any earlier one that was not finished, and
    // returns its token.
    virtual qint64 beginDictionaryImport() = 0;
    // Stages one batch of passwords (storedDictionaryPasswords); returns how many of them were
    // neither staged before nor repeated within the batch (letter case ignored).
    virtual qint64 stageDictionaryBatch(qint64 token, const QStringList &passwords) = 0;
    // How many staged passwords the dictionary already holds (letter case ignored).
    virtual qint64 countStagedInDictionary(qint64 token) = 0;
    // Adds every staged password the dictionary does not hold, in the order staged, stamped "A"
    // with user and moment and carrying remark (NULL when empty), in one transaction that also
    // records the import in the record of changes as one entry with its counts; ends the import
    // and returns how many rows were added.
    virtual qint64 finishDictionaryImport(qint64 token, const QString &user,
                                          const QDateTime &moment, const QString &remark)
        = 0;
    // Ends the import without touching the dictionary. An unknown token does nothing.
    virtual void cancelDictionaryImport(qint64 token) = 0;

protected:
    // The session's imports, for the backends: a new token (the one before it ends), the refusal
    // of a token that is not the current one, and the end of the current one.
    qint64 startImport() {
        received_ = 0;
        return current_ = ++last_;
    }
    // The passwords the current import was sent, for its record of changes.
    void addReceived(qint64 count) { received_ += count; }
    qint64 received() const { return received_; }
    void requireImport(qint64 token) const;
    // True when token was the current import, which is then over.
    bool endImport(qint64 token);

private:
    qint64 current_ = 0; // 0: none
    qint64 last_ = 0;
    qint64 received_ = 0;
};

// A batch as it travels: the passwords joined by line feeds (no password holds one).
QString joinDictionaryBatch(const QStringList &passwords);

// The passwords of a batch that travelled joined.
QStringList splitDictionaryBatch(const QString &batch);

// Each password of a batch as the backends store it in NOM_CLAV, checked as the dictionary's
// provider checks an inserted row: a password longer than the column is a Statement error
// naming the column; an empty one, or one that begins or ends with a blank or holds a control
// character (which the import trims or refuses on the client), is Refused, naming its position
// in the batch. The backends check the whole batch before they stage any of it.
QStringList storedDictionaryPasswords(const QStringList &passwords, const TableSchema &dictionary);

// The checks of user and remark against ACT_USUA and OBS_ERVA, as the provider makes them.
void checkDictionaryStamp(const TableSchema &dictionary, const QString &user,
                          const QString &remark);

// The time the statements that finish an import may take: the statement limit once per 100,000
// passwords staged (0, no limit, stays so). Copying millions of passwords into the dictionary and
// its indexes takes longer than any one statement a workstation sends, and the work is bounded by
// what the batches staged, each under the limit.
std::chrono::milliseconds importFinishTime(std::chrono::milliseconds statementTime, qint64 staged);

struct ServerMethodCall;

// The import methods of the server's table (ServerMethods.cpp), one call per step and batch:
//   "IniciarImportacionDiccionario" ()                      -> token
//   "CargarLoteDiccionario" (token, passwords joined)       -> how many were new to the staging
//   "ContarRepetidasDiccionario" (token)                    -> how many staged are in the table
//   "TerminarImportacionDiccionario" (token, user, remark)  -> rows added, at the server's time
//   "CancelarImportacionDiccionario" (token)                -> nothing
// A backend that does not import (none today) refuses them.
QVariant iniciarImportacionDiccionario(const ServerMethodCall &call);
QVariant cargarLoteDiccionario(const ServerMethodCall &call);
QVariant contarRepetidasDiccionario(const ServerMethodCall &call);
QVariant terminarImportacionDiccionario(const ServerMethodCall &call);
QVariant cancelarImportacionDiccionario(const ServerMethodCall &call);

// Refused: the token names no import in progress in this session.
ServerError noDictionaryImport(qint64 token);

} // namespace appserver
