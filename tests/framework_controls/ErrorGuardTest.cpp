// The error guard and the message boxes: what reaches the user when work raises an error, and
// that the interceptor answers boxes instead of blocking.

#include "framework/controls/ErrorGuard.h"
#include "framework/data/DataSet.h"
#include "framework/forms/MessageBox.h"

#include "appserver/ServerError.h"
#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: action runs under the guard, finished is the value the guard must return,
// and shown lists the exact texts of the boxes expected, in order.
struct GuardCase {
    const char *name;
    std::function<void()> action;
    bool finished;
    QStringList shown;
};

class ErrorGuardShows : public ::testing::TestWithParam<GuardCase> {};

// The recorder has to be alive before the guard runs: it collects the boxes that would otherwise
// open and wait for a user. Both halves of the result count, the returned flag for the caller and
// the text for the user.
TEST_P(ErrorGuardShows, theMessageOfWhatWasRaised) {
    fw::MessageRecorder messages;
    EXPECT_EQ(fw::guarded(GetParam().action), GetParam().finished);
    EXPECT_EQ(messages.texts(), GetParam().shown);
    // When nothing was raised the list is empty and this loop checks nothing; the comparison of
    // texts before it is what shows that no box came up.
    for (const auto &m : messages.messages())
        EXPECT_EQ(m.kind, fw::MessageBoxes::Kind::Error);
}

// The cases go from no error through the framework's, the server's and the standard library's
// exceptions to a thrown int, which carries no text, so a fixed sentence is expected for it.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorGuardShows,
    ::testing::Values(
        GuardCase{"Nothing", [] {}, true, {}},
        GuardCase{"Validation",
                  [] { throw fw::DataSetError(QStringLiteral("La longitud máxima es 8")); },
                  false,
                  {"La longitud máxima es 8"}},
        GuardCase{"Server",
                  [] {
                      throw appserver::ServerError(appserver::ErrorCategory::Connection,
                                                   QStringLiteral("No se pudo conectar"));
                  },
                  false,
                  {"No se pudo conectar"}},
        GuardCase{"Standard",
                  [] { throw std::out_of_range("fuera de rango"); },
                  false,
                  {"fuera de rango"}},
        GuardCase{"NotAnException", [] { throw 42; }, false, {"Error desconocido"}}),
    [](const auto &tp) { return std::string(tp.param.name); });

// main is the text the box must lead with and detail the part kept apart from it; an empty detail
// means the message was not split.
struct DetailCase {
    const char *name;
    std::function<void()> action;
    QString main;
    QString detail;
};

class ErrorGuardDetail : public ::testing::TestWithParam<DetailCase> {};

// The database's own words (often English) stay out of the main text of the box.
TEST_P(ErrorGuardDetail, keepsTheDatabasesWordsOutOfTheMainText) {
    fw::MessageRecorder messages;
    EXPECT_FALSE(fw::guarded(GetParam().action));
    // An assertion rather than an expectation, because the lines after it index the first message.
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, GetParam().main);
    EXPECT_EQ(messages.messages()[0].detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorGuardDetail,
    ::testing::Values(
        DetailCase{"DuplicateKey",
                   [] {
                       // The split falls after the full stop: the sentence becomes the main text,
                       // and what stands between the outer brackets becomes the detail, without
                       // those brackets.
                       throw appserver::ServerError(
                           appserver::ErrorCategory::Statement,
                           QStringLiteral("La base de datos rechazó la orden: ya existe un "
                                          "registro con esa clave. (duplicate key value violates "
                                          "unique constraint \"gn_dicla_pkey\")"));
                   },
                   "La base de datos rechazó la orden: ya existe un registro con esa clave.",
                   "duplicate key value violates unique constraint \"gn_dicla_pkey\""},
        DetailCase{"BracketsInsideTheDetail",
                   [] {
                       // The detail has a lone bracket in quotes and a pair of its own. Cutting at
                       // the last opening bracket would leave just "code 1)", and counting pairs
                       // would be thrown off by the lone one. The cut belongs at the first bracket
                       // after the full stop, and one closing bracket is dropped from the end.
                       throw appserver::ServerError(
                           appserver::ErrorCategory::Statement,
                           QStringLiteral("No se pudo preparar la orden: error. (near \"(\": "
                                          "syntax error (code 1))"));
                   },
                   "No se pudo preparar la orden: error.", "near \"(\": syntax error (code 1)"},
        DetailCase{"ServerWithoutDetail",
                   [] {
                       // These brackets stand in the middle of the sentence, neither after a full
                       // stop nor at the end, so the text stays whole.
                       throw appserver::ServerError(
                           appserver::ErrorCategory::Conflict,
                           QStringLiteral("El registro fue modificado (hace poco) por otro."));
                   },
                   "El registro fue modificado (hace poco) por otro.", ""},
        // Only the server's messages follow that form: a validation's text is shown whole.
        DetailCase{"Validation",
                   [] { throw fw::DataSetError(QStringLiteral("Valor no válido. (máximo 8)")); },
                   "Valor no válido. (máximo 8)", ""}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST(MessageBoxes, interceptorAnswersAndRecordersNest) {
    fw::MessageRecorder outer(false);
    {
        // While it lives, the inner recorder takes the boxes and answers yes; the outer one, which
        // answers no, must see none of them.
        fw::MessageRecorder inner(true);
        EXPECT_TRUE(fw::AskQuestion(QStringLiteral("¿Seguro?")));
        fw::ShowMessage(QStringLiteral("Hecho"));
        ASSERT_EQ(inner.messages().size(), 2u);
        EXPECT_EQ(inner.messages()[0].kind, fw::MessageBoxes::Kind::Question);
        EXPECT_EQ(inner.messages()[1].kind, fw::MessageBoxes::Kind::Information);
    }
    // With the inner recorder destroyed, the outer one is in charge again. Its list holds this one
    // question, which shows that the two boxes of the inner block did not reach it.
    EXPECT_FALSE(fw::AskQuestion(QStringLiteral("¿Seguro?")));
    EXPECT_EQ(outer.texts(), QStringList{"¿Seguro?"});
}

TEST(MessageBoxes, aThrowingInterceptorDoesNotEscapeTheGuard) {
    // The interceptor is global, so the previous one is kept and put back at the end; otherwise
    // later tests would run with one that throws.
    const auto previous = fw::MessageBoxes::setInterceptor(
        [](fw::MessageBoxes::Kind, const QString &, const QString &) -> int {
            throw std::runtime_error("caja");
        });
    // Two errors follow one another: the action raises "original", and showing it raises "caja".
    // The guard must absorb the second as well and still report that the work did not finish.
    EXPECT_FALSE(fw::guarded([] { throw std::runtime_error("original"); }));
    fw::MessageBoxes::setInterceptor(previous);
}

} // namespace
