#pragma once
// Qt's own texts (the standard buttons, the edits' context menu, the file dialogs) in the user's
// language: the host and every program of the suite that shows widgets install them once the
// QApplication exists. The screens themselves are Spanish, so Spanish stands in for a locale Qt
// has no translation for (C, POSIX, English).

#include <QLocale>
#include <QString>

namespace fw {

// Installs the translation of Qt's texts that best fits locale, replacing one installed before by
// this call; Spanish when no translation fits. Returns the name of the translation loaded
// ("es", "de", "pt_BR"), empty when none could be (the files are missing: Qt then speaks
// English).
QString installQtTranslations(const QLocale &locale = QLocale::system());
// Removes what installQtTranslations installed: Qt speaks English again.
void removeQtTranslations();

} // namespace fw
