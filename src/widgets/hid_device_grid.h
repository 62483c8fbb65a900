#pragma once

#include "common/change_notifier.h"
#include "widgets/device_table_cells.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class DeviceModel;
class DevicesModelNotifiter;
class DevicesNotifier;
class QScrollArea;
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
    QWidget *content() const { return _content; }

private:
    QWidget *_content;
};

// The live table of the registry's devices, one row per controller, in the
// order of their USB ports: a device that leaves and comes back (after
// "Enter BL") takes its place again, and the keyboard stays on its row.
class HidDeviceGrid : public QWidget
{
    Q_OBJECT
public:
    explicit HidDeviceGrid(QWidget *parent = nullptr);

    static std::vector<_TableColumnHeader> columns();
    // The column titles, a row under them and the sideways scroll bar: on a
    // small screen the console gives up its room before the table shrinks
    // to its titles alone.
    QSize minimumSizeHint() const override;
    int rowCount() const;
    QWidget *row(int index) const;
    int columnCount() const { return int(_headerCells.size()); }
    HeaderCell *headerCell(int column) const { return _headerCells[size_t(column)]; }
    _TableCell *cell(int row, int column) const;
    // The row and the column of one of this table's cells; -1 and -1 for anything else.
    std::pair<int, int> position(const QWidget *cell) const;
    // Which device a row shows: its name and USB port.
    QString rowDescription(int row) const;

    // The width of each column: its share of the width by weight, but never
    // less than its content needs; the others share what is left.
    static std::vector<int> columnWidths(int width, const std::vector<int> &weights, const std::vector<int> &minimum);

    // A cell content rebuilt from the controller's record whenever it notifies.
    static QWidget *_deviceModelView(std::shared_ptr<DevicesModelNotifiter> controller,
                                     std::function<QString(const DeviceModel &)> builder);
    // The action cell: "update" and "Enter BL".
    static QWidget *_updateBtnView(std::shared_ptr<DevicesModelNotifiter> controller);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    class DeviceRow;
    void _buildTableContent(DevicesNotifier &registry);
    void layoutColumns();
    DeviceRow *rowOf(const QWidget *widget) const;
    void moveFocus(const QWidget *from, int rows, int buttons);
    std::vector<HeaderCell *> _headerCells;
    QWidget *_header;
    QScrollArea *_headerScroll;
    QScrollArea *_scroll;
    QVBoxLayout *_rows;
    QWidget *_rowsBox;
    std::vector<DeviceRow *> _shown;
    QSize _buttonWidths; // the widths of "update" and "Enter BL", measured once
    // Where the keyboard went when its row's device left: it goes back to
    // that device's row when the device comes back, unless it moved on.
    struct Away
    {
        QString identity;
        int button = 0;
        QPointer<QWidget> placed;
    } _away;
    ChangeNotifier::Subscription _sub;
};
