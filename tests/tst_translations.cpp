// The window's languages: the German translation covers every text of the
// sources as lupdate finds them, keeps what the program fills in, and is
// taken from the desktop's locale; English needs no file and changes nothing.
#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete", or empty when done
};

QList<Message> readTs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Message> out;
    QXmlStreamReader xml(&file);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("message"))
            m = {context, {}, {}, {}};
        else if (xml.name() == QLatin1String("source"))
            m.source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")) {
            m.type = xml.attributes().value(QStringLiteral("type")).toString();
            m.translation = xml.readElementText();
            out << m;
        }
    }
    return out;
}

QStringList placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("%L?\\d+"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { Translations::remove(); }

    // lupdate run over the sources now finds nothing new to translate and
    // nothing gone, and every translation keeps the placeholders the program
    // fills in and the leading blanks that indent a line.
    void germanIsComplete()
    {
        QTemporaryDir dir;
        const QString ts = dir.filePath(QStringLiteral("de.ts"));
        QVERIFY(QFile::copy(QStringLiteral(TAVLO_SOURCE_DIR "/translations/tavlo-updater_de.ts"), ts));
        QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);
        QProcess lupdate;
        lupdate.setWorkingDirectory(QStringLiteral(TAVLO_SOURCE_DIR));
        lupdate.start(QStringLiteral(TAVLO_LUPDATE), {QStringLiteral("-silent"), QStringLiteral("-locations"),
                                                      QStringLiteral("none"), QStringLiteral("src"), QStringLiteral("-ts"), ts});
        QVERIFY(lupdate.waitForFinished(60000));
        QCOMPARE(lupdate.exitCode(), 0);
        const QList<Message> messages = readTs(ts);
        QVERIFY(messages.size() > 100);
        QStringList problems;
        for (const Message &m : messages) {
            const QString where = m.context + QStringLiteral(": \"") + m.source + u'"';
            if (!m.type.isEmpty())
                problems << where + QStringLiteral(" is ") + m.type;
            else if (m.translation.isEmpty())
                problems << where + QStringLiteral(" has no translation");
            else if (placeholders(m.translation) != placeholders(m.source))
                problems << where + QStringLiteral(" has other placeholders: ") + m.translation;
            else if (m.source.indexOf(QRegularExpression(QStringLiteral("\\S")))
                     != m.translation.indexOf(QRegularExpression(QStringLiteral("\\S"))))
                problems << where + QStringLiteral(" is indented differently: ") + m.translation;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // The language comes from the locale: German for a German desktop,
    // the texts as written for an English one and for a language without a
    // translation.
    void languageFromTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("german");
        QTest::newRow("German") << "de_DE" << true;
        QTest::newRow("Swiss German") << "de_CH" << true;
        QTest::newRow("English") << "en_US" << false;
        QTest::newRow("British English") << "en_GB" << false;
        QTest::newRow("French") << "fr_FR" << false;
        QTest::newRow("C") << "C" << false;
    }
    void languageFromTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(bool, german);
        QCOMPARE(Translations::install(QLocale(locale)), german);
        const QString title = QCoreApplication::translate("TitleBar", "Updater Program");
        const QString recive = QCoreApplication::translate("ConfigSettingWidget", "Recive Packet Length");
        QCOMPARE(title, german ? QString("Aktualisierungsprogramm") : QString("Updater Program"));
        QCOMPARE(recive, german ? QString("Empfangspaketlänge") : QString("Recive Packet Length"));
        Translations::remove();
        QCOMPARE(QCoreApplication::translate("TitleBar", "Updater Program"), QString("Updater Program"));
    }

    // Where the programs look: the share folder beside their bin folder, as
    // in the build tree and in the package.
    void installedBesideThePrograms()
    {
        QVERIFY(QFile::exists(Translations::folder() + QStringLiteral("/tavlo-updater_de.qm")));
        QVERIFY(Translations::folder().endsWith(QStringLiteral("/share/tavlo-updater/translations")));
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
