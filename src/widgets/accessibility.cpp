/*
 * Tells screen readers and other assistive tools what the program's own widgets are, through Qt's
 * accessibility classes. install() registers factory(), which Qt then asks by class name when it
 * needs the interface of a widget. The classes defined here read texts, values and positions from
 * their widget at each call instead of keeping copies. The table and its cells refer to each
 * other: the table hands out cells through Qt's lookup, which leads back to factory(), and a cell
 * finds its table by walking up its parents. The indexes both sides report have to agree.
 */
#include "accessibility.h"

#include "config_setting_widget.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/hid_device_grid.h"
#include "widgets/update_view_progress.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace {

// Finds the nearest grid above the widget, however many containers lie between. The widget itself
// is not considered; null, or a widget outside a grid, gives null.
HidDeviceGrid *gridOf(const QWidget *w)
{
    for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto *grid = qobject_cast<HidDeviceGrid *>(p))
            return grid;
    }
    return nullptr;
}

// A row button: pressable always, but reported unavailable while it would do nothing.
class RowButtonInterface : public QAccessibleWidget
{
public:
    explicit RowButtonInterface(RowButton *b) : QAccessibleWidget(b, QAccessible::Button) {}
    RowButton *button() const { return static_cast<RowButton *>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the button wins; its visible text is the fallback.
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Dimming only adds to the base state: a button that is really disabled stays reported so
        // when it is not dimmed.
        s.disabled = s.disabled || button()->dimmed();
        s.pressed = button()->isDown();
        return s;
    }
    // Press comes first, then the actions of the base class. doAction() has to handle the same
    // names.
    QStringList actionNames() const override { return QStringList(pressAction()) + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override
    {
        // The press goes through the button's own click(), and a dimmed button is not held back
        // here: the reported state does not block the action.
        if (name == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// A progress line as a read-only value from 0 to 100. The number is given by the value interface
// and, with a percent sign, as the Value text, so both ways yield the same figure, such as 42 and
// 42%.
class ProgressInterface : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ProgressInterface(ProgressLine *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    ProgressLine *bar() const { return static_cast<ProgressLine *>(widget()); }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The result travels as a void pointer, so the cast to the base asked for must be made
        // here. With two base classes the value part lies at another address than the object's
        // start, and calls through an unadjusted pointer would go wrong. The table and the cell
        // below do the same for theirs.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(bar()->value()) + u'%';
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override {} // shown, not set
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// The device grid as a read-only table. rowCount() counts data rows only, while the children
// include the row of headers; that is the extra row in the index sums below.
class TableInterface : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TableInterface(HidDeviceGrid *grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    HidDeviceGrid *grid() const { return static_cast<HidDeviceGrid *>(widget()); }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Children: the column headers, then the cells row by row, as Qt's own tables have them.
    int childCount() const override { return columnCount() * (rowCount() + 1); }
    QAccessibleInterface *child(int index) const override
    {
        const int columns = columnCount();
        // This also covers a grid without columns: childCount() is then 0, and the index is
        // refused before the division below.
        if (index < 0 || index >= childCount())
            return nullptr;
        if (index < columns)
            return QAccessible::queryAccessibleInterface(grid()->headerCell(index));
        // With 4 columns and 3 rows there are 16 children. Index 9 gives (9 - 4) / 4 = 1 and 5 % 4
        // = 1: the second data row, second column.
        return cellAt((index - columns) / columns, (index - columns) % columns);
    }
    // The reverse of child(): headers are found by comparing, cells by their position in the grid.
    // Row 1, column 1 of 4 columns gives 4 * 2 + 1 = 9 again. A negative row counts as not in the
    // table.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        auto *w = child ? qobject_cast<QWidget *>(child->object()) : nullptr;
        for (int c = 0; c < columnCount(); ++c) {
            if (grid()->headerCell(c) == w)
                return c;
        }
        const auto [row, column] = grid()->position(w);
        return row < 0 ? -1 : columnCount() * (row + 1) + column;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        QWidget *cell = grid()->cell(row, column);
        return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
    }
    // There is no selection to report: the counts are 0, the lists empty, and requests to select
    // or unselect are refused with false.
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override
    {
        // The range is checked first because the header cell is used at once.
        return column >= 0 && column < columnCount() ? grid()->headerCell(column)->text() : QString();
    }
    int columnCount() const override { return grid()->columnCount(); }
    int rowCount() const override { return grid()->rowCount(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QString rowDescription(int row) const override { return grid()->rowDescription(row); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Nothing needs refreshing: rows, columns and cells are asked of the grid at each call.
    void modelChange(QAccessibleTableModelChangeEvent *) override {}
};

// A data cell or a column header of the device table.
class CellInterface : public QAccessibleWidget, public QAccessibleTableCellInterface
{
public:
    // The flag decides more than the role: without it, text() casts the widget to _TableCell
    // unchecked, so false may be passed for that class only.
    CellInterface(QWidget *cell, bool header)
        : QAccessibleWidget(cell, header ? QAccessible::ColumnHeader : QAccessible::Cell), _header(header)
    {}
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessibleInterface *parent() const override
    {
        // Containers between cell and grid are skipped, so that the parent of a cell is the table
        // that lists it as a child. Otherwise a tool walking up would see another tree than one
        // walking down.
        HidDeviceGrid *grid = gridOf(widget());
        return grid ? QAccessible::queryAccessibleInterface(grid) : QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // A header's title; a data cell's text (the action cell has none: its buttons speak).
            const auto *label = qobject_cast<const QLabel *>(_header ? widget() : static_cast<_TableCell *>(widget())->content());
            // Content that is not a label leaves this null, and the base class gives the name.
            if (label)
                return label->text();
        }
        return QAccessibleWidget::text(t);
    }
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        HidDeviceGrid *grid = gridOf(widget());
        // A header has no header above it, and a cell outside a grid has no columns to ask for.
        if (_header || !grid)
            return {};
        return {QAccessible::queryAccessibleInterface(grid->headerCell(columnIndex()))};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override
    {
        HidDeviceGrid *grid = gridOf(widget());
        if (!grid)
            return -1;
        // Headers are looked up one by one, as in indexOfChild(); position() is used for data
        // cells only.
        if (_header) {
            for (int c = 0; c < grid->columnCount(); ++c) {
                if (grid->headerCell(c) == widget())
                    return c;
            }
            return -1;
        }
        return grid->position(widget()).second;
    }
    int rowIndex() const override
    {
        HidDeviceGrid *grid = gridOf(widget());
        // A header belongs to no data row and gets -1, in line with rowCount(), which leaves the
        // headers out.
        return grid && !_header ? grid->position(widget()).first : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    bool _header;
};

// The dialog bears the program's title as its name and its message as its description, so the
// message can be read out without going through the labels inside. The title is translated in the
// context of TitleBar, as for the title bar itself, and so needs one translation.
class DialogInterface : public QAccessibleWidget
{
public:
    explicit DialogInterface(CustomDialog *dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}
    QString text(QAccessible::Text t) const override
    {
        const auto *dialog = static_cast<const CustomDialog *>(widget());
        if (t == QAccessible::Name)
            return TitleBar::tr("Updater Program");
        if (t == QAccessible::Description)
            return dialog->message();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Added to the base state, to tell tools that the dialog keeps input from the windows it
        // blocks.
        s.modal = true;
        return s;
    }
};

// A compact view's frame: what the view is (a dialog, or an alert for news
// of a failure), named by its headline and described by its other texts, so
// that a screen reader reads it whole as the keyboard comes into it.
class FrameInterface : public QAccessibleWidget
{
public:
    explicit FrameInterface(CustomWindow *frame)
        : QAccessibleWidget(frame, frame->isAlert() ? QAccessible::AlertMessage : QAccessible::Dialog)
    {}
    CustomWindow *frame() const { return static_cast<CustomWindow *>(widget()); }
    // Asked anew at each call, so the role follows isAlert() even if that changes after the
    // interface was made with the role given above.
    QAccessible::Role role() const override { return frame()->isAlert() ? QAccessible::AlertMessage : QAccessible::Dialog; }
    QString text(QAccessible::Text t) const override
    {
        // The headline decides for both texts: without one, name and description come from the
        // base class, even where there is a message.
        if (t == QAccessible::Name && !frame()->headline().isEmpty())
            return frame()->headline();
        if (t == QAccessible::Description && !frame()->headline().isEmpty())
            return frame()->message();
        return QAccessibleWidget::text(t);
    }
};

// Qt calls this with the name of a widget's class and then of its base classes, until an interface
// is returned, which Qt then owns. The casts rely on that name, so each must match the class it is
// compared with; renaming a class without changing its string here would silently lose its
// interface.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    if (className == QLatin1String("RowButton"))
        return new RowButtonInterface(static_cast<RowButton *>(w));
    if (className == QLatin1String("ProgressLine"))
        return new ProgressInterface(static_cast<ProgressLine *>(w));
    if (className == QLatin1String("HidDeviceGrid"))
        return new TableInterface(static_cast<HidDeviceGrid *>(w));
    if (className == QLatin1String("_TableCell"))
        return new CellInterface(w, false);
    // A HeaderCell outside a device grid has no table to refer to and gets no interface from here.
    if (className == QLatin1String("HeaderCell") && gridOf(w))
        return new CellInterface(w, true);
    if (className == QLatin1String("CustomRadio"))
        return new QAccessibleWidget(w, QAccessible::Grouping, static_cast<CustomRadio *>(w)->caption());
    if (className == QLatin1String("CustomDialog"))
        return new DialogInterface(static_cast<CustomDialog *>(w));
    if (className == QLatin1String("CustomWindow"))
        return new FrameInterface(static_cast<CustomWindow *>(w));
    if (className == QLatin1String("LiveNote"))
        return new QAccessibleWidget(w, QAccessible::Notification);
    // The program's one window, a frame named by its title, as a window
    // manager and a screen reader know it.
    if (className == QLatin1String("MyApp"))
        return new QAccessibleWidget(w, QAccessible::Window);
    if (className == QLatin1String("TitleBar"))
        return new QAccessibleWidget(w, QAccessible::TitleBar, TitleBar::tr("Updater Program"));
    // Null is no error: Qt goes on to the next base class and in the end to its own interfaces.
    return nullptr;
}

} // namespace

namespace Accessibility {

void install()
{
    // A local static is initialised on the first call only, so calling install() again does not
    // register the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    // The variable serves only to run the lambda once; this keeps it from being reported as
    // unused.
    Q_UNUSED(installed);
}

} // namespace Accessibility
