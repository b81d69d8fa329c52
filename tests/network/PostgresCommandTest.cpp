// Reading a client's command with PostgreSQL's lexical rules: which '?' are parameters, where
// the statement ends, which calls are refused. Needs no server.
#include "appserver/postgresql/PostgresCommand.h"
#include "tests/appserver/ServerTestSupport.h"

#include <string_view>

namespace appserver::test {
namespace {

using postgresql::prepareClientCommand;
using namespace std::string_view_literals;

struct RewriteCase {
    const char *name;
    const char *command;
    const char *sql; // as sent to PostgreSQL
    int parameters;
};

// GoogleTest finds PrintTo() by the namespace of its argument and shows the name in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const RewriteCase &c, std::ostream *out) {
    *out << c.name;
}

// In E'\' ?' the backslash escapes the quote, so the string runs on past the mark, while in '\' it
// is an ordinary character and the next ? is already a parameter. A dollar quote is closed only by
// its own tag, so $$ inside $x$ ends nothing. A final semicolon goes together with the blanks
// after it, and the blank before it stays. The $1 in a$1 belongs to an identifier and is left
// alone.
const RewriteCase rewrites[] = {
    {"Plain", "SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = $1 AND c = $2",
     2},
    {"InString", "SELECT '?', ? FROM t", "SELECT '?', $1 FROM t", 1},
    {"DoubledQuote", "SELECT 'it''s ?' || ?", "SELECT 'it''s ?' || $1", 1},
    {"EscapeString", R"(SELECT E'\' ?' || ?)", R"(SELECT E'\' ?' || $1)", 1},
    {"BackslashIsPlainInStandardString", R"(SELECT '\' || ? || '?')", R"(SELECT '\' || $1 || '?')",
     1},
    {"QuotedIdentifier", R"(SELECT a AS "¿?" FROM t WHERE b = ?)",
     R"(SELECT a AS "¿?" FROM t WHERE b = $1)", 1},
    {"DollarQuote", "SELECT $$ ? $$, $x$ '? $$ $x$, ?", "SELECT $$ ? $$, $x$ '? $$ $x$, $1", 1},
    {"LineComment", "SELECT ? -- ¿y?\n, 1", "SELECT $1 -- ¿y?\n, 1", 1},
    {"NestedBlockComment", "SELECT /* a /* ? */ ? */ ?", "SELECT /* a /* ? */ ? */ $1", 1},
    {"Cast", "SELECT ?::text", "SELECT $1::text", 1},
    {"DollarInsideIdentifier", "SELECT a$1 FROM t", "SELECT a$1 FROM t", 0},
    {"TrailingSemicolon", "SELECT 1 ;  \n", "SELECT 1 ", 0},
    {"SemicolonInString", "SELECT ';' FROM t", "SELECT ';' FROM t", 0},
    {"FunctionNameInString", "SELECT 'set_config(' FROM t", "SELECT 'set_config(' FROM t", 0},
    {"LongerNameThanARefusedOne", "SELECT my_set_config(1)", "SELECT my_set_config(1)", 0},
    {"NameThatStartsLikeARefusedOne", "SELECT ts_statistics FROM t", "SELECT ts_statistics FROM t",
     0},
    {"RefusedPrefixNotRightAfterADot", "SELECT t.a, pg_sleep_x FROM t",
     "SELECT t.a, pg_sleep_x FROM t", 0},
    {"UnicodeEscapedString", R"(SELECT U&'d\0061t\+000061' || ?)",
     R"(SELECT U&'d\0061t\+000061' || $1)", 1},
};

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, NumbersTheQuestionMarksOutsideQuotesAndComments) {
    const postgresql::ClientCommand command
        = prepareClientCommand(QString::fromUtf8(GetParam().command));
    // Converted to std::string so that the contents are compared and shown as UTF-8, the encoding
    // of the literals.
    EXPECT_EQ(command.sql.toStdString(), GetParam().sql);
    EXPECT_EQ(command.parameterCount, GetParam().parameters);
}

// GoogleTest wants test names that are unique and free of spaces and punctuation, hence the form
// of the name fields.
INSTANTIATE_TEST_SUITE_P(Commands, Rewrite, ::testing::ValuesIn(rewrites), CaseName());

struct RefusalCase {
    const char *name;
    // A string_view because one command holds a NUL: the sv suffix keeps the full length of the
    // literal, where a const char pointer would end at the NUL.
    std::string_view command;
    // Only this part of the message is checked. A row that names the function also proves which
    // name was recognised: PG_SLEEP_FOR is reported as pg_sleep_for.
    const char *fragment;
};

void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.name;
}

// The rows come in groups: more than one statement, parameters written in another style than ?,
// and refused functions. Upper case, double quotes, a schema in front, and blanks or a comment
// before the parenthesis do not hide a name. After the NUL there is still a DELETE, which has to
// be seen although a C string would stop before it.
const RefusalCase refusals[] = {
    {"SecondStatement", "SELECT 1; SELECT 2", "única consulta"},
    {"NulInsideAString", "SELECT 'a\0'; DELETE FROM t"sv, "única consulta"},
    {"DollarNumber", "SELECT $1", "\"$1\" no lo es"},
    {"QuestionNumber", "SELECT ?12", "\"?12\" no lo es"},
    {"ColonName", "SELECT :nombre", "\":nombre\" no lo es"},
    {"SetConfig", "SELECT set_config('search_path', 'x', false)", "set_config no está permitida"},
    {"QualifiedSetConfig", "SELECT pg_catalog . set_config ('a', 'b', false)",
     "set_config no está permitida"},
    {"QuotedName", R"(SELECT "pg_sleep"(10))", "pg_sleep no está permitida"},
    {"UpperCaseName", "SELECT PG_SLEEP_FOR('1 hour')", "pg_sleep_for no está permitida"},
    {"CommentBeforeParenthesis", "SELECT pg_advisory_lock /* x */ (1)",
     "pg_advisory_lock no está permitida"},
    {"AdvisoryLock", "SELECT pg_try_advisory_lock(1)", "no está permitida"},
    {"Signal", "SELECT pg_terminate_backend(1)", "no está permitida"},
    {"ServerFile", "SELECT pg_read_file('/etc/passwd')", "no está permitida"},
    {"LargeObject", "SELECT lo_import('/etc/passwd')", "no está permitida"},
    {"Sequence", "SELECT nextval('s')", "no está permitida"},
    {"Notify", "SELECT pg_notify('c', 'x')", "no está permitida"},
    // Functions that run SQL text of their own, or set the role: refused wherever they are named.
    {"SetConfigWithoutCall", "SELECT 1 AS set_config", "set_config no está permitida"},
    {"QueryToXml", "SELECT query_to_xml('select 1', true, false, '')",
     "query_to_xml no está permitida"},
    {"CursorToXml", "SELECT cursor_to_xml('c', 1, true, false, '')", "no está permitida"},
    {"TextSearchStatistics", "SELECT * FROM ts_stat('select 1')", "ts_stat no está permitida"},
    {"FieldNotation", "SELECT (('select 1')::text).ts_stat", "ts_stat no está permitida"},
    {"QuotedFieldNotation", R"(SELECT ('select 1'::text)."ts_rewrite")",
     "ts_rewrite no está permitida"},
    {"Crosstab", "SELECT * FROM crosstab3('select 1')", "crosstab3 no está permitida"},
    {"DblinkWithoutCall", "SELECT x.dblink_exec FROM t x", "no está permitida"},
    // Any refused function may be called as a field of its one argument.
    {"AdvisoryLockAsField", "SELECT (1::bigint).pg_advisory_lock", "pg_advisory_lock no está"},
    {"SleepAsFieldAfterComment", "SELECT (3600::float8). /* x */ pg_sleep",
     "pg_sleep no está permitida"},
    {"QuotedSleepAsField", R"(SELECT (3600::float8)."pg_sleep")", "pg_sleep no está permitida"},
    // U&"..." may spell any refused name with escapes.
    {"UnicodeEscapedName", R"(SELECT U&"set\005fconfig"('role', 'none', true))", "escapes Unicode"},
    {"LowerCaseUnicodeEscapedName", R"(SELECT u&"pg\005fsleep"(10))", "escapes Unicode"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Nothing but prepareClientCommand() runs here: the refusal is made from the text alone, with no
// connection.
TEST_P(Refusal, IsRefusedBeforeAnythingReachesTheDatabase) {
    const std::string_view text = GetParam().command;
    // The size is passed along, since fromUtf8() with the pointer alone would stop at the NUL and
    // leave a command that tests something else.
    EXPECT_SERVER_ERROR(
        prepareClientCommand(QString::fromUtf8(text.data(), qsizetype(text.size()))),
        ErrorCategory::Refused, GetParam().fragment);
}

INSTANTIATE_TEST_SUITE_P(Commands, Refusal, ::testing::ValuesIn(refusals), CaseName());

} // namespace
} // namespace appserver::test
