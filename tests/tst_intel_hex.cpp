/*
 * Checks how Intel HEX text becomes a firmware image, at two levels. A table of small in-memory
 * files goes straight to the decoder, which answers with image, start address or error. Then whole
 * files written to disk go through the shared settings store, where the checks cover the prepared
 * image, the write address, the log and what stays loaded after a refusal. The store tests first
 * reset the stores and wait for the built-in image, version 2.1:0417, because a refused file is
 * recognised by that version still being there.
 */
#include "common/intel_hex.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QTest>

using namespace TestSupport;

namespace {

// A record with no data, address 0 and type 01; the checksum FF brings the byte sum to 0x100,
// which is zero in its low byte.
const QByteArray eof = ":00000001FF\n";

} // namespace

class TestIntelHex : public QObject
{
    Q_OBJECT
private slots:
    // For failing rows the image and start columns are placeholders that decode() does not
    // compare. The error column carries a "line N: " prefix where the decoder blames one line.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<QString>("error");

        // The bytes before the checksum add up to 0xE2, and 0x100 - 0xE2 gives the 0x1E at the
        // end.
        QTest::newRow("plain") << ":0300300002337A1E\n" + eof << true << bytes({0x02, 0x33, 0x7A}) << 0x30u << "";
        // Type 4 supplies the upper 16 address bits: 0x0800 shifted left by 16, plus 0x0010, is
        // 0x08000010.
        QTest::newRow("extended linear address") << hexRecord(4, 0, bytes({0x08, 0x00})) + hexRecord(0, 0x0010, "AB") + eof
                                                 << true << QByteArray("AB") << 0x08000010u << "";
        // Type 2 supplies a base in units of 16 bytes: 0x1000 * 16 + 4 = 0x10004.
        QTest::newRow("extended segment address") << hexRecord(2, 0, bytes({0x10, 0x00})) + hexRecord(0, 0x0004, "C") + eof
                                                  << true << QByteArray("C") << 0x10004u << "";
        // Addresses 0x102 and 0x103 have no data and read as 0xFF. The expected literal is split
        // because "\xFFcd" would be parsed as one long hex escape.
        QTest::newRow("gaps filled with 0xFF") << hexRecord(0, 0x100, "ab") + hexRecord(0, 0x104, "cd") + eof << true
                                               << QByteArray("ab\xFF\xFF"
                                                             "cd")
                                               << 0x100u << "";
        QTest::newRow("records out of order") << hexRecord(0, 0x104, "cd") + hexRecord(0, 0x100, "ab") + eof << true
                                              << QByteArray("ab\xFF\xFF"
                                                            "cd")
                                              << 0x100u << "";
        QTest::newRow("CRLF line ends") << QByteArray(hexRecord(0, 0, "xyz")).replace("\n", "\r\n")
                                               + QByteArray(eof).replace("\n", "\r\n")
                                        << true << QByteArray("xyz") << 0u << "";
        QTest::newRow("start address records are ignored")
            << hexRecord(5, 0, bytes({0, 0, 0x08, 0})) + hexRecord(0, 0, "q") + eof << true << QByteArray("q") << 0u << "";
        QTest::newRow("broken checksum") << ":0300300002337A1F\n" + eof << false << QByteArray() << 0u << "line 1: bad checksum";
        QTest::newRow("missing end record") << hexRecord(0, 0, "abc") << false << QByteArray() << 0u << "no end-of-file record";
        QTest::newRow("record after the end")
            << eof + hexRecord(0, 0, "abc") << false << QByteArray() << 0u << "line 2: record after the end-of-file record";
        // The length byte claims four data bytes, but three and a checksum follow.
        QTest::newRow("wrong length") << QByteArray(":0400300002337A1E\n") + eof << false << QByteArray() << 0u
                                      << "line 1: length 4 does not match the record";
        // "abcd" covers 0 to 3 and "xy" starts at 2, the first address written twice.
        QTest::newRow("overlapping data") << hexRecord(0, 0, "abcd") + hexRecord(0, 2, "xy") + eof << false << QByteArray() << 0u
                                          << "data overlaps at address 0x2";
        // With the base at 0x10000, "ab" lands at 0x1FFFE and "cd" wraps to 0x10000 instead of
        // running on to 0x20000. The start is therefore 0x10000, and the 0xFFFC bytes between the
        // two pieces are filler.
        QTest::newRow("a segment's offset wraps at 64 KiB")
            << hexRecord(2, 0, bytes({0x10, 0x00})) + hexRecord(0, 0xFFFE, "abcd") + eof << true
            << QByteArray("cd") + QByteArray(0xFFFC, '\xFF') + QByteArray("ab") << 0x10000u << "";
        // Eight bytes from 0xFFFFFFF8 end exactly at 0xFFFFFFFF, the last address allowed; the
        // next row's sixteen bytes do not fit and, unlike segment data, do not wrap.
        QTest::newRow("linear data up to the end of 4 GiB")
            << hexRecord(4, 0, bytes({0xFF, 0xFF})) + hexRecord(0, 0xFFF8, "01234567") + eof << true << QByteArray("01234567")
            << 0xFFFFFFF8u << "";
        QTest::newRow("linear data past 4 GiB")
            << hexRecord(4, 0, bytes({0xFF, 0xFF})) + hexRecord(0, 0xFFF8, "0123456789ABCDEF") + eof << false << QByteArray()
            << 0u << "line 2: data runs past the 32-bit address space";
        // The second byte sits at 0x7FFF0000 = 2147418112, so the span including both ends is one
        // more. Filling that gap would take almost 2 GiB for two bytes of data.
        QTest::newRow("span too large") << hexRecord(0, 0, "a") + hexRecord(4, 0, bytes({0x7F, 0xFF})) + hexRecord(0, 0, "b")
                                               + eof
                                        << false << QByteArray() << 0u
                                        << "the data spans 2147418113 bytes, more than an image can hold";
    }
    void decode()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, ok);
        QFETCH(QByteArray, image);
        QFETCH(quint32, start);
        QFETCH(QString, error);
        // Holds for the broken rows too: a damaged HEX file must still be recognised as HEX, so
        // that it gets an error and is not taken for a raw image.
        QVERIFY(IntelHex::looksLikeHex(file));
        const IntelHex::Decoded d = IntelHex::decode(file);
        QCOMPARE(d.ok, ok);
        if (ok) {
            QCOMPARE(d.image, image);
            QCOMPARE(d.startAddress, start);
        } else {
            // An error line of 0 means the fault belongs to the file as a whole, such as a missing
            // end record or an overlap.
            QCOMPARE(d.errorLine > 0 ? QStringLiteral("line %1: %2").arg(d.errorLine).arg(d.error) : d.error, error);
        }
    }

    void rawImagesAreNotHex()
    {
        QVERIFY(!IntelHex::looksLikeHex(makeImage(0x500, 0x800, "1.0", "1")));
        // A leading colon alone is not enough. The explicit length keeps the bytes after the
        // embedded NUL in the array.
        QVERIFY(!IntelHex::looksLikeHex(QByteArray(":binary\0data", 12)));
        QVERIFY(!IntelHex::looksLikeHex("020000040800F2\n")); // no leading ':'
    }

    // Through the settings store, as the file panel hands a chosen file over.
    void chosenFiles_data()
    {
        // A row expecting version 2.1:0417 is one whose file must be refused; chosenFiles()
        // branches on that. The %1 in a log line stands for the temporary file's path, known only
        // at run time.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("address");
        QTest::addColumn<QString>("logLine");
        const QByteArray image = makeImage(3000, 0x800, "5.1", "99");
        // The last argument leaves out the address marker, so the write address has to come from
        // the HEX records.
        const QByteArray unmarked = makeImage(3000, 0x800, "5.1", "99", false);
        QTest::newRow("HEX file decoded, then prepared") << toIntelHex(image, 0x800) << ".hex"
                                                         << "5.1:99" << qint64(0x800)
                                                         << "Decoded Intel HEX file %1: 3000 bytes from address 0x00000800; the "
                                                            "write address 0x0800 comes from its address marker.";
        QTest::newRow("without the marker: written where its records say")
            << toIntelHex(unmarked, 0x4000) << ".hex"
            << "5.1:99" << qint64(0x4000)
            << "Decoded Intel HEX file %1: 3000 bytes from address 0x00004000; the write address is set to 0x4000.";
        QTest::newRow("framing: byte-order mark, blanks, Ctrl-Z")
            << "\xEF\xBB\xBF\n" + toIntelHex(image, 0x800).replace("\n", "  \r\n\n") + "\x1A"
            << ".hex"
            << "5.1:99" << qint64(0x800)
            << "Decoded Intel HEX file %1: 3000 bytes from address 0x00000800; the write address 0x0800 comes from its address "
               "marker.";
        // Content decides, not the suffix: the raw bytes load as they are, with no decoding line
        // in the log.
        QTest::newRow("raw image named .hex") << image << ".hex"
                                              << "5.1:99" << qint64(0x800) << "";
        QList<QByteArray> lines = toIntelHex(image, 0x800).split('\n');
        // Swaps the last checksum digit for one that is sure to differ: '0' becomes '1', anything
        // else becomes '0'.
        lines[1][lines[1].size() - 1] = lines[1].endsWith('0') ? '1' : '0'; // the checksum of line 2
        QTest::newRow("broken HEX keeps the previous image")
            << lines.join('\n') << ".hex"
            << "2.1:0417" << qint64(0x800)
            << "Cannot read firmware file %1: Intel HEX line 2: bad checksum; the previous image stays loaded.";
        // The first line announces 0x10 = 16 data bytes but holds far fewer. The .bin suffix does
        // not turn it into a raw image.
        QTest::newRow("starts like HEX, then is not: never flashed as text")
            << QByteArray(":10000000") + QByteArray("0123456789ABCDEF\nhello, world\n") << ".bin"
            << "2.1:0417" << qint64(0x800)
            << "Cannot read firmware file %1: Intel HEX line 1: length 16 does not match the record; the previous image stays "
               "loaded.";
    }
    void chosenFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, suffix);
        QFETCH(QString, version);
        QFETCH(qint64, address);
        QFETCH(QString, logLine);
        resetStores();
        ConfigNotifier &c = ConfigNotifier::instance();
        QCoro::waitFor(c.loadMyBinaryFile());
        QCOMPARE(c.firmwareVersion, QString("2.1:0417"));
        const QByteArray shipped = c.firmwareData;
        c.firmwareWriteAddress = 0x1234; // what a raw image without a marker would keep
        // Drops what the baseline load logged, since the log is later compared as a whole.
        LogsNotifiter::instance().clearLogs();
        const QString path = writeTempFile(content, suffix);
        int notified = 0;
        auto sub = c.subscribe([&] { ++notified; });
        c.updateValue(ConfigType::firmwareFilePath, path);
        if (version == "2.1:0417") {
            // A refused file sends no notification, so its log line is the sign that the load has
            // ended; an accepted one is awaited through the notification count.
            QTRY_COMPARE(LogsNotifiter::instance().logs().size(), size_t(1));
            QCOMPARE(notified, 0);
            QCOMPARE(c.firmwareData, shipped);
            QCOMPARE(c.firmwareWriteAddress, 0x1234);
            QCOMPARE(c.firmwareFilePath, QString());
        } else {
            QTRY_COMPARE(notified, 1);
            QCOMPARE(c.firmwareData.size(), 5120);
            // The expected bytes come from the marked image even for the row without a marker, so
            // this holds only while the marker lies outside the first 0x100 bytes.
            QCOMPARE(c.firmwareData.left(0x100), makeImage(3000, 0x800, "5.1", "99").left(0x100));
            QCOMPARE(c.firmwareWriteAddress, address);
            QCOMPARE(c.firmwareFilePath, path);
        }
        QCOMPARE(c.firmwareVersion, version);
        QCOMPARE(logTexts(), logLine.isEmpty() ? QStringList() : QStringList({logLine.arg(path)}));
    }

    // Data below the configured write address is where the bootloader lives:
    // such a file loads only when the user says so.
    void dataBelowTheWriteAddress()
    {
        resetStores();
        ConfigNotifier &c = ConfigNotifier::instance();
        QCoro::waitFor(c.loadMyBinaryFile());
        // Built without a marker and placed at 0, so the records put its data below the configured
        // 0x800.
        const QString path = writeTempFile(toIntelHex(makeImage(3000, 0, "6.0", "1", false), 0), ".hex");
        LogsNotifiter::instance().clearLogs();
        // loadFile() returns the reason for a refusal, and an empty string on success.
        QCOMPARE(QCoro::waitFor(c.loadFile(path)),
                 QString("its data starts at 0x00000000, below the write address 0x00000800, where the bootloader lives; "
                         "to write there anyway, start the program with --allow-below-address"));
        QCOMPARE(c.firmwareVersion, QString("2.1:0417"));
        QCOMPARE(c.firmwareWriteAddress, 0x800);
        QVERIFY(!c.firmwareOrigin);

        c.allowDataBelowWriteAddress = true;
        QCOMPARE(QCoro::waitFor(c.loadFile(path)), QString());
        QCOMPARE(c.firmwareVersion, QString("6.0:1"));
        QCOMPARE(c.firmwareWriteAddress, 0);
        // An origin of 0 is a known address, distinct from the empty optional checked above for
        // the built-in image.
        QCOMPARE(c.firmwareOrigin, std::optional<quint32>(0));
        QVERIFY(c.updatePlan().valid());

        // Moved by hand afterwards, the data would land elsewhere: the plan refuses.
        c.updateValue(ConfigType::firmwareWriteAddress, "0x800");
        // The image's data belongs at 0, so writing from 0x800 would shift each byte by 0x800.
        QVERIFY(c.updatePlan().why().contains("every byte would land at the wrong address"));
        c.allowDataBelowWriteAddress = false;
    }
};

QTEST_GUILESS_MAIN(TestIntelHex)
#include "tst_intel_hex.moc"
