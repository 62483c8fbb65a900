#pragma once

#include <QLocale>
#include <QString>

// The window's texts in the desktop's language. English is the language the
// texts are written in: it needs no file, and with it every text stays as written.
namespace Translations {

// Where the translations are: beside the programs' folder, as share/tavlo-updater/translations
// (/usr/bin and /usr/share when installed, the build folder's bin folders and its share folder).
QString folder();

// Installs the program's translation for the locale's languages (the first
// one that has a file) and Qt's own for its dialogs; whether the program's was found.
bool install(const QLocale &locale = QLocale());

// Installs one translation file in place of the program's (tests load the
// pseudo-translation this way); whether it could be read.
bool installFile(const QString &path);

// Back to the texts as written.
void remove();

// The language of the texts shown: the translation's, or English, in which
// they are written (dates and month names follow it).
QLocale locale();

} // namespace Translations
