/*
 * Takes a command from its parsed options to a plan ready to be written, or to the status it has
 * to end with; a status of -1 means carry on. prepare() leads: it applies the settings, checks the
 * feed through setUpFeed(), loads the image, places it through applyAddress() and asks for the
 * plan last, since that plan is made from what the earlier steps stored in the one shared
 * configuration. provenance() reads the same configuration, so it describes the image held there
 * at the moment of the call. The waiting functions suspend between looks, so the event loop runs
 * on, and the rest turn plans and devices into text, JSON fields or a yes or no.
 */
#include "flash_setup.h"

#include "common/device_access.h"
#include "common/device_lock.h"
#include "common/firmware_feed.h"
#include "common/firmware_image.h"
#include "common/hid_device.h"
#include "common/install_rule.h"
#include "common/int_extensions.h"
#include "common/setting_table.h"
#include "flash/interruption.h"
#include "store/devices_notifiter.h"
#include "store/feed_fetch.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Flash {

void sayUsageError(const QString &why)
{
    // The text is printed as it stands, so callers here pass paths and feed errors through shown()
    // first.
    std::fprintf(stderr, "tavlo-flash: %s\nTry 'tavlo-flash --help'.\n", qPrintable(why));
}

QString shown(const QString &deviceText)
{
    return FlashOutput::printable(deviceText);
}

QString modeText(const DeviceModel &m)
{
    return m.isEl ? QStringLiteral("bootloader") : QStringLiteral("application");
}

bool denied(const std::shared_ptr<DevicesModelNotifiter> &c)
{
    // A device without a HID handle counts as not denied: there is no refused open to report.
    return c->model.hidDevice && c->model.hidDevice->accessDenied();
}

void printRule(const std::shared_ptr<DevicesModelNotifiter> &c)
{
    const DeviceAccess::Reason reason = DeviceAccess::reasonFor(c->model.id.toStdString());
    QString advice = DeviceAccess::advice(reason);
    // The advice follows a full stop in the message, so its first letter is raised.
    advice[0] = advice[0].toUpper();
    // The three texts go in with one arg() call: Qt then replaces the places in a single pass, and
    // a "%2" inside a device's id stays plain text.
    FlashOutput::message(QStringLiteral("tavlo-flash: this user may not open %1 (%2): permission denied. %3")
                             .arg(shown(c->model.id), shown(c->model.port()), advice));
}

FlashOutput::Mode outputMode(bool json)
{
    // --json wins even on a terminal; without it, output sent into a pipe or a file gives Plain.
    return json ? FlashOutput::Mode::Json : isatty(STDOUT_FILENO) ? FlashOutput::Mode::Terminal : FlashOutput::Mode::Plain;
}

int setUpFeed(const Options &o)
{
    ConfigNotifier &config = ConfigNotifier::instance();
    // Stored before the source is worked out below, which reads config.feed and so sees --feed in
    // place of the setting.
    if (!o.feed.isEmpty())
        config.updateValue(ConfigType::feed, o.feed);
    if (!o.caFile.isEmpty()) {
        // An empty answer means the CA was taken. A bad file ends the command with status 2 even
        // when it does not need the feed.
        const QString why = FeedFetch::trustCaFile(QFile::decodeName(o.caFile));
        if (!why.isEmpty()) {
            sayUsageError(QStringLiteral("--ca-file: ") + shown(why));
            return usage;
        }
    }
    // Only a command that needs the feed stops for it: list still lists the devices.
    const bool needed = o.latest || o.command == Command::Refresh || !o.feed.isEmpty();
    const FirmwareFeed::Source source = FirmwareFeed::sourceOf(config.feed);
    // A refused feed from the settings is passed over when the command does not need one; one
    // named with --feed always counts as needed.
    if (needed && source.kind == FirmwareFeed::Source::Kind::Refused) {
        sayUsageError(shown(source.error));
        return usage;
    }
    if (needed && source.kind == FirmwareFeed::Source::Kind::None) {
        sayUsageError(QStringLiteral("no firmware feed is set: name one with --feed URL|DIR"));
        return usage;
    }
    return -1;
}

int applyAddress(const Options &o, const std::optional<QString> &address)
{
    ConfigNotifier &config = ConfigNotifier::instance();
    if (address && o.requireSigned) {
        // Where a signed image goes is the image's to say (its records, its
        // marker, or the shipped address without either), not the command line's.
        const std::optional<qint32> marked = FirmwareImage::markedAddress(config.firmwareData);
        // The first source that has a value decides: the image's records, then its marker, then
        // the shipped address. qint64 holds the values of all three without loss.
        const qint64 own = config.firmwareOrigin ? qint64(*config.firmwareOrigin)
                           : marked              ? qint64(*marked)
                                                 : ConfigNotifier::shippedWriteAddress;
        // Numbers are compared, not texts, so naming the image's own address is accepted. The
        // casts matter for high addresses: a marker of 0x80000000 arrives as the qint32
        // -2147483648, and only as quint32 does it equal the same address given on the command
        // line.
        if (quint32(ConfigNotifier::parseInteger(*address)) != quint32(own)) {
            FlashOutput::message(QStringLiteral("tavlo-flash: --set firmwareWriteAddress=%1: with --require-signed the "
                                                "signed image is written at its own address, %2, which no setting "
                                                "moves. Nothing was sent.")
                                     .arg(shown(*address), toHexString(quint32(own), 8)));
            return usage;
        }
    }
    if (address) // given on the command line: it wins over a raw image's own
        config.updateValue(ConfigType::firmwareWriteAddress, *address);
    return -1;
}

// A result with exit -1 and no plan is a success too: Settings, ToLook and --latest end that way.
// Callers have to look at both members.
QCoro::Task<Prepared> prepare(const Options &o, Interruption &interruption, Preparing what)
{
    ConfigNotifier &config = ConfigNotifier::instance();
    std::optional<QString> address;
    for (const auto &[key, text] : o.settings) {
        try {
            // Settings are applied in the order given, so those before a bad one are already in
            // the shared configuration when the command ends.
            config.updateValue(key, text);
        } catch (const FormatException &e) {
            // Returned, not exited: the settings' first use started a load of the shipped image on a worker.
            sayUsageError(
                QStringLiteral("--set %1: %2").arg(QString::fromLatin1(describe(key).name), QString::fromStdString(e.what())));
            co_return Prepared{std::nullopt, usage};
        }
        // Kept besides being stored, because a raw image can bring its own address when it loads;
        // applyAddress() sets this one again afterwards. If the key is given twice, the last text
        // counts.
        if (key == ConfigType::firmwareWriteAddress)
            address = text;
    }
    if (what == Preparing::Settings)
        co_return Prepared{};

    config.allowDataBelowWriteAddress = o.allowBelowAddress;
    UpdateFlow::allowWithoutLock(o.noDeviceLock);
    if (o.noDeviceLock) {
        // A problem with the lock folder is only told here, since --no-device-lock already accepts
        // updating without the lock.
        if (const QString problem = DeviceLock::folderProblem(); !problem.isEmpty())
            FlashOutput::message(QStringLiteral("tavlo-flash: the devices cannot be locked against other programs (%1); they "
                                                "are updated without the lock, as --no-device-lock asks")
                                     .arg(shown(problem)));
    }
    for (const QByteArray &folder : o.trustedKeys) {
        // A folder that is not there was mistyped: it is not a folder without keys.
        if (!QFileInfo(QFile::decodeName(folder)).isDir()) {
            sayUsageError(QStringLiteral("--trusted-keys: %1 is not a folder").arg(shown(QFile::decodeName(folder))));
            co_return Prepared{std::nullopt, usage};
        }
        config.trust.keyFolders << QFile::decodeName(folder);
    }
    const int feedStatus = setUpFeed(o);
    if (feedStatus >= 0)
        co_return Prepared{std::nullopt, feedStatus};
    if (what == Preparing::ToLook)
        co_return Prepared{};

    // Set before the --latest return, so the configuration also carries it when the feed's
    // releases are planned later.
    config.trust.requireSigned = o.requireSigned;
    // The feed's newest releases are fetched and planned once the devices are known.
    if (o.latest)
        co_return Prepared{};
    if (o.file.isEmpty() && o.requireSigned) {
        FlashOutput::message(QStringLiteral("tavlo-flash: --require-signed takes a signed firmware cabinet only, and the "
                                            "firmware the program carries is not one; name the cabinet. Nothing was sent."));
        co_return Prepared{std::nullopt, usage};
    }
    // A cabinet is unpacked on a worker: a signal meanwhile stops it there.
    if (interruption.interrupted())
        co_return Prepared{std::nullopt, stoppedEarly()};
    interruption.onInterrupt([&config] { config.stopLoading(); });
    if (o.file.isEmpty()) {
        co_await config.loadMyBinaryFile();
    } else {
        const QString error = co_await config.loadNativeFile(o.file);
        // Asked before the error: a load stopped by the signal may return one as well, and the run
        // would then end as a bad file (2) instead of as interrupted (1).
        if (interruption.interrupted())
            co_return Prepared{std::nullopt, stoppedEarly()};
        if (!error.isEmpty()) {
            FlashOutput::message(QStringLiteral("tavlo-flash: cannot read firmware file %1: %2")
                                     .arg(shown(QFile::decodeName(o.file)), shown(error)));
            co_return Prepared{std::nullopt, usage};
        }
    }
    // Has to come after the load, as it compares with the loaded image's address, and before the
    // plan, which is to use the result.
    const int placed = applyAddress(o, address);
    if (placed >= 0)
        co_return Prepared{std::nullopt, placed};
    // A station takes every device that passes the filter, as --all does.
    const UpdatePlan::Choice choice = o.all || o.command == Command::Watch ? UpdatePlan::Choice::All
                                      : o.devices.isEmpty()                ? UpdatePlan::Choice::First
                                                                           : UpdatePlan::Choice::Named;
    // --all and watch win over named devices. Without them, an update naming two devices gives
    // Named, and one naming none gives First.
    const UpdatePlan plan = config.updatePlan(choice, o.devices);
    if (!plan.valid()) {
        LogsNotifiter::instance().addLog(QStringLiteral("tavlo-flash"), QStringLiteral("Nothing was sent: ") + plan.why());
        const QString key = plan.setting().isEmpty() ? QString() : QStringLiteral(" (--set %1)").arg(plan.setting());
        // The second part brings its own leading space, so without a setting to name no gap is
        // left in the sentence.
        FlashOutput::message(QStringLiteral("tavlo-flash: %1%2 Nothing was sent.").arg(shown(plan.why()), key));
        co_return Prepared{std::nullopt, usage};
    }
    // The lines for people go to standard error, and with --json they are left out altogether.
    if (!o.json) {
        FlashOutput::message(QStringLiteral("firmware %1 (%2 bytes) at %3")
                                 .arg(shown(FirmwareImage::shownVersion(plan.version())))
                                 .arg(plan.image().size())
                                 .arg(toHexString(plan.address())));
        FlashOutput::message(releaseSummary(plan));
    } else if (o.command == Command::Update) {
        // A station says it in its start event.
        FlashOutput::Fields fields{{"firmware", FirmwareImage::shownVersion(plan.version())},
                                   {"bytes", plan.image().size()},
                                   {"address", toHexString(plan.address())}};
        FlashOutput::print(FlashOutput::jsonLine(fields + releaseFields(plan) + provenanceFields(provenance(plan))));
    }
    co_return Prepared{plan, -1};
}

QCoro::Task<std::optional<Devices>> settledDevices(Interruption &interruption)
{
    if (interruption.interrupted())
        co_return std::nullopt;
    // The first pass has run; the versions of devices in their application are on their way.
    DevicesNotifier &registry = DevicesNotifier::instance();
    const ConfigNotifier &config = ConfigNotifier::instance();
    // The answer is ignored on purpose: when time runs out, devices still without a version are
    // returned with the rest. The limit is five receive timeouts but at least two seconds: 300 ms
    // gives 2000, 1000 ms gives 5000.
    co_await waitUntil(
        [&] {
            // Read anew on each look, so a device that appears meanwhile is waited for too. With
            // no devices the condition holds at once, and the result is an empty list, not the
            // nullopt of an interruption.
            const auto all = registry.devices();
            return interruption.interrupted()
                   || std::all_of(all.begin(), all.end(), [](const auto &c) { return c->hasVersion(); });
        },
        std::chrono::milliseconds(std::max<qint64>(2000, 5 * config.receiveTimeout)));
    if (interruption.interrupted())
        co_return std::nullopt;
    co_return registry.devices();
}

int stoppedEarly()
{
    FlashOutput::message(QStringLiteral("tavlo-flash: interrupted before any device was touched"));
    return failed;
}

QCoro::Task<bool> waitUntil(std::function<bool()> ready, std::chrono::milliseconds timeout)
{
    // The steady clock keeps the limit right when the system's time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before the clock, so one that already holds gives true even with a
    // timeout of zero. The last sleep can overrun the limit by 20 ms or a little more.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    co_return true;
}

Provenance provenance(const UpdatePlan &plan)
{
    const ConfigNotifier &config = ConfigNotifier::instance();
    // An empty file path means the shipped image, which is then named by its resource with
    // "(shipped)" in front.
    return {config.firmwareFilePath.isEmpty() ? QStringLiteral("(shipped) ") + FirmwareImage::shippedResource()
                                              : config.firmwareFilePath,
            config.firmwareSha256,
            QSysInfo::machineHostName(),
            QStringLiteral("tavlo-flash " TAVLO_VERSION),
            plan.release() ? plan.release()->sha256 : QString(),
            FirmwareCabinet::shownSigner(plan.release())};
}

FlashOutput::Fields provenanceFields(const Provenance &from)
{
    // The cabinet's SHA-256 and the signer are left out because releaseFields() supplies them;
    // prepare() joins both lists into one event, where they would otherwise appear twice.
    return {{"imageFile", from.imageFile}, {"imageSha256", from.imageSha256}, {"host", from.host}, {"program", from.program}};
}

QString releaseSummary(const UpdatePlan &plan)
{
    const auto &r = plan.release();
    if (!r)
        return QStringLiteral("not signed: a raw image");
    QString text =
        QStringLiteral("release %1 of %2 (%3), %4; cabinet SHA-256 %5")
            .arg(shown(r->version), shown(r->product), shown(r->componentId),
                 r->signer.isEmpty() ? QStringLiteral("not signed") : QStringLiteral("signed by ") + shown(r->signer), r->sha256);
    const QStringList needs = requirementTexts(plan);
    // The line break stays outside shown(), which would print it as \x0A. Only an image with
    // requirements gets this second line.
    if (!needs.isEmpty())
        text += QStringLiteral("\nrequires: ") + shown(needs.join(QStringLiteral("; ")));
    return text;
}

QStringList requirementTexts(const UpdatePlan &plan)
{
    QStringList out;
    if (plan.release())
        for (const FirmwareRequirements::Requirement &r : plan.release()->requirements)
            out << FirmwareRequirements::written(r);
    return out;
}

FlashOutput::Fields releaseFields(const UpdatePlan &plan)
{
    const auto &r = plan.release();
    // The signer is present for a raw image too, so a reader of the events can rely on the key;
    // the other fields need a release.
    FlashOutput::Fields fields{{"signer", FirmwareCabinet::shownSigner(r)}};
    if (r)
        fields << FlashOutput::Fields{{"release", r->version},
                                      {"product", r->product},
                                      {"component", r->componentId},
                                      {"cabinetSha256", r->sha256},
                                      {"requires", requirementTexts(plan)}};
    return fields;
}

// The tests run from left to right, so versions are compared only once the device has really
// answered. With an image of 2.1:0417, a device at 2.1:0417 passes if the plan does not refuse its
// product; one at 2.1:0416, or in its bootloader, does not.
bool reportsPlannedVersion(const DevicesModelNotifiter &device, const UpdatePlan &plan)
{
    // A device of another product is never current with the image, whatever
    // version it reports; one that did not answer reports none ("0.0" is not its word).
    return !device.model.isEl && device.hasVersion() && device.protocol.versionAnswered()
           && FirmwareVersion::compare(InstallRule::imageVersion(plan), device.model.version) == FirmwareVersion::Order::Same
           && plan.refusal(device.model.vid, device.model.pid).isEmpty();
}

} // namespace Flash
