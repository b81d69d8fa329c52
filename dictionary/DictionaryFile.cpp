/*
 * Turns the bytes of a dictionary file into classified lines, and formats numbers for the Spanish
 * messages. LineSplitter cuts a device into raw lines for both detectEncoding and
 * DictionaryReader. The encoding has to be known first: detectEncoding reads to the end, settles
 * on one or throws, and rewinds the device, after which a reader can trim, decode and classify the
 * same lines.
 */
#include "dictionary/DictionaryFile.h"

namespace diccionario {

namespace {

constexpr qint64 blockSize = 1 << 20;
const QByteArray byteOrderMark("\xEF\xBB\xBF");
const QByteArray commentStart("#!comment:");

// A C0 control character (or DEL) that no line of text holds; tabs are blanks.
bool isControlByte(unsigned char c) {
    return (c < 32 && c != '\t') || c == 0x7f;
}

bool isLatin1Control(unsigned char c) {
    return c >= 0x80 && c <= 0x9f;
}

} // namespace

// The sign is set aside and put back at the end; negating as unsigned lets even the lowest qint64
// through without overflow.
QString spanishNumber(qint64 number) {
    // By hand: Qt's Spanish locale leaves the first group of a long number ungrouped too
    // ("1000.000").
    const QString digits = QString::number(number < 0 ? -static_cast<quint64>(number)
                                                      : static_cast<quint64>(number));
    QString grouped = digits;
    // Four digits stay together, as in 1234. For 1234567 the points go in from the right, at 4 and
    // then at 1, giving 1.234.567.
    if (digits.size() > 4) {
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            grouped.insert(at, u'.');
    }
    return number < 0 ? u'-' + grouped : grouped;
}

QString spanishCount(qint64 number, QStringView singular, QStringView plural) {
    return spanishNumber(number) + u' ' + (number == 1 ? singular : plural).toString();
}

bool isValidUtf8(QByteArrayView bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned min = 0, code = 0;
        if ((c & 0xe0) == 0xc0) {
            more = 1, min = 0x80, code = c & 0x1fu;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2, min = 0x800, code = c & 0x0fu;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3, min = 0x10000, code = c & 0x07u;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3fu);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, under its minimum of 0x80, and fails; E2 82 AC gives 0x20AC, above 0x800, and passes.
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += more + 1;
    }
    return true;
}

TextEncoding detectEncoding(QIODevice &device) {
    LineSplitter lines(device);
    QByteArrayView line;
    qint64 number = 0, firstNotUtf8 = 0, firstNotLatin1 = 0;
    while (lines.next(line)) {
        ++number;
        if (number == 1 && line.startsWith(byteOrderMark))
            line = line.sliced(byteOrderMark.size());
        bool latin1 = true;
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (isControlByte(byte)) {
                throw DictionaryFileError(
                    QStringLiteral("La línea %1 lleva un carácter de control (código %2): el "
                                   "archivo no es de texto.")
                        .arg(spanishNumber(number))
                        .arg(byte));
            }
            latin1 = latin1 && !isLatin1Control(byte);
        }
        // Lines count from 1, so 0 means that none has failed yet. Checking line by line works
        // because a line feed byte cannot occur inside a valid UTF-8 sequence.
        if (firstNotUtf8 == 0 && !isValidUtf8(line))
            firstNotUtf8 = number;
        if (firstNotLatin1 == 0 && !latin1)
            firstNotLatin1 = number;
    }
    device.seek(0);
    // UTF-8 is preferred, so plain ASCII, which fits both, comes out as UTF-8.
    if (firstNotUtf8 == 0)
        return TextEncoding::Utf8;
    if (firstNotLatin1 == 0)
        return TextEncoding::Latin1;
    throw DictionaryFileError(QStringLiteral("El archivo no está en UTF-8 (la línea %1 no lo es) "
                                             "ni en Latin-1 (la línea %2 no lo es).")
                                  .arg(spanishNumber(firstNotUtf8), spanishNumber(firstNotLatin1)));
}

DictionaryReader::DictionaryReader(QIODevice &device, TextEncoding encoding, int maxLength)
    : lines_(device)
    , encoding_(encoding)
    , maxLength_(maxLength) {}

bool DictionaryReader::next(DictionaryLine &line) {
    QByteArrayView raw;
    if (!lines_.next(raw))
        return false;
    line.number = ++number_;
    if (line.number == 1 && raw.startsWith(byteOrderMark))
        raw = raw.sliced(byteOrderMark.size());
    qsizetype begin = 0, end = raw.size();
    // Trimming before decoding suits both encodings, as every byte of a multibyte UTF-8 character
    // is 0x80 or above.
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 32)
        --end;
    const QByteArrayView text = raw.sliced(begin, end - begin);
    line.text
        = encoding_ == TextEncoding::Utf8 ? QString::fromUtf8(text) : QString::fromLatin1(text);
    // The order matters: a comment longer than maxLength_ is still a comment. Length is counted in
    // UTF-16 units after decoding, so ñ counts as one although it takes two bytes in UTF-8.
    if (line.text.isEmpty())
        line.kind = DictionaryLine::Kind::Blank;
    else if (text.startsWith(commentStart))
        line.kind = DictionaryLine::Kind::Comment;
    else if (line.text.size() > maxLength_)
        line.kind = DictionaryLine::Kind::TooLong;
    else
        line.kind = DictionaryLine::Kind::Password;
    return true;
}

LineSplitter::LineSplitter(QIODevice &device)
    : device_(device) {}

// The view points into buffer_, which the next call may shift or grow, so the caller must be done
// with it by then.
bool LineSplitter::next(QByteArrayView &line) {
    for (;;) {
        const qsizetype feed = buffer_.indexOf('\n', start_);
        // Once the device is exhausted, leftover bytes without a line feed form the last line; a
        // file that ends in a line feed yields no extra empty one.
        if (feed >= 0 || (atEnd_ && start_ < buffer_.size())) {
            const qsizetype end = feed >= 0 ? feed : buffer_.size();
            qsizetype stop = end;
            if (stop > start_ && buffer_[stop - 1] == '\r')
                --stop;
            line = QByteArrayView(buffer_.constData() + start_, stop - start_);
            const qsizetype next = feed >= 0 ? feed + 1 : end;
            consumed_ += next - start_;
            start_ = next;
            return true;
        }
        if (atEnd_)
            return false;
        // Only the unfinished line stays, at the front, so a line split between two blocks is
        // whole before it is handed out.
        buffer_.remove(0, start_);
        start_ = 0;
        const QByteArray block = device_.read(blockSize);
        if (block.isEmpty()) {
            if (!device_.atEnd()) {
                throw DictionaryFileError(
                    QStringLiteral("No se pudo leer el archivo: %1").arg(device_.errorString()));
            }
            atEnd_ = true;
        }
        buffer_.append(block);
    }
}

} // namespace diccionario
