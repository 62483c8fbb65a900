// The console's model over an event log that drops its oldest lines: checked
// by Qt's own model tester, row for row against the log.
#include "store/logs_notifiter.h"
#include "widgets/console_log_widget.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        LogsNotifiter::instance().clearLogs();
        LogsNotifiter::instance().setCapacity(40);
    }
    void cleanup() { LogsNotifiter::instance().setCapacity(LogsNotifiter::defaultCapacity); }

    void followsTheBoundedLog()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        log.addLog("t", "before the console");
        ConsoleLogWidget console;
        console.show();
        // Attached before the loop, so it follows the insertions and removals; in Fatal mode an
        // inconsistent model aborts the program.
        QAbstractItemModelTester tester(console.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy removed(console.model(), &QAbstractItemModel::rowsRemoved);
        for (int i = 0; i < 300; ++i) {
            log.addLog("t", QString::number(i));
            QCOMPARE(console.model()->rowCount(), int(log.logs().size()));
        }
        // 300 / 5 allows 60 removal signals for 300 added lines.
        QVERIFY(removed.size() >= 1 && removed.size() <= 300 / 5); // in batches, not per line
        for (int row : {0, 17, console.model()->rowCount() - 1})
            QCOMPARE(console.model()->index(row).data().toString(), LogsListModel::lineText(log.logs()[size_t(row)]));
        // The loop ends at 299, so the newest line must be the last row.
        QCOMPARE(console.model()->index(console.model()->rowCount() - 1).data().toString().right(4), QString(" 299"));
        log.clearLogs();
        QCOMPARE(console.model()->rowCount(), 0);
        log.addLog("t", "after the clear");
        QCOMPARE(console.model()->rowCount(), 1);
    }

    // Lines that come in bursts, as during a transfer (a few reports, then a
    // turn of the event loop), show as they come when the console is at its
    // end: the newest line is on screen after every turn, however many came.
    void showsTheNewestLinesAsTheyCome()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        log.setCapacity(LogsNotifiter::defaultCapacity);
        ConsoleLogWidget console;
        console.resize(1200, 100);
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        QListView *view = console.view();
        int late = 0;
        for (int burst = 0; burst < 600; ++burst) {
            for (int i = 0; i < 8; ++i)
                log.addLog("0x1209:0x005C:0xFFC0:0x0001[send]", QString("report %1").arg(burst * 8 + i));
            QCoreApplication::processEvents();
            const QModelIndex newest = console.model()->index(console.model()->rowCount() - 1);
            const QRect line = view->visualRect(newest); // as wide as the longest line: only its height counts
            late += line.isValid() && line.top() >= 0 && line.bottom() < view->viewport()->height() ? 0 : 1;
        }
        QCOMPARE(late, 0);
    }
};

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
