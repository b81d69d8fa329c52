// Qt's own texts and the framework's message boxes in a Spanish screen: the boxes' buttons are
// Spanish under any locale, Qt's texts follow the locale where Qt has a translation for it and
// are Spanish where it has none. Qt speaks English again after each test, as in the other
// tests.

#include "framework/core/Translations.h"
#include "framework/forms/MessageBox.h"

#include "tests/support/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// What a user sees in a real (not intercepted) box: its texts, its details and the buttons'
// labels; the user then presses the button labelled answer.
struct SeenBox {
    QString text;
    QString detail;
    QStringList buttons;
    QString detailsButton;
    QString detailsButtonOpened;
};

SeenBox answerBox(const std::function<void()> &show, const QString &answer) {
    SeenBox seen;
    int ticks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (++ticks > 2000)
                user.stop();
            return;
        }
        user.stop();
        seen.text = box->text();
        seen.detail = box->detailedText();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                seen.detailsButton = button->text();
                button->click();
                QCoreApplication::processEvents();
                seen.detailsButtonOpened = button->text();
                continue;
            }
            seen.buttons << button->text();
            if (button->text() == answer)
                chosen = button;
        }
        if (chosen != nullptr)
            chosen->click();
        else
            box->reject();
    });
    user.start(5);
    show();
    return seen;
}

// The locale Qt's texts are taken from.
class UnderLocale : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { fw::installQtTranslations(QLocale(GetParam())); }
    void TearDown() override { fw::removeQtTranslations(); }
};

TEST_P(UnderLocale, aQuestionAsksWithSiAndNo) {
    ASSERT_FALSE(fw::MessageBoxes::intercepted());
    bool yes = false;
    const SeenBox seen
        = answerBox([&] { yes = fw::AskQuestion(QStringLiteral("¿Borrar el registro?")); }, "Sí");
    EXPECT_EQ(seen.text, "¿Borrar el registro?");
    EXPECT_EQ(seen.buttons, (QStringList{"Sí", "No"}));
    EXPECT_TRUE(yes);

    const SeenBox refused = answerBox(
        [&] { yes = fw::AskQuestion(QStringLiteral("¿Volver a leer el registro?")); }, "No");
    EXPECT_EQ(refused.buttons, (QStringList{"Sí", "No"}));
    EXPECT_FALSE(yes);
}

TEST_P(UnderLocale, anErrorKeepsTheDatabasesDetailUnderMostrarDetalles) {
    const SeenBox seen = answerBox(
        [] {
            fw::ShowError(QStringLiteral("La base de datos rechazó la orden."),
                          QStringLiteral("duplicate key value violates unique constraint"));
        },
        "Aceptar");
    EXPECT_EQ(seen.text, "La base de datos rechazó la orden.");
    EXPECT_EQ(seen.detail, "duplicate key value violates unique constraint");
    EXPECT_EQ(seen.buttons, QStringList{"Aceptar"});
    EXPECT_EQ(seen.detailsButton, "Mostrar detalles...");
    EXPECT_EQ(seen.detailsButtonOpened, "Ocultar detalles...");

    const SeenBox plain = answerBox([] { fw::ShowMessage(QStringLiteral("Hecho")); }, "Aceptar");
    EXPECT_EQ(plain.buttons, QStringList{"Aceptar"});
    EXPECT_TRUE(plain.detailsButton.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale,
                         ::testing::Values("C", "en_US", "de_DE", "es_AR", "pt_BR", "ja_JP"),
                         [](const auto &tp) { return std::string(tp.param); });

struct LanguageCase {
    const char *locale;
    const char *loaded; // the translation Qt's texts come from
    const char *undo;   // the first entry of an edit's context menu
};

class QtTextsFollow : public ::testing::TestWithParam<LanguageCase> {
protected:
    void TearDown() override { fw::removeQtTranslations(); }
};

TEST_P(QtTextsFollow, theLocaleWithSpanishWhereQtHasNoTranslation) {
    EXPECT_EQ(fw::installQtTranslations(QLocale(GetParam().locale)), GetParam().loaded);
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text().section(u'\t', 0, 0), GetParam().undo);
}

INSTANTIATE_TEST_SUITE_P(Locales, QtTextsFollow,
                         ::testing::Values(LanguageCase{"C", "es", "&Deshacer"},
                                           LanguageCase{"en_GB", "es", "&Deshacer"},
                                           LanguageCase{"es_MX", "es", "&Deshacer"},
                                           LanguageCase{"de_DE", "de", "&Rückgängig"}),
                         [](const auto &tp) { return std::string(tp.param.locale); });

} // namespace
