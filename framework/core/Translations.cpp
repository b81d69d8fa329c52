/*
 * Loads one qtbase translation and registers it with the application, keeping the translator in a
 * function-local static. Installing first removes the previous translator, then tries the given
 * locale, then Spanish.
 */
#include "framework/core/Translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace fw {

namespace {

// Qt's English texts are its source texts: an English locale would load nothing and leave
// English buttons in a Spanish screen.
bool speaksSourceTexts(const QLocale &locale) {
    return locale.language() == QLocale::C || locale.language() == QLocale::English;
}

std::unique_ptr<QTranslator> &installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

void removeQtTranslations() {
    if (auto &previous = installed()) {
        QCoreApplication::removeTranslator(previous.get());
        previous.reset();
    }
}

QString installQtTranslations(const QLocale &locale) {
    // Runs before loading, so when both loads fail Qt shows its English source texts, not the
    // previous language.
    removeQtTranslations();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    bool loaded = false;
    if (!speaksSourceTexts(locale))
        loaded = translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
    // Reached both for a skipped locale and for one without a qtbase file.
    if (!loaded)
        loaded = translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"),
                                  QStringLiteral("_"), folder);
    if (!loaded)
        return {};
    QCoreApplication::installTranslator(translator.get());
    // "qtbase_pt_BR.qm" -> "pt_BR"
    const QString language = QFileInfo(translator->filePath()).completeBaseName().section(u'_', 1);
    // The application does not own the translator, so it is kept here beyond this call; its file
    // name is read first because the move empties the pointer.
    installed() = std::move(translator);
    return language;
}

} // namespace fw
