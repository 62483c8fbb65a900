#pragma once

#include "common/change_notifier.h"

#include <QWidget>
#include <functional>
#include <memory>

class DeviceModel;
class DevicesModelNotifiter;
class DevicesNotifier;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One header cell: its text and its column weight.
struct _TableColumnHeader
{
    QString title;
    int flex;
};

// One data cell: content that follows the row's controller, and its weight.
class _TableCell : public QWidget
{
    Q_OBJECT
public:
    _TableCell(QWidget *content, int flex, QWidget *parent = nullptr);
    int flex;
};

// The live table of the registry's devices, one row per controller.
class HidDeviceGrid : public QWidget
{
    Q_OBJECT
public:
    explicit HidDeviceGrid(QWidget *parent = nullptr);

    static const std::vector<_TableColumnHeader> &columns();
    int rowCount() const;
    QWidget *row(int index) const;

    // A cell content rebuilt from the controller's record whenever it notifies.
    static QWidget *_deviceModelView(std::shared_ptr<DevicesModelNotifiter> controller,
                                     std::function<QString(const DeviceModel &)> builder);
    // The action cell: "update" and "Enter BL".
    static QWidget *_updateBtnView(std::shared_ptr<DevicesModelNotifiter> controller);

private:
    void _buildTableContent(DevicesNotifier &registry);
    QVBoxLayout *_rows;
    QWidget *_rowsBox;
    ChangeNotifier::Subscription _sub;
};
