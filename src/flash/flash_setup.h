#pragma once

#include "common/update_plan.h"
#include "flash/flash_output.h"
#include "store/config_notifiter.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeviceModel;
class DevicesModelNotifiter;
class Interruption;

// What every tavlo-flash command shares: its options, the exit statuses, and
// the preparation that refuses a bad file or setting before any device is touched.
namespace Flash {

enum Exit { ok = 0, failed = 1, usage = 2, noDevice = 3, noAccess = 4, lowPower = 5 };

enum class Command { List, Update, Watch, History, Report, Refresh };

struct Options
{
    Command command = Command::Update;
    QByteArray file; // as the file system names it: any bytes, not only UTF-8
    QStringList devices;
    bool all = false;
    bool noRestart = false;
    bool noCheck = false;
    bool allowBelowAddress = false;
    // update, watch: a device that cannot be locked against other programs is updated all the same.
    bool noDeviceLock = false;
    bool json = false;
    // update: an application-mode device that reports the image's version is left alone.
    bool skipCurrent = false;
    // watch: update devices that report the image's version all the same.
    bool force = false;
    // An image older than what a device runs (or of no order against it) is installed.
    bool allowOlder = false;
    // watch: how many updates run at once; 0 for no limit.
    int jobs = 8;
    QByteArray report; // watch: the report file, as the file system names it
    // Folders of trusted public keys besides the package's, as the file system names them.
    QList<QByteArray> trustedKeys;
    // Only a signed firmware cabinet is taken.
    bool requireSigned = false;
    // Devices are written even on a discharging battery below the threshold.
    bool ignorePower = false;
    // The firmware feed in place of the setting's (--feed); empty: the setting's.
    QString feed;
    // update, watch: each device gets the newest release of the feed for its product.
    bool latest = false;
    // A CA the feed's server is trusted by, besides the system's, as the file system names it.
    QByteArray caFile;
    QList<QPair<ConfigType, QString>> settings;
    // The line's database the history's rows go to as well (update, watch),
    // or that history reads; empty: this computer's history only.
    QString history;
    // history and report: which rows.
    QString serial;
    QString port;
    QDateTime since;
    QString result;
    bool csv = false;
    QByteArray output; // report: the file, as the file system names it; empty: standard output
};

// One line on standard error and the hint to --help.
void sayUsageError(const QString &why);

// A text from a device or the file system, fit for a terminal.
QString shown(const QString &deviceText);
QString modeText(const DeviceModel &model);
bool denied(const std::shared_ptr<DevicesModelNotifiter> &controller);
// The plain line about a device this user may not open, with what to do.
void printRule(const std::shared_ptr<DevicesModelNotifiter> &controller);

// Terminal, plain lines or JSON, by --json and what standard output is.
FlashOutput::Mode outputMode(bool json);

// What preparing gives: the plan of an update, or the status to end with
// (returned, not exited with: a worker of the image load may still be about).
struct Prepared
{
    std::optional<UpdatePlan> plan;
    int exit = -1;
};

// The feed of --feed and the CA of --ca-file, checked; the status to end
// with when a command that needs the feed has none it can use, or -1.
int setUpFeed(const Options &options);

// The write address given with --set (address), applied to the image just
// loaded: it wins over a raw image's own, while a signed image under
// --require-signed is written at its own address, which no setting moves.
// The status to end with when it may not be applied, or -1.
int applyAddress(const Options &options, const std::optional<QString> &address);

// What a command needs before it looks at a device: the settings given with
// --set alone; those, the trusted keys and the feed, to look; or all of that
// and the image, to write it.
enum class Preparing { Settings, ToLook, ToWrite };

// The settings given with --set, the image, and the plan made of them, before
// any device is looked at: whatever would make the update fail is refused
// here with status 2 and one line. No plan for a command that only looks. The
// options must outlive the task (GCC 12 may destroy a copy made in the
// co_await twice). A stop signal while the file loads ends its unpacking, and
// the run, at once.
QCoro::Task<Prepared> prepare(const Options &options, Interruption &interruption, Preparing what = Preparing::ToWrite);

using Devices = std::vector<std::shared_ptr<DevicesModelNotifiter>>;

// The registry's devices once each has its version, or the time for it is
// up; none when the run was interrupted before or meanwhile.
QCoro::Task<std::optional<Devices>> settledDevices(Interruption &interruption);
// Says "interrupted before any device was touched"; the status to end with.
int stoppedEarly();

// Waits until ready() holds or the time is up, letting the event loop run.
QCoro::Task<bool> waitUntil(std::function<bool()> ready, std::chrono::milliseconds timeout);

// What names the image, the station and the program in a row or an event:
// the file as given (or the shipped image), its SHA-256, the host name and
// this program's version.
struct Provenance
{
    QString imageFile;
    QString imageSha256;
    QString host;
    QString program;
    QString cabinetSha256; // of the firmware cabinet the image came from; empty for a raw image
    QString signer;        // of that cabinet, or "not signed"
};
Provenance provenance(const UpdatePlan &plan);
// The image file, its SHA-256, the host and the program as JSON fields: every
// event carries them, so that a line kept alone still says what was written where.
FlashOutput::Fields provenanceFields(const Provenance &from);
// What the image's cabinet says, in one line: release, product, signer and the
// cabinet's SHA-256; a raw image is "not signed".
QString releaseSummary(const UpdatePlan &plan);
// The same as JSON fields: signer always, the rest for a cabinet.
FlashOutput::Fields releaseFields(const UpdatePlan &plan);
// What the image's cabinet requires, each as written: "firmware ge 3.0:0000".
QStringList requirementTexts(const UpdatePlan &plan);

// Whether the device runs its application and reports the version the plan
// installs (an image without a version text matches no device, nor does a
// device the image's cabinet is not for).
bool reportsPlannedVersion(const DevicesModelNotifiter &device, const UpdatePlan &plan);

} // namespace Flash
