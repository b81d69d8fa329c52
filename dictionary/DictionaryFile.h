#pragma once
// A word list as the dictionary's import reads it: a text file of one password per line, in
// UTF-8 or Latin-1. Lines are read in blocks, never the whole file at once.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <stdexcept>

namespace diccionario {

enum class TextEncoding { Utf8, Latin1 };

// A file the import cannot take; the message (Spanish) names the line.
class DictionaryFileError : public std::runtime_error {
public:
    explicit DictionaryFileError(const QString &message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Reads the whole device once to tell its encoding and rewinds it: UTF-8 when every line is
// valid UTF-8 (a byte order mark at the start is allowed), else Latin-1 when no line holds a
// byte Latin-1 text has not (0x80 to 0x9F). A line with a control character other than a tab
// or a trailing CR, in either encoding, is no text at all. Throws DictionaryFileError naming the
// first bad line (and, when it is neither encoding, the first line bad in each).
TextEncoding detectEncoding(QIODevice &device);

// The lines of a device without their line feed (and a CR before it), read in blocks. Throws
// DictionaryFileError when the device fails to read.
class LineSplitter {
public:
    explicit LineSplitter(QIODevice &device);
    bool next(QByteArrayView &line); // valid until the next call; false at the end
    qint64 consumed() const { return consumed_; }

private:
    QIODevice &device_;
    QByteArray buffer_;
    qsizetype start_ = 0;
    qint64 consumed_ = 0;
    bool atEnd_ = false;
};

// One line of the file, as the import sees it.
struct DictionaryLine {
    enum class Kind {
        Password, // text holds the trimmed password
        Blank,    // nothing but blanks
        Comment,  // "#!comment:" lines of word lists
        TooLong,  // text holds the trimmed password, longer than the field
    };
    Kind kind = Kind::Blank;
    qint64 number = 0; // from 1
    QString text;
};

// The lines of a device in the given encoding, trimmed (every character up to 32 removed from
// both ends), in order.
class DictionaryReader {
public:
    DictionaryReader(QIODevice &device, TextEncoding encoding, int maxLength);

    // The next line; false at the end of the device.
    bool next(DictionaryLine &line);
    // Bytes read so far, for progress.
    qint64 position() const { return lines_.consumed(); }

private:
    LineSplitter lines_;
    TextEncoding encoding_;
    int maxLength_;
    qint64 number_ = 0;
};

// A count as Spanish writes it: "12.346", "1.000.000" (four digits stay ungrouped: "1234").
QString spanishNumber(qint64 number);
// The number and the word that fits it: "1 clave", "2 claves", "1.234.567 claves".
QString spanishCount(qint64 number, QStringView singular, QStringView plural);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(QByteArrayView bytes);

} // namespace diccionario
