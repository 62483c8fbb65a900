#include "device_table_cells.h"

#include "common/device_lock.h"
#include "common/printable.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/update_flow.h"
#include "widgets/custom_dialog.h"
#include "widgets/device_update_dialogs.h"
#include "widgets/flow_layout.h"
#include "widgets/keyboard.h"
#include "widgets/palettes.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPainter>

using DeviceTable::cellMargin;

namespace {
const QColor ruleColor(0xFFE0E0E0);
} // namespace

// The cells' texts are the table's, translated in its context.
QString DeviceTable::deviceName(const DeviceModel &m)
{
    const QString name = printableText(m.name);
    return m.port().isEmpty() ? name : QCoreApplication::translate("HidDeviceGrid", "%1 at USB port %2").arg(name, m.port());
}

BoundLabel::BoundLabel(std::shared_ptr<DevicesModelNotifiter> controller, std::function<QString(const DeviceModel &)> builder)
    : _controller(std::move(controller)), _builder(std::move(builder))
{
    setAlignment(Qt::AlignCenter);
    _sub = _controller->subscribe([this] { refresh(); });
    refresh();
}

void BoundLabel::refresh()
{
    setText(_builder(_controller->model));
}

ActionCell::ActionCell(std::shared_ptr<DevicesModelNotifiter> controller) : _controller(std::move(controller))
{
    setObjectName(QStringLiteral("actionCell"));
    // Side by side, 10 apart; in a column too narrow for both (a small
    // screen, a long translation), one under the other: never cut.
    auto *row = new FlowLayout(10, this);
    row->setCentred(true);
    row->setContentsMargins(0, 0, 0, 0);
    _update = new RowButton(QCoreApplication::translate("HidDeviceGrid", "update"), this);
    _enter = new RowButton(QCoreApplication::translate("HidDeviceGrid", "Enter BL"), this);
    row->addWidget(_update);
    row->addWidget(_enter);
    // Both always take presses; grey marks the one that will do nothing.
    connect(_update, &QPushButton::clicked, this, [this] {
        if (updatePossible())
            showDeviceInfoDialog(_controller);
    });
    connect(_enter, &QPushButton::clicked, this, [this] {
        if (inBootloader())
            return;
        // A jump now would break an update of this very device, here or
        // in another program: refused as a second update is.
        const QString holder = DeviceLock::holder(_controller->model.identity());
        if (UpdateFlow::isBusy(*_controller) || !holder.isEmpty()) {
            showNotice(holder.isEmpty() ? UpdateFlow::tr("An update of this device is still running.")
                                        : UpdateFlow::tr("%1 is updating this device.").arg(holder));
            return;
        }
        _controller->setBootLoader();
    });
    _configSub = ConfigNotifier::instance().subscribe([this] { refresh(); });
    _controllerSub = _controller->subscribe([this] { refresh(); });
    refresh();
}

bool ActionCell::inBootloader() const
{
    return _controller->model.name.toLower().contains(QLatin1String("bootloader"));
}

bool ActionCell::updatePossible() const
{
    return !ConfigNotifier::instance().firmwareData.isEmpty() && inBootloader();
}

void ActionCell::refresh()
{
    // Announced with every chunk of a transfer: only what changed is set.
    const QString device = DeviceTable::deviceName(_controller->model);
    const bool update = updatePossible(), enter = !inBootloader();
    if (device == _device && update == _updateActive && enter == _enterActive)
        return;
    _device = device;
    _updateActive = update;
    _enterActive = enter;
    // A screen reader hears which device a button acts on; the visible
    // caption comes first, as it is what a speaking user says to it.
    _update->setAccessibleName(
        QCoreApplication::translate("HidDeviceGrid", "%1, %2", "a table button: its caption, then the device")
            .arg(_update->text(), device));
    _enter->setAccessibleName(
        QCoreApplication::translate("HidDeviceGrid", "%1, %2", "a table button: its caption, then the device")
            .arg(_enter->text(), device));
    const QString noUpdate =
        !inBootloader() ? QCoreApplication::translate("HidDeviceGrid",
                                                      "Does nothing: the device is not in update mode; Enter BL puts it there.")
                        : QCoreApplication::translate("HidDeviceGrid", "Does nothing: no firmware image is loaded.");
    _update->setDimmed(!updatePossible(), noUpdate);
    _enter->setDimmed(inBootloader(),
                      QCoreApplication::translate("HidDeviceGrid", "Does nothing: the device is in update mode already."));
}
HeaderCell::HeaderCell(const QString &title) : QLabel(title)
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setContentsMargins(cellMargin, cellMargin, cellMargin, cellMargin);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

int HeaderCell::narrowest() const
{
    int widest = 0;
    for (const QString &word : text().split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().horizontalAdvance(word));
    return widest + 2 * cellMargin + 2;
}

void HeaderCell::paintEvent(QPaintEvent *event)
{
    if (narrowest() > width()) {
        // Narrower than its longest word: one line that ends in "…", whole in the tooltip.
        QPainter p(this);
        const QRect area = contentsRect();
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(area, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    } else {
        QLabel::paintEvent(event);
    }
    QPainter p(this);
    p.setPen(ruleColor);
    p.drawLine(0, height() - 1, width(), height() - 1);
}

RowButton::RowButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    Keyboard::drawsOwnRing(this);
}

QSize RowButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * (padding + ring), fm.height() + 2 * (2 + ring)};
}

QSize RowButton::minimumSizeHint() const
{
    return sizeHint();
}

void RowButton::paintEvent(QPaintEvent *)
{
    // A caption and nothing else, blue or grey; the ring inside the edge
    // shows where the keyboard is, in the colour it has everywhere.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF edge = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(13, 71, 161, 30));
        p.drawRoundedRect(edge, 4, 4);
    }
    p.setPen(_dimmed ? Palettes::inactiveGrey : Palettes::actionBlue);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(Palettes::focusRing, ring));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(edge, 4, 4);
    }
}

void RowButton::setDimmed(bool dimmed, const QString &why)
{
    setToolTip(dimmed ? why : QString());
    setAccessibleDescription(dimmed ? why : QString());
    if (dimmed == _dimmed)
        return;
    _dimmed = dimmed;
    update();
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}
