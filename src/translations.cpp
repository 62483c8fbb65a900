#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace Translations {

namespace {
std::unique_ptr<QTranslator> &program()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
std::unique_ptr<QTranslator> &toolkit()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
QLocale &shown()
{
    static QLocale language(QLocale::English);
    return language;
}

bool put(std::unique_ptr<QTranslator> &slot, std::unique_ptr<QTranslator> translator)
{
    if (slot)
        QCoreApplication::removeTranslator(slot.get());
    slot = std::move(translator);
    return slot && QCoreApplication::installTranslator(slot.get());
}
} // namespace

QString folder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tavlo-updater/translations"));
}

bool install(const QLocale &locale)
{
    auto own = std::make_unique<QTranslator>();
    // English is what the texts are written in: a locale that asks for it
    // first gets them as written, whatever languages it lists after.
    if (locale.uiLanguages().value(0).startsWith(QLatin1String("en"))
        || !own->load(locale, QStringLiteral("tavlo-updater"), QStringLiteral("_"), folder())) {
        remove();
        return false;
    }
    const QString language = own->language();
    put(program(), std::move(own));
    shown() = QLocale(language);
    // The file dialog and the text fields' menus speak the same language,
    // when Qt's own translations are there (qt6-translations-l10n).
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        put(toolkit(), std::move(qt));
    else
        put(toolkit(), nullptr);
    return true;
}

bool installFile(const QString &path)
{
    auto own = std::make_unique<QTranslator>();
    if (!own->load(path))
        return false;
    put(toolkit(), nullptr);
    return put(program(), std::move(own));
}

void remove()
{
    put(program(), nullptr);
    put(toolkit(), nullptr);
    shown() = QLocale(QLocale::English);
}

QLocale locale()
{
    return shown();
}

} // namespace Translations
