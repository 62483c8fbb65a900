#include "update_view_progress.h"

#include "common/global.h"
#include "store/devices_notifiter.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/update_progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

ProgressBody::ProgressBody(std::shared_ptr<DevicesModelNotifiter> fixed, QWidget *parent)
    : QWidget(parent), _fixed(std::move(fixed))
{
    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Updates the version of your Tavlo firmware"), this);
    auto *hint = new QLabel(QStringLiteral("Please wait for a few moments until the update process is completed."), this);
    hint->setWordWrap(true);
    _bar = new QProgressBar(this);
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(10);
    _percent = new QLabel(this);
    for (QLabel *l : {title, hint, _percent})
        l->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addSpacing(16);
    column->addWidget(hint);
    column->addSpacing(16);
    column->addWidget(_bar);
    column->addSpacing(8);
    column->addWidget(_percent);
    if (!_fixed)
        _registrySub = DevicesNotifier::instance().subscribe([this] { follow(); });
    follow();
}

QString ProgressBody::percent(double progress)
{
    return QString::number(static_cast<long long>(std::floor(progress * 100.0 + 0.5))) + u'%';
}

void ProgressBody::follow()
{
    std::shared_ptr<DevicesModelNotifiter> device = _fixed;
    if (!device) {
        const auto devices = DevicesNotifier::instance().devices();
        device = devices.empty() ? nullptr : devices.front();
    }
    if (device != _shown) {
        _shown = device;
        _deviceSub = device ? device->subscribe([this] { refresh(); }) : ChangeNotifier::Subscription();
    }
    refresh();
}

void ProgressBody::refresh()
{
    // Without a device, the placeholder record: progress 0.
    const double progress = _shown ? _shown->model.progress : 0.0;
    _bar->setValue(int(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
    _percent->setText(percent(progress));
}

QString ProgressBody::percentText() const
{
    return _percent->text();
}

int ProgressBody::barValue() const
{
    return _bar->value();
}

UpdateViewProgress::UpdateViewProgress(QWidget *parent) : QWidget(parent)
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(500, 200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CustomWindow(getBody(), nullptr, [this] { onClose(); }, this));
}

QWidget *UpdateViewProgress::getBody()
{
    return new ProgressBody();
}

void UpdateViewProgress::onClose()
{
    const auto devices = DevicesNotifier::instance().devices();
    if (!devices.empty()) {
        const double progress = devices.front()->model.progress;
        if (progress > 0.0 && progress < 1.0) {
            showWindowsConfirmDialog(QStringLiteral("Cannot close while updating."));
            return;
        }
    }
    // Before or after the transfer: the wait ends; a chain already running goes on.
    UpdateFlow::cancelBootloaderWait();
    Global::push(RouteEnum::home);
}
