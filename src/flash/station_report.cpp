/*
 * Writes each update attempt to a report on disk, as CSV or as JUnit XML by the ending of the
 * file's name. StationReport::open() settles the path, takes the lock, makes the matching form and
 * runs its start(), which checks what the file already holds; after that add() hands attempts to
 * the form's write(). The CSV form appends rows, while the XML form builds its file anew each
 * time. Errors travel as text, an empty one meaning success. An attempt that could not be written
 * stays in memory and goes out with the next write that works.
 */
#include "station_report.h"

#include "common/firmware_image.h"
#include "common/int_extensions.h"
#include "common/update_plan.h"
#include "flash/flash_output.h"
#include "flash/report_file.h"
#include "flash/report_lock.h"
#include "store/update_flow.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Attempt = Station::Attempt;

// Reads errno, so it has to be called before anything else that may set it; callers take the text
// before they close or unlink a file.
QString error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// On false, part of the bytes may already be in the file: the CSV form then cuts its file back,
// and the JUnit form deletes its temporary one.
bool writeAll(int fd, const QByteArray &bytes)
{
    // write() may take fewer bytes than it was given, so the loop goes on from the first byte not
    // yet taken.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal came before any byte was written: the same rest is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero ends the loop as well, since a write that makes no progress could otherwise repeat
        // without end.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A file made or renamed in a folder outlives a power cut only once the folder is on disk too.
bool syncFolder(const QByteArray &path)
{
    // The folder of "watch.csv" is ".", that of "/watch.csv" is "/", and that of
    // "/srv/log/watch.csv" is "/srv/log". The root needs its own case because the part left of its
    // slash is empty.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QString timeText(const QDateTime &t)
{
    return t.toString(Qt::ISODateWithMs);
}

// Counted from the start of the attempt, not from the arrival, so the wait in the queue is left
// out. A unit left alone has the same start and end, and gives 0.
double seconds(const Attempt &a)
{
    return double(a.start.msecsTo(a.end)) / 1000.0;
}

QString modeText(const Attempt &a)
{
    return a.bootloader ? QStringLiteral("bootloader") : QStringLiteral("application");
}

// Texts from a device may hold anything; XML 1.0 cannot carry control
// characters or the two non-characters at the end of the first plane.
QString xmlText(const QString &text)
{
    QString out;
    for (const char32_t c : FlashOutput::printable(text).toUcs4()) {
        if (c == 0xFFFE || c == 0xFFFF)
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16);
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Appends one row per attempt and opens the file anew for each, so that no descriptor stays open
// between units. Rows that fail to reach the disk wait in _pending.
class CsvReport : public StationReport
{
public:
    CsvReport(QByteArray path, Flash::Provenance provenance) : StationReport(std::move(path), std::move(provenance)) {}

    // To be called once before the first write(): it settles _columns, which decides the shape of
    // every later row.
    QString start()
    {
        QString why;
        // Opened for reading too, as the header and the last byte of an existing report are
        // checked. With O_APPEND a write lands at the end wherever the reads were.
        const int fd = ReportFile::open(_path, O_RDWR | O_CREAT | O_APPEND, &why);
        if (fd < 0)
            return why;
        struct stat st
        {};
        if (::fstat(fd, &st) != 0) {
            why = error();
        } else if (st.st_size == 0) {
            if (!writeAll(fd, csvHeader()) || ::fsync(fd) != 0 || !syncFolder(_path))
                why = error();
        } else {
            // The first line says which columns the report has: one begun by
            // an earlier version goes on with its own, so that its rows stay
            // one table.
            QByteArray first(4096, '\0');
            // The header line has to end within these 4096 bytes, or the file is refused.
            const ssize_t n = ::pread(fd, first.data(), size_t(first.size()), 0);
            // A failed read gives -1 and leaves the buffer empty: no line end is found, and the
            // file is refused rather than appended to.
            first.truncate(n > 0 ? n : 0);
            const qsizetype end = first.indexOf('\n');
            const QStringList columns = QString::fromUtf8(first.left(end)).split(u',');
            char last = '\n';
            if (end < 0 || !isReportHeader(columns)) {
                why = QStringLiteral("it is there and is not a report of tavlo-flash watch; choose another file");
            } else {
                // Kept before any row is written: a report begun with 12 columns gets rows of 12
                // fields from here on.
                _columns = columns;
                // The size is not zero in this branch, so there is a last byte to read.
                if (::pread(fd, &last, 1, st.st_size - 1) != 1)
                    why = error();
                // A row cut off by a crash is ended, so that the next row starts on a line of its own.
                else if (last != '\n' && (!writeAll(fd, "\n") || ::fsync(fd) != 0))
                    why = error();
            }
        }
        ::close(fd);
        return why;
    }

protected:
    QString write(const Attempt &attempt) override
    {
        // Queued before the file is touched, so that a failure below leaves the row for the next
        // call. An attempt that carries its own provenance is written with that one, others with
        // the report's.
        _pending += csvRow(attempt, attempt.provenance.value_or(_provenance), _columns);
        QString opened;
        const int fd = ReportFile::open(_path, O_WRONLY | O_CREAT | O_APPEND, &opened);
        if (fd < 0)
            return opened;
        struct stat st
        {};
        if (::fstat(fd, &st) != 0) {
            const QString why = error();
            ::close(fd);
            return why;
        }
        // A file moved away meanwhile is started again, header first.
        const QByteArray bytes = st.st_size == 0 ? csvHeader(_columns) + _pending : _pending;
        // The size read above still marks the end of the last whole row, which is what the cut
        // after a failure goes back to.
        if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
            const QString why = error();
            // Half a row would join the next one: the file is cut back to whole rows.
            [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size);
            ::close(fd);
            return why;
        }
        if (::close(fd) != 0)
            return error();
        // Emptied only after the rows were synced and the file closed without error; until then
        // they would be lost with a failed write.
        _pending.clear();
        return {};
    }

private:
    // The columns of this version, in order, or the earlier version's (its
    // first columns, the same names in the same order).
    static bool isReportHeader(const QStringList &columns)
    {
        const QStringList ours = csvColumns();
        // Twelve columns, "arrival" to "final", are the fewest accepted, and the full twenty the
        // most. A header with the same names in another order is refused, since rows are filled by
        // position.
        return columns.size() >= 12 && columns.size() <= ours.size() && ours.mid(0, columns.size()) == columns;
    }

    // Encoded rows not yet known to be on disk, oldest first.
    QByteArray _pending;
    QStringList _columns = csvColumns();
};

// Keeps every attempt of this run in memory and rewrites the whole file for each: the counts and
// the total time stand at the head of the suite, so a new attempt changes text that is already
// written.
class JUnitReport : public StationReport
{
public:
    JUnitReport(QByteArray path, const UpdatePlan &plan, Flash::Provenance provenance)
        : StationReport(std::move(path), std::move(provenance)),
          _firmware(FirmwareImage::shownVersion(plan.version())),
          _bytes(plan.image().size()),
          _address(toHexString(plan.address())),
          _started(QDateTime::currentDateTime())
    {
        // Qt writes a plain local time in ISO form without its offset. Fixed to the current
        // offset, the clock reading stays the same and the text ends in, say, +02:00.
        _started.setOffsetFromUtc(_started.offsetFromUtc());
    }

    // Takes over the earlier suites and the file mode, then writes the report at once with an
    // empty suite, so that a folder that cannot be written shows before the first unit is updated.
    QString start()
    {
        struct stat st
        {};
        if (::lstat(_path.constData(), &st) == 0) {
            // writeFile() puts a new file in place by renaming, which would replace a device or a
            // pipe instead of writing to it.
            if (!S_ISREG(st.st_mode))
                return QStringLiteral("not a regular file");
            // The replacement is a new file each time, so the permissions of the old one have to
            // be carried over by hand.
            _mode = st.st_mode & 07777;
            if (st.st_size > 0) {
                const QString why = readEarlier();
                if (!why.isEmpty())
                    return why;
            }
        } else if (errno == ENOENT) {
            // The mask can only be read by setting it, so it is put back at once. With a mask of
            // 022 a new report gets mode 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            _mode = 0666 & ~mask;
        } else {
            return error();
        }
        return writeFile();
    }

protected:
    QString write(const Attempt &attempt) override
    {
        // Kept even if the write fails: the next one writes the full list again.
        _attempts.push_back(attempt);
        return writeFile();
    }

private:
    // The test suites of earlier runs, kept as they were.
    QString readEarlier()
    {
        QString why;
        const int fd = ReportFile::open(_path, O_RDONLY, &why);
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return fd < 0 ? why : file.errorString();
        // Copies what is inside the root element, without the root's own tags, which writeFile()
        // adds again. A failure may leave _earlier half filled; start() then returns the reason
        // and open() drops the report.
        QXmlStreamReader reader(&file);
        QXmlStreamWriter copy(&_earlier);
        int depth = 0;
        bool root = false;
        while (!reader.atEnd()) {
            reader.readNext();
            // Depth is the number of open elements. For a root with one suite, the root raises it
            // from 0 to 1 and is skipped, the suite goes to 2 and back to 1 and is copied, and the
            // root's end brings it to 0 and is skipped.
            if (reader.isStartElement() && depth++ == 0) {
                // Left with root still false, which the check after the loop turns into a refusal.
                if (reader.name() != QLatin1String("testsuites"))
                    break;
                root = true;
                continue;
            }
            if (reader.isEndElement() && --depth == 0)
                continue;
            if (depth >= 1 && root && !reader.isStartDocument() && !reader.isEndDocument())
                copy.writeCurrentToken(reader);
        }
        if (reader.hasError() || !root)
            return QStringLiteral("it is there and is not a JUnit report of test suites; choose another file");
        return {};
    }

    QByteArray suite() const
    {
        QByteArray xml;
        QXmlStreamWriter w(&xml);
        w.setAutoFormatting(true);
        int failures = 0;
        // Each attempt is a test case of its own, so a failed one counts even if a later attempt
        // at the same unit succeeded.
        for (const Attempt &a : _attempts)
            failures += a.result == Station::Result::Failed ? 1 : 0;
        const double total = busySeconds();
        w.writeStartElement(QStringLiteral("testsuite"));
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("tavlo-flash watch"));
        w.writeAttribute(QStringLiteral("timestamp"), timeText(_started));
        w.writeAttribute(QStringLiteral("hostname"), xmlText(QSysInfo::machineHostName()));
        w.writeAttribute(QStringLiteral("tests"), QString::number(_attempts.size()));
        w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
        w.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("time"), QString::number(total, 'f', 3));
        w.writeStartElement(QStringLiteral("properties"));
        for (const auto &[name, value] :
             {std::pair{QStringLiteral("firmware"), xmlText(_firmware)},
              std::pair{QStringLiteral("bytes"), QString::number(_bytes)}, std::pair{QStringLiteral("address"), _address},
              std::pair{QStringLiteral("imageFile"), xmlText(_provenance.imageFile)},
              std::pair{QStringLiteral("imageSha256"), _provenance.imageSha256},
              std::pair{QStringLiteral("program"), xmlText(_provenance.program)},
              std::pair{QStringLiteral("cabinet_sha256"), _provenance.cabinetSha256},
              std::pair{QStringLiteral("signer"), xmlText(_provenance.signer)}}) {
            w.writeStartElement(QStringLiteral("property"));
            w.writeAttribute(QStringLiteral("name"), name);
            w.writeAttribute(QStringLiteral("value"), value);
            w.writeEndElement();
        }
        w.writeEndElement();
        for (const Attempt &a : _attempts) {
            w.writeStartElement(QStringLiteral("testcase"));
            w.writeAttribute(QStringLiteral("classname"), QStringLiteral("tavlo-flash.watch"));
            // Arrival and attempt number keep the names apart when the same port or unit comes up
            // again.
            w.writeAttribute(QStringLiteral("name"),
                             QStringLiteral("%1, %2, arrived %3, attempt %4")
                                 .arg(xmlText(a.port),
                                      a.serial.isEmpty() ? QStringLiteral("no serial number")
                                                         : QStringLiteral("serial number ") + xmlText(a.serial),
                                      timeText(a.arrival))
                                 .arg(a.number));
            w.writeAttribute(QStringLiteral("time"), QString::number(seconds(a), 'f', 3));
            if (a.result == Station::Result::Failed) {
                w.writeStartElement(QStringLiteral("failure"));
                w.writeAttribute(QStringLiteral("message"), xmlText(a.reason));
                // An attempt that is not final was followed by another one.
                w.writeAttribute(QStringLiteral("type"), a.final ? QStringLiteral("failed") : QStringLiteral("retried"));
                w.writeCharacters(xmlText(a.reason));
                w.writeEndElement();
            }
            // arg() fills the lowest numbers still open, so the calls have to follow the numbering
            // and not the sentence: the first fills %1 to %6, and the serial number, though third
            // in the text, is %11 because it is passed last.
            w.writeTextElement(QStringLiteral("system-out"),
                               QStringLiteral(
                                   "%1; port %2, serial number %11, node %3, %4 at arrival, version before %5, version after "
                                   "%6, %7 bytes, ended %8, attempt %9%10")
                                   .arg(Station::resultText(a.result), xmlText(a.port), xmlText(a.path), modeText(a),
                                        a.versionBefore.isEmpty() ? QStringLiteral("-") : xmlText(a.versionBefore),
                                        a.versionAfter.isEmpty() ? QStringLiteral("-") : xmlText(a.versionAfter))
                                   .arg(a.bytes)
                                   .arg(timeText(a.end))
                                   .arg(a.number)
                                   .arg(xmlText((a.final ? QString() : QStringLiteral(", tried again")) + Station::imageText(a)))
                                   .arg(a.serial.isEmpty() ? QStringLiteral("- (the port alone tells it apart)")
                                                           : xmlText(a.serial)));
            w.writeEndElement();
        }
        w.writeEndElement();
        return xml;
    }

    // The time at least one attempt ran: attempts run side by side, and the
    // sum of their times would be longer than the day; the idle time between
    // devices is not the suite's either.
    double busySeconds() const
    {
        std::vector<std::pair<QDateTime, QDateTime>> spans;
        for (const Attempt &a : _attempts)
            spans.emplace_back(a.start, a.end);
        // The merge below needs the starts in ascending order: each span is compared only with the
        // one being built.
        std::sort(spans.begin(), spans.end());
        qint64 ms = 0;
        QDateTime from, to;
        for (const auto &[start, end] : spans) {
            // Spans of 0 to 10 s, 5 to 12 s and 20 to 25 s become 0 to 12 and 20 to 25, which
            // gives 17 s and not the sum of 22. The later end is kept, so a short attempt inside a
            // long one does not shorten it.
            if (from.isValid() && start <= to) {
                to = std::max(to, end);
                continue;
            }
            if (from.isValid())
                ms += from.msecsTo(to);
            from = start;
            to = end;
        }
        // The last span has no successor to close it in the loop. Without attempts, from is still
        // invalid and the result is 0.
        if (from.isValid())
            ms += from.msecsTo(to);
        return double(ms) / 1000.0;
    }

    // Writes a temporary file and renames it over the report, so that a reader or a crash finds
    // either the old report or the new one, whole.
    QString writeFile()
    {
        const QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>" + _earlier + suite() + "\n</testsuites>\n";
        // Made beside the report, because rename() does not work across file systems. mkostemp()
        // replaces the X's in this buffer, which then holds the real name.
        QByteArray temporary = _path + ".XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return error();
        QString why;
        // mkostemp() creates the file for its owner alone, hence the mode. The data is synced
        // before the rename, or a power cut could leave the report's name on a file without its
        // content.
        if (::fchmod(fd, _mode) != 0 || !writeAll(fd, xml) || ::fsync(fd) != 0)
            why = error();
        if (::close(fd) != 0 && why.isEmpty())
            why = error();
        if (why.isEmpty() && ::rename(temporary.constData(), _path.constData()) != 0)
            why = error();
        if (!why.isEmpty()) {
            ::unlink(temporary.constData());
            return why;
        }
        // The new report is already in place here; an error says only that the rename may not
        // outlast a power cut.
        if (!syncFolder(_path))
            return error();
        return {};
    }

    QString _firmware;
    qint64 _bytes;
    QString _address;
    QDateTime _started;
    // Replaced in start() by the mode of the existing file or by what the mask allows.
    mode_t _mode = 0644;
    // XML of the suites found at the start, put ahead of this run's suite in every rewrite.
    QByteArray _earlier;
    std::vector<Attempt> _attempts;
};

} // namespace

// Returns null with the reason in *why, which must point to a string. On failure the lock goes
// with its local owner.
std::unique_ptr<StationReport> StationReport::open(const QByteArray &given, const UpdatePlan &plan,
                                                   const Flash::Provenance &provenance, QString *why)
{
    // A link names where the rows go: written through, never replaced by a
    // file of its own (the JUnit form replaces its file whole).
    const QByteArray path = ReportFile::target(given, why);
    if (path.isEmpty())
        return nullptr;
    // One station per report: a second one would append to the same file or
    // replace what the first wrote.
    auto lock = std::make_unique<ReportLock>();
    // Taken before start(), which may already write to the file.
    if (*why = lock->take(path, UpdateFlow::withoutLockAllowed()); !why->isEmpty())
        return nullptr;
    std::unique_ptr<StationReport> report;
    if (path.toLower().endsWith(".xml")) {
        auto junit = std::make_unique<JUnitReport>(path, plan, provenance);
        *why = junit->start();
        report = std::move(junit);
    } else {
        auto csv = std::make_unique<CsvReport>(path, provenance);
        *why = csv->start();
        report = std::move(csv);
    }
    // Made now, if it was not there: the file itself is locked too.
    if (!why->isEmpty() || !(*why = lock->take(path, UpdateFlow::withoutLockAllowed())).isEmpty())
        return nullptr;
    // The report owns the lock from here on and holds it as long as it lives.
    report->_lock = std::move(lock);
    return report;
}

StationReport::~StationReport() = default;

QString StationReport::name() const
{
    return FlashOutput::printable(QFile::decodeName(_path));
}

bool StationReport::add(const Station::Attempt &attempt)
{
    // Counted before the write, and set to 0 by a success, since that also writes what earlier
    // failures left behind: two failures give 1 and 2, and a third call that works gives 0.
    ++_unwritten;
    _why = write(attempt);
    if (_why.isEmpty())
        _unwritten = 0;
    return _why.isEmpty();
}

QByteArray StationReport::csvField(const QString &text)
{
    QString t = FlashOutput::printable(text);
    // A spreadsheet takes a text that begins with one of these as a formula; with the apostrophe,
    // =1+1 stays text. Done before the quoting, so that the apostrophe lands inside the quotes.
    if (!t.isEmpty() && QStringLiteral("=+-@").contains(t.front()))
        t.prepend(u'\'');
    // The semicolon is quoted too, as some spreadsheets split at it. Inner quotes are doubled: a"b
    // becomes "a""b".
    if (t.contains(u',') || t.contains(u';') || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r') || t.startsWith(u' ')
        || t.endsWith(u' '))
        t = u'"' + t.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return t.toUtf8();
}

QStringList StationReport::csvColumns()
{
    // A new column may only go at the end, with its field at the same place in csvRow(): earlier
    // reports are recognised by their first columns, and rows are filled by position.
    return {QStringLiteral("arrival"),        QStringLiteral("end"),
            QStringLiteral("port"),           QStringLiteral("mode"),
            QStringLiteral("version_before"), QStringLiteral("version_after"),
            QStringLiteral("result"),         QStringLiteral("reason"),
            QStringLiteral("bytes"),          QStringLiteral("duration_s"),
            QStringLiteral("attempt"),        QStringLiteral("final"),
            QStringLiteral("serial"),         QStringLiteral("identity"),
            QStringLiteral("image_file"),     QStringLiteral("image_sha256"),
            QStringLiteral("host"),           QStringLiteral("program"),
            QStringLiteral("cabinet_sha256"), QStringLiteral("signer")};
}

QByteArray StationReport::csvHeader(const QStringList &columns)
{
    return columns.join(u',').toUtf8() + '\n';
}

QByteArray StationReport::csvRow(const Station::Attempt &a, const Flash::Provenance &provenance, const QStringList &columns)
{
    const QStringList fields = {timeText(a.arrival),
                                timeText(a.end),
                                a.port,
                                modeText(a),
                                a.versionBefore,
                                a.versionAfter,
                                Station::resultText(a.result),
                                a.reason,
                                QString::number(a.bytes),
                                QString::number(seconds(a), 'f', 3),
                                QString::number(a.number),
                                a.final ? QStringLiteral("yes") : QStringLiteral("no"),
                                a.serial,
                                Station::identityText(a),
                                provenance.imageFile,
                                provenance.imageSha256,
                                provenance.host,
                                provenance.program,
                                provenance.cabinetSha256,
                                provenance.signer};
    QByteArray row;
    // Stops at the shorter of the two lists, so a report with 12 columns gets the fields from
    // arrival to final and no more.
    for (qsizetype i = 0; i < columns.size() && i < fields.size(); ++i)
        row += (i == 0 ? QByteArray() : QByteArray(",")) + csvField(fields[i]);
    return row + '\n';
}
