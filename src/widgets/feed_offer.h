#pragma once

#include "common/change_notifier.h"
#include "common/firmware_feed.h"

#include <QWidget>
#include <memory>
#include <optional>

class DevicesModelNotifiter;
class ElidedLabel;
class QPushButton;

// The update window's line about the maker's firmware feed, looked at once
// when the window opens, without holding anything up: "Version 2.2 is
// available" with its release notes and "Download", which fetches and checks
// the release and makes it the firmware that Start installs. A feed that
// cannot be reached, or that is refused, is one quiet line (the log says
// why), never a dialog; without a feed, or with nothing newer, nothing shows.
class FeedOffer : public QWidget
{
    Q_OBJECT
public:
    explicit FeedOffer(QWidget *parent = nullptr);
    // The Tavlo the window updates; null without one.
    void setDevice(std::shared_ptr<DevicesModelNotifiter> device);
    QString text() const;
    QPushButton *downloadButton() const { return _download; }
    QPushButton *notesButton() const { return _notes; }

signals:
    // The release is downloaded, checked and loaded: Start installs it now.
    void loaded();

private:
    void refresh();
    void download();
    // The release the device should get and the loaded image is not; none for none.
    std::optional<FirmwareFeed::Release> offer() const;

    ElidedLabel *_label;
    QPushButton *_notes;
    QPushButton *_download;
    std::shared_ptr<DevicesModelNotifiter> _device;
    ChangeNotifier::Subscription _feedSub, _configSub, _deviceSub;
    bool _downloading = false;
    int _percent = 0;
    QString _failed;  // why the last download failed
    QString _shownOf; // the release the line is about
    QString _ready;   // the cabinet a download loaded, while it is the image
};
