// tavlo-flash history and tavlo-flash report: the history read back, and the
// report to send.
#include "flash/flash_history.h"

#include "flash/interruption.h"
#include "flash/station_report.h"
#include "store/history.h"
#include "store/history_report.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>

namespace Flash {

namespace {

// The columns of --csv, as the databases name them.
const QStringList csvColumns{
    QStringLiteral("id"),
    QStringLiteral("started"),
    QStringLiteral("ended"),
    QStringLiteral("host"),
    QStringLiteral("program"),
    QStringLiteral("program_version"),
    QStringLiteral("road"),
    QStringLiteral("port"),
    QStringLiteral("serial_application"),
    QStringLiteral("serial_bootloader"),
    QStringLiteral("version_before"),
    QStringLiteral("version_after"),
    QStringLiteral("image_file"),
    QStringLiteral("image_sha256"),
    QStringLiteral("cabinet_sha256"),
    QStringLiteral("signer"),
    QStringLiteral("result"),
    QStringLiteral("reason"),
    QStringLiteral("bytes"),
    QStringLiteral("duration_ms"),
    QStringLiteral("attempt"),
    QStringLiteral("log_file"),
};

QByteArray csvRow(const AttemptRecord &r)
{
    const auto time = [](const QDateTime &t) { return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString(); };
    const QStringList cells{r.id,
                            time(r.started),
                            time(r.ended),
                            r.host,
                            r.program,
                            r.programVersion,
                            r.road,
                            r.port,
                            r.serialApplication,
                            r.serialBootloader,
                            r.versionBefore,
                            r.versionAfter,
                            r.imageFile,
                            r.imageSha256,
                            r.cabinetSha256,
                            r.signer,
                            r.result,
                            r.reason,
                            QString::number(r.bytes),
                            r.durationMs ? QString::number(*r.durationMs) : QString(),
                            QString::number(r.attempt),
                            r.logFile};
    QByteArray line;
    for (const QString &cell : cells) {
        if (!line.isEmpty())
            line += ',';
        line += StationReport::csvField(cell);
    }
    return line + '\n';
}

QString tableLine(const AttemptRecord &r)
{
    const QString serial = r.serialApplication.isEmpty() ? r.serialBootloader : r.serialApplication;
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
        .arg(r.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), -19)
        .arg(shown(r.host), -12)
        .arg(shown(r.road), -12)
        .arg(shown(r.port), -10)
        .arg(serial.isEmpty() ? QStringLiteral("-") : shown(serial), -16)
        .arg(r.versionBefore.isEmpty() ? QStringLiteral("-") : shown(r.versionBefore), -12)
        .arg(r.versionAfter.isEmpty() ? QStringLiteral("-") : shown(r.versionAfter), -12)
        .arg(shown(r.result), -11)
        .arg(shown(r.reason));
}

// The rows of the line's database, read here: the history command's job.
std::vector<AttemptRecord> lineRows(const QString &url, const HistoryDatabase::Filter &filter, QString *why)
{
    const std::optional<LineAddress> line = LineAddress::parse(url, why);
    std::vector<AttemptRecord> rows;
    if (!line)
        return rows;
    const QString connection = QStringLiteral("tavlo-history-read");
    *why = line->open(connection, QStringLiteral("tavlo-flash"));
    if (why->isEmpty()) {
        // Read as it is: a reader needs no right to make the line's tables.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        rows = HistoryDatabase::select(db, filter, why);
        if (why->contains(QLatin1String("does not exist")))
            *why = QStringLiteral("no station has sent it a row yet (%1)").arg(*why);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!why->isEmpty())
        *why = QStringLiteral("the line's database %1: %2").arg(line->shown, *why);
    return rows;
}

} // namespace

int history(const Options &o)
{
    HistoryDatabase::Filter filter;
    filter.serial = o.serial;
    filter.port = o.port;
    filter.since = o.since;
    filter.result = o.result;
    QString why;
    std::vector<AttemptRecord> rows;
    if (!o.history.isEmpty()) {
        rows = lineRows(o.history, filter, &why);
    } else if (QFileInfo::exists(History::defaultFile())) {
        History::instance().start({QStringLiteral("tavlo-flash"), QStringLiteral(TAVLO_VERSION), {}, std::nullopt});
        why = History::instance().waitUntilOpen();
        if (why.isEmpty())
            rows = History::instance().select(filter, &why);
        History::instance().finish(std::chrono::milliseconds(0));
        if (!why.isEmpty())
            why = QStringLiteral("%1: %2").arg(History::defaultFile(), why);
    }
    if (!why.isEmpty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: cannot read the history, %1").arg(shown(why)));
        return failed;
    }
    if (o.csv)
        FlashOutput::print(QString::fromUtf8(StationReport::csvHeader(csvColumns)));
    else if (!o.json)
        FlashOutput::print(QString::asprintf("%-19s %-12s %-12s %-10s %-16s %-12s %-12s %-11s %s\n", "STARTED", "HOST", "ROAD",
                                             "PORT", "SERIAL", "BEFORE", "AFTER", "RESULT", "REASON"));
    for (const AttemptRecord &r : rows) {
        if (o.json)
            FlashOutput::print(QString::fromUtf8(QJsonDocument(HistoryReport::rowJson(r)).toJson(QJsonDocument::Compact))
                               + u'\n');
        else if (o.csv)
            FlashOutput::print(QString::fromUtf8(csvRow(r)));
        else
            FlashOutput::print(tableLine(r));
    }
    if (rows.empty() && !o.json && !o.csv)
        FlashOutput::message(QStringLiteral("tavlo-flash: no attempt recorded matches"));
    return ok;
}

QCoro::Task<int> report(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption, Preparing::Settings);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    // The attached devices as list gives them: the report says what is here now.
    const std::optional<Devices> settled = co_await settledDevices(interruption);
    if (!settled)
        co_return stoppedEarly();
    History &history = History::instance();
    history.start({QStringLiteral("tavlo-flash"), QStringLiteral(TAVLO_VERSION), {}, std::nullopt});
    const QString opened = history.waitUntilOpen();
    const HistoryReport::Contents contents =
        HistoryReport::gather(QStringLiteral("tavlo-flash " TAVLO_VERSION), QString(), o.serial);
    history.finish(std::chrono::milliseconds(0));
    if (!opened.isEmpty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: cannot read the history %1: %2").arg(history.file(), shown(opened)));
        co_return failed;
    }
    if (!o.serial.isEmpty() && !contents.attempt) {
        FlashOutput::message(QStringLiteral("tavlo-flash: no attempt at the unit %1 is recorded").arg(shown(o.serial)));
        co_return noDevice;
    }
    const QString text = HistoryReport::text(contents);
    if (o.output.isEmpty()) {
        FlashOutput::print(text);
        co_return ok;
    }
    const QString file = QFile::decodeName(o.output);
    const QString why = HistoryReport::save(file, text);
    if (!why.isEmpty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: cannot write the report %1: %2").arg(shown(file), shown(why)));
        co_return failed;
    }
    FlashOutput::message(QStringLiteral("tavlo-flash: the report is in %1").arg(shown(file)));
    co_return ok;
}

} // namespace Flash
