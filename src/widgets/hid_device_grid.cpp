/*
 * Draws the registry's devices as a table under a fixed header and lets the user update a device
 * or send it to its bootloader. A notice from DevicesNotifier throws the rows away and builds them
 * anew, while a change inside one device reaches its cells directly, through the subscriptions
 * that BoundLabel and ActionCell hold on the shared controller. Widths come from the weights in
 * columns(), used for header and data cells alike, so the two line up. The row layout ends in a
 * stretch item that is not a row, and counting, inserting and clearing rows allow for it.
 */
#include "hid_device_grid.h"

#include "common/int_extensions.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "widgets/update_progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor ruleColor(0xFFE0E0E0);
// Rows count from 0, so rows 0 and 2 are white and rows 1 and 3 have this grey.
const QColor oddRow(0xFFE0E0E0);

// A cell label that keeps its own subscription to the row's controller.
class BoundLabel : public QLabel
{
public:
    BoundLabel(std::shared_ptr<DevicesModelNotifiter> controller, std::function<QString(const DeviceModel &)> builder)
        : _controller(std::move(controller)), _builder(std::move(builder))
    {
        setAlignment(Qt::AlignCenter);
        // Product strings and versions are the device's: shown, never rendered.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        _sub = _controller->subscribe([this] { refresh(); });
        refresh();
    }

private:
    void refresh() { setText(_builder(_controller->model)); }
    std::shared_ptr<DevicesModelNotifiter> _controller;
    std::function<QString(const DeviceModel &)> _builder;
    // Declared after _controller, so it is destroyed first, while the controller it came from is
    // still held.
    ChangeNotifier::Subscription _sub;
};

class HeaderCell : public QLabel
{
public:
    explicit HeaderCell(const QString &title) : QLabel(title)
    {
        setAlignment(Qt::AlignCenter);
        setContentsMargins(8, 8, 8, 8);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // widths come from the weights
        QFont f = font();
        f.setBold(true);
        setFont(f);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The label paints first, so the rule lies over it. In a cell 30 pixels high the rule is
        // at y 29, the last pixel row.
        QLabel::paintEvent(event);
        QPainter p(this);
        p.setPen(ruleColor);
        p.drawLine(0, height() - 1, width(), height() - 1);
    }
};

// The two action buttons of a row; they follow the settings and the controller.
class ActionCell : public QWidget
{
public:
    explicit ActionCell(std::shared_ptr<DevicesModelNotifiter> controller) : _controller(std::move(controller))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        _update = new QPushButton(QStringLiteral("update"), this);
        _enter = new QPushButton(QStringLiteral("Enter BL"), this);
        for (QPushButton *b : {_update, _enter}) {
            b->setFlat(true);
            b->setCursor(Qt::PointingHandCursor);
        }
        row->addStretch();
        row->addWidget(_update);
        row->addSpacing(10);
        row->addWidget(_enter);
        row->addSpacing(10);
        row->addStretch();
        // Both always take presses; grey marks the one that will do nothing.
        connect(_update, &QPushButton::clicked, this, [this] {
            if (updatePossible())
                showDeviceInfoDialog(_controller);
        });
        connect(_enter, &QPushButton::clicked, this, [this] {
            if (!inBootloader())
                _controller->setBootLoader();
        });
        _configSub = ConfigNotifier::instance().subscribe([this] { refresh(); });
        _controllerSub = _controller->subscribe([this] { refresh(); });
        refresh();
    }

private:
    // The product name decides, whatever its case: "Tavlo BOOTLOADER" counts as being in the
    // bootloader, plain "Tavlo" does not.
    bool inBootloader() const { return _controller->model.name.toLower().contains(QLatin1String("bootloader")); }
    // Needs both a loaded image and a device in its bootloader. With the device there and no image
    // loaded, both buttons are grey.
    bool updatePossible() const { return !ConfigNotifier::instance().firmwareData.isEmpty() && inBootloader(); }
    void refresh()
    {
        const auto colour = [](bool active) {
            return QStringLiteral("QPushButton { color: %1; border: none; padding: 4px; }").arg(active ? "#2196F3" : "grey");
        };
        _update->setStyleSheet(colour(updatePossible()));
        _enter->setStyleSheet(colour(!inBootloader()));
    }
    std::shared_ptr<DevicesModelNotifiter> _controller;
    QPushButton *_update;
    QPushButton *_enter;
    ChangeNotifier::Subscription _configSub, _controllerSub;
};

} // namespace

_TableCell::_TableCell(QWidget *content, int weight, QWidget *parent) : QWidget(parent), flex(weight)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // widths come from the weights
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The layout makes the cell the parent of the content, which is then deleted with it.
    layout->addWidget(content);
}

const std::vector<_TableColumnHeader> &HidDeviceGrid::columns()
{
    // The weights add up to 11, so at 1100 pixels the name gets 300, the action 200 and the others
    // 100 each. The action column must stay last, and the ones before it must match the builders
    // in _buildTableContent() by position.
    static const std::vector<_TableColumnHeader> headers{
        // The port tells apart two devices of the same name, and stays across their restarts.
        {QStringLiteral("name"), 3},    {QStringLiteral("port"), 1},       {QStringLiteral("vid"), 1},
        {QStringLiteral("pid"), 1},     {QStringLiteral("usage page"), 1}, {QStringLiteral("usage"), 1},
        {QStringLiteral("version"), 1}, {QStringLiteral("action"), 2},
    };
    return headers;
}

HidDeviceGrid::HidDeviceGrid(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    for (const auto &c : columns())
        header->addWidget(new HeaderCell(c.title), c.flex);
    column->addLayout(header);

    auto *scroll = new QScrollArea(this);
    // Lets the box grow to the whole view; the stretch at its end then takes the spare height and
    // holds the rows at the top.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _rowsBox = new QWidget;
    _rows = new QVBoxLayout(_rowsBox);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    _rows->addStretch();
    scroll->setWidget(_rowsBox);
    column->addWidget(scroll, 1);

    _sub = DevicesNotifier::instance().subscribe([this] { _buildTableContent(DevicesNotifier::instance()); });
    _buildTableContent(DevicesNotifier::instance());
}

QWidget *HidDeviceGrid::_deviceModelView(std::shared_ptr<DevicesModelNotifiter> controller,
                                         std::function<QString(const DeviceModel &)> builder)
{
    return new BoundLabel(std::move(controller), std::move(builder));
}

QWidget *HidDeviceGrid::_updateBtnView(std::shared_ptr<DevicesModelNotifiter> controller)
{
    return new ActionCell(std::move(controller));
}

void HidDeviceGrid::_buildTableContent(DevicesNotifier &registry)
{
    // The one item left over is the closing stretch. takeAt() gives up the item without deleting
    // its widget, so both are deleted here, the widget first because it is reached through the
    // item.
    while (_rows->count() > 1) {
        QLayoutItem *item = _rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto devices = registry.devices();
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto &c = devices[i];
        auto *row = new QWidget(_rowsBox);
        row->setObjectName(QStringLiteral("deviceRow"));
        row->setAutoFillBackground(true);
        QPalette pal = row->palette();
        pal.setColor(QPalette::Window, i % 2 == 0 ? QColor(Qt::white) : oddRow);
        row->setPalette(pal);
        auto *cells = new QHBoxLayout(row);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(0);
        const std::vector<std::function<QString(const DeviceModel &)>> builders{
            [](const DeviceModel &m) { return m.name; },
            [](const DeviceModel &m) { return m.port(); },
            [](const DeviceModel &m) { return toHexString(m.vid); },
            [](const DeviceModel &m) { return toHexString(m.pid); },
            [](const DeviceModel &m) { return toHexString(m.usagePage); },
            [](const DeviceModel &m) { return toHexString(m.usage); },
            [](const DeviceModel &m) { return m.version; },
        };
        // Seven builders fill columns 0 to 6, and the action cell takes the eighth weight through
        // back(). A column added to one list alone would put the two out of step.
        for (size_t col = 0; col < builders.size(); ++col)
            cells->addWidget(new _TableCell(_deviceModelView(c, builders[col]), columns()[col].flex, row), columns()[col].flex);
        cells->addWidget(new _TableCell(_updateBtnView(c), columns().back().flex, row), columns().back().flex);
        // Goes in just before the stretch: with two rows present the count is 3, and the new row
        // gets index 2.
        _rows->insertWidget(_rows->count() - 1, row);
    }
}

int HidDeviceGrid::rowCount() const
{
    return _rows->count() - 1;
}

QWidget *HidDeviceGrid::row(int index) const
{
    // The index runs from 0 to rowCount() - 1. The item after that is the stretch, which has no
    // widget, so the result there is null.
    return _rows->itemAt(index)->widget();
}
