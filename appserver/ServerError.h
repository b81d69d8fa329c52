#pragma once
// The one error value of the application server: a category, the message for the user (Spanish,
// ready to show), the backend's native code, the statement that failed, if any, and a cause the
// log may show.

#include <QString>
#include <stdexcept>
#include <utility>

namespace appserver {

enum class ErrorCategory {
    Connection, // the database cannot be reached, opened or created
    Refused,    // the request is not allowed (not a single read-only SELECT, unknown provider...)
    Conflict,   // the row was changed or deleted by someone else since it was read
    Statement,  // the database refused a statement (constraint, type, syntax)
    Internal,   // anything else
};

class ServerError : public std::runtime_error {
public:
    ServerError(ErrorCategory category, const QString &message, int nativeCode = 0,
                QString statement = {})
        : std::runtime_error(message.toStdString())
        , category_(category)
        , message_(message)
        , nativeCode_(nativeCode)
        , statement_(std::move(statement)) {}

    ErrorCategory category() const { return category_; }
    const QString &message() const { return message_; }
    int nativeCode() const { return nativeCode_; }
    const QString &statement() const { return statement_; }
    // What went wrong, in words that quote no data (disk full, I/O error, read-only...), for a
    // log that may not show the message; empty when the backend named no such cause.
    const QString &plainCause() const { return plainCause_; }
    void setPlainCause(QString cause) { plainCause_ = std::move(cause); }

private:
    ErrorCategory category_;
    QString message_;
    int nativeCode_;
    QString statement_;
    QString plainCause_;
};

} // namespace appserver
