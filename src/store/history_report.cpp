/*
 * Collects what is known of one update attempt and turns it into a plain-text report. Collecting
 * and formatting are separate steps: gather() or gatherLater() fills a Contents with the devices,
 * the rows and any read error, and text() lays it out, reading the event log only at that point.
 * Both ways of collecting go through gatherRows(), which takes the query as a function and so
 * works with the direct select as well as with the one selectLater() hands over. save() writes
 * whatever text it is given.
 */
#include "history_report.h"

#include "common/printable.h"
#include "store/device_listing.h"
#include "store/devices_notifiter.h"
#include "store/history.h"
#include "store/log_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QSysInfo>
#include <deque>
#include <hidapi.h>

namespace HistoryReport {

namespace {

// Compact JSON has no line breaks of its own and escapes those inside strings, so each object
// takes exactly one line of the report.
QString jsonLine(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The underline is as long as the title: "Versions" gets eight dashes.
QString heading(const QString &title)
{
    return u'\n' + title + u'\n' + QString(title.size(), u'-') + u'\n';
}

// An invalid time becomes null, not an empty string; a row that is still running has "ended":
// null.
QJsonValue timeJson(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(t.toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// A log line's time, as the log file writes it: "[2027-01-02 10:00:00.123456] ".
QString stampOf(const QDateTime &t)
{
    // The result is 23 characters long, as is the piece attemptLog() cuts from each log line. With
    // the fields running from year to milliseconds at fixed widths, comparing the strings compares
    // the times.
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Whether a line (after its time) is about another device than the one at the
// port: device lines name theirs after "@" in their tag.
bool ofAnotherDevice(const QString &line, const QString &port)
{
    // In "[2027-01-02 10:00:00.123456] [x@1-2] text" the first "] [" ends the time, and three
    // characters further the tag "x@1-2" begins.
    const qsizetype open = line.indexOf(QStringLiteral("] ["));
    const qsizetype close = open < 0 ? -1 : line.indexOf(u']', open + 3);
    // A line without a second bracket, or below without an "@" in its tag, names no device. It
    // counts as not being another's and stays in the report.
    if (close < 0)
        return false;
    const QString tag = line.mid(open + 3, close - open - 3);
    const qsizetype at = tag.indexOf(u'@');
    if (at < 0)
        return false;
    QString where = tag.mid(at + 1);
    where.remove(QStringLiteral("[send]"));
    return where != port;
}

} // namespace

// The keys are also the output of tavlo-flash history --json, so renaming one changes what scripts
// read there.
QJsonObject rowJson(const AttemptRecord &r)
{
    QJsonObject o{{QStringLiteral("id"), r.id},
                  {QStringLiteral("started"), timeJson(r.started)},
                  {QStringLiteral("ended"), timeJson(r.ended)},
                  {QStringLiteral("host"), r.host},
                  {QStringLiteral("program"), r.program},
                  {QStringLiteral("programVersion"), r.programVersion},
                  {QStringLiteral("road"), r.road},
                  {QStringLiteral("port"), r.port},
                  {QStringLiteral("serialApplication"), r.serialApplication},
                  {QStringLiteral("serialBootloader"), r.serialBootloader},
                  {QStringLiteral("versionBefore"), r.versionBefore},
                  {QStringLiteral("versionAfter"), r.versionAfter},
                  {QStringLiteral("imageFile"), r.imageFile},
                  {QStringLiteral("imageSha256"), r.imageSha256},
                  {QStringLiteral("cabinetSha256"), r.cabinetSha256},
                  {QStringLiteral("signer"), r.signer},
                  {QStringLiteral("result"), r.result},
                  {QStringLiteral("reason"), r.reason},
                  {QStringLiteral("bytes"), r.bytes},
                  {QStringLiteral("attempt"), r.attempt},
                  {QStringLiteral("logFile"), r.logFile}};
    // Null says that no duration is known, as for a running attempt; 0 is a real value, which a
    // unit left alone gets.
    o.insert(QStringLiteral("durationMs"), r.durationMs ? QJsonValue(double(*r.durationMs)) : QJsonValue(QJsonValue::Null));
    return o;
}

// qVersion() and hid_version_str() answer for the libraries loaded at run time, which may differ
// from those the program was built against.
QStringList versions(const QString &program)
{
    return {
        QStringLiteral("program: ") + program,
        QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()),
        QStringLiteral("hidapi: ") + QString::fromLatin1(hid_version_str()),
        QStringLiteral("kernel: %1 %2 (%3)")
            .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture()),
        QStringLiteral("distribution: ") + QSysInfo::prettyProductName(),
    };
}

QStringList attemptLog(const AttemptRecord &row, int head, int tail)
{
    if (row.logFile == LogFile::path())
        LogFile::flush(); // this run's: its newest lines may still be on their way

    // A log that cannot be opened gives one line saying so, and the rest of the report still comes
    // out.
    QFile file(row.logFile);
    if (row.logFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(the run's event log %1 cannot be read)")
                    .arg(row.logFile.isEmpty() ? QStringLiteral("was not kept") : row.logFile)};
    // A second's grace either side: the row's times and the log's are taken a moment apart.
    const QString from = stampOf(row.started.addSecs(-1));
    // An attempt without an end has no upper limit, so its lines run to the end of the file.
    const QString to = row.ended.isValid() ? stampOf(row.ended.addSecs(1)) : QString();
    QStringList first;
    std::deque<QString> last;
    qint64 leftOut = 0;
    bool in = false;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(u'\n'))
            line.chop(1);
        // Only a line that starts with a bracket is judged by time and port. A line without one
        // continues the entry before it and shares its fate, because "in" keeps its last value.
        if (line.startsWith(u'[')) {
            const QString stamp = line.mid(1, 23);
            if (stamp < from)
                continue;
            // The log is written in time order, so the first line past the end finishes the search
            // without reading the rest of a long file.
            if (!to.isEmpty() && stamp > to)
                break;
            in = !ofAnotherDevice(line, row.port);
        }
        if (!in)
            continue;
        // Device texts are in the log as the device gave them.
        if (first.size() < head) {
            first << printableText(line);
            continue;
        }
        last.push_back(printableText(line));
        // The queue never holds more than tail lines, however long the log is. With 300 and 3000,
        // an attempt of 5000 lines keeps the first 300 and the last 3000, and leftOut ends at
        // 1700.
        if (qsizetype(last.size()) > tail) {
            last.pop_front();
            ++leftOut;
        }
    }
    if (leftOut > 0)
        first << QStringLiteral("... %1 lines left out here; the whole log is %2 ...").arg(leftOut).arg(row.logFile);
    first.append(QStringList(last.begin(), last.end()));
    return first;
}

namespace {

// The rows: the attempt of that id, else the unit's newest by its serial
// number, else the newest of all; and the unit's attempts.
void gatherRows(Contents &c, const History::Select &select, const QString &attemptId, const QString &serial)
{
    // The id and the serial number are not combined: with an id given, the serial number is left
    // out of this first query. If that id is not found, no other attempt takes its place, and the
    // serial number only serves to list the unit's history below.
    QString why;
    HistoryDatabase::Filter newest;
    newest.newestFirst = true;
    newest.limit = 1;
    newest.id = attemptId;
    newest.serial = attemptId.isEmpty() ? serial : QString();
    std::vector<AttemptRecord> found = select(newest, &why);
    if (!found.empty())
        c.attempt = found.front();
    // The unit: by its serial number. Where it reports none, its port would
    // not say which of the units that were there it is (a station's port sees
    // hundreds): the attempt alone is its history.
    HistoryDatabase::Filter unit;
    if (c.attempt) {
        // The application's serial number goes first and the bootloader's stands in where it is
        // empty. The port is kept only for the wording of the subject, not for a query.
        unit.serial = c.attempt->serialApplication.isEmpty() ? c.attempt->serialBootloader : c.attempt->serialApplication;
        if (unit.serial.isEmpty())
            unit.port = c.attempt->port;
    } else {
        unit.serial = serial;
    }
    if (!unit.serial.isEmpty())
        c.unit = select(unit, &why);
    else if (c.attempt)
        c.unit = {*c.attempt};
    c.problem = why;
    c.subject = !unit.serial.isEmpty() ? QStringLiteral("the unit with the serial number %1").arg(unit.serial)
                : c.attempt            ? QStringLiteral("the unit at USB port %1 (it reports no serial number)").arg(unit.port)
                                       : QStringLiteral("no attempt is recorded yet");
}

// Reads the device registry on the calling thread, so it belongs before any hand-over to another
// one.
Contents withDevices(const QString &program)
{
    Contents c;
    c.program = program;
    for (const auto &d : DevicesNotifier::instance().devices())
        c.devices << deviceListing(*d);
    return c;
}

} // namespace

Contents gather(const QString &program, const QString &attemptId, const QString &serial)
{
    Contents c = withDevices(program);
    gatherRows(
        c, [](const HistoryDatabase::Filter &f, QString *why) { return History::instance().select(f, why); }, attemptId, serial);
    return c;
}

// The result reaches done through a queued call to the History object's thread, in both branches
// below. So done never runs before this function has returned, and the receiver is checked right
// before the call, on the thread where done runs.
void gatherLater(const QString &program, const QString &attemptId, const QString &serial, QObject *receiver,
                 std::function<void(const Contents &)> done)
{
    const QPointer<QObject> context(receiver);
    const auto deliver = [context, done](const Contents &c) {
        QMetaObject::invokeMethod(
            &History::instance(),
            [context, done, c] {
                if (context)
                    done(c);
            },
            Qt::QueuedConnection);
    };
    Contents c = withDevices(program);
    // The lambda owns copies of all it needs, since this function may have returned long before it
    // runs.
    const bool kept = History::instance().selectLater([c, attemptId, serial, deliver](const History::Select &select) mutable {
        gatherRows(c, select, attemptId, serial);
        deliver(c);
    });
    // Without a queue to take the work, the rows are read here and now; the delivery still goes
    // the queued way, so callers see the same order of events.
    if (!kept) {
        gatherRows(
            c, [](const HistoryDatabase::Filter &f, QString *why) { return History::instance().select(f, why); }, attemptId,
            serial);
        deliver(c);
    }
}

// Missing parts do not stop the report: a read error gets a sentence of its own at the top, and
// empty sections say that they are empty.
QString text(const Contents &c)
{
    // A local QDateTime prints without its zone in ISO form. Converting it to its own offset adds
    // it, for instance "+02:00", so the reader elsewhere knows the moment.
    QString out = QStringLiteral("Tavlo Updater report\n====================\nMade %1 by %2 on %3, about %4.\n")
                      .arg(QDateTime::currentDateTime()
                               .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                               .toString(Qt::ISODateWithMs),
                           c.program, QSysInfo::machineHostName(), printableText(c.subject));
    if (!c.problem.isEmpty())
        out += QStringLiteral("The history could not be read whole: %1\n").arg(c.problem);
    out += heading(QStringLiteral("Versions")) + versions(c.program).join(u'\n') + u'\n';
    out += heading(QStringLiteral("The attempt"));
    out += c.attempt ? jsonLine(rowJson(*c.attempt)) + u'\n' : QStringLiteral("(none recorded)\n");
    out += heading(QStringLiteral("The unit's history (%1 attempts, oldest first)").arg(c.unit.size()));
    for (const AttemptRecord &r : c.unit)
        out += jsonLine(rowJson(r)) + u'\n';
    out += heading(QStringLiteral("Attached devices (tavlo-flash list --json)"));
    for (const QJsonObject &d : c.devices)
        out += jsonLine(d) + u'\n';
    if (c.devices.isEmpty())
        out += QStringLiteral("(none)\n");
    if (c.attempt) {
        out += heading(QStringLiteral("The attempt's event log (%1)").arg(c.attempt->logFile));
        // The log is read now, not when the rows were gathered, so this call does file work on its
        // caller's thread.
        out += attemptLog(*c.attempt).join(u'\n') + u'\n';
    }
    return out;
}

QString save(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Set while the temporary file is still empty, before the text goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.toUtf8());
    // QSaveFile remembers a failed write and makes commit() fail, so the write above needs no
    // check of its own. Until the commit, an existing file at the path stays as it was.
    return file.commit() ? QString() : file.errorString();
}

} // namespace HistoryReport
