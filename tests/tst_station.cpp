// tavlo-flash watch as a station runs it: the real program, devices that
// arrive and leave while it watches, what each device received and holds,
// the events it printed and the report it left.
#include "cabinet_kit.h"
#include "child_signal.h"
#include "common/firmware_image.h"
#include "emulated_fixture.h"
#include "feed_kit.h"
#include "tavlo_emulator.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>
#include <csignal>
#include <functional>
#include <unistd.h>

using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

const QString shipped = QStringLiteral("2.1:0417");

QByteArray shippedImage()
{
    return FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120).prepared.image;
}

// The shipped image as its bytes are, unpadded: what a report names by its SHA-256.
QByteArray shippedImageFile()
{
    QFile f(FirmwareImage::shippedResource());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// tavlo-flash as a process of its own, its log in the test's state folder.
void useStateFolder(QProcess &p, const QString &state)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state);
    p.setProcessEnvironment(env);
}

// tavlo-flash watch --json in a process of its own, its events read as they come.
class Watch
{
public:
    Watch(const QString &state, const QStringList &args) : _state(state)
    {
        useStateFolder(_process, state);
        endWithThisProcess(_process);
        _process.start(QStringLiteral(TAVLO_FLASH), QStringList{"watch", "--json"} + args);
        _process.waitForStarted();
        _pid = _process.processId();
    }
    ~Watch()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
        // A failed test shows what the station said, but for the progress events.
        if (QTest::currentTestFailed()) {
            qWarning("the station was process %lld", _pid);
            for (const QJsonObject &o : events)
                if (o["event"].toString() != "phase" || o["phase"].toString() != "transfer")
                    qWarning("%s", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
            qWarning("%s", qPrintable(errors + QString::fromLocal8Bit(_process.readAllStandardError())));
            // And the end of its log: what the devices were sent and answered.
            const QDir logs(_state + "/tavlo-updater");
            const QStringList runs = logs.entryList({"*-tavlo-flash-watch.log"}, QDir::Files, QDir::Name);
            QFile log(logs.filePath(runs.value(runs.size() - 1)));
            if (!runs.isEmpty() && log.open(QIODevice::ReadOnly))
                qWarning("%s", log.readAll().right(6000).constData());
        }
    }

    // Waits, with the event loop running, until an event satisfies the test.
    bool waitFor(const std::function<bool(const QJsonObject &)> &test, std::chrono::milliseconds timeout = 30s)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            read();
            if (std::any_of(events.begin(), events.end(), test))
                return true;
            if (clock.elapsed() > timeout.count() || _process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(10);
        }
    }
    bool waitFor(const QString &event, const QString &device = {}, int count = 1)
    {
        return waitFor([&](const QJsonObject &) { return of(event, device).size() >= count; });
    }
    // The events of one kind, of one device or of all.
    QList<QJsonObject> of(const QString &event, const QString &device = {}) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : events)
            if (o["event"].toString() == event && (device.isEmpty() || o["device"].toString() == device))
                out << o;
        return out;
    }
    qint64 pid() const { return _process.processId(); }
    // Stops the process as Ctrl+Z does, for this long, and lets it go on.
    void pause(std::chrono::milliseconds howLong)
    {
        signalChild(_process, SIGSTOP);
        QThread::msleep(uint(howLong.count()));
        signalChild(_process, SIGCONT);
    }
    // Stops it as Ctrl+C does; its exit status.
    int stop(int sig = SIGINT)
    {
        signalChild(_process, sig);
        _process.waitForFinished(30000);
        read();
        errors += QString::fromLocal8Bit(_process.readAllStandardError());
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }
    // The device nodes it holds open: emulated nodes are terminals (/dev/pts).
    int openNodes() const
    {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(_process.processId());
        int n = 0;
        for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System))
            n += fd.symLinkTarget().startsWith("/dev/pts/") ? 1 : 0;
        return n;
    }
    // Every line of standard output was a JSON event with the schema version.
    bool onlyEvents() const { return _lines == events.size(); }

    QList<QJsonObject> events;
    QString errors;

private:
    qint64 _pid = 0;
    void read()
    {
        _buffer += _process.readAllStandardOutput();
        qsizetype end;
        while ((end = _buffer.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(_buffer.left(end)).object();
            _buffer.remove(0, end + 1);
            ++_lines;
            if (o["schema"].toInt() == 1 && o.contains("event") && o.contains("time"))
                events << o;
        }
    }
    QString _state;
    QProcess _process;
    QByteArray _buffer;
    int _lines = 0;
};

// Rows of a CSV file as RFC 4180 reads them.
QList<QStringList> readCsv(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            rows << (row << field);
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// A report row by its header's names.
struct Row
{
    QMap<QString, QString> fields;
    QString operator[](const char *name) const { return fields.value(QString::fromLatin1(name)); }
};

QList<Row> reportRows(const QString &path)
{
    const QList<QStringList> rows = readCsv(path);
    QList<Row> out;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        Row r;
        for (qsizetype k = 0; k < rows[0].size(); ++k)
            r.fields[rows[0][k]] = rows[i].value(k);
        out << r;
    }
    return out;
}

// A JUnit report's test cases: name, failure message (or empty) and system-out.
struct TestCase
{
    QString name, failure, out;
    bool failed = false;
    double time = 0;
};

QList<TestCase> junitCases(const QString &path, QString *error, double *suiteTime = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return {};
    }
    QXmlStreamReader xml(&f);
    QList<TestCase> cases;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("testsuite") && suiteTime)
            *suiteTime = xml.attributes().value("time").toDouble();
        if (xml.name() == QLatin1String("testcase"))
            cases
                << TestCase{xml.attributes().value("name").toString(), {}, {}, false, xml.attributes().value("time").toDouble()};
        else if (xml.name() == QLatin1String("failure")) {
            cases.back().failed = true;
            cases.back().failure = xml.attributes().value("message").toString();
        } else if (xml.name() == QLatin1String("system-out"))
            cases.back().out = xml.readElementText();
    }
    if (xml.hasError())
        *error = xml.errorString();
    return cases;
}

bool onlyVersionQueries(const DeviceRecord &r)
{
    return !r.received.empty()
           && std::all_of(r.received.begin(), r.received.end(), [](const ReceivedReport &c) { return c.command == 0x10; });
}

} // namespace

Q_DECLARE_METATYPE(DeviceConfig)

class TestStation : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    QTemporaryDir state;

    QString file(const QString &name) const { return state.filePath(name); }

    // The final result event of a device's arrival number n (from 1).
    bool resultOf(Watch &w, const QString &port, int n = 1)
    {
        return w.waitFor([&](const QJsonObject &) {
            int finals = 0;
            for (const QJsonObject &o : w.of("result", port))
                finals += o["final"].toBool() ? 1 : 0;
            return finals >= n;
        });
    }

private slots:
    void init() { emu = std::make_unique<Emulator>(); }
    void cleanup() { emu.reset(); }

    // Devices plugged in one after another into a running station: each is
    // updated once and proven, a current one gets nothing but the version
    // query, and one that comes back after its update is up to date.
    void arrivalsOneAfterAnother()
    {
        const QString report = file("day.csv");
        // A's version has no order against the image's: the station takes it when told to.
        Watch w(state.path(), {"--report", report, "--allow-older"});
        QVERIFY(w.waitFor("start"));
        DeviceConfig a, b, c;
        a.port = "1-1";
        a.version = "=1,0\n7"; // texts from a device may hold what a CSV reader or a spreadsheet trips over
        b.port = "1-2";
        b.bootloader = true;
        c.port = "1-3";
        c.version = shipped.toLatin1();

        const int ia = emu->plug(a);
        QVERIFY(resultOf(w, "1-1"));
        const int ib = emu->plug(b);
        QVERIFY(resultOf(w, "1-2"));
        const int ic = emu->plug(c);
        QVERIFY(resultOf(w, "1-3"));
        emu->unplug(ia);
        QVERIFY(w.waitFor("departure", "1-1"));
        emu->replug(ia);
        QVERIFY(resultOf(w, "1-1", 2));

        QCOMPARE(w.stop(), 0);
        QVERIFY(w.onlyEvents());
        const QByteArray image = shippedImage();
        for (const int i : {ia, ib}) {
            QCOMPARE(emu->record(i).flash, image);
            QCOMPARE(emu->record(i).restarts, 1);
            QCOMPARE(emu->record(i).count(0xC0), 1);
        }
        QCOMPARE(emu->record(ia).jumps, 1); // none when it came back current
        QVERIFY(onlyVersionQueries(emu->record(ic)));
        QCOMPARE(w.of("arrival", "1-1").size(), 2);
        QCOMPARE(w.of("arrival", "1-2").value(0)["mode"].toString(), QString("bootloader"));
        const QJsonObject summary = w.of("summary").value(0);
        QCOMPARE(summary["updated"].toInt(), 2);
        QCOMPARE(summary["upToDate"].toInt(), 2);
        QCOMPARE(summary["failed"].toInt(), 0);

        // One final row per device, with the versions it had before and after.
        const QList<Row> rows = reportRows(report);
        QCOMPARE(rows.size(), 4);
        const QStringList expected = {
            "1-1|application|'=1,0\\x0a7|2.1:0417|updated|20480|1|yes",
            "1-2|bootloader||2.1:0417|updated|20480|1|yes",
            "1-3|application|2.1:0417|2.1:0417|up to date|0|1|yes",
            "1-1|application|2.1:0417|2.1:0417|up to date|0|1|yes",
        };
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const Row &r = rows[i];
            QCOMPARE(QStringList({r["port"], r["mode"], r["version_before"], r["version_after"], r["result"], r["bytes"],
                                  r["attempt"], r["final"]})
                         .join('|'),
                     expected[i]);
            QVERIFY(QDateTime::fromString(r["arrival"], Qt::ISODateWithMs) <= QDateTime::fromString(r["end"], Qt::ISODateWithMs));
            QCOMPARE(r["signer"], QString("not signed")); // a raw image
            QCOMPARE(r["cabinet_sha256"], QString());
        }
    }

    // A station that takes signed cabinets only: a Tavlo the cabinet is for is
    // updated and its row names the cabinet and its signer; one of another
    // product ends failed with the reason and receives nothing at all (in its
    // bootloader) or nothing but the version query (in its application, even
    // when it reports the image's version: it is not current with another
    // product's firmware).
    void signedCabinetStation()
    {
        TestSupport::CabinetKit kit;
        QVERIFY2(kit.error().isEmpty(), qPrintable(kit.error()));
        const QString cab = kit.cabinet("station", shippedImage(), shipped, TestSupport::CabinetKit::Signer::Trusted);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit.error()));
        QFile cabinet(cab);
        QVERIFY(cabinet.open(QIODevice::ReadOnly));
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(cabinet.readAll(), QCryptographicHash::Sha256).toHex());
        const QString report = file("signed.csv");
        Watch w(state.path(), {cab, "--require-signed", "--trusted-keys", kit.trustedKeys(), "--report", report});
        QVERIFY(w.waitFor("start"));
        const QJsonObject start = w.of("start").value(0);
        QCOMPARE(start["signer"].toString(), QString("maker.ed25519"));
        QCOMPARE(start["cabinetSha256"].toString(), sha);
        DeviceConfig ours, other, otherRunning;
        ours.port = "1-1";
        ours.bootloader = true;
        other.port = "1-2";
        other.bootloader = true;
        other.productId = 0x005D;
        otherRunning.port = "1-3";
        otherRunning.productId = 0x005D;
        otherRunning.version = shipped.toLatin1();
        const int io = emu->plug(ours);
        const int ix = emu->plug(other);
        const int ir = emu->plug(otherRunning);
        for (const char *port : {"1-1", "1-2", "1-3"})
            QVERIFY(resultOf(w, port));
        QCOMPARE(w.stop(), 1);
        QCOMPARE(emu->record(io).flash, shippedImage());
        QVERIFY(emu->record(ix).received.empty());
        QVERIFY(onlyVersionQueries(emu->record(ir)));
        const QList<Row> rows = reportRows(report);
        QCOMPARE(rows.size(), 3);
        for (const Row &r : rows) {
            QCOMPARE(r["cabinet_sha256"], sha);
            QCOMPARE(r["signer"], QString("maker.ed25519"));
            if (r["port"] == "1-1") {
                QCOMPARE(r["result"], QString("updated"));
            } else {
                QCOMPARE(r["result"], QString("failed"));
                QCOMPARE(r["reason"], QString("The firmware is for another product: its cabinet (Tavlo) is not for this "
                                              "device (HIDRAW\\VEN_1209&DEV_005D)."));
                QCOMPARE(r["final"], QString("yes"));
            }
        }
    }

    // A device pulled in the middle of its transfer and back in its bootloader
    // a second later is updated again and proven; its first attempt is in the
    // report as failed, with the reason, and as followed by another.
    void pulledMidTransferComesBack_data()
    {
        QTest::addColumn<QString>("report");
        QTest::newRow("CSV report") << "pulled.csv";
        QTest::newRow("JUnit report") << "pulled.xml";
    }
    void pulledMidTransferComesBack()
    {
        QFETCH(QString, report);
        // A version of no order against the image's: the station takes it when told to.
        Watch w(state.path(), {"--report", file(report), "--allow-older"});
        QVERIFY(w.waitFor("start"));
        DeviceConfig a, b;
        a.port = "1-1";
        a.version = "1.0\"\x1b[2J&<"; // control characters, CSV's and XML's own characters
        a.faults.unplugAt = 100;
        a.faults.backAfter = 1000ms;
        b.port = "1-2";
        b.bootloader = true;
        b.faults.unplugAt = 60;
        b.faults.backAfter = 1000ms;
        emu->plug(a);
        emu->plug(b);
        QVERIFY(resultOf(w, "1-1"));
        QVERIFY(resultOf(w, "1-2"));
        QCOMPARE(w.stop(), 0);

        const QString reason = "The device was disconnected during the transfer.";
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(emu->record(i).flash, shippedImage());
            QCOMPARE(emu->record(i).count(0xC0), 2);
            QCOMPARE(emu->record(i).restarts, 1);
            const QString port = emu->record(i).port;
            QCOMPARE(w.of("away", port).size(), 1);
            QCOMPARE(w.of("away", port)[0]["reason"].toString(), reason);
            QCOMPARE(w.of("arrival", port).size(), 1);
        }
        if (report.endsWith(".csv")) {
            const QList<Row> rows = reportRows(file(report));
            QCOMPARE(rows.size(), 4);
            for (const QString port : {"1-1", "1-2"}) {
                QList<Row> mine;
                std::copy_if(rows.begin(), rows.end(), std::back_inserter(mine), [&](const Row &r) { return r["port"] == port; });
                QCOMPARE(mine.size(), 2);
                QCOMPARE(QStringList({mine[0]["result"], mine[0]["reason"], mine[0]["attempt"], mine[0]["final"]}),
                         QStringList({"failed", reason, "1", "no"}));
                QVERIFY(mine[0]["bytes"].toInt() > 0 && mine[0]["bytes"].toInt() < 20480);
                QCOMPARE(QStringList({mine[1]["result"], mine[1]["version_after"], mine[1]["attempt"], mine[1]["final"]}),
                         QStringList({"updated", shipped, "2", "yes"}));
                QCOMPARE(mine[1]["arrival"], mine[0]["arrival"]); // one device
                QCOMPARE(mine[1]["version_before"], port == "1-1" ? QString("1.0\"\\x1b[2J&<") : QString());
            }
        } else {
            QString error;
            double suite = 0;
            const QList<TestCase> cases = junitCases(file(report), &error, &suite);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(cases.size(), 4);
            // The two devices ran side by side: the suite took less than the sum of its cases.
            double sum = 0;
            for (const TestCase &t : cases)
                sum += t.time;
            QVERIFY2(suite > 0 && suite < sum - 0.1, qPrintable(QStringLiteral("suite %1 s, cases %2 s").arg(suite).arg(sum)));
            QCOMPARE(std::count_if(cases.begin(), cases.end(), [](const TestCase &t) { return t.failed; }), 2);
            for (const TestCase &t : cases) {
                QCOMPARE(t.failure, t.failed ? reason : QString());
                QCOMPARE(t.name.endsWith("attempt 1"), t.failed);
            }
            QVERIFY2(std::any_of(cases.begin(), cases.end(),
                                 [](const TestCase &t) { return t.out.contains("version before 1.0\"\\x1b[2J&<"); }),
                     qPrintable(cases[0].out));
        }
    }

    // A device that keeps leaving the bus is given up after three attempts,
    // and not touched again while it stays, even back in its bootloader.
    void givesUpAfterThreeAttempts()
    {
        Watch w(state.path(), {});
        QVERIFY(w.waitFor("start"));
        DeviceConfig d;
        d.bootloader = true;
        d.faults.unplugEvery = 40; // every attempt ends in its transfer
        d.faults.backAfter = 500ms;
        const int i = emu->plug(d);
        QVERIFY(resultOf(w, "1-1"));
        QVERIFY(emu->waitFor(
            i, [](const DeviceRecord &r) { return r.attached; }, std::chrono::milliseconds(TestSupport::guardMs)));
        QTest::qWait(1500); // three looks of the registry at the device back in its bootloader
        QCOMPARE(emu->record(i).count(0xC0), 3);
        QCOMPARE(w.stop(), 1);
        const QList<QJsonObject> results = w.of("result", "1-1");
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[2]["attempt"].toInt(), 3);
        QCOMPARE(results[2]["final"].toBool(), true);
        QCOMPARE(results[2]["result"].toString(), QString("failed"));
    }

    // What a station installs on whom: a unit that runs newer firmware is left
    // alone and counts as fine (unless --allow-older), one whose version has
    // no order against the image's is not flashed on a guess, a bootloader is
    // always updated, and a cabinet's requirements hold for every unit.
    void whatTheStationInstalls_data()
    {
        QTest::addColumn<QString>("unit"); // "bootloader", or the version it reports
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("needs"); // the cabinet's <requires>; empty: the carried image
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("exitCode");
        const QStringList none;
        QTest::newRow("newer: left alone") << "9.9:9999" << none << QString() << "newer than the image" << QString() << 0;
        QTest::newRow("newer, with --allow-older")
            << "9.9:9999" << QStringList{"--allow-older"} << QString() << "updated" << QString() << 0;
        QTest::newRow("no order: left as it is")
            << "beta" << none << QString() << "failed"
            << "The image 2.1:0417 has no order against the beta this Tavlo runs. It was left as it is; --allow-older installs "
               "it."
            << 1;
        QTest::newRow("a bootloader: always") << "bootloader" << none << QString() << "updated" << QString() << 0;
        QTest::newRow("a requirement not met")
            << "1.0:7" << QStringList{"--allow-older"} << "<firmware compare=\"ge\" version=\"3.0:0000\"/>"
            << "failed"
            << "The firmware requires a Tavlo that runs firmware 3.0:0000 or newer (firmware ge 3.0:0000); this Tavlo runs "
               "1.0:7."
            << 1;
    }
    void whatTheStationInstalls()
    {
        QFETCH(QString, unit);
        QFETCH(QStringList, args);
        QFETCH(QString, needs);
        QFETCH(QString, result);
        QFETCH(QString, reason);
        QFETCH(int, exitCode);
        TestSupport::CabinetKit kit;
        if (!needs.isEmpty()) {
            QVERIFY2(kit.error().isEmpty(), qPrintable(kit.error()));
            const QString cab = kit.cabinet("requires", shippedImage(), shipped, TestSupport::CabinetKit::Signer::Trusted,
                                            {TestSupport::CabinetKit::guid5C()}, "<requires>" + needs + "</requires>");
            QVERIFY2(!cab.isEmpty(), qPrintable(kit.error()));
            args << cab << "--trusted-keys" << kit.trustedKeys();
        }
        Watch w(state.path(), args);
        QVERIFY(w.waitFor("start"));
        if (!needs.isEmpty())
            QCOMPARE(w.of("start").value(0)["requires"].toArray().toVariantList(), QVariantList{"firmware ge 3.0:0000"});
        DeviceConfig d;
        d.bootloader = unit == "bootloader";
        if (!d.bootloader)
            d.version = unit.toLatin1();
        const int i = emu->plug(d);
        QVERIFY(resultOf(w, "1-1"));
        QCOMPARE(w.stop(), exitCode);
        const QJsonObject row = w.of("result", "1-1").value(0);
        QCOMPARE(row["result"].toString(), result);
        QCOMPARE(row["reason"].toString(), reason);
        const QJsonObject summary = w.of("summary").value(0);
        QCOMPARE(summary["newer"].toInt(), result == "newer than the image" ? 1 : 0);
        if (result == "updated")
            QCOMPARE(emu->record(i).flash, shippedImage());
        else
            QCOMPARE(emu->record(i).received.size(), size_t(emu->record(i).count(0x10)));
        // The waits say how long the unit may take to come back.
        int waits = 0;
        for (const QJsonObject &phase : w.of("phase", "1-1")) {
            const QString name = phase["phase"].toString();
            const bool wait = name == "waiting for update mode" || name == "version check";
            QCOMPARE(phase["wait"].toInt(-1), wait ? 10 : -1);
            waits += wait ? 1 : 0;
        }
        QVERIFY(waits > 0 || result != "updated");
    }

    // A unit whose bootloader takes longer than the wait is left in its
    // bootloader by its first attempt; found there again at its port, it is
    // taken up for a second attempt with a row of its own. One that stays
    // away longer than the station waits for it is a new arrival when it
    // comes back in its bootloader: updated, not lost. It comes back when the
    // station says it waits for it, or when it has given up: by the events,
    // not by a clock that a busy machine would outrun.
    void aUnitLeftInItsBootloader_data()
    {
        QTest::addColumn<QString>("backAfter");
        QTest::addColumn<int>("arrivals");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("back within the station's wait") << "away" << 1 << 0;
        QTest::newRow("back after it") << "result" << 2 << 1;
    }
    void aUnitLeftInItsBootloader()
    {
        QFETCH(QString, backAfter);
        QFETCH(int, arrivals);
        QFETCH(int, exitCode);
        Watch w(state.path(), {"--set", "restartTimeout=1000"});
        QVERIFY(w.waitFor("start"));
        DeviceConfig d;
        d.faults.neverReturn = true; // until it is plugged in again, in its bootloader
        const int i = emu->plug(d);
        QVERIFY(w.waitFor(backAfter, "1-1"));
        emu->setFaults(i, {});
        QVERIFY(emu->waitFor(i, [](const DeviceRecord &r) { return !r.attached; }));
        emu->replug(i);
        QVERIFY(w.waitFor([&](const QJsonObject &) {
            const auto results = w.of("result", "1-1");
            return !results.isEmpty() && results.last()["result"].toString() == "updated";
        }));
        QCOMPARE(w.stop(), exitCode);
        const QList<QJsonObject> results = w.of("result", "1-1");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0]["result"].toString(), QString("failed"));
        QCOMPARE(results[0]["reason"].toString(), QString("The device did not come back in update mode within 1 seconds."));
        // Taken up again, it is the same unit's second attempt; later, a new arrival's first.
        QCOMPARE(results[0]["final"].toBool(), arrivals == 2);
        QCOMPARE(results[1]["attempt"].toInt(), arrivals == 2 ? 1 : 2);
        QCOMPARE(w.of("arrival", "1-1").size(), arrivals);
        QCOMPARE(emu->record(i).flash, shippedImage());
        QCOMPARE(emu->record(i).jumps, 1);
    }

    // A unit pulled in the middle of its transfer is written in part: back in
    // its bootloader it cannot say what it runs, and the next attempt holds
    // the cabinet's requirements against what the first found it running,
    // which met them; it is not left half-written. Its wait, 1.5 s, is never
    // said to be shorter than it is.
    void aNextAttemptMeetsWhatTheFirstMet()
    {
        TestSupport::CabinetKit kit;
        QVERIFY2(kit.error().isEmpty(), qPrintable(kit.error()));
        const QString cab =
            kit.cabinet("again", shippedImage(), shipped, TestSupport::CabinetKit::Signer::Trusted,
                        {TestSupport::CabinetKit::guid5C()}, "<requires><firmware compare=\"ge\" version=\"1.0:5\"/></requires>");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit.error()));
        Watch w(state.path(), {cab, "--trusted-keys", kit.trustedKeys(), "--set", "restartTimeout=1500"});
        QVERIFY(w.waitFor("start"));
        DeviceConfig d;
        d.version = "1.0:7";
        d.faults.unplugAt = 100; // a chunk of the transfer
        const int i = emu->plug(d);
        // Back while the station waits for it, whenever that is.
        QVERIFY(w.waitFor("away", "1-1"));
        emu->setFaults(i, {});
        QVERIFY(emu->waitFor(i, [](const DeviceRecord &r) { return !r.attached; }));
        emu->replug(i);
        QVERIFY(resultOf(w, "1-1"));
        QCOMPARE(w.stop(), 0);
        const QList<QJsonObject> results = w.of("result", "1-1");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0]["reason"].toString(), QString("The device was disconnected during the transfer."));
        QCOMPARE(results[1]["result"].toString(), QString("updated"));
        QCOMPARE(results[1]["versionBefore"].toString(), QString("1.0:7"));
        QCOMPARE(emu->record(i).flash, shippedImage());
        QCOMPARE(w.of("away", "1-1").value(0)["wait"].toInt(), 2);
        for (const QJsonObject &phase : w.of("phase", "1-1"))
            QCOMPARE(phase["wait"].toInt(2), 2);
    }

    // A version query that goes unanswered says nothing of the image a device
    // holds: it is asked once more, and a device that answers neither time is
    // left as it is, never flashed on a guess.
    void anUnansweredVersionQuery_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("answered the second time") << "silent once" << QString();
        QTest::newRow("never answered") << "silent"
                                        << "The device did not report its version; it was left as it is.";
        // A hung unit, whose endpoint takes no report, is still attached: a
        // failed row, not a unit that left while its version was read.
        QTest::newRow("takes no report") << "hung"
                                         << "The device did not take the version query: it is attached but does not read "
                                            "commands (it may hang); it was left as it is.";
    }
    void anUnansweredVersionQuery()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        Watch w(state.path(), {"--set", "receiveTimeout=200"});
        QVERIFY(w.waitFor("start"));
        DeviceConfig d;
        d.version = shipped.toLatin1(); // current
        if (fault == "silent once")
            d.faults.silentAt = 1;
        else if (fault == "silent")
            d.faults.silentType = 0x10;
        else
            d.faults.hangFrom = 1;
        d.writeTimeout = std::chrono::milliseconds(300);
        const int i = emu->plug(d);
        QVERIFY(resultOf(w, "1-1"));
        if (fault == "hung") {
            QCOMPARE(emu->record(i).writesTimedOut, 1);
            QVERIFY(emu->record(i).received.empty());
        } else {
            QVERIFY(onlyVersionQueries(emu->record(i)));
            QVERIFY(emu->record(i).count(0x10) >= 2);
        }
        const QJsonObject result = w.of("result", "1-1").value(0);
        QCOMPARE(result["result"].toString(), reason.isEmpty() ? QString("up to date") : QString("failed"));
        if (!reason.isEmpty())
            QCOMPARE(result["reason"].toString(), reason);
        QCOMPARE(w.stop(), reason.isEmpty() ? 0 : 1);
    }

    // A device that left in the middle of its update comes back in its
    // bootloader: a device in its application plugged in at that port while
    // the station waits is another one, and a new arrival.
    void anotherDeviceAtThePortOfOneAway()
    {
        Watch w(state.path(), {});
        QVERIFY(w.waitFor("start"));
        DeviceConfig pulled, next;
        pulled.port = next.port = "1-1";
        pulled.bootloader = true;
        pulled.faults.unplugAt = 40;
        next.version = "0.9:1";
        const int a = emu->plug(pulled);
        QVERIFY(w.waitFor("away", "1-1"));
        const int b = emu->plug(next); // same port, within the wait
        QVERIFY(resultOf(w, "1-1", 2));
        QCOMPARE(w.of("arrival", "1-1").size(), 2);
        QCOMPARE(emu->record(b).flash, shippedImage());
        QCOMPARE(emu->record(b).restarts, 1);
        QCOMPARE(w.stop(), 1); // the first one was not updated
        const auto results = w.of("result", "1-1");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0]["result"].toString(), QString("failed"));
        QCOMPARE(results[0]["final"].toBool(), true);
        QCOMPARE(results[1]["result"].toString(), QString("updated"));
        QVERIFY(emu->record(a).flash != shippedImage());
    }

    // The station stopped (Ctrl+Z, a suspended laptop) for longer than the
    // wait: across its device's jump, the expired wait and the device back in
    // its bootloader are due at once when it runs again; across the proof,
    // the restarted device's answer to the version query is already there.
    // It goes on with that device, once, and proves it.
    void aPauseOfTheStation_data()
    {
        QTest::addColumn<bool>("inTheProof");
        QTest::newRow("across the jump") << false;
        QTest::newRow("across the proof, its answer already there") << true;
    }
    void aPauseOfTheStation()
    {
        QFETCH(bool, inTheProof);
        Watch w(state.path(), {});
        QVERIFY(w.waitFor("start"));
        const int i = emu->plug(TestSupport::deviceForAPause(inTheProof));
        QVERIFY(emu->waitFor(
            i, [inTheProof](const DeviceRecord &r) { return TestSupport::pauseDue(r, inTheProof); }, 20s));
        QThread::msleep(200);
        w.pause(11s); // the wait is 10 s
        QVERIFY(resultOf(w, "1-1"));
        const QJsonObject result = w.of("result", "1-1").value(0);
        QCOMPARE(result["result"].toString(), QString("updated"));
        QCOMPARE(result["proven"].toBool(), true);
        QCOMPARE(w.stop(), 0);
        QCOMPARE(w.of("result", "1-1").size(), 1);
        QCOMPARE(emu->record(i).flash, shippedImage());
        QCOMPARE(emu->record(i).count(0xC0), 1);
    }

    // A unit that never came back after its jump, and another one, blank, in
    // its bootloader, plugged in at the same port within the wait: as many a
    // bootloader reports a serial number of its own, the blank one is taken
    // for the unit's bootloader and written, and told apart once it restarts
    // in its application with its own serial number. The first is not
    // credited with the second's update; the second is an arrival of its
    // own, with its own row, and runs the image.
    void anotherUnitAtThePortOfOneThatDidNotComeBack()
    {
        const QString report = file("units.csv");
        Watch w(state.path(), {"--report", report});
        QVERIFY(w.waitFor("start"));
        DeviceConfig gone, blank;
        gone.port = blank.port = "1-3";
        gone.faults.neverReturn = true;
        blank.bootloader = true;
        const int a = emu->plug(gone);
        QVERIFY(w.waitFor([](const QJsonObject &o) { return o["phase"].toString() == "waiting for update mode"; }));
        QTest::qWait(500);
        const int b = emu->plug(blank);
        QVERIFY(resultOf(w, "1-3", 2));
        QCOMPARE(w.stop(), 1);
        const auto results = w.of("result", "1-3");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0]["serial"].toString(), QString("TAVLO-0"));
        QCOMPARE(results[0]["result"].toString(), QString("failed"));
        QVERIFY2(results[0]["reason"].toString().contains("Another unit (serial number TAVLO-1) appeared at its USB port 1-3."),
                 qPrintable(results[0]["reason"].toString()));
        QCOMPARE(results[0]["identity"].toString(), QString("USB port only"));
        QCOMPARE(results[1]["serial"].toString(), QString("TAVLO-1"));
        QCOMPARE(results[1]["result"].toString(), QString("up to date"));
        QCOMPARE(results[1]["identity"].toString(), QString("serial number"));
        QCOMPARE(w.of("arrival", "1-3").size(), 2);
        QCOMPARE(emu->record(b).flash, shippedImage());
        QVERIFY(emu->record(a).flash.isEmpty());
        // The report tells them apart too, and names the image and the station.
        const QList<Row> rows = reportRows(report);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(QStringList({rows[0]["serial"], rows[0]["result"], rows[1]["serial"], rows[1]["result"]}),
                 QStringList({"TAVLO-0", "failed", "TAVLO-1", "up to date"}));
        QCOMPARE(rows[1]["image_sha256"],
                 QString::fromLatin1(QCryptographicHash::hash(shippedImageFile(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(rows[1]["host"], QSysInfo::machineHostName());
        QVERIFY(rows[1]["program"].startsWith("tavlo-flash "));
        QVERIFY(!rows[1]["image_file"].isEmpty());
    }

    // One unit, one final row, however its contact behaves: a bounce at
    // plug-in, a node announced before it can be opened, a drop during its
    // restart (back in its bootloader: tried again), a drop while its new
    // version is asked. Never "could not be opened", never a version that
    // was not answered. A bootloader with a serial number of its own is the
    // unit's; pulled as it takes its jump and back in its application, it is
    // taken again.
    void oneUnitOneRow_data()
    {
        QTest::addColumn<DeviceConfig>("unit");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("firstReason");
        DeviceConfig bounce, late, restart, check, own, pulled;
        bounce.faults.delayAt = 1; // its version query answered late: it leaves while it is read
        bounce.faults.replyDelay = 200ms;
        bounce.faults.unplugAfter = 100ms;
        bounce.faults.backAfter = 300ms;
        late.openableAfter = 400ms;
        restart.bootloader = true;
        restart.faults.unplugType = 0x01;
        restart.faults.backAfter = 300ms;
        check.bootloader = true;
        check.faults.unplugAt = 340; // address 1, transfer 2 to 337, verify 338, restart 339, then the version query
        check.faults.backAfter = 300ms;
        own.serial = "APPSN";
        own.bootloaderSerial = "BLSN";
        pulled.faults.unplugType = 0x02; // the jump
        pulled.faults.backAfter = 800ms;
        QTest::newRow("a bounce at plug-in") << bounce << 1 << QString();
        QTest::newRow("announced before it can be opened") << late << 1 << QString();
        QTest::newRow("a drop in its restart, back in update mode")
            << restart << 2 << "The device came back in update mode after its restart, not with its new firmware.";
        QTest::newRow("a drop while its new version is asked") << check << 1 << QString();
        QTest::newRow("a bootloader with a serial number of its own") << own << 1 << QString();
        QTest::newRow("pulled at its jump, back in its application")
            << pulled << 2
            << "The device came back in its application, not in update mode: it left the bus before the jump took.";
    }
    void oneUnitOneRow()
    {
        QFETCH(DeviceConfig, unit);
        QFETCH(int, attempts);
        QFETCH(QString, firstReason);
        Watch w(state.path(), {});
        QVERIFY(w.waitFor("start"));
        const int i = emu->plug(unit);
        QVERIFY(resultOf(w, "1-1"));
        QTest::qWait(1500); // anything that would count it again
        QCOMPARE(w.stop(), 0);
        const auto results = w.of("result", "1-1");
        QCOMPARE(results.size(), attempts);
        const QJsonObject last = results.back();
        QCOMPARE(last["result"].toString(), QString("updated"));
        QCOMPARE(last["version"].toString(), shipped);
        QCOMPARE(last["proven"].toBool(), true);
        QCOMPARE(last["attempt"].toInt(), attempts);
        QCOMPARE(last["identity"].toString(), QString("serial number"));
        if (attempts > 1)
            QCOMPARE(results[0]["reason"].toString(), firstReason);
        QCOMPARE(w.of("arrival", "1-1").size(), 1);
        QCOMPARE(w.of("summary").value(0)["failed"].toInt(), 0);
        QCOMPARE(emu->record(i).flash, shippedImage());
    }

    // A report named by a symbolic link gets its rows through the link (the
    // JUnit form, replaced whole at each row, replaced the link itself); a
    // second station on the same report is refused before it touches a
    // device, naming the first; a ";" in a device's text is quoted for the
    // spreadsheets that split on it.
    void aReportThroughALinkForOneStation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("CSV") << "linked.csv";
        QTest::newRow("JUnit") << "linked.xml";
    }
    void aReportThroughALinkForOneStation()
    {
        QFETCH(QString, name);
        const QString target = file("target-" + name), link = file(name);
        QVERIFY(QFile::link(target, link));
        DeviceConfig d;
        d.version = "1;0:5";
        emu->plug(d);
        Watch w(state.path(), {"--report", link, "--allow-older"}); // a version of no order, taken all the same
        QVERIFY(resultOf(w, "1-1"));
        QProcess second;
        useStateFolder(second, state.path());
        second.start(QStringLiteral(TAVLO_FLASH), {"watch", "--report", target});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("tavlo-flash (process %1) writes it already").arg(w.pid())), qPrintable(err));
        QVERIFY(err.contains("No device was touched."));
        QCOMPARE(w.stop(), 0);
        QVERIFY(QFileInfo(link).isSymLink());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        if (name.endsWith(".csv")) {
            QVERIFY2(written.contains(",\"1;0:5\","), written.constData());
            QCOMPARE(reportRows(target).size(), 1);
        } else {
            QString error;
            QCOMPARE(junitCases(target, &error).size(), 1);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    // Nothing of a finished update outlives its device: a station that runs
    // all day holds no node of a device that is gone.
    void aDeviceThatLeftHoldsNothing()
    {
        Watch w(state.path(), {});
        QVERIFY(w.waitFor("start"));
        const int i = emu->plug({});
        QVERIFY(resultOf(w, "1-1"));
        QVERIFY(w.openNodes() > 0); // the restarted device, as the registry keeps it
        emu->unplug(i);
        QVERIFY(w.waitFor("departure", "1-1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.openNodes(), 0, TestSupport::guardMs);
        QCOMPARE(w.stop(), 0);
    }

    // A refusal is not a slipped cable: the device ends failed, is not tried
    // again while it stays, and the station ends with status 1.
    void refusingVerifyIsNotRetried()
    {
        Watch w(state.path(), {});
        QVERIFY(w.waitFor("start"));
        DeviceConfig d;
        d.faults.nakType = 0xC3;
        const int i = emu->plug(d);
        QVERIFY(resultOf(w, "1-1"));
        QTest::qWait(1500);
        QCOMPARE(emu->record(i).count(0xC0), 1);
        QCOMPARE(emu->record(i).count(0xC3), 1);
        QCOMPARE(w.stop(), 1);
        QCOMPARE(w.of("result", "1-1").size(), 1);
        QCOMPARE(w.of("result", "1-1")[0]["reason"].toString(), QString("The device refused the image at verify."));
        QVERIFY(w.of("away").isEmpty()); // not taken for a device that left the bus
        QCOMPARE(w.of("summary").value(0)["failed"].toInt(), 1);
    }

    // Ctrl+C during a transfer: no further command, a row for the device it
    // interrupted and for the one that waited for its turn (--jobs 1).
    void interruptedDuringTransfer_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void interruptedDuringTransfer()
    {
        QFETCH(int, sig);
        const QString report = file(QStringLiteral("stopped-%1.csv").arg(sig));
        Watch w(state.path(), {"--jobs", "1", "--report", report, "--set", "receiveTimeout=120000"});
        QVERIFY(w.waitFor("start"));
        DeviceConfig a, b;
        a.port = "1-1";
        b.port = "1-2";
        for (DeviceConfig *d : {&a, &b}) {
            d->bootloader = true;
            // Its answer to command 50, a chunk, takes a minute (within the
            // time-out): the transfer is held there, however late the signal
            // comes through on a busy machine.
            d->faults.replyDelay = 60s;
            d->faults.delayAt = 50;
        }
        emu->plug(a);
        emu->plug(b);
        const auto commands = [&](int i) { return emu->record(i).received.size(); };
        QTRY_VERIFY_WITH_TIMEOUT(commands(0) >= 50 || commands(1) >= 50, TestSupport::guardMs);
        const int running = commands(0) >= 50 ? 0 : 1;
        QCOMPARE(emu->record(running).received.back().command, quint8(0xC1));
        QCOMPARE(w.stop(sig), 1);
        QTest::qWait(200);                                  // whatever it wrote has reached the device
        QCOMPARE(commands(running), size_t(50));            // nothing after the chunk it waited on
        QVERIFY(emu->record(1 - running).received.empty()); // its turn had not come

        QMap<QString, QString> reasons;
        for (const Row &r : reportRows(report)) {
            QCOMPARE(r["final"], QString("yes"));
            reasons[r["port"]] = r["reason"];
        }
        QCOMPARE(reasons.size(), 2);
        QCOMPARE(reasons[emu->record(running).port], QString("interrupted at transfer"));
        QCOMPARE(reasons[emu->record(1 - running).port], QString("interrupted before its update began"));
    }

    // A report that cannot be kept stops the station before anything, even a
    // version query, reaches a device; a file that is something else is left as it was.
    void aReportThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // of a file already there
        QTest::addColumn<QString>("said");
        QTest::newRow("a folder that is not there") << "missing/day.csv" << QByteArray() << "No such file or directory";
        QTest::newRow("a folder") << "." << QByteArray() << "Is a directory";
        QTest::newRow("a CSV file of something else")
            << "orders.csv" << QByteArray("order,amount\n1,2\n") << "is not a report of tavlo-flash watch";
        QTest::newRow("an XML file that is no JUnit report")
            << "page.xml" << QByteArray("<html><body/></html>\n") << "is not a JUnit report";
    }
    void aReportThatCannotBeWritten()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        const QString path = file(name);
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        emu->plug({});
        QProcess p;
        useStateFolder(p, state.path());
        p.start(QStringLiteral(TAVLO_FLASH), {"watch", "--report", path});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains("cannot write the report") && err.contains(said), qPrintable(err));
        QVERIFY(err.contains("No device was touched."));
        QTest::qWait(100);
        QVERIFY(emu->record(0).received.empty());
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // A station proves every device by the version the image carries, and
    // tells current ones by it: an image without one is refused at the start.
    void anImageWithoutAVersionIsRefused()
    {
        const QString image = file("plain.bin");
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, '\0')); // no version text where an image keeps it
        f.close();
        emu->plug({});
        QProcess p;
        useStateFolder(p, state.path());
        p.start(QStringLiteral(TAVLO_FLASH), {"watch", image});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains("the image carries no version"));
        QTest::qWait(100);
        QVERIFY(emu->record(0).received.empty());
    }

    // On a terminal: each result stays as a line with its time, above one line
    // per port and the tally, every line cut to the terminal's width, so that
    // going back to the top of the live area never misses.
    void aTerminalShowsPortsAndTally()
    {
        TestSupport::Terminal terminal(50, 20);
        QVERIFY(terminal.ok());
        QProcess p;
        useStateFolder(p, state.path());
        terminal.attach(p);
        p.start(QStringLiteral(TAVLO_FLASH), {"watch"});
        QVERIFY(p.waitForStarted());
        terminal.started();
        const auto read = [&] { return terminal.read(); };
        DeviceConfig current, old;
        current.version = shipped.toLatin1();
        old.port = "1-2";
        old.bootloader = true;
        emu->plug(current);
        emu->plug(old);
        QTRY_VERIFY_WITH_TIMEOUT(read().contains("updated 1, up to date 1, failed 0, running 0"), TestSupport::guardMs);
        signalChild(p, SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);

        QStringList lines;
        for (QString line : read().split('\n')) {
            line.remove(QRegularExpression("\x1b\\[[0-9;]*[A-Za-z]|\r"));
            QVERIFY2(line.size() < 50, qPrintable(line));
            lines << line;
        }
        const auto shows = [&](const char *pattern) {
            const QRegularExpression re(QString::fromLatin1(pattern));
            return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return re.match(l).hasMatch(); });
        };
        QVERIFY2(shows("^\\d\\d:\\d\\d:\\d\\d  1-2 .*updated"), qPrintable(lines.join('\n')));
        QVERIFY(shows("^1-1 .*up to date"));
        QVERIFY(lines.contains("2 devices: 1 updated, 1 up to date, 0 failed"));
    }

    // On a terminal, a unit the station waits for to come back for another
    // attempt (a bootloader slower than the wait) counts the seconds down, at
    // the start of its line, where a narrow terminal does not cut them off.
    void aTerminalCountsDownAUnitOnItsWayBack()
    {
        TestSupport::Terminal terminal(80, 20);
        QVERIFY(terminal.ok());
        QProcess p;
        useStateFolder(p, state.path());
        terminal.attach(p);
        p.start(QStringLiteral(TAVLO_FLASH), {"watch", "--set", "restartTimeout=4000"});
        QVERIFY(p.waitForStarted());
        terminal.started();
        DeviceConfig d;
        d.faults.neverReturn = true; // back when the test plugs it in, in its bootloader
        const int i = emu->plug(d);
        const QString down = QStringLiteral("1-1         /dev/hidraw0    waiting for it to come back, up to %1 s left");
        // Back once the count has gone down by a second, with seconds to spare.
        QTRY_VERIFY_WITH_TIMEOUT(terminal.read().contains(down.arg(3)), TestSupport::guardMs);
        emu->setFaults(i, {});
        QVERIFY(emu->waitFor(i, [](const DeviceRecord &r) { return !r.attached; }));
        emu->replug(i);
        QTRY_VERIFY_WITH_TIMEOUT(terminal.read().contains("updated 1, up to date 0, failed 0, running 0"), TestSupport::guardMs);
        signalChild(p, SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString text = terminal.read();
        for (int left : {4, 3})
            QVERIFY2(text.contains(down.arg(left)), qPrintable(text));
    }

    // A report is kept across runs: the CSV gets its rows appended under the
    // one header, the JUnit file keeps the earlier run's suite beside the new one.
    void aReportKeepsEarlierRuns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("CSV") << "two.csv";
        QTest::newRow("JUnit") << "two.xml";
    }
    void aReportKeepsEarlierRuns()
    {
        QFETCH(QString, name);
        const QString path = file(name);
        DeviceConfig current;
        current.version = shipped.toLatin1();
        const int i = emu->plug(current);
        for (int run = 1; run <= 2; ++run) {
            Watch w(state.path(), {"--report", path});
            QVERIFY(resultOf(w, "1-1"));
            QCOMPARE(w.stop(), 0);
        }
        QVERIFY(onlyVersionQueries(emu->record(i)));
        if (name.endsWith(".csv")) {
            const QList<QStringList> rows = readCsv(path);
            QCOMPARE(rows.size(), 3);
            QCOMPARE(rows[0][0], QString("arrival"));
            QCOMPARE(rows[2][6], QString("up to date"));
        } else {
            QString error;
            QCOMPARE(junitCases(path, &error).size(), 2);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    // A station that takes its firmware from the maker's feed: a line with
    // two products gets each its product's newest release, each flashed
    // byte-exact and proven, each row naming its own cabinet; a unit that
    // runs the newest release already is up to date.
    void watchFeedWithTwoProducts()
    {
        TestSupport::CabinetKit cabinets;
        TestSupport::FeedKit feed(cabinets);
        QVERIFY2(feed.error().isEmpty(), qPrintable(feed.error()));
        const QByteArray tavlo = TestSupport::makeImage(20480, 0x0800, "2.2", "0001");
        const QByteArray mini = TestSupport::makeImage(10240, 0x0800, "1.5", "0003");
        const auto newer = feed.release("tavlo-2.2", tavlo, "2.2:0001", 1798848000);
        const auto older =
            feed.release("tavlo-2.1", TestSupport::makeImage(20480, 0x0800, "2.1", "0417"), "2.1:0417", 1798761600);
        const auto small = feed.release("mini-1.5", mini, "1.5:0003", 1798848000, {TestSupport::CabinetKit::guid5D()},
                                        "com.tavlo.TavloMini.firmware", "Tavlo Mini");
        QVERIFY(!feed.publish({newer, older, small}).isEmpty());
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tavlo-updater/feeds").removeRecursively();
        const QStringList trust{"--trusted-keys", cabinets.trustedKeys(), "--ca-file", feed.caFile()};
        QProcess refresh;
        useStateFolder(refresh, state.path());
        refresh.start(QStringLiteral(TAVLO_FLASH), QStringList{"refresh", "--feed", feed.url("good")} + trust);
        QVERIFY(refresh.waitForFinished(60000));
        QCOMPARE(refresh.exitCode(), 0);

        const QString report = file("feed.csv");
        Watch w(state.path(), QStringList{"--feed", feed.url("good"), "--report", report} + trust);
        QVERIFY(w.waitFor("start"));
        QCOMPARE(w.of("firmware").size(), 2);
        DeviceConfig a, b, c, d;
        a.port = "1-1";
        b.port = "1-2";
        b.productId = 0x5D;
        c.port = "1-3";
        c.version = "2.2:0001";
        d.port = "1-4";
        d.productId = 0x5D;
        d.version = "1.6:0000"; // newer than its product's newest release
        const int ia = emu->plug(a), ib = emu->plug(b), ic = emu->plug(c), id = emu->plug(d);
        for (const QString port : {"1-1", "1-2", "1-3", "1-4"})
            QVERIFY(resultOf(w, port));
        QCOMPARE(w.stop(), 0);
        QCOMPARE(emu->record(ia).flash, tavlo);
        QCOMPARE(emu->record(ib).flash, mini);
        QVERIFY(onlyVersionQueries(emu->record(ic)));
        QCOMPARE(w.of("result", "1-1").value(0)["cabinetSha256"].toString(), newer.sha256);
        QCOMPARE(w.of("result", "1-2").value(0)["cabinetSha256"].toString(), small.sha256);
        QCOMPARE(w.of("result", "1-2").value(0)["version"].toString(), QString("1.5:0003"));
        QCOMPARE(w.of("result", "1-3").value(0)["result"].toString(), QString("up to date"));
        QCOMPARE(w.of("result", "1-4").value(0)["result"].toString(), QString("newer than the image"));
        QVERIFY(onlyVersionQueries(emu->record(id)));
        QMap<QString, QString> cabinetOf;
        for (const Row &r : reportRows(report))
            cabinetOf[r["port"]] = r["cabinet_sha256"];
        QCOMPARE(cabinetOf["1-1"], newer.sha256);
        QCOMPARE(cabinetOf["1-2"], small.sha256);

        // A JUnit report names each unit's cabinet in its case.
        const QString junit = file("feed.xml");
        Watch again(state.path(), QStringList{"--feed", feed.url("good"), "--report", junit} + trust);
        QVERIFY(resultOf(again, "1-1") && resultOf(again, "1-2"));
        QCOMPARE(again.stop(), 0);
        QString error;
        const auto cases = junitCases(junit, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList outs;
        for (const TestCase &t : cases)
            outs << t.out;
        const QStringList ofMini = outs.filter("port 1-2,");
        QVERIFY2(ofMini.size() == 1 && ofMini[0].contains(", cabinet " + small.sha256 + " ("), qPrintable(outs.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
