#include "flash_output.h"

#include "common/firmware_image.h"
#include "store/devices_notifiter.h"
#include "store/update_flow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>

namespace {

// Writes all of it, or marks the stream as gone for the rest of the run.
void write(FILE *stream, bool &gone, const QString &text)
{
    if (gone)
        return;
    const QByteArray bytes = text.toLocal8Bit();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) || std::fflush(stream) != 0) {
        gone = true;
        std::clearerr(stream);
    }
}

bool g_stdoutGone = false;
bool g_stderrGone = false;

void out(const QString &text)
{
    FlashOutput::print(text);
}

int percentOf(const UpdateFlow &flow)
{
    if (flow.phase() == UpdateFlow::Phase::WaitingForBootloader || flow.phase() == UpdateFlow::Phase::SendingAddress)
        return 0;
    if (flow.phase() != UpdateFlow::Phase::Transferring)
        return flow.outcome() == UpdateFlow::Outcome::Running || flow.outcome() == UpdateFlow::Outcome::Completed
                   ? 100
                   : int(std::floor(flow.device()->model.progress * 100.0));
    return int(std::floor(flow.device()->model.progress * 100.0));
}

QString pathOf(const UpdateFlow &flow)
{
    return FlashOutput::printable(flow.device()->model.id);
}

QString identityOf(const UpdateFlow &flow)
{
    return FlashOutput::printable(flow.identity());
}

} // namespace

FlashOutput::FlashOutput(Mode mode, bool restart) : _mode(mode), _restart(restart)
{
    _redraw.setInterval(200); // a few times a second: a terminal is not a progress meter for every chunk
    connect(&_redraw, &QTimer::timeout, this, &FlashOutput::redraw);
    if (_mode == Mode::Terminal)
        _redraw.start();
}

FlashOutput::~FlashOutput() = default;

void FlashOutput::message(const QString &text)
{
    write(stderr, g_stderrGone, text + u'\n');
}

void FlashOutput::print(const QString &text)
{
    write(stdout, g_stdoutGone, text);
}

QString FlashOutput::printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString FlashOutput::jsonLine(const QList<QPair<QString, QVariant>> &fields)
{
    QJsonObject o;
    for (const auto &[key, value] : fields)
        o.insert(key, QJsonValue::fromVariant(value));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + u'\n';
}

void FlashOutput::track(std::shared_ptr<UpdateFlow> flow)
{
    _devices.push_back(std::make_unique<Device>());
    Device &d = *_devices.back();
    d.flow = std::move(flow);
    connect(d.flow.get(), &UpdateFlow::phaseChanged, this, [this, &d] { changed(d); });
    // Progress is announced by the device's record, which the flow changes after the jump.
    auto progress = std::make_shared<ChangeNotifier::Subscription>();
    auto follow = [this, &d, progress] {
        *progress = d.flow->device()->subscribe([this, &d] {
            if (_mode == Mode::Json && percentOf(*d.flow) != d.shownPercent)
                changed(d);
        });
    };
    connect(d.flow.get(), &UpdateFlow::phaseChanged, this, follow);
    connect(d.flow.get(), &UpdateFlow::ended, this, [progress] { progress->reset(); });
    follow();
    changed(d);
}

QString FlashOutput::result(const Device &d) const
{
    const UpdateFlow &f = *d.flow;
    switch (f.outcome()) {
    case UpdateFlow::Outcome::Completed:
        if (f.proven())
            return QStringLiteral("updated, proven: the device reports %1")
                .arg(printable(FirmwareImage::shownVersion(f.reportedVersion())));
        return QStringLiteral("updated to %1 (%2)")
            .arg(printable(FirmwareImage::shownVersion(f.expectedVersion())),
                 !_restart ? QStringLiteral("left in its bootloader, not restarted")
                 : FirmwareImage::carriesVersion(f.expectedVersion())
                     ? QStringLiteral("restarted, version not checked")
                     : QStringLiteral("restarted; the image carries no version to check"));
    case UpdateFlow::Outcome::Failed:
        return f.reason().startsWith(QLatin1String("interrupted")) ? f.reason()
                                                                   : QStringLiteral("failed: ") + printable(f.reason());
    case UpdateFlow::Outcome::Cancelled: return QStringLiteral("cancelled");
    case UpdateFlow::Outcome::Running: break;
    }
    return UpdateFlow::phaseText(f.phase());
}

QString FlashOutput::line(const Device &d) const
{
    const UpdateFlow &f = *d.flow;
    QString text = QStringLiteral("%1  %2  ").arg(identityOf(f), -10).arg(pathOf(f), -14);
    if (f.finished())
        return text + result(d);
    const int percent = percentOf(f);
    const int filled = percent / 5;
    return text
           + QStringLiteral("%1 [%2%3] %4%")
                 .arg(UpdateFlow::phaseText(f.phase()), -24)
                 .arg(QString(filled, u'#'), QString(20 - filled, u'.'))
                 .arg(percent, 3);
}

void FlashOutput::changed(Device &d)
{
    const UpdateFlow &f = *d.flow;
    const QString phase = UpdateFlow::phaseText(f.phase());
    const int percent = percentOf(f);
    switch (_mode) {
    case Mode::Terminal: break; // the timer draws
    case Mode::Plain:
        if (!f.finished() && phase != d.shownPhase)
            out(QStringLiteral("%1 %2: %3\n").arg(identityOf(f), pathOf(f), phase));
        break;
    case Mode::Json:
        if (!f.finished() && (phase != d.shownPhase || percent != d.shownPercent))
            out(jsonLine(
                {{"device", f.identity()}, {"path", f.device()->model.id}, {"phase", phase}, {"progress", percent / 100.0}}));
        break;
    }
    d.shownPhase = phase;
    d.shownPercent = percent;
    if (f.finished())
        report(d);
}

void FlashOutput::report(Device &d)
{
    if (d.reported)
        return;
    d.reported = true;
    const UpdateFlow &f = *d.flow;
    if (_mode == Mode::Plain)
        out(QStringLiteral("%1 %2: %3\n").arg(identityOf(f), pathOf(f), result(d)));
    if (_mode == Mode::Json) {
        const bool ok = f.outcome() == UpdateFlow::Outcome::Completed;
        out(jsonLine({{"device", f.identity()},
                      {"path", f.device()->model.id},
                      {"phase", UpdateFlow::phaseText(f.phase())},
                      {"progress", percentOf(f) / 100.0},
                      {"result", ok ? QStringLiteral("updated") : QStringLiteral("failed")},
                      {"version", f.proven() ? QVariant(f.reportedVersion()) : QVariant()},
                      {"proven", ok && f.proven()},
                      {"reason", f.reason()}}));
    }
}

void FlashOutput::redraw()
{
    if (_mode != Mode::Terminal)
        return;
    QString text;
    if (_drawnLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(_drawnLines); // back to the first line
    for (const auto &d : _devices)
        text += QStringLiteral("\r\x1b[2K") + line(*d) + u'\n';
    _drawnLines = int(_devices.size());
    out(text);
}

void FlashOutput::finish()
{
    _redraw.stop();
    redraw();
    for (const auto &d : _devices)
        report(*d);
}
