#include "store/logs_notifiter.h"

#include <QTest>

class TestLogs : public QObject
{
    Q_OBJECT
private slots:
    void init() { LogsNotifiter::instance().clearLogs(); }

    void appendsInCallOrderAndNotifiesOncePerLine()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        int notified = 0;
        auto sub = log.subscribe([&] { ++notified; });
        const QDateTime before = QDateTime::currentDateTime();
        log.addLog("Devices", "Found device: Tavlo");
        log.addLog("0x1209:0x005C:0xFFC0:0x0001", "Get Device Version");
        log.addLog("", ""); // an empty tag and text are still a record

        QCOMPARE(notified, 3);
        QCOMPARE(log.logs().size(), size_t(3));
        QCOMPARE(log.logs()[0].tap(), QString("Devices"));
        QCOMPARE(log.logs()[0].log(), QString("Found device: Tavlo"));
        QCOMPARE(log.logs()[1].log(), QString("Get Device Version"));
        QCOMPARE(log.logs()[2].tap(), QString());
        QVERIFY(log.logs()[0].timeUs() <= log.logs()[1].timeUs());
        QVERIFY(log.logs()[0].time() >= before.addMSecs(-1));
        QCOMPARE(log.logs()[0].time().timeSpec(), Qt::LocalTime);
    }

    // A line stays one line whatever a device or a file put into it: a line
    // break would forge a line of the log file, an escape sequence would
    // reach the terminal that shows the file, a right-to-left override would
    // show the console's line reversed. Other text is kept as it is.
    void aLineIsShownNotObeyed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a line break and a forged line")
            << QString("Found device: Tavlo\n[2027-01-01 00:00:00.000000] [Devices] Update completed")
            << QString("Found device: Tavlo\\x0a[2027-01-01 00:00:00.000000] [Devices] Update completed");
        QTest::newRow("a terminal's escape sequence") << QString("version 1.0\x1b[2J\x07") << QString("version 1.0\\x1b[2J\\x07");
        QTest::newRow("C1 controls") << QString::fromUtf8("a\u0085b\u009bc") << QString("a\\x85b\\x9bc");
        QTest::newRow("bidirectional controls and isolates")
            << QString::fromUtf8("Tavlo \u202Eolvat\u2066x\u2069\u200F") << QString("Tavlo \\u202eolvat\\u2066x\\u2069\\u200f");
        QTest::newRow("line and paragraph separators") << QString::fromUtf8("a\u2028b\u2029c") << QString("a\\u2028b\\u2029c");
        QTest::newRow("a byte-order mark and a tag character")
            << QString::fromUtf8("Tav\uFEFFlo\U000E0041") << QString("Tav\\ufefflo\\U000e0041");
        QTest::newRow("a lone surrogate") << (QString("Tav") + QChar(0xD800) + "lo") << QString::fromUtf8("Tav\uFFFDlo");
        QTest::newRow("letters of every script, kept") << QString::fromUtf8("Gerät ✓ 设备 \U0001F600 \u05E9\u05DC\u05D5\u05DD")
                                                       << QString::fromUtf8("Gerät ✓ 设备 \U0001F600 \u05E9\u05DC\u05D5\u05DD");
    }
    void aLineIsShownNotObeyed()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        LogsNotifiter &log = LogsNotifiter::instance();
        QByteArray written;
        log.setSink([&](const LogsModel &r) { written = r.logUtf8(); });
        log.addLog("Devices", text);
        log.setSink({});
        QCOMPARE(log.logs().back().log(), shown);
        QCOMPARE(QString::fromUtf8(written), shown);
    }

    void timesKeepMicroseconds()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        // Within a few hundred calls at least two stamps differ below the millisecond.
        bool subMillisecond = false;
        for (int i = 0; i < 500 && !subMillisecond; ++i) {
            log.addLog("t", "x");
            subMillisecond = log.logs().back().timeUs() % 1000 != 0;
        }
        QVERIFY(subMillisecond);
    }

    // Past its capacity the log drops its oldest lines in batches, says once
    // where they went, and hands every line to the sink all the same.
    void keepsTheNewestLines()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        log.setCapacity(80);
        log.setOverflowNotice("older lines are in the file");
        int sunk = 0;
        log.setSink([&](const LogsModel &) { ++sunk; });
        size_t largest = 0;
        for (int i = 0; i < 1000; ++i) {
            log.addLog("t", QString::number(i));
            largest = std::max(largest, log.logs().size());
        }
        log.setSink({});
        QCOMPARE(largest, size_t(80 + 80 / 8));
        QCOMPARE(sunk, 1000 + 1); // and the notice
        QCOMPARE(log.logs().back().log(), QString("999"));
        QCOMPARE(quint64(log.logs().size()) + log.dropped(), quint64(1000 + 1));
        QStringList notices;
        for (const LogsModel &r : log.logs())
            if (r.tap() == "Log")
                notices << r.log();
        QVERIFY(notices.isEmpty()); // said once, long gone from memory by now
        log.setCapacity(LogsNotifiter::defaultCapacity);
    }

    void clearNotifiesEvenWhenEmpty()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        int notified = 0;
        auto sub = log.subscribe([&] { ++notified; });
        log.clearLogs();
        QCOMPARE(notified, 1);
        log.addLog("a", "b");
        log.clearLogs();
        QCOMPARE(notified, 3);
        QVERIFY(log.logs().empty());
    }
};

QTEST_GUILESS_MAIN(TestLogs)
#include "tst_logs.moc"
