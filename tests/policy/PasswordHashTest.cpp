// Hashed history entries in the PHC string format: recognised, compared with their own salt and
// parameters, and an unreadable one told apart from another password.
#include "policy/PasswordHash.h"
#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

namespace policy {
namespace {

using namespace Qt::StringLiterals;

// Each case pairs a stored text with a candidate and expects one of three answers from
// hashMatches: true, false, or nothing when the text cannot be read. Most cases are derived from
// one known hash by changing a single part, so the changed part alone explains the answer. The
// last two tests check that clear text is not taken for a hash, and that what hashPassword writes
// can be read back by isPasswordHash and hashMatches.
struct HashCase {
    const char *name;
    QString stored;
    QString candidate;
    std::optional<bool> expected; // nothing: unreadable
};

void PrintTo(const HashCase &c, std::ostream *out) {
    *out << c.name;
}

class StoredHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(StoredHash, IsComparedWithItsOwnSaltAndParameters) {
    // Holds for the unreadable cases too: a damaged hash is still recognised as a hash, so it is
    // not mistaken for a password in clear.
    EXPECT_TRUE(isPasswordHash(GetParam().stored));
    // An empty optional differs from false, so a hash that cannot be read does not pass for one
    // that belongs to another password.
    EXPECT_EQ(hashMatches(GetParam().stored, GetParam().candidate), GetParam().expected);
}

// PBKDF2-HMAC-SHA256("password", "salt", 1) is the published test vector.
const QString vector = u"$pbkdf2-sha256$i=1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs"_s;

// QString(vector) makes a copy first because replace changes the string in place. DotForPlus turns
// "Eg+2z" into "Eg.2z" and must still match; BareRounds leaves "$1$" where "$i=1$" stood. Zero
// rounds and 99999999 rounds both count as unreadable rather than being computed.
INSTANTIATE_TEST_SUITE_P(
    Pbkdf2, StoredHash,
    ::testing::Values(
        HashCase{"PublishedVector", vector, u"password"_s, true},
        HashCase{"OtherPassword", vector, u"Password"_s, false},
        HashCase{"Sha512",
                 u"$pbkdf2-sha512$i=1000$c2FsLWRlLXBydWViYS0xNg$orb1uwBBamDc7uxHrYmxq7o38dnS1THln"
                 u"cbNB/bUvwOIUTmeg1T+OrYvjPuyKA6YZK7812dH3ax4Ihls51TPLg"_s,
                 u"Cifrada.2026"_s, true},
        HashCase{"Utf8Password",
                 u"$pbkdf2-sha256$i=1000$c2FsLWRlLXBydWViYS0xNg$5t9DUFOvEcg6bHTD4SGdp+LniU1/FSvCKR"
                 u"i3zOnx/Ic"_s,
                 u"ñandú"_s, true},
        HashCase{"DotForPlus", QString(vector).replace(u'+', u'.'), u"password"_s, true},
        HashCase{"BareRounds", QString(vector).replace(u"i=1"_s, u"1"_s), u"password"_s, true},
        HashCase{"ZeroIterations", QString(vector).replace(u"i=1"_s, u"i=0"_s), u"password"_s,
                 std::nullopt},
        HashCase{"AbsurdIterations", QString(vector).replace(u"i=1"_s, u"i=99999999"_s),
                 u"password"_s, std::nullopt},
        HashCase{"NoIterations", QString(vector).replace(u"i=1"_s, u"x=1"_s), u"password"_s,
                 std::nullopt},
        HashCase{"BadSalt", QString(vector).replace(u"c2FsdA"_s, u"c2F*dA"_s), u"password"_s,
                 std::nullopt},
        HashCase{"MissingPart", u"$pbkdf2-sha256$i=1$c2FsdA"_s, u"password"_s, std::nullopt}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// A leading dollar is not enough, and neither is a scheme name without its digest: "$pbkdf2$x"
// still counts as clear text.
TEST(StoredHash, ClearTextIsNoHash) {
    for (const QString &clear : {u"Secreto.2025"_s, u"$secreto$"_s, u"$pbkdf2$x"_s, u""_s})
        EXPECT_FALSE(isPasswordHash(clear)) << clear.toStdString();
}

TEST(StoredHash, Argon2idWrittenHereIsReadBackAndOnlyByItsPassword) {
    const QString stored = hashPassword(u"Secreto.2025"_s);
    EXPECT_TRUE(stored.startsWith(u"$argon2id$v=19$"_s)) << stored.toStdString();
    EXPECT_LE(stored.size(), 100) << "fits the history's password column";
    EXPECT_TRUE(isPasswordHash(stored));
    EXPECT_EQ(hashMatches(stored, u"Secreto.2025"_s), true);
    // Comparing with false also rejects an empty optional, so the hash must have been read and
    // found different.
    EXPECT_EQ(hashMatches(stored, u"secreto.2025"_s), false);
    // Two hashes of one password differ as text, so equality of passwords can only be found
    // through hashMatches, never by comparing the stored strings.
    EXPECT_NE(hashPassword(u"Secreto.2025"_s), stored) << "each hash has a salt of its own";
    // Cut short, it can no longer be read.
    EXPECT_EQ(hashMatches(stored.left(stored.lastIndexOf(u'$')), u"Secreto.2025"_s), std::nullopt);
}

} // namespace
} // namespace policy
