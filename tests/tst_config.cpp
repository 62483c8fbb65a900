/*
 * Checks the shared configuration store: how setting texts are read and shown, what it refuses,
 * and how a firmware image is loaded, padded and searched for its address and version. The tests
 * share one store object, which is reset before each test function and each data row, so a row can
 * state its expected result against the defaults. Texts go in through updateValue and come back
 * through getValueString, with subscribers counting announcements. Choosing a file only starts a
 * load; its outcome arrives later through the event loop, so those tests wait with QTRY_COMPARE or
 * qWait before they look at the fields.
 */
#include "common/bin_version_reader.h"
#include "common/firmware_image.h"
#include "common/setting_table.h"
#include "help/help_page.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {
// Shortens access to the one store object. Because it returns a reference to shared state,
// whatever a test sets stays set until resetStores runs.
ConfigNotifier &config()
{
    return ConfigNotifier::instance();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot whose name ends
// in _data first to fill the rows for the slot of the same name. A failed QCOMPARE or QVERIFY
// returns from the current function only, so nothing after it in that function may be needed by a
// later test.
class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    // What tavlo-flash --help says each setting takes is what the store takes:
    // both ends of each range, and not one past them; a switch T and F only.
    void theHelpSaysWhatTheStoreTakes()
    {
        // Takes the two limits from the end of the help text, in decimal or in hex with upper-case
        // digits, with an optional minus sign. The pattern is anchored only at the end, so
        // explanatory words may stand before the range.
        const QRegularExpression range(QStringLiteral("(?:each )?(-?(?:0x[0-9A-F]+|[0-9]+)) to (-?(?:0x[0-9A-F]+|[0-9]+))$"));
        // Without this count the loop would also pass on a help page that lists no settings at
        // all.
        int walked = 0;
        for (const CliHelp::Item &item : CliHelp::flashPage().settings) {
            const SettingDescription *setting = findSetting(item.term);
            // Must stay ahead of the lines below, which dereference the pointer: a help term with
            // no entry in the table ends the test here and names the term.
            QVERIFY2(setting && setting->commandLine, item.term.c_str());
            const ConfigType key = setting->key;
            const QString help = QString::fromStdString(item.text);
            ConfigNotifier &c = ConfigNotifier::instance();
            // Tries a text by really storing it, so an accepted text replaces the current value.
            // Only FormatException counts as a refusal; another exception leaves the lambda and
            // fails the test.
            const auto takes = [&](const QString &text) {
                try {
                    c.updateValue(key, text);
                    return true;
                } catch (const FormatException &) {
                    return false;
                }
            };
            if (setting->form == SettingDescription::Form::Switch) {
                QVERIFY2(help.endsWith("T or F"), qPrintable(help));
                QVERIFY(takes("T") && takes("F"));
                // Near misses of the accepted form: the switch is case-sensitive and knows neither
                // words nor digits.
                QVERIFY(!takes("t") && !takes("true") && !takes("1"));
            } else {
                const QRegularExpressionMatch m = range.match(help);
                QVERIFY2(m.hasMatch(), qPrintable(help));
                // Read with the store's own parser, so hex and decimal limits both become plain
                // numbers that can be moved by one below.
                const qint64 min = ConfigNotifier::parseInteger(m.captured(1));
                const qint64 max = ConfigNotifier::parseInteger(m.captured(2));
                QVERIFY2(takes(m.captured(1)) && takes(m.captured(2)), qPrintable(help));
                // Relies on the line above having stored the upper limit last; swapping the two
                // takes calls there would make this compare against the lower limit.
                QVERIFY2(c.readsAsCurrent(key, m.captured(2)), qPrintable(help));
                // The neighbours are written in decimal even where the help shows hex, which the
                // store reads equally. For a range of 1 to 4096 the texts tried are 0 and 4097.
                QVERIFY2(!takes(QString::number(min - 1)) && !takes(QString::number(max + 1)), qPrintable(help));
            }
            ++walked;
        }
        // Every setting the command line takes is in the help.
        const auto table = settingTable();
        // Counts the table entries open to the command line. Together with the lookup at the top
        // of the loop this compares help and table in both directions.
        QCOMPARE(walked, int(std::count_if(table.begin(), table.end(), [](const auto &s) { return s.commandLine; })));
        // The loop leaves the last accepted value in each setting it tried, so the defaults are
        // put back here.
        resetStores();
    }

    // Runs first: the store is made here, so its image is still loading.
    void defaultsThenShippedImage()
    {
        ConfigNotifier &c = config();
        QCOMPARE(c.getValueString(ConfigType::vendorId), QString("0x1209"));
        QCOMPARE(c.getValueString(ConfigType::productId), QString("0x005C,0x005D,0x005E,0x005F"));
        QCOMPARE(c.getValueString(ConfigType::usagePages), QString("0xFFC0"));
        QCOMPARE(c.getValueString(ConfigType::sendPacketLength), QString("64"));
        QCOMPARE(c.getValueString(ConfigType::receivePacketLength), QString("64"));
        QCOMPARE(c.getValueString(ConfigType::sRamSize), QString("5120"));
        QCOMPARE(c.getValueString(ConfigType::receiveTimeout), QString("5000"));
        QCOMPARE(c.getValueString(ConfigType::restartTimeout), QString("10000"));
        QCOMPARE(c.getValueString(ConfigType::firmwareWriteAddress), QString("0x0800"));
        QCOMPARE(c.getValueString(ConfigType::firmwareFilePath), QString());
        // This is the value before an image has supplied one. No event loop runs between these
        // comparisons, so a load result delivered through it cannot arrive halfway through them.
        QCOMPARE(c.getValueString(ConfigType::firmwareVersion), QString("9.9"));
        QCOMPARE(c.getValueString(ConfigType::firmwareData), QString("[]"));
        QCOMPARE(c.getValueString(ConfigType::isFilter), QString("T"));
        QCOMPARE(c.getValueString(ConfigType::isAutoUpdate), QString("T"));

        // The shipped demo image: 19000 bytes padded to four blocks, linked at 0x0800.
        QTRY_COMPARE(c.firmwareVersion, QString("2.1:0417"));
        QCOMPARE(c.firmwareData.size(), 20480);
        QCOMPARE(c.firmwareWriteAddress, 0x800);
        // The padding is 20480 - 19000 = 1480 zero bytes, which follow the image and are not part
        // of the file.
        QVERIFY(c.firmwareData.endsWith(QByteArray(20480 - 19000, '\0')));
        // The four marker bytes at offset 304 announce that a link address follows at offset 308;
        // prepareImage_data shows what happens when one of them differs.
        QCOMPARE(c.firmwareData.mid(304, 4), bytes({0xA5, 0xA5, 0xED, 0xAE}));
    }

    // Qt Test calls this before each test function and again before each data row. The tables
    // below depend on it: a row that expects 0x0800 or 5120 expects the default, not what the
    // previous row stored.
    void init() { resetStores(); }

    // Each row gives a key, a typed text and the form the store shows for it. The key travels as
    // an int and is cast back to ConfigType in the test.
    void textForms_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        auto row = [](const char *name, ConfigType key, const QString &in, const QString &out) {
            QTest::newRow(name) << int(key) << in << out;
        };
        // Decimal 93 is 0x5D, so both pieces end up in the same four-digit hex form. The blank
        // after the comma is accepted on input and dropped in the shown list, unlike in the usage
        // pages row below.
        row("product IDs, hex and decimal with a blank", ConfigType::productId, "0x5C, 93", "0x005C,0x005D");
        row("usage pages read back their own form", ConfigType::usagePages, "0xFFC0, 0xFF00", "0xFFC0, 0xFF00");
        row("vendor ID with white space", ConfigType::vendorId, " 0x1209 ", "0x1209");
        row("leading zero dropped", ConfigType::sendPacketLength, "064", "64");
        row("plus sign dropped", ConfigType::receivePacketLength, "+32", "32");
        row("address padded to four digits", ConfigType::firmwareWriteAddress, "0x080", "0x0080");
        row("decimal address shown in hex", ConfigType::firmwareWriteAddress, "4096", "0x1000");
        // The sign stays outside the hex digits, and padding to four digits counts the digits
        // only: -0x800 becomes -0x0800.
        row("negative address round-trips", ConfigType::firmwareWriteAddress, "-0x800", "-0x0800");
        row("upper-case 0X", ConfigType::receiveTimeout, "0X1F4", "500");
        row("block size", ConfigType::sRamSize, "1024", "1024");
        row("filter on for T", ConfigType::isFilter, "T", "T");
        row("filter off for F", ConfigType::isFilter, "F", "F");
        row("auto update off", ConfigType::isAutoUpdate, "F", "F");
        row("the largest 32-bit address", ConfigType::firmwareWriteAddress, "0xFFFFFFFF", "0xFFFFFFFF");
        // Together with the row for 0xFFFFFFFF this shows that the accepted addresses span both
        // the signed and the unsigned 32-bit range, from -2147483648 to 4294967295.
        row("the most negative 32-bit address", ConfigType::firmwareWriteAddress, "-0x80000000", "-0x80000000");
        row("the largest report", ConfigType::sendPacketLength, "4096", "4096");
        row("version stored as typed", ConfigType::firmwareVersion, " 1.2:34 ", " 1.2:34 ");
        // Only the low eight bits of each character code are kept: 0x141 loses its upper part and
        // becomes 0x41, which is 65, the same byte as the letter A.
        row("image bytes from character codes", ConfigType::firmwareData, QString("AB") + QChar(0x141), "[65, 66, 65]");
    }
    void textForms()
    {
        QFETCH(int, key);
        QFETCH(QString, input);
        QFETCH(QString, shown);
        int notified = 0;
        auto sub = config().subscribe([&] { ++notified; });
        // For these keys the update is complete when the call returns, so value and count can be
        // checked without waiting. A file path behaves differently and has tests of its own.
        config().updateValue(ConfigType(key), input);
        QCOMPARE(config().getValueString(ConfigType(key)), shown);
        // Checked before the second update below, which could raise the count again.
        QCOMPARE(notified, 1);
        // The shown form reads back to the same value; the image bytes are the one
        // key whose text form is not its input form.
        if (ConfigType(key) == ConfigType::firmwareData)
            return;
        // Feeds the shown form back in. This catches a form that reads as something else, such as
        // an address shown in hex without its 0x prefix.
        config().updateValue(ConfigType(key), shown);
        QCOMPARE(config().getValueString(ConfigType(key)), shown);
    }

    void integerReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("zero") << "0" << true << qint64(0);
        QTest::newRow("minus zero") << "-0" << true << qint64(0);
        QTest::newRow("tabs and blanks") << "\t 12 \n" << true << qint64(12);
        QTest::newRow("mixed-case hex") << "0XaB" << true << qint64(0xAB);
        QTest::newRow("negative hex") << "-0x10" << true << qint64(-16);
        QTest::newRow("largest") << "0x7fffffffffffffff" << true << std::numeric_limits<qint64>::max();
        // The magnitude of the smallest number is one more than the largest positive one, so a
        // reader that parsed the digits as a positive qint64 and then negated them would refuse
        // this text.
        QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("blank") << "  " << false << qint64(0);
        QTest::newRow("letter") << "x" << false << qint64(0);
        QTest::newRow("0x without digits") << "0x" << false << qint64(0);
        QTest::newRow("sign alone") << "-" << false << qint64(0);
        QTest::newRow("two signs") << "--1" << false << qint64(0);
        QTest::newRow("fraction") << "1.5" << false << qint64(0);
        QTest::newRow("hex digit in decimal") << "12a" << false << qint64(0);
        QTest::newRow("inner blank") << "1 2" << false << qint64(0);
        QTest::newRow("sign after 0x") << "0x-1" << false << qint64(0);
        QTest::newRow("one past largest") << "9223372036854775808" << false << qint64(0);
        // As raw bits this is the smallest qint64. It must be refused as too large, not wrapped to
        // a negative number.
        QTest::newRow("hex past largest") << "0x8000000000000000" << false << qint64(0);
        QTest::newRow("far too long") << "99999999999999999999999999" << false << qint64(0);
    }
    void integerReader()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        if (ok) {
            QCOMPARE(ConfigNotifier::parseInteger(text), value);
        } else {
            QVERIFY_THROWS_EXCEPTION(FormatException, ConfigNotifier::parseInteger(text));
        }
    }

    // The third column is the value expected after the refused update, which is the default that
    // init has just restored.
    void failedUpdatesAnnounceNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");
        // A list is read whole or not at all: what it held before stays the filter.
        QTest::newRow("a list with an empty piece") << int(ConfigType::productId) << "92,,93"
                                                    << "0x005C,0x005D,0x005E,0x005F";
        // The vendor ID is read as a list too. The first two pieces are good and differ from the
        // default, so storing pieces as they are read would show up here.
        QTest::newRow("a list with a trailing comma") << int(ConfigType::vendorId) << "0x1234,0x1235,"
                                                      << "0x1209";
        QTest::newRow("a list with a bad first piece") << int(ConfigType::usagePages) << "page,0xFFC0"
                                                       << "0xFFC0";
        // 0x5C alone would be accepted; 0x1FFFF needs 17 bits. The good first piece must not be
        // stored before the last one has been checked.
        QTest::newRow("a list whose last ID is past 16 bits") << int(ConfigType::productId) << "0x5C,0x1FFFF"
                                                              << "0x005C,0x005D,0x005E,0x005F";
        QTest::newRow("integer keeps its value") << int(ConfigType::sendPacketLength) << ""
                                                 << "64";
        QTest::newRow("address keeps its value") << int(ConfigType::firmwareWriteAddress) << "0x"
                                                 << "0x0800";
        // Numbers a setting cannot carry are refused like text that is no
        // number: stored, they would be shown as one value and used as another.
        QTest::newRow("address past 32 bits") << int(ConfigType::firmwareWriteAddress) << "0x100000800"
                                              << "0x0800";
        QTest::newRow("address typed in decimal past 32 bits") << int(ConfigType::firmwareWriteAddress) << "99999999999"
                                                               << "0x0800";
        // One below the most negative address that textForms accepts.
        QTest::newRow("address below -2^31") << int(ConfigType::firmwareWriteAddress) << "-0x80000001"
                                             << "0x0800";
        QTest::newRow("report length 0") << int(ConfigType::sendPacketLength) << "0"
                                         << "64";
        QTest::newRow("report length past hidraw's largest") << int(ConfigType::sendPacketLength) << "4097"
                                                             << "64";
        QTest::newRow("negative reply length") << int(ConfigType::receivePacketLength) << "-1"
                                               << "64";
        QTest::newRow("block size 0") << int(ConfigType::sRamSize) << "0"
                                      << "5120";
        QTest::newRow("negative block size") << int(ConfigType::sRamSize) << "-5120"
                                             << "5120";
        QTest::newRow("negative time-out") << int(ConfigType::receiveTimeout) << "-1"
                                           << "5000";
        // No time at all for an answer: every exchange would wait out its pauses.
        QTest::newRow("time-out 0") << int(ConfigType::receiveTimeout) << "0"
                                    << "5000";
        // No device takes an hour to come back: a typo, which would hold a station's port as long.
        QTest::newRow("a wait of an hour and more") << int(ConfigType::restartTimeout) << "3600001"
                                                    << "10000";
        QTest::newRow("no wait at all") << int(ConfigType::restartTimeout) << "0"
                                        << "10000";
        // Only the two documented forms turn a switch: a typo must not turn the
        // device filter off and let an update reach every HID device.
        QTest::newRow("filter: true is not a form") << int(ConfigType::isFilter) << "true"
                                                    << "T";
        QTest::newRow("filter: lower-case t is not a form") << int(ConfigType::isFilter) << "t"
                                                            << "T";
        QTest::newRow("auto update: no is not a form") << int(ConfigType::isAutoUpdate) << "no"
                                                       << "T";
    }
    void failedUpdatesAnnounceNothing()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, after);
        int notified = 0;
        auto sub = config().subscribe([&] { ++notified; });
        // Fails both when nothing is thrown and when the exception has another type, so the
        // refusal must reach the caller as FormatException.
        QVERIFY_THROWS_EXCEPTION(FormatException, config().updateValue(ConfigType(key), text));
        QCOMPARE(config().getValueString(ConfigType(key)), after);
        // A subscriber told of a refused update would read unchanged values and take them for new
        // ones.
        QCOMPARE(notified, 0);
    }

    // Each row gives an image, a block size, and the length, address and version expected after
    // preparation. An address of 2048 is the default 0x0800, meaning the image supplied none. A
    // version of ":" is an empty version and an empty build number around the separator.
    void prepareImage_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<qint64>("blockSize");
        QTest::addColumn<int>("length");
        QTest::addColumn<qint64>("address");
        QTest::addColumn<QString>("version");

        QByteArray marked(400, '\0');
        // Four marker bytes at offset 304, then the address at offset 308 with its low byte first:
        // 00 10 00 00 is 0x1000, or 4096.
        marked.replace(304, 8, bytes({0xA5, 0xA5, 0xED, 0xAE, 0x00, 0x10, 0x00, 0x00}));
        QByteArray wrongMarker = marked;
        wrongMarker[306] = char(0xEE);
        QByteArray negative = marked;
        // With the low byte first these bytes are 0x80000000, which is read as a signed 32-bit
        // number and gives -2147483648.
        negative.replace(308, 4, bytes({0x00, 0x00, 0x00, 0x80}));
        // 310 bytes hold the whole marker but only two of the four address bytes, at offsets 308
        // and 309. The address must then be left alone, not put together from half a field.
        const QByteArray shortMarked = marked.left(310);

        QTest::newRow("10 bytes padded to 12") << QByteArray(10, '\x01') << qint64(4) << 12 << qint64(2048) << ":";
        QTest::newRow("12 bytes stay 12") << QByteArray(12, '\x01') << qint64(4) << 12 << qint64(2048) << ":";
        QTest::newRow("empty stays empty") << QByteArray() << qint64(4) << 0 << qint64(2048) << ":";
        QTest::newRow("marker sets address 4096") << marked << qint64(5120) << 5120 << qint64(4096) << ":";
        QTest::newRow("one marker byte off keeps address") << wrongMarker << qint64(5120) << 5120 << qint64(2048) << ":";
        QTest::newRow("negative address") << negative << qint64(5120) << 5120 << qint64(-2147483648LL) << ":";
        QTest::newRow("marker without a whole address") << shortMarked << qint64(5120) << 5120 << qint64(2048) << ":";
        // 0x500 is 1280 bytes, which need two blocks of 1024 and so grow to 2048.
        QTest::newRow("version block") << makeImage(0x500, 0x800, "1.2", "34") << qint64(1024) << 2048 << qint64(0x800)
                                       << "1.2:34";
        QTest::newRow("block size zero leaves the image as loaded")
            << QByteArray(10, '\x01') << qint64(0) << 10 << qint64(2048) << ":";
        QTest::newRow("negative block size") << QByteArray(10, '\x01') << qint64(-4) << 10 << qint64(2048) << ":";
    }
    void prepareImage()
    {
        QFETCH(QByteArray, image);
        QFETCH(qint64, blockSize);
        QFETCH(int, length);
        QFETCH(qint64, address);
        QFETCH(QString, version);
        // Assigned directly because updateValue refuses block sizes of zero and below, which some
        // rows need. Preparation must cope with them itself, without dividing by zero.
        config().sRamSize = blockSize;
        config().firmwareData = image;
        int notified = 0;
        auto sub = config().subscribe([&] { ++notified; });
        // Runs the preparation by hand on the fields just set. The subscription is made after
        // those assignments, so the count below belongs to this call.
        config().initData();
        QCOMPARE(config().firmwareData.size(), length);
        QCOMPARE(config().firmwareData.left(image.size()), image);
        // What follows the original bytes must be zeros, and exactly as many as are missing: 10
        // bytes in blocks of 4 give a length of 12 and two zeros. With no padding both sides are
        // empty.
        QCOMPARE(config().firmwareData.mid(image.size()), QByteArray(length - std::min<int>(length, image.size()), '\0'));
        QCOMPARE(config().firmwareWriteAddress, address);
        QCOMPARE(config().firmwareVersion, version);
        QCOMPARE(notified, 1);
    }

    // The reader follows pointers inside the image: the four bytes at offset 312 give the address
    // of a table, and the table holds the addresses of the texts. Subtracting the base address
    // turns each into an offset, which has to lie within the image.
    void versionReader_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");

        QByteArray spaces = makeImage(0x500, 0x800, "    ", "12345678");
        QByteArray tableBelowBase = makeImage(0x500, 0x800, "1.2", "34");
        // Subtracting the base from this pointer would give a negative offset, so neither text can
        // be read.
        tableBelowBase.replace(312, 4, bytes({0x00, 0x07, 0x00, 0x00})); // 0x700 < base 0x800
        QByteArray versionOutside = makeImage(0x500, 0x800, "1.2", "34");
        // The table of this image is at offset 0x200 and starts with the version pointer. The new
        // value 0x1000 minus the base 0x800 is offset 0x800, beyond the 0x500 bytes of the image.
        // The build number has a pointer of its own and is still read.
        versionOutside.replace(0x200, 4, bytes({0x00, 0x10, 0x00, 0x00})); // offset 0x800 > length
        QByteArray atTheEnd = makeImage(0x418, 0x800, "1.2", "34");        // build text ends at the last byte
        // Cutting one byte leaves the build field incomplete, so the build number reads as empty,
        // while the version, which lies wholly inside, is still found.
        QByteArray pastTheEnd = atTheEnd.left(0x417);

        QTest::newRow("texts up to the zero byte") << makeImage(0x500, 0x800, "1.2", "34") << "1.2"
                                                   << "34";
        QTest::newRow("white space trimmed") << spaces << ""
                                             << "12345678";
        QTest::newRow("eight build bytes without a zero") << makeImage(0x500, 0, "9.1", "ABCDEFGH") << "9.1"
                                                          << "ABCDEFGH";
        // The table pointer occupies offsets 312 to 315, so 316 bytes is the least that can hold
        // it; 315 bytes is one short.
        QTest::newRow("shorter than 316 bytes") << QByteArray(315, '\0') << ""
                                                << "";
        QTest::newRow("table below the base") << tableBelowBase << ""
                                              << "";
        QTest::newRow("version pointer outside") << versionOutside << ""
                                                 << "34";
        QTest::newRow("build text ending at the last byte") << atTheEnd << "1.2"
                                                            << "34";
        QTest::newRow("build text one byte past the end") << pastTheEnd << "1.2"
                                                          << "";
        // A lone 0xE9 is not valid UTF-8 and would be replaced if decoded that way; as Latin-1
        // each byte maps to the character with the same code.
        QTest::newRow("high bytes are Latin-1") << makeImage(0x500, 0x800, "\xE9", "x") << QString(QChar(0xE9)) << "x";
    }
    void versionReader()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QCOMPARE(BinVersionReader::getBinVersion(image), version);
        QCOMPARE(BinVersionReader::getBinBuildNum(image), build);
    }

    // Path, image, address and version change together: one announcement.
    void chosenFileAnnouncesOnceWithEverything()
    {
        const QString path = writeTempFile(makeImage(6000, 0x1000, "3.0", "77"), ".img");
        QStringList seen;
        // Records the fields from inside the notification, so a subscriber called after the path
        // was set but before the version or address would leave a mixed line in the list.
        auto sub = config().subscribe([&] {
            seen << config().firmwareFilePath + u'|' + config().firmwareVersion + u'|'
                        + config().getValueString(ConfigType::firmwareWriteAddress);
        });
        config().updateValue(ConfigType::firmwareFilePath, path);
        QCOMPARE(config().firmwareFilePath, QString()); // not before its image is there
        QTRY_COMPARE(seen.size(), 1);
        // Keeps the event loop running a little longer, so a second announcement would be
        // delivered and change the list.
        QTest::qWait(50);
        QCOMPARE(seen, QStringList({path + "|3.0:77|0x1000"}));
        // 6000 bytes need two blocks of the default 5120.
        QCOMPARE(config().firmwareData.size(), 10240);
    }

    // Whatever cannot be read leaves path, image, address and version as they
    // were, with one line saying why; a good file chosen next still loads.
    void unreadableFilesKeepThePreviousImage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        // Static because the rows run after this function has returned; a local directory would be
        // deleted, with its files, before the first row used it.
        static QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo.bin");
        mkfifo(QFile::encodeName(fifo).constData(), 0600);
        const QString socketPath = dir.filePath("socket.bin");
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The structure was zeroed above, so
        // the path always ends in a zero byte. The bind that follows creates the socket file.
        std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(), sizeof addr.sun_path - 1);
        ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        const QString huge = dir.filePath("huge.bin");
        QFile hugeFile(huge);
        hugeFile.open(QIODevice::WriteOnly);
        // Sets the length without writing 64 MiB of data: 67108864 + 1 bytes.
        hugeFile.resize((qint64(64) << 20) + 1);
        hugeFile.close();
        QTest::newRow("missing") << "/nonexistent/tavlo.bin"
                                 << "No such file or directory";
        QTest::newRow("a FIFO nobody writes to") << fifo << "not a regular file";
        QTest::newRow("a character device") << "/dev/zero"
                                            << "not a regular file";
        QTest::newRow("a directory") << dir.path() << "not a regular file";
        QTest::newRow("a socket") << socketPath << "not a regular file";
        QTest::newRow("one byte over 64 MiB")
            << huge << "the file has 67108865 bytes, more than the 67108864 bytes an image may have";
        // /proc reports a size of 0 and then gives more: the size changed while it was read.
        QTest::newRow("a size that changes while read") << "/proc/self/status"
                                                        << "the file changed while it was read";
    }
    void unreadableFilesKeepThePreviousImage()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const QString good = writeTempFile(makeImage(6000, 0x1000, "3.0", "77"));
        // Loads a known image first and waits for it, so that keeping the previous image can be
        // told apart from having none.
        config().updateValue(ConfigType::firmwareFilePath, good);
        QTRY_COMPARE(config().firmwareVersion, QString("3.0:77"));
        // Cleared so that the single line expected below can only come from the refused file.
        LogsNotifiter::instance().clearLogs();
        int notified = 0;
        auto sub = config().subscribe([&] { ++notified; });

        QElapsedTimer clock;
        clock.start();
        config().updateValue(ConfigType::firmwareFilePath, path);
        // A refused load is not announced, so the log line is the sign that it has ended. Only
        // after it do the unchanged fields prove anything.
        QTRY_COMPARE(LogsNotifiter::instance().logs().size(), size_t(1));
        QVERIFY(clock.elapsed() < 2000); // refused at once, nothing waits for a writer
        const LogsModel &line = LogsNotifiter::instance().logs().front();
        QCOMPARE(line.tap(), QString("Config"));
        // Giving both texts to one arg call replaces them in a single pass, so a percent sign in
        // the path is not taken for a placeholder.
        QCOMPARE(line.log(),
                 QStringLiteral("Cannot read firmware file %1: %2; the previous image stays loaded.").arg(path, reason));
        QCOMPARE(notified, 0);
        QCOMPARE(config().firmwareFilePath, good);
        QCOMPARE(config().firmwareVersion, QString("3.0:77"));
        QCOMPARE(config().firmwareWriteAddress, 0x1000);
        QCOMPARE(config().firmwareData.size(), 10240);

        const QString next = writeTempFile(makeImage(2000, 0x3000, "2.0", "2"));
        config().updateValue(ConfigType::firmwareFilePath, next);
        // The path becomes visible together with its image, so once it matches, the version can be
        // compared without waiting.
        QTRY_COMPARE(config().firmwareFilePath, next);
        QCOMPARE(config().firmwareVersion, QString("2.0:2"));
    }

    // A file just under the limit whose padding would pass it is refused: sent
    // unpadded, its last block would be short of what the device programs.
    void paddingPastTheLimitIsRefused()
    {
        const QString path = writeTempFile({});
        // 67108863 bytes pass the size limit themselves. In blocks of 5120 they need 13108 blocks,
        // or 67112960 bytes, which is more than 67108864.
        QFile::resize(path, (qint64(64) << 20) - 1);
        const QByteArray before = config().firmwareData;
        LogsNotifiter::instance().clearLogs();
        config().updateValue(ConfigType::firmwareFilePath, path);
        QTRY_COMPARE(logTexts().size(), 1);
        QCOMPARE(logTexts().front(), "Cannot read firmware file " + path
                                         + ": the image of 67108863 bytes padded to whole blocks of 5120 bytes would have "
                                           "more than the 67108864 bytes an image may have; the previous image stays loaded.");
        QCOMPARE(config().firmwareData, before);
        QCOMPARE(config().firmwareFilePath, QString());
    }

    // Memory that runs out inside preparation is an error like any other, not a crash.
    void allocationFailureIsAnError()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer reserves more address space than the limit leaves");
#else
        const QString path = writeTempFile({});
        QFile::resize(path, qint64(60) << 20);
        // The limit set below would starve the rest of the tests, so it is confined to a child
        // process. Only the calling thread exists there, which is why the loader is called
        // directly and not through the store.
        const pid_t child = fork();
        if (child == 0) {
            // Only this process runs out: no address space is left beyond what it holds now.
            QFile status("/proc/self/status");
            // Read before the limit is set, since reading the file needs memory too.
            status.open(QIODevice::ReadOnly);
            qint64 vmKb = 0;
            for (const QByteArray &l : status.readAll().split('\n'))
                if (l.startsWith("VmSize:"))
                    vmKb = l.mid(7).trimmed().split(' ').value(0).toLongLong();
            // VmSize is given in kilobytes, hence the factor 1024.
            const rlim_t limit = rlim_t(vmKb * 1024);
            const rlimit r{limit, limit};
            setrlimit(RLIMIT_AS, &r);
            // Padded to a block of 64 MiB: a second, larger copy on top of the read.
            const auto loaded = FirmwareImage::loadFile(QFile::encodeName(path), qint64(64) << 20);
            // The result travels as the exit code, because a failed check in the child would only
            // return and let the child run the remaining tests. _exit also skips the exit handlers
            // inherited from the parent. The 60 MiB file pads to exactly the 64 MiB limit, so it
            // is not refused for its size, and the error has to speak of memory.
            _exit(!loaded.ok && loaded.error.contains("memory") ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        // False when a signal ended the child, for example an abort after an allocation failure
        // that nobody caught.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
#endif
    }

    // A file that cannot be read changes nothing, not even a load still running:
    // at start-up that is the shipped image, which must still arrive.
    void anUnreadableChoiceLeavesARunningLoadAlone()
    {
        // 13107 blocks of 5120 are 67107840 bytes, the most whole blocks that fit under the limit,
        // which makes this load as long as it can be.
        const QString big = writeTempFile(makeImage(13107 * 5120, 0x2000, "1.0", "1"));
        config().updateValue(ConfigType::firmwareFilePath, big);
        // Waits for the failing load while events keep being handled. The error comes back as the
        // result, and the larger load started just before must survive it.
        const QString error = QCoro::waitFor(config().loadFile("/nonexistent/tavlo.bin"));
        QCOMPARE(error, QString("No such file or directory"));
        QTRY_COMPARE_WITH_TIMEOUT(config().firmwareFilePath, big, guardMs);
        QCOMPARE(config().firmwareVersion, QString("1.0:1"));
        QCOMPARE(config().firmwareWriteAddress, 0x2000);
    }

    void newestChoiceWinsOverAnOlderSlowerRead()
    {
        // A large first file is still being read when the second is chosen.
        const QString big = writeTempFile(makeImage(13107 * 5120, 0x2000, "1.0", "1"));
        const QString small = writeTempFile(makeImage(2000, 0x3000, "2.0", "2"));
        config().updateValue(ConfigType::firmwareFilePath, big);
        // Chosen before the event loop has run again, so the first load cannot have been applied
        // yet. Its result must be dropped when it does arrive.
        config().updateValue(ConfigType::firmwareFilePath, small);
        QTRY_COMPARE(config().firmwareVersion, QString("2.0:2"));
        // Events are handled during the wait, so a late result of the large file would replace the
        // version, address and path checked below.
        QTest::qWait(1500); // long enough for the large read to finish as well
        QCOMPARE(config().firmwareVersion, QString("2.0:2"));
        QCOMPARE(config().firmwareWriteAddress, 0x3000);
        QCOMPARE(config().firmwareFilePath, small);
    }
};

// Runs the tests with an event loop but without a display. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
