#include "appserver/postgresql/PostgresCommand.h"

#include "appserver/SelectGuard.h"

#include <array>

namespace appserver::postgresql {

namespace {

bool isIdentifierStart(QChar c) {
    return c.isLetter() || c == u'_' || c.unicode() >= 0x80;
}

bool isIdentifierChar(QChar c) {
    return isIdentifierStart(c) || c.isDigit() || c == u'$';
}

// Functions a read-only transaction still lets run and that act on the session, the server or
// the world outside the database. A rolled-back transaction undoes set_config, but not a
// session advisory lock, a signal to another backend or a file read.
constexpr std::array refusedExact{"pg_cancel_backend",
                                  "pg_terminate_backend",
                                  "pg_reload_conf",
                                  "pg_rotate_logfile",
                                  "pg_log_backend_memory_contexts",
                                  "pg_stat_file",
                                  "pg_notify",
                                  "pg_switch_wal",
                                  "pg_promote",
                                  "nextval",
                                  "setval",
                                  "txid_current",
                                  "pg_current_xact_id",
                                  "pg_import_system_collations",
                                  "pg_current_logfile"};
constexpr std::array refusedPrefixes{
    "pg_advisory_", "pg_try_advisory_", "pg_sleep",        "lo_",         "pg_ls_",
    "pg_read_",     "pg_stat_reset",    "pg_replication_", "pg_create_",  "pg_drop_",
    "pg_backup_",   "pg_wal_",          "pg_file_",        "pg_logical_", "pg_copy_"};

// Functions that run SQL text of their own, and set_config, which changes the role a query
// runs under: together they would take a query out of the role that keeps it from the
// credentials. Refused wherever the name appears, since a function of one argument may also be
// called as a field ("(x).ts_stat").
constexpr std::array refusedAnywhere{"set_config",
                                     "query_to_xml",
                                     "query_to_xmlschema",
                                     "query_to_xml_and_xmlschema",
                                     "cursor_to_xml",
                                     "cursor_to_xmlschema",
                                     "ts_stat",
                                     "ts_rewrite",
                                     "connectby",
                                     "xpath_table"};
constexpr std::array refusedAnywherePrefixes{"dblink", "crosstab"};

bool isRefusedAnywhere(const QString &name) {
    for (const char *exact : refusedAnywhere) {
        if (name == QLatin1String(exact))
            return true;
    }
    for (const char *prefix : refusedAnywherePrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

ServerError refusedFunction(const QString &name, const QString &commandText) {
    return writingCommand(commandText, QStringLiteral("la función %1 no está permitida").arg(name));
}

ServerError unicodeName(const QString &commandText) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La consulta no puede escribir nombres con escapes Unicode "
                                      "(U&\"...\"): escriba el nombre con sus propias letras."),
                       0, commandText);
}

ServerError refusedParameter(const QString &token, const QString &commandText) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La consulta solo puede llevar parámetros '?'; \"%1\" no "
                                      "lo es.")
                           .arg(token),
                       0, commandText);
}

class Scanner {
public:
    explicit Scanner(const QString &text)
        : text_(text)
        , n_(text.size()) {}

    ClientCommand run() {
        if (text_.contains(QChar(u'\0')))
            throw secondStatement(text_);
        while (i_ < n_) {
            const QChar c = text_[i_];
            const bool blank = c.isSpace() || startsWith(u"--") || startsWith(u"/*");
            if (c == u';') {
                requireBlankTail(QStringView(text_).mid(i_ + 1).toUtf8(), text_);
                break;
            }
            if (c.isSpace()) {
                copy(1);
            } else if (startsWith(u"--")) {
                lineComment();
            } else if (startsWith(u"/*")) {
                blockComment();
            } else if (c == u'\'') {
                quotedString();
                function_.clear();
            } else if (c == u'"') {
                quotedIdentifier();
            } else if (c == u'$') {
                dollar();
                function_.clear();
            } else if (c == u'?') {
                question();
                function_.clear();
            } else if (c == u':') {
                colon();
                function_.clear();
            } else if (isIdentifierStart(c)) {
                identifier();
            } else if (c.isDigit()) {
                number();
                function_.clear();
            } else {
                if (c == u'(' && !function_.isEmpty() && isRefusedFunction(function_))
                    throw refusedFunction(function_, text_);
                afterDot_ = c == u'.';
                copy(1);
                function_.clear();
                continue;
            }
            // Only blanks and comments may stand between a '.' and the name it is followed by.
            if (!blank)
                afterDot_ = false;
        }
        return ClientCommand{out_.toUtf8(), count_};
    }

private:
    bool startsWith(QStringView what) const { return QStringView(text_).mid(i_).startsWith(what); }

    void copy(qsizetype length) {
        out_ += QStringView(text_).mid(i_, length);
        i_ += length;
    }

    void lineComment() {
        qsizetype end = text_.indexOf(u'\n', i_);
        copy((end < 0 ? n_ : end) - i_);
    }

    void blockComment() { // nested, as PostgreSQL reads them
        qsizetype j = i_ + 2;
        int depth = 1;
        while (j < n_ && depth > 0) {
            if (QStringView(text_).mid(j).startsWith(u"/*")) {
                ++depth;
                j += 2;
            } else if (QStringView(text_).mid(j).startsWith(u"*/")) {
                --depth;
                j += 2;
            } else {
                ++j;
            }
        }
        copy(j - i_);
    }

    void quotedString() {
        const bool backslashes = escapeNext_;
        escapeNext_ = false;
        qsizetype j = i_ + 1;
        while (j < n_) {
            if (backslashes && text_[j] == u'\\') {
                j += 2;
            } else if (text_[j] == u'\'') {
                if (j + 1 < n_ && text_[j + 1] == u'\'') {
                    j += 2;
                } else {
                    ++j;
                    break;
                }
            } else {
                ++j;
            }
        }
        copy(std::min(j, n_) - i_);
    }

    void quotedIdentifier() {
        QString name;
        qsizetype j = i_ + 1;
        while (j < n_) {
            if (text_[j] == u'"') {
                if (j + 1 < n_ && text_[j + 1] == u'"') {
                    name += u'"';
                    j += 2;
                    continue;
                }
                ++j;
                break;
            }
            name += text_[j++];
        }
        copy(std::min(j, n_) - i_);
        refuseName(name);
        function_ = name;
    }

    // $tag$ ... $tag$ quotes a string; "$1" or "$name" would be a parameter of PostgreSQL's own.
    void dollar() {
        qsizetype j = i_ + 1;
        if (j < n_ && !text_[j].isDigit()) {
            while (j < n_ && isIdentifierChar(text_[j]) && text_[j] != u'$')
                ++j;
        }
        if (j < n_ && text_[j] == u'$') {
            const QString tag = text_.mid(i_, j + 1 - i_);
            const qsizetype close = text_.indexOf(tag, j + 1);
            copy((close < 0 ? n_ : close + tag.size()) - i_);
            return;
        }
        qsizetype end = i_ + 1;
        while (end < n_ && isIdentifierChar(text_[end]) && text_[end] != u'$')
            ++end;
        if (end > i_ + 1)
            throw refusedParameter(text_.mid(i_, end - i_), text_);
        copy(1);
    }

    void question() {
        if (i_ + 1 < n_ && text_[i_ + 1].isDigit()) {
            qsizetype end = i_ + 1;
            while (end < n_ && text_[end].isDigit())
                ++end;
            throw refusedParameter(text_.mid(i_, end - i_), text_);
        }
        out_ += u'$' + QString::number(++count_);
        ++i_;
    }

    void colon() {
        if (startsWith(u"::")) {
            copy(2);
            return;
        }
        if (i_ + 1 < n_ && isIdentifierStart(text_[i_ + 1])) {
            qsizetype end = i_ + 1;
            while (end < n_ && isIdentifierChar(text_[end]))
                ++end;
            throw refusedParameter(text_.mid(i_, end - i_), text_);
        }
        copy(1);
    }

    void identifier() {
        qsizetype end = i_;
        while (end < n_ && isIdentifierChar(text_[end]))
            ++end;
        const QString word = text_.mid(i_, end - i_);
        // U&"..." spells a name with escapes ("\0073et_config") that no list of names can match.
        if (word.compare(u"U", Qt::CaseInsensitive) == 0
            && QStringView(text_).mid(end).startsWith(u"&\""))
            throw unicodeName(text_);
        copy(end - i_);
        // E'...' is the one string in which a backslash escapes the next character.
        escapeNext_ = word.compare(u"E", Qt::CaseInsensitive) == 0 && i_ < n_ && text_[i_] == u'\'';
        function_ = word.toLower();
        refuseName(function_);
    }

    // A refused name after a '.' calls the function on what precedes it ("(1::bigint).f" is
    // "f(1::bigint)"), as the name of a function that runs SQL text does anywhere.
    void refuseName(const QString &name) const {
        if (isRefusedAnywhere(name) || (afterDot_ && isRefusedFunction(name)))
            throw refusedFunction(name, text_);
    }

    void number() {
        qsizetype end = i_;
        while (end < n_
               && (text_[end].isLetterOrNumber() || text_[end] == u'.' || text_[end] == u'_'))
            ++end;
        copy(end - i_);
    }

    const QString &text_;
    const qsizetype n_;
    qsizetype i_ = 0;
    QString out_;
    int count_ = 0;
    bool escapeNext_ = false;
    QString function_;      // the name just read, while a '(' may still make it a call
    bool afterDot_ = false; // the last token, blanks and comments aside, was a '.'
};

} // namespace

bool isRefusedFunction(const QString &name) {
    if (isRefusedAnywhere(name))
        return true;
    for (const char *exact : refusedExact) {
        if (name == QLatin1String(exact))
            return true;
    }
    for (const char *prefix : refusedPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

ClientCommand prepareClientCommand(const QString &commandText) {
    return Scanner(commandText).run();
}

} // namespace appserver::postgresql
