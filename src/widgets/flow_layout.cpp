/*
 * Wraps layout items into rows and works out the height from the width. Measuring and placing
 * share place(), so the height reported for a width follows the same row breaks as the final
 * geometry. The item list, filled by addItem and emptied by takeAt, is the state both work from.
 */
#include "flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(int spacing, QWidget *parent) : QLayout(parent), _spacing(spacing) {}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop. Only the layout items are
    // deleted here, not the widgets they wrap.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

int FlowLayout::count() const
{
    return int(_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, as callers walking a layout until null expect.
    return _items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as its widest item: the others go on further rows.
    QSize size;
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // All in one row.
    int width = 0, height = 0;
    for (const QLayoutItem *item : _items) {
        if (width > 0)
            width += _spacing;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int rowSpacing = _rowSpacing < 0 ? _spacing : _rowSpacing;
    // The hint's width is cut to the area but not below the item's minimum: with hint 200 and
    // minimum 80, an area of 150 gives 150, and one of 50 gives 80.
    const auto sizeOf = [&area](const QLayoutItem *item) {
        const QSize hint = item->sizeHint();
        return QSize(std::max(std::min(hint.width(), area.width()), item->minimumSize().width()), hint.height());
    };
    // The items row by row, each row as many as its width takes.
    QList<QList<QLayoutItem *>> rows(1);
    int x = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const int width = sizeOf(item).width();
        // With x at 0 even an item that is too wide stays, so no empty row comes before it. In a
        // width of 100 with spacing 10, items of 40 and 50 fill the row exactly and a third wraps.
        if (x > 0 && x + width > area.width()) {
            rows.append(QList<QLayoutItem *>());
            x = 0;
        }
        rows.last().append(item);
        x += width + _spacing;
    }
    int y = area.y();
    for (const auto &row : rows) {
        // Starting one spacing below zero leaves n items with n - 1 gaps.
        int used = -_spacing, height = 0;
        for (QLayoutItem *item : row) {
            used += sizeOf(item).width() + _spacing;
            height = std::max(height, sizeOf(item).height());
        }
        int left = area.x() + (_centred ? std::max(0, (area.width() - used) / 2) : 0);
        for (QLayoutItem *item : row) {
            const QSize size = sizeOf(item);
            if (apply)
                item->setGeometry(QRect(QPoint(left, y + (height - size.height()) / 2), size));
            left += size.width() + _spacing;
        }
        y += height + rowSpacing;
    }
    const QMargins m = contentsMargins();
    // Takes back the spacing added after the last row. The top margin is already in y; without
    // visible items just the two margins remain.
    return y - rowSpacing - rect.y() + m.bottom();
}
