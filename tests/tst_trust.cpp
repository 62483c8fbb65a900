// What holds against a hostile supplier, another local user and a
// misbehaving device: a signed cabinet is flashed as what its metainfo says,
// the device lock cannot be switched off unseen. The real tavlo-flash beside
// emulated devices, and the update flow that the window drives, each checked
// by what the emulated device itself received and holds.
#include "cabinet_kit.h"
#include "child_signal.h"
#include "common/device_lock.h"
#include "common/firmware_image.h"
#include "emulated_fixture.h"
#include "flash/flash_setup.h"
#include "flash/station_report.h"
#include "store/config_notifiter.h"
#include "store/update_flow.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace TavloSim;

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
    QMap<QString, QJsonObject> results; // each device's result event, with --json
};

QByteArray shippedImageFile()
{
    QFile f(FirmwareImage::shippedResource());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray shippedImage()
{
    return FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120).prepared.image;
}

// An image without a version block, a block long: its version table lies
// past its end. (A device keeps reporting the version it had.)
QByteArray imageWithoutVersion()
{
    QByteArray image(5120, '\x5A');
    image.replace(308, 8, QByteArray::fromHex("00000000F0FFFFFF"));
    return image;
}

// Whether the process blocks the signal now (/proc's SigBlk mask).
bool signalBlocked(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigBlk:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

} // namespace

class TestTrust : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<CabinetKit> kit;
    QTemporaryDir state;

    // tavlo-flash beside the emulated devices; env changes its environment
    // (an empty value removes the variable).
    Run flash(const QStringList &args, const QMap<QString, QString> &env = {})
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_STATE_HOME", state.path());
        for (auto it = env.begin(); it != env.end(); ++it) {
            if (it.value().isEmpty())
                e.remove(it.key());
            else
                e.insert(it.key(), it.value());
        }
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(TAVLO_FLASH), args);
        Run r;
        if (!p.waitForFinished(60000))
            p.kill();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.contains("result"))
                r.results[o["device"].toString()] = o;
        }
        return r;
    }

    // A cabinet signed by the trusted key whose firmware file is named name.
    QString signedCabinet(const QString &cabName, const QString &name, const QByteArray &content, const QString &version)
    {
        return kit->make(cabName,
                         {{name, content},
                          {"firmware.metainfo.xml",
                           CabinetKit::metainfo(content, version, {CabinetKit::guid5C()}, {}, {}, name)}},
                         CabinetKit::Signer::Trusted, {name, "firmware.metainfo.xml"});
    }

private slots:
    void initTestCase()
    {
        kit = std::make_unique<CabinetKit>();
        QVERIFY2(kit->error().isEmpty(), qPrintable(kit->error()));
        useShortTimings();
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = 300;
        emu = std::make_unique<Emulator>();
    }
    void cleanup() { endEmulatedTest(emu); }

    // A signed cabinet whose firmware is Intel HEX text is written as the
    // image the text describes, at the address its records give, never as
    // its letters; the device's flash holds the decoded bytes.
    void aSignedHexMemberIsDecoded()
    {
        const QString cab = signedCabinet("hex", "firmware.hex", toIntelHex(shippedImageFile(), 0x0800), "2.1:0417");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const Run r = flash({"update", cab, "--require-signed", "--trusted-keys", kit->trustedKeys(), "--json"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        QCOMPARE(r.results["1-1"]["version"].toString(), QString("2.1:0417"));
        QVERIFY(r.results["1-1"]["proven"].toBool());
        const DeviceRecord record = emu->record(0);
        QCOMPARE(record.writeAddress, qint64(0x0800));
        QCOMPARE(record.flash, shippedImage());
    }

    // An image without a version block is proven by its release's version:
    // the device must come back reporting it, on the command line and in the
    // flow the window drives alike.
    void theReleaseVersionIsProven_data()
    {
        QTest::addColumn<QByteArray>("reports"); // after its restart
        QTest::addColumn<bool>("proven");
        QTest::newRow("the release's version") << QByteArray("9.9:9999") << true;
        QTest::newRow("another version") << QByteArray("1.0:7") << false;
    }
    void theReleaseVersionIsProven()
    {
        QFETCH(QByteArray, reports);
        QFETCH(bool, proven);
        const QByteArray image = imageWithoutVersion();
        const QString cab = signedCabinet("noversion", "firmware.bin", image, "9.9:9999");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        d.version = reports; // an image without a version block leaves it as it is
        emu->plug(d);
        const Run r = flash({"update", cab, "--trusted-keys", kit->trustedKeys(), "--json"});
        QCOMPARE(r.exitCode, proven ? 0 : 1);
        const QJsonObject result = r.results["1-1"];
        QCOMPARE(result["proven"].toBool(), proven);
        QCOMPARE(result["result"].toString(), QString(proven ? "updated" : "failed"));
        if (!proven)
            QCOMPARE(result["reason"].toString(), QString("The device reports version 1.0:7, not the release's 9.9:9999."));
        QCOMPARE(emu->record(0).flash, image);

        // The flow of the window, the device table and the station.
        ConfigNotifier &config = ConfigNotifier::instance();
        config.trust.keyFolders << kit->trustedKeys();
        QVERIFY(QCoro::waitFor(config.loadFile(cab)).isEmpty());
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto device = DevicesNotifier::instance().devices().front();
        const auto flow = UpdateFlow::create(device, config.updatePlan(), {});
        QVERIFY(flow);
        QCOMPARE(flow->expectedVersion(), QString("9.9:9999"));
        QSignalSpy ended(flow.get(), &UpdateFlow::ended);
        flow->begin();
        QVERIFY(ended.wait(15000));
        QCOMPARE(flow->outcome(), proven ? UpdateFlow::Outcome::Completed : UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->proven(), proven);
    }

    // A lock folder that another user made, or may write, is none: the
    // update is refused where its messages go and in its JSON, and the
    // device receives nothing; --no-device-lock, which says what it gives
    // up, updates it all the same. A station does not start at all.
    void noUpdateWithoutTheLock_data()
    {
        QTest::addColumn<QString>("folder"); // made before, below the test's folder T
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("runtime"); // T is XDG_RUNTIME_DIR; otherwise there is none, and T is TMPDIR
        QTest::addColumn<QString>("problem");
        const QString fallback = QStringLiteral("tavlo-updater-%1").arg(::getuid());
        QTest::newRow("a fallback folder another user made first")
            << fallback << 0777 << true << false << fallback + " belongs to another user";
        QTest::newRow("a fallback folder anybody may write")
            << fallback << 0777 << false << false << fallback + " may be written by other users";
        QTest::newRow("its locks folder, others may write")
            << fallback + "/locks" << 0757 << false << false << fallback + "/locks may be written by other users";
        // Another user who may rename what is in it moves the lock folder away
        // while a lock is held there, and the next update locks a new one.
        QTest::newRow("a folder for temporary files anybody may write, not sticky")
            << QString() << 0777 << false << false << " can be changed by another user), so";
        QTest::newRow("a sticky folder for temporary files of another user")
            << QString() << 01777 << true << false << " can be changed by another user), so";
        QTest::newRow("a runtime folder of another user")
            << QString() << 0700 << true << true << "(XDG_RUNTIME_DIR) is not this user's own";
        QTest::newRow("a link in place of the folder")
            << "tavlo-updater" << -1 << false << true << "tavlo-updater is not a folder";
    }
    void noUpdateWithoutTheLock()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, runtime);
        QFETCH(QString, problem);
        if (otherOwner && ::getuid() != 0)
            QSKIP("making a folder of another user takes root");
        QTemporaryDir t;
        const QString made = folder.isEmpty() ? t.path() : t.filePath(folder);
        if (mode < 0) {
            QVERIFY(QFile::link(state.path(), made)); // a folder of anybody's choosing
        } else {
            QVERIFY(QDir().mkpath(made));
            QCOMPARE(::chmod(QFile::encodeName(made).constData(), mode_t(mode)), 0);
        }
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(made).constData(), 65534, 65534), 0);
        const auto cleanUp = qScopeGuard([&] { ::chown(QFile::encodeName(made).constData(), 0, 0); });
        QMap<QString, QString> env{{"XDG_RUNTIME_DIR", runtime ? t.path() : QString()}};
        if (!runtime)
            env.insert("TMPDIR", t.path());
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);

        const Run refused = flash({"update", "--json"}, env);
        QCOMPARE(refused.exitCode, 1);
        const QString sentence = "The device cannot be locked against other programs (";
        QVERIFY2(refused.err.contains(sentence) && refused.err.contains(problem), qPrintable(refused.err));
        QVERIFY(refused.err.contains("--no-device-lock"));
        const QJsonObject result = refused.results["1-1"];
        QCOMPARE(result["result"].toString(), QString("failed"));
        QVERIFY2(result["reason"].toString().startsWith(sentence), qPrintable(result["reason"].toString()));
        QVERIFY(emu->record(0).received.empty()); // not a single report

        const Run station = flash({"watch", "--json"}, env);
        QCOMPARE(station.exitCode, 2);
        QVERIFY2(station.err.contains("cannot be locked against other programs")
                     && station.err.contains("No device was touched."),
                 qPrintable(station.err));
        QVERIFY(emu->record(0).received.empty());

        const Run anyway = flash({"update", "--json", "--no-device-lock"}, env);
        QVERIFY2(anyway.exitCode == 0, qPrintable(anyway.err));
        QVERIFY2(anyway.err.contains("they are updated without the lock, as --no-device-lock asks"), qPrintable(anyway.err));
        QVERIFY(anyway.results["1-1"]["proven"].toBool());
        QCOMPARE(emu->record(0).flash, shippedImage());
    }

    // The lock folder is walked from its base one step at a time: a runtime
    // folder so deep that the lock file's whole path would not fit still
    // keeps a second update off the device.
    void aDeepRuntimeFolderStillLocks()
    {
        QTemporaryDir t;
        // Too deep for QDir to remove.
        const auto remove = qScopeGuard([&] { QProcess::execute("rm", {"-rf", t.path()}); });
        QString deep = t.path();
        while (deep.size() < 4080) {
            deep += u'/' + QString(std::min<qsizetype>(200, 4080 - deep.size()), u'd');
            QCOMPARE(::mkdir(QFile::encodeName(deep).constData(), 0700), 0);
        }
        QVERIFY(QFile::encodeName(deep + "/tavlo-updater/locks/1-1.lock").size() > 4096);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
        DeviceLock::Attempt held = DeviceLock::acquire("1-1");
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY2(held.lock, qPrintable(held.problem));
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const Run second = flash({"update", "--json"}, {{"XDG_RUNTIME_DIR", deep}});
        QCOMPARE(second.exitCode, 1);
        QCOMPARE(second.results["1-1"]["reason"].toString(),
                 QStringLiteral("%1 (process %2) is updating this device.")
                     .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                     .arg(QCoreApplication::applicationPid()));
        QVERIFY(emu->record(0).received.empty());
    }

    // A lock file that another user planted in the folder, and holds, is not
    // a holder: it is never shown as one, and the update is refused for it,
    // not for the name it claims.
    void aPlantedLockFileIsNoHolder()
    {
        if (::getuid() != 0)
            QSKIP("making a file of another user takes root");
        QCOMPARE(DeviceLock::folderProblem(), QString());
        const QString planted = DeviceLock::folder() + "/1-1.lock";
        QFile f(planted);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("tavlo-flash (process 1)") > 0);
        f.close();
        QCOMPARE(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
        const auto remove = qScopeGuard([&] { QFile::remove(planted); });
        const int fd = ::open(QFile::encodeName(planted).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const auto closeIt = qScopeGuard([fd] { ::close(fd); });
        struct flock whole
        {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(fd, F_OFD_SETLK, &whole), 0); // held, as by a process of theirs
        QCOMPARE(DeviceLock::holder("1-1"), QString());
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const Run r = flash({"update", "--json"});
        QCOMPARE(r.exitCode, 1);
        const QString reason = r.results["1-1"]["reason"].toString();
        QVERIFY2(reason.contains(planted + " is not a lock file of this user") && !reason.contains("process 1"),
                 qPrintable(reason));
        QVERIFY(emu->record(0).received.empty());
    }

    // A folder of trusted keys that another user may change, itself or on the
    // way to it (a folder of theirs, one that others may write, a link they
    // made), is no trust: a key they put there signs nothing, even under
    // --require-signed. A sticky folder such as /tmp on the way, and this
    // user's own links, are no such way.
    void aKeyFolderAnotherUserMayChange_data()
    {
        QTest::addColumn<QString>("keys");    // below the test's folder
        QTest::addColumn<QString>("refusal"); // empty: the cabinet is flashed
        QTest::newRow("a folder anybody may write") << "open"
                                                    << "open can be changed by another user";
        QTest::newRow("a folder reached through a link another user made") << "mine/theirs"
                                                                           << "mine/theirs is a link that another user made";
        QTest::newRow("a folder in another user's folder") << "other/keys"
                                                           << "other can be changed by another user";
        QTest::newRow("a folder in a folder its group may write") << "group/keys"
                                                                  << "group can be changed by another user";
        QTest::newRow("a key that leads through another user's folder")
            << "keylink"
            << "keylink/maker.ed25519 cannot be trusted: " + QString("%1/other can be changed by another user");
        QTest::newRow("a folder in a sticky folder anybody may write") << "sticky/keys"
                                                                       << "";
        QTest::newRow("a folder reached through this user's own link") << "mine/own"
                                                                       << "";
    }
    void aKeyFolderAnotherUserMayChange()
    {
        QFETCH(QString, keys);
        QFETCH(QString, refusal);
        if (::getuid() != 0)
            QSKIP("making folders and links of another user takes root");
        const QString cab = kit->cabinet("signed", shippedImage(), "2.1:0417", CabinetKit::Signer::Trusted);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        QTemporaryDir t;
        const QString key = kit->trustedKeys() + "/maker.ed25519";
        const auto folder = [&](const QString &name, mode_t mode, uid_t owner = 0) {
            QVERIFY(QDir().mkpath(t.filePath(name)));
            QCOMPARE(::chmod(QFile::encodeName(t.filePath(name)).constData(), mode), 0);
            QCOMPARE(::chown(QFile::encodeName(t.filePath(name)).constData(), owner, owner), 0);
        };
        const auto link = [&](const QString &to, const QString &name, uid_t owner = 0) {
            QVERIFY(QFile::link(to, t.filePath(name)));
            QCOMPARE(::lchown(QFile::encodeName(t.filePath(name)).constData(), owner, owner), 0);
        };
        for (const QString name : {"open", "maker", "other/keys", "group/keys", "sticky/keys", "keylink"}) {
            folder(name, 0755);
            if (name != "keylink")
                QVERIFY(QFile::copy(key, t.filePath(name + "/maker.ed25519")));
        }
        folder("open", 0777);
        folder("other", 0755, 65534);
        folder("group", 0775);
        folder("sticky", 01777);
        folder("mine", 0755);
        link(t.filePath("maker"), "mine/theirs", 65534);
        link(t.filePath("maker"), "mine/own");
        link(t.filePath("other/keys/maker.ed25519"), "keylink/maker.ed25519");
        const auto cleanUp = qScopeGuard([&] { ::chown(QFile::encodeName(t.filePath("other")).constData(), 0, 0); });
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const Run r = flash({"update", cab, "--require-signed", "--trusted-keys", t.filePath(keys)});
        if (refusal.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            QCOMPARE(emu->record(0).flash, shippedImage());
            return;
        }
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(t.filePath(QString(refusal).replace("%1", t.path()))), qPrintable(r.err));
        QVERIFY(emu->record(0).received.empty());
    }

    // One station per report, by whatever name leads there: the report is
    // held by what it is (here by this process), and a second station is
    // refused before it touches a device. Names that differ only where a
    // file name could not carry the character are two reports.
    void aReportIsHeldByWhatItIs_data()
    {
        QTest::addColumn<QString>("first"); // below the test's folder, which holds rep/ and link -> rep
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("refused");
        const QString deep = "rep/" + QString(120, u'x') + '/' + QString(120, u'y') + "/day.csv";
        QTest::newRow("through a link to its folder") << "rep/day.csv"
                                                      << "link/day.csv" << true;
        QTest::newRow("through a hard link") << "rep/day.csv"
                                             << "rep/hard.csv" << true;
        QTest::newRow("by a long path") << deep << deep << true;
        QTest::newRow("a JUnit report through a link to its folder") << "rep/day.xml"
                                                                     << "link/day.xml" << true;
        QTest::newRow("a name with a blank, and one with _ there") << "rep/a b.csv"
                                                                   << "rep/a_b.csv" << false;
    }
    void aReportIsHeldByWhatItIs()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(first)).path().mid(dir.path().size() + 1)));
        QVERIFY(QFile::link(dir.filePath("rep"), dir.filePath("link")));
        ConfigNotifier &config = ConfigNotifier::instance();
        QCoro::waitFor(config.loadMyBinaryFile());
        const UpdatePlan plan = config.updatePlan(UpdatePlan::Choice::All);
        QString why;
        const auto held = StationReport::open(QFile::encodeName(dir.filePath(first)), plan, Flash::provenance(plan), &why);
        QVERIFY2(held, qPrintable(why));
        if (second == "rep/hard.csv")
            QCOMPARE(::link(QFile::encodeName(dir.filePath(first)).constData(),
                            QFile::encodeName(dir.filePath(second)).constData()),
                     0);
        if (refused) {
            emu->plug({});
            const Run r = flash({"watch", "--report", dir.filePath(second)});
            QCOMPARE(r.exitCode, 2);
            const QString holder = QStringLiteral("%1 (process %2) writes it already")
                                       .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                       .arg(QCoreApplication::applicationPid());
            QVERIFY2(r.err.contains(holder) && r.err.contains("No device was touched."), qPrintable(r.err));
            QVERIFY(emu->record(0).received.empty());
        } else {
            // The second is a report of its own: this process may hold it beside the first.
            const auto other = StationReport::open(QFile::encodeName(dir.filePath(second)), plan, Flash::provenance(plan), &why);
            QVERIFY2(other, qPrintable(why));
        }
    }

    // A report in a folder that another user may write: its rows go into the
    // file the station began, never through a link that another user made,
    // before the station started or between two rows, nor into a FIFO put in
    // its place; the file the link leads to is left as it was.
    void aReportGoesNowhereElse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("when"); // the link or FIFO comes "before" the station starts, or "between" rows
        QTest::addColumn<QString>("what"); // "link" (to another file of this user's), "fifo"
        QTest::addColumn<QString>("refusal");
        const QString othersLink = "it is a link that another user made";
        QTest::newRow("a link another user made, to a file that is there") << "day.csv"
                                                                           << "before"
                                                                           << "link" << othersLink;
        QTest::newRow("a JUnit name another user linked to a file not made yet") << "day.xml"
                                                                                 << "before"
                                                                                 << "new file" << othersLink;
        QTest::newRow("a link that takes its place between two rows") << "day.csv"
                                                                      << "between"
                                                                      << "link"
                                                                      << "a link has taken the report's place";
        QTest::newRow("a FIFO that takes its place between two rows") << "day.csv"
                                                                      << "between"
                                                                      << "fifo"
                                                                      << "not a regular file";
    }
    void aReportGoesNowhereElse()
    {
        QFETCH(QString, name);
        QFETCH(QString, when);
        QFETCH(QString, what);
        QFETCH(QString, refusal);
        if (::getuid() != 0)
            QSKIP("making a link of another user takes root");
        QTemporaryDir dir, mine;
        const QString shared = dir.filePath("shared"), report = shared + '/' + name;
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0); // a folder the station's users share
        const QString victim = mine.filePath(what == "new file" ? "profile.sh" : "notes.txt");
        QFile notes(victim);
        if (what != "new file")
            QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("this user's own notes\n") > 0);
        notes.close();
        const QByteArray native = QFile::encodeName(report);
        const auto putInPlace = [&] {
            QFile::remove(report);
            if (what == "fifo")
                return ::mkfifo(native.constData(), 0666) == 0;
            return QFile::link(victim, report) && ::lchown(native.constData(), 65534, 65534) == 0;
        };
        ConfigNotifier &config = ConfigNotifier::instance();
        QCoro::waitFor(config.loadMyBinaryFile());
        const UpdatePlan plan = config.updatePlan(UpdatePlan::Choice::All);
        if (when == "before") {
            QVERIFY(putInPlace());
            emu->plug({});
            const Run r = flash({"watch", "--report", report});
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.contains(refusal) && r.err.contains("No device was touched."), qPrintable(r.err));
            QVERIFY(emu->record(0).received.empty());
        } else {
            QString why;
            const auto opened = StationReport::open(native, plan, Flash::provenance(plan), &why);
            QVERIFY2(opened, qPrintable(why));
            Station::Attempt a;
            a.port = "1-1";
            a.arrival = a.start = a.end = QDateTime::currentDateTime();
            QVERIFY2(opened->add(a), qPrintable(opened->why()));
            QVERIFY(putInPlace());
            // A reader on the FIFO, as another user's program would wait there.
            const int reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const auto closeReader = qScopeGuard([reader] { ::close(reader); });
            QVERIFY(!opened->add(a));
            QVERIFY2(opened->why().contains(refusal), qPrintable(opened->why()));
            QCOMPARE(opened->unwritten(), 1);
            char byte;
            QVERIFY(what != "fifo" || ::read(reader, &byte, 1) <= 0);
        }
        QFile left(victim);
        if (what == "new file") {
            QVERIFY(!left.exists());
        } else {
            QVERIFY(left.open(QIODevice::ReadOnly));
            QCOMPARE(left.readAll(), QByteArray("this user's own notes\n"));
        }
    }

    // Where an image goes: an image written below its own address marker
    // would overwrite the bootloader, and needs --allow-below-address as
    // Intel HEX data does; under --require-signed a signed image is written
    // at its own address and no setting moves it. The device receives
    // nothing where nothing should be written.
    void whereTheImageGoes_data()
    {
        QTest::addColumn<QString>("file"); // "raw", "signed", "signed without a marker"
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("refusal"); // empty: written
        QTest::addColumn<qint64>("address");  // where it is written
        const QString below = "The image's address marker says it belongs at 0x00000800; written at 0x00000000";
        const QString moved = "with --require-signed the signed image is written at its own address, 0x00000800";
        const QStringList at0{"--set", "firmwareWriteAddress=0"}, signedOnly{"--require-signed"};
        QTest::newRow("a raw image below its marker") << "raw" << at0 << below << qint64(-1);
        QTest::newRow("... allowed") << "raw" << (at0 + QStringList{"--allow-below-address"}) << "" << qint64(0);
        QTest::newRow("a signed image below its marker") << "signed" << at0 << below << qint64(-1);
        QTest::newRow("a signed image moved, with --require-signed")
            << "signed" << (signedOnly + QStringList{"--set", "firmwareWriteAddress=0x1000"}) << moved << qint64(-1);
        QTest::newRow("... and below, even allowed")
            << "signed" << (signedOnly + at0 + QStringList{"--allow-below-address"}) << moved << qint64(-1);
        QTest::newRow("a signed image at its own address, with --require-signed")
            << "signed" << (signedOnly + QStringList{"--set", "firmwareWriteAddress=0x800"}) << "" << qint64(0x800);
        QTest::newRow("a signed image without a marker, with --require-signed")
            << "signed without a marker" << (signedOnly + QStringList{"--set", "firmwareWriteAddress=0x1000"}) << moved
            << qint64(-1);
    }
    void whereTheImageGoes()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        QFETCH(QString, refusal);
        QFETCH(qint64, address);
        const QString path = file == "raw"      ? writeTempFile(shippedImageFile())
                             : file == "signed" ? signedCabinet("marked", "firmware.bin", shippedImageFile(), "2.1:0417")
                                                : signedCabinet("unmarked", "firmware.bin", imageWithoutVersion(), "9.9:9999");
        QVERIFY2(!path.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const Run r = flash(QStringList{"update", path, "--trusted-keys", kit->trustedKeys(), "--no-check"} + args);
        if (!refusal.isEmpty()) {
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.contains(refusal) && r.err.contains("Nothing was sent."), qPrintable(r.err));
            QVERIFY(emu->record(0).received.empty());
        } else {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            QCOMPARE(emu->record(0).writeAddress, address);
            QCOMPARE(emu->record(0).flash, shippedImage());
        }
    }

    // Ctrl+C or SIGTERM while a large cabinet is loaded ends the run with
    // its line and status, whenever it comes: the unpacking is stopped, and
    // no device is touched.
    void stoppedWhileACabinetLoads()
    {
        QByteArray image = shippedImage();
        image.append(QByteArray(64 * 1024 * 1024 - 10 * 5120 - image.size(), '\x5A'));
        const QString cab = kit->cabinet("large", image, "2.1:0417", CabinetKit::Signer::None);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_STATE_HOME", state.path());
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(TAVLO_FLASH), {"update", cab});
        QVERIFY(p.waitForStarted());
        // Sent before the program blocks it, SIGTERM would end it the default way.
        QTRY_VERIFY_WITH_TIMEOUT(signalBlocked(p.processId(), SIGTERM), 20000);
        QVERIFY(signalChild(p, SIGTERM));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains("interrupted before any device was touched"));
        QVERIFY(emu->record(0).received.empty());
    }
};

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
