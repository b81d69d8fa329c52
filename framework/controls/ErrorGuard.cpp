/*
 * Turns a caught exception into one message for the user. showException() drops an action the user
 * declined, takes the text from messageOf(), and for a server error splits off the database's
 * words to show them as detail. An exception_ptr can only be examined by rethrowing it, so each
 * check has its own try block. A null pointer counts as an unknown error.
 */
#include "framework/controls/ErrorGuard.h"

#include "appserver/ServerError.h"
#include "framework/forms/MessageBox.h"

#include <QString>
#include <stdexcept>

namespace fw {

QString messageOf(const std::exception_ptr &error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("Error desconocido") : text;
    } catch (...) {
    }
    return QStringLiteral("Error desconocido");
}

ErrorText splitDatabaseDetail(const QString &message) {
    static const QString opening = QStringLiteral(". (");
    const qsizetype at = message.lastIndexOf(opening);
    if (at < 0 || !message.endsWith(u')'))
        return {message, {}};
    // at + 1 keeps the full stop: "Clave duplicada. (duplicate key)" gives "Clave duplicada." and
    // "duplicate key". The search runs from the end, so earlier brackets stay in main.
    return {message.left(at + 1), message.mid(at + opening.size()).chopped(1).trimmed()};
}

namespace {
bool declined(const std::exception_ptr &error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Abort &) {
        return true;
    } catch (...) {
    }
    return false;
}

bool fromServer(const std::exception_ptr &error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const appserver::ServerError &) {
        return true;
    } catch (...) {
    }
    return false;
}
} // namespace

void showException(const std::exception_ptr &error) noexcept {
    try {
        if (declined(error))
            return; // the user already answered
        const QString message = messageOf(error);
        if (fromServer(error)) {
            const ErrorText text = splitDatabaseDetail(message);
            ShowError(text.main, text.detail);
        } else {
            ShowError(message);
        }
    } catch (...) {
        // The box itself failed (out of memory, a throwing interceptor): nowhere left to show
        // it, so it goes to the log rather than out of the slot.
        qCritical("fw: an error could not be shown: %s", qPrintable(messageOf(error)));
    }
}

} // namespace fw
