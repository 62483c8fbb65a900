#include "common/change_notifier.h"
#include "common/hid_communication_protocol.h"
#include "common/int_extensions.h"

#include <QTest>
#include <limits>

class TestCommon : public QObject
{
    Q_OBJECT
private slots:
    void toHexString_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<int>("padding");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero, width 2") << qint64(0) << 2 << "0x00";
        QTest::newRow("one, default width") << qint64(1) << 4 << "0x0001";
        QTest::newRow("wider than padding keeps digits") << qint64(65472) << 2 << "0xFFC0";
        QTest::newRow("upper-case digits, lower-case prefix") << qint64(0xabcdef) << 4 << "0xABCDEF";
        QTest::newRow("product ID") << qint64(92) << 4 << "0x005C";
        QTest::newRow("negative keeps a readable sign") << qint64(-2048) << 4 << "-0x0800";
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << 4 << "-0x8000000000000000";
    }
    void toHexString()
    {
        QFETCH(qint64, value);
        QFETCH(int, padding);
        QFETCH(QString, expected);
        QCOMPARE(IntExtensions::toHexString(value, padding), expected);
    }

    void hexDump_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("dump");
        QByteArray longReport(65, '\0');
        longReport[0] = 16;
        QByteArray full(64, '\x7F');
        full[0] = char(0xAB);
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("write address") << QByteArray("\xC0\x00\x00\x00\x08\x00", 6) << "0xC0,0x00,0x00,0x00,0x08,0x00";
        QTest::newRow("64 bytes in full") << full << "0xAB" + QString(",0x7F").repeated(63);
        QTest::newRow("65 bytes cut to three") << longReport << "0x10,0x00,0x00,... 65 bytes";
    }
    void hexDump()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, dump);
        QCOMPARE(HidCommunicationProtocol::_uint8ListToHex(bytes), dump);
        // The same text as formatting each byte on its own.
        if (bytes.size() <= 64) {
            QStringList parts;
            for (char b : bytes)
                parts << IntExtensions::toHexString(quint8(b), 2);
            QCOMPARE(dump, parts.join(u','));
        }
    }

    void notifierCallsEachListenerOnceInOrder()
    {
        ChangeNotifier n;
        QStringList calls;
        const auto a = n.addListener([&] { calls << "a"; });
        n.addListener([&] { calls << "b"; });
        n.notifyListeners();
        QCOMPARE(calls, QStringList({"a", "b"}));
        n.removeListener(a);
        n.notifyListeners();
        QCOMPARE(calls, QStringList({"a", "b", "b"}));
    }

    void listenerRemovedDuringNotificationDoesNotRun()
    {
        ChangeNotifier n;
        int second = 0;
        ChangeNotifier::ListenerId secondId = 0;
        n.addListener([&] { n.removeListener(secondId); });
        secondId = n.addListener([&] { ++second; });
        n.notifyListeners();
        QCOMPARE(second, 0);
        QCOMPARE(n.listenerCount(), size_t(1));
    }

    void subscriptionOutlivingItsNotifierIsHarmless()
    {
        ChangeNotifier::Subscription sub;
        int calls = 0;
        {
            ChangeNotifier n;
            sub = n.subscribe([&] { ++calls; });
            n.notifyListeners();
            QCOMPARE(calls, 1);
        }
        sub.reset(); // the notifier is gone: nothing to remove, nothing to crash
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
