#pragma once

#include "common/change_notifier.h"
#include "widgets/elided_label.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

class DeviceModel;
class DevicesModelNotifiter;

// The cells of the device table: a column's title, a device's text that
// follows its controller, and the action cell with "update" and "Enter BL".
namespace DeviceTable {
// The space around every cell's content, the titles' included.
constexpr int cellMargin = 8;
// Which device a row shows: its name and USB port.
QString deviceName(const DeviceModel &model);
} // namespace DeviceTable

// A column's title, bold and centred; one that does not fit its column's
// width goes on further lines.
class HeaderCell : public QLabel
{
    Q_OBJECT
public:
    explicit HeaderCell(const QString &title);
    // As narrow as its longest word: the other words go on further lines.
    int narrowest() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A button of a row. It always takes presses (with the mouse, Space and
// Enter); dimmed, it is drawn grey, does nothing, and tells assistive
// technology that it is unavailable, and why.
class RowButton : public QPushButton
{
    Q_OBJECT
public:
    RowButton(const QString &text, QWidget *parent = nullptr);
    void setDimmed(bool dimmed, const QString &why);
    bool dimmed() const { return _dimmed; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int padding = 6;
    static constexpr int ring = 2;
    bool _dimmed = false;
};

// A cell's text, bound to the row's controller. A text too long for its
// column ends in "…" and is whole in its tooltip.
class BoundLabel : public ElidedLabel
{
public:
    BoundLabel(std::shared_ptr<DevicesModelNotifiter> controller, std::function<QString(const DeviceModel &)> builder);
    // Builds the text again: what it shows besides the record changed.
    void refresh();

private:
    std::shared_ptr<DevicesModelNotifiter> _controller;
    std::function<QString(const DeviceModel &)> _builder;
    ChangeNotifier::Subscription _sub;
};

// The two action buttons of a row; they follow the settings and the controller.
// Both always take presses; grey marks the one that will do nothing.
class ActionCell : public QWidget
{
public:
    explicit ActionCell(std::shared_ptr<DevicesModelNotifiter> controller);
    // 0 for "update", 1 for "Enter BL".
    RowButton *button(int index) const { return index == 0 ? _update : _enter; }

private:
    bool inBootloader() const;
    bool updatePossible() const;
    void refresh();
    std::shared_ptr<DevicesModelNotifiter> _controller;
    RowButton *_update;
    RowButton *_enter;
    QString _device;
    bool _updateActive = false, _enterActive = false;
    ChangeNotifier::Subscription _configSub, _controllerSub;
};
