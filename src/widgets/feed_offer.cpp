/*
 * Turns the state of the firmware feed, the loaded image and the chosen device into one line of
 * text with two link buttons. Notices from all three end in refresh(), which rebuilds the line
 * from scratch. The release on offer is worked out anew by offer() at each refresh and each click
 * rather than stored. A download sets _downloading, then _ready or _failed, and refresh() chooses
 * its text by them.
 */
#include "feed_offer.h"

#include "common/firmware_version.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/firmware_feed_store.h"
#include "widgets/elided_label.h"
#include "widgets/firmware_release.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

namespace {

// "2.2:abc" becomes "2.2"; without a colon the version comes back whole, with a leading one it
// comes back empty.
QString beforeColon(const QString &version)
{
    const qsizetype colon = version.indexOf(u':');
    return colon < 0 ? version : version.left(colon);
}

QPushButton *linkButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: #1565C0; text-decoration: underline; border: none; "
                                    "padding: 0 4px; } QPushButton:disabled { color: #5F5F5F; text-decoration: none; } "
                                    "QPushButton:focus { outline: 1px solid #1565C0; }"));
    return b;
}

} // namespace

FeedOffer::FeedOffer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedOffer"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _label = new ElidedLabel({}, this);
    _label->setStyleSheet(QStringLiteral("color: #5F5F5F;")); // 4.5 : 1 on the frame's light grey
    _notes = linkButton(tr("Release notes"), QStringLiteral("feedNotesButton"), this);
    _download = linkButton(tr("Download"), QStringLiteral("feedDownloadButton"), this);
    connect(_notes, &QPushButton::clicked, this, [this] {
        if (const auto r = offer())
            FirmwareRelease::showNotes(r->product, r->version, r->notes);
    });
    connect(_download, &QPushButton::clicked, this, [this] { download(); });
    row->addWidget(_label, 1);
    row->addWidget(_notes);
    row->addWidget(_download);
    FeedStore &feed = FeedStore::instance();
    // Subscribed before checkOnce(), so a state announced straight away already reaches refresh().
    _feedSub = feed.subscribe([this] { refresh(); });
    _configSub = ConfigNotifier::instance().subscribe([this] { refresh(); });
    feed.checkOnce();
    refresh();
}

void FeedOffer::setDevice(std::shared_ptr<DevicesModelNotifiter> device)
{
    if (device == _device)
        return;
    _device = std::move(device);
    _deviceSub = _device ? _device->subscribe([this] { refresh(); }) : ChangeNotifier::Subscription();
    refresh();
}

// Asks whether the line would show if its parent did, so it can be read before the window is on
// screen.
QString FeedOffer::text() const
{
    return isVisibleTo(parentWidget()) ? _label->text() : QString();
}

std::optional<FirmwareFeed::Release> FeedOffer::offer() const
{
    if (!_device)
        return std::nullopt;
    const DeviceModel &m = _device->model;
    auto r = FeedStore::instance().offerFor(m.vid, m.pid, m.version);
    // The image Start installs is already this release, or a newer one.
    const QString loaded = ConfigNotifier::instance().firmwareVersion;
    if (r && FirmwareVersion::imageAgainstDevice(r->version, loaded) != FirmwareVersion::Order::Newer)
        return std::nullopt;
    return r;
}

void FeedOffer::refresh()
{
    const FeedStore &feed = FeedStore::instance();
    const auto r = offer();
    QString text, tip;
    bool buttons = false;
    const auto &loaded = ConfigNotifier::instance().firmwareRelease;
    // The first case that holds wins: a running download, a finished one, an offer, and only then
    // the state of the feed. If none holds, the text stays empty and the line hides.
    if (_downloading) {
        text = tr("Downloading version %1… %2 %").arg(beforeColon(_shownOf)).arg(_percent);
    } else if (!_ready.isEmpty() && loaded && loaded->sha256 == _ready) {
        // The hash ties this text to the image in use: once another file is loaded, the line falls
        // through to the cases below.
        text = tr("Version %1 is downloaded: Start installs it.").arg(beforeColon(loaded->version));
    } else if (r) {
        _shownOf = r->version;
        buttons = true;
        text = _failed.isEmpty() ? tr("Version %1 is available").arg(beforeColon(r->version))
                                 : tr("Version %1 could not be downloaded; see the log.").arg(beforeColon(r->version));
        tip = _failed.isEmpty() ? r->notes : _failed;
    } else if (feed.state() == FeedStore::State::Checking) {
        text = tr("Looking for new firmware…");
    } else if (feed.state() == FeedStore::State::Failed) {
        text = feed.unreachable() ? tr("The firmware feed cannot be reached right now.")
                                  : tr("The firmware feed was refused; see the log.");
        tip = feed.error();
    }
    _label->setText(text);
    setToolTip(tip);
    setAccessibleDescription(tip);
    // A screen reader tells them from the loaded release's own notes by the version.
    _notes->setAccessibleName(tr("Release notes of version %1").arg(beforeColon(_shownOf)));
    _download->setAccessibleName(tr("Download version %1").arg(beforeColon(_shownOf)));
    // buttons is true only where r holds a release, so it has to be tested before r is
    // dereferenced.
    _notes->setVisible(buttons && !r->notes.isEmpty());
    _download->setVisible(buttons || _downloading);
    _download->setEnabled(!_downloading);
    setVisible(!text.isEmpty());
}

void FeedOffer::download()
{
    const auto r = offer();
    if (!r || _downloading)
        return;
    _downloading = true;
    _percent = 0;
    _failed.clear();
    _shownOf = r->version;
    refresh();
    // The progress callback belongs to the transfer and may outlive the widget, hence a guarded
    // pointer instead of this.
    const QPointer<FeedOffer> self(this);
    FeedFetch::Progress progress = [self](qint64 received, qint64 total) {
        if (!self || total <= 0)
            return;
        // 512 of 2048 bytes gives 51200 / 2048 = 25. The remainder is dropped, so 100 appears only
        // when everything has arrived.
        self->_percent = int(received * 100 / total);
        self->refresh();
    };
    QCoro::connect(FeedStore::instance().load(*r, std::move(progress)), this, [this, sha = r->sha256](const QString &error) {
        // Cleared before refresh(), whose first case would otherwise go on showing the percentage.
        // An empty error means success, and loaded() goes out last, when the line is already up to
        // date.
        _downloading = false;
        _failed = error;
        _ready = error.isEmpty() ? sha : QString();
        refresh();
        if (error.isEmpty())
            emit loaded();
    });
}
