// Reading a word list: the encoding told from the bytes, the refusals naming their line, and the
// lines as the import sees them (trimmed, blank, comment, too long).
#include "dictionary/DictionaryFile.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace diccionario {
namespace {

// Feeds byte strings held in memory to the encoding detection, the line reader and the UTF-8
// check. Detection has two parameterised suites, one for bytes it accepts and one for bytes it
// refuses with a DictionaryFileError; the name in each case becomes the test's name through the
// functor here. The reader's tests go through one helper that drains a reader into a vector, so
// that kinds, line numbers and texts can be compared afterwards.
struct CaseName {
    template<class Info> std::string operator()(const Info &info) const {
        return std::string(info.param.name);
    }
};

struct EncodingCase {
    // Becomes part of a GoogleTest name, so it must be unique in its suite and hold only ASCII
    // letters, digits and underscores.
    const char *name;
    QByteArray bytes;
    TextEncoding encoding;
};

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, IsToldFromTheBytes) {
    // A copy, because the parameter is const and QBuffer takes a pointer to a QByteArray it can
    // modify. It must outlive the buffer.
    QByteArray bytes = GetParam().bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(detectEncoding(buffer), GetParam().encoding);
    EXPECT_EQ(buffer.pos(), 0); // rewound for the reading proper
}

// The literals are split after some escapes because a hexadecimal escape takes in every hex digit
// that follows: the a of contraseña would otherwise join \xb1 or \xf1.
INSTANTIATE_TEST_SUITE_P(
    Files, Encoding,
    ::testing::Values(EncodingCase{"Ascii", "password\n123456\n", TextEncoding::Utf8},
                      EncodingCase{"Utf8",
                                   "contrase\xc3\xb1"
                                   "a\n\xe2\x82\xac"
                                   "uro\n",
                                   TextEncoding::Utf8},
                      EncodingCase{"Utf8WithMark",
                                   "\xef\xbb\xbf"
                                   "clave\n",
                                   TextEncoding::Utf8},
                      EncodingCase{"Latin1",
                                   "contrase\xf1"
                                   "a\nni\xf1o\n",
                                   TextEncoding::Latin1},
                      EncodingCase{"Latin1Capitals",
                                   "\xd1"
                                   "AND\xda\r\n",
                                   TextEncoding::Latin1},
                      EncodingCase{"Empty", "", TextEncoding::Utf8},
                      EncodingCase{"NoFinalLineFeed", "a\nb", TextEncoding::Utf8},
                      // A UTF-8 sequence cut short is no UTF-8; its bytes are good Latin-1.
                      EncodingCase{"Utf8CutShort", "ok\nmal\xc3\n", TextEncoding::Latin1}),
    CaseName());

struct RefusalCase {
    const char *name;
    // Built from a plain literal it ends at the first zero byte, so a case with a zero inside must
    // give its length.
    QByteArray bytes;
    const char *message;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheFirstBadLine) {
    QByteArray bytes = GetParam().bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        detectEncoding(buffer);
        // Reached only if nothing was thrown. An exception of another type passes the catch below
        // and fails the test as well.
        ADD_FAILURE() << "accepted";
    } catch (const DictionaryFileError &error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refusal,
    ::testing::Values(
        RefusalCase{"NeitherEncoding", "uno\n\xc3\xb1\n\xff\n\x85\n",
                    "El archivo no está en UTF-8 (la línea 3 no lo es) ni en Latin-1 (la línea 4 "
                    "no lo es)."},
        RefusalCase{"ControlCharacter", "uno\ndos\ntr\x01s\n",
                    "La línea 3 lleva un carácter de control (código 1): el archivo no es de "
                    "texto."},
        RefusalCase{"Binary", QByteArray("ab\0cd", 5),
                    "La línea 1 lleva un carácter de control (código 0): el archivo no es de "
                    "texto."},
        // Spanish groups thousands from five digits on, as the summary does.
        RefusalCase{"ThousandsInTheNumber", QByteArray(12344, '\n') + "x\x7f\n",
                    "La línea 12.345 lleva un carácter de control (código 127): el archivo no "
                    "es de texto."}),
    CaseName());

// The default limit of 10 characters is what the cases with ten and eleven digits are measured
// against.
std::vector<DictionaryLine> linesOf(QByteArray bytes, TextEncoding encoding, int maxLength = 10) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    DictionaryReader reader(buffer, encoding, maxLength);
    std::vector<DictionaryLine> lines;
    DictionaryLine line;
    while (reader.next(line))
        lines.push_back(line);
    // The position counts bytes of the input, byte order mark and line ends included, so at the
    // end it must equal the whole size.
    EXPECT_EQ(reader.position(), bytes.size());
    return lines;
}

TEST(DictionaryReader, TrimsAndSortsEveryLine) {
    const auto lines = linesOf("\xef\xbb\xbf"
                               "  uno \t\r\n\r\n   \n#!comment: lista\ndos\n"
                               "0123456789\n01234567890\n tres",
                               TextEncoding::Utf8);
    using Kind = DictionaryLine::Kind;
    // Blank and comment lines are numbered too, so a number matches the line in the file. Trimming
    // comes before sorting: the third line, only spaces, is blank.
    const std::vector<std::tuple<Kind, qint64, QString>> expected{
        {Kind::Password, 1, QStringLiteral("uno")},
        {Kind::Blank, 2, QString()},
        {Kind::Blank, 3, QString()},
        {Kind::Comment, 4, QStringLiteral("#!comment: lista")},
        {Kind::Password, 5, QStringLiteral("dos")},
        {Kind::Password, 6, QStringLiteral("0123456789")}, // as long as the field
        {Kind::TooLong, 7, QStringLiteral("01234567890")}, // never cut
        {Kind::Password, 8, QStringLiteral("tres")},       // no line feed at the end
    };
    // Stops here on a mismatch, since the loop indexes both lists by the same position.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].kind, std::get<0>(expected[i])) << i;
        EXPECT_EQ(lines[i].number, std::get<1>(expected[i])) << i;
        EXPECT_EQ(lines[i].text, std::get<2>(expected[i])) << i;
    }
}

TEST(DictionaryReader, ConvertsLatin1AndCountsCharactersNotBytes) {
    // Ten letters with an accent are twenty bytes of UTF-8, and still fit a field of ten.
    const QByteArray utf8 = QStringLiteral("ññññññññññ").toUtf8();
    const auto fromUtf8 = linesOf(utf8 + "\n", TextEncoding::Utf8);
    ASSERT_EQ(fromUtf8.size(), 1u);
    EXPECT_EQ(fromUtf8[0].kind, DictionaryLine::Kind::Password);

    // In Latin-1 the ñ is the single byte \xf1, and it must come out as the same character UTF-8
    // gives.
    const auto fromLatin1 = linesOf("contrase\xf1"
                                    "a\n",
                                    TextEncoding::Latin1, 20);
    ASSERT_EQ(fromLatin1.size(), 1u);
    EXPECT_EQ(fromLatin1[0].text, QStringLiteral("contraseña"));
}

TEST(DictionaryReader, ReadsLinesThatStraddleItsBlocks) {
    // Lines of every length around the reader's block of one MiB.
    QByteArray bytes;
    QStringList written;
    // Three MiB of short words make lines cross more than one block boundary, with both kinds of
    // line end. For i = 13 the line is 13xxxxxx followed by \r\n.
    for (int i = 0; bytes.size() < 3 * (1 << 20); ++i) {
        const QByteArray word = QByteArray::number(i) + QByteArray(i % 7, 'x');
        written.append(QString::fromLatin1(word));
        bytes += word + (i % 2 ? "\r\n" : "\n");
    }
    // The limit of 100 is far above any word written here, so none is sorted as too long.
    const auto lines = linesOf(bytes, TextEncoding::Utf8, 100);
    ASSERT_EQ(lines.size(), static_cast<size_t>(written.size()));
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].text, written[static_cast<qsizetype>(i)]) << i;
}

TEST(Utf8Validity, RefusesOverlongFormsSurrogatesAndStrayBytes) {
    EXPECT_TRUE(isValidUtf8("a\xc3\xb1\xe2\x82\xac\xf0\x9f\x98\x80"));
    // In order: overlong forms of two and three bytes, a surrogate (U+D800), a value past
    // U+10FFFF, a continuation byte with no lead, a lead with no continuation, and a lead byte
    // UTF-8 does not have. The accepted string above has one character of each length from one to
    // four bytes.
    for (const QByteArray &bad : {QByteArray("\xc0\xaf"), QByteArray("\xe0\x80\xaf"),
                                  QByteArray("\xed\xa0\x80"), QByteArray("\xf4\x90\x80\x80"),
                                  QByteArray("\x80"), QByteArray("\xc3"), QByteArray("\xf8\x88")})
        EXPECT_FALSE(isValidUtf8(bad)) << bad.toHex().constData();
}

} // namespace
} // namespace diccionario
