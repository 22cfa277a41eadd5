// Qt's own dialogs (print, file, message box buttons) in German, as the
// rest of the program speaks.
#pragma once

class QCoreApplication;

namespace kzv {

// Loads Qt's German translations (Debian's qt6-translations-l10n) into
// `app` and makes German the default locale. False when the translations
// are not installed: Qt's dialogs then stay English.
bool InstallQtTranslations(QCoreApplication& app);

}  // namespace kzv
