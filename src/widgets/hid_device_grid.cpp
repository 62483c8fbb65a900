#include "hid_device_grid.h"

#include "common/int_extensions.h"
#include "common/printable.h"
#include "store/devices_notifiter.h"
#include "store/firmware_feed_store.h"
#include "widgets/palettes.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

using DeviceTable::cellMargin;

namespace {

const QColor oddRow(0xFFE0E0E0);
constexpr int versionColumn = 6;
constexpr int actionColumn = 7;

// Orders USB ports as the bus numbers them: 1-2 before 1-10, 1-2 before 1-2.1.
bool portBefore(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[-.:]"));
    const QStringList x = a.split(separators), y = b.split(separators);
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        bool xn = false, yn = false;
        const qlonglong xv = x[i].toLongLong(&xn), yv = y[i].toLongLong(&yn);
        if (xn && yn && xv != yv)
            return xv < yv;
        if (!(xn && yn) && x[i] != y[i])
            return x[i] < y[i];
    }
    return x.size() < y.size();
}

// Devices in the order of their USB ports; those without a port after them,
// by path. Several interfaces of one device share a port: their paths decide.
bool shownBefore(const std::shared_ptr<DevicesModelNotifiter> &a, const std::shared_ptr<DevicesModelNotifiter> &b)
{
    const QString pa = a->model.port(), pb = b->model.port();
    if (pa.isEmpty() != pb.isEmpty())
        return !pa.isEmpty();
    if (pa != pb)
        return portBefore(pa, pb);
    return a->model.id < b->model.id;
}

// The version and the newer release the maker's feed offers, escaped as a device's texts are.
QString versionShown(const DeviceModel &m)
{
    const auto offer = FeedStore::instance().offerFor(m.vid, m.pid, m.version);
    const QString version = printableText(m.version);
    return offer ? HidDeviceGrid::tr("%1 (%2 available)").arg(version, printableText(offer->version)) : version;
}

} // namespace

class HidDeviceGrid::DeviceRow : public QWidget
{
public:
    DeviceRow(std::shared_ptr<DevicesModelNotifiter> c, HidDeviceGrid *grid, QWidget *parent)
        : QWidget(parent), controller(std::move(c))
    {
        setObjectName(QStringLiteral("deviceRow"));
        setAutoFillBackground(true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->setSizeConstraint(QLayout::SetMinimumSize);
        const std::vector<std::function<QString(const DeviceModel &)>> builders{
            [](const DeviceModel &m) { return printableText(m.name); }, // a device's text, escaped
            [](const DeviceModel &m) { return m.port(); },
            [](const DeviceModel &m) { return toHexString(m.vid); },
            [](const DeviceModel &m) { return toHexString(m.pid); },
            [](const DeviceModel &m) { return toHexString(m.usagePage); },
            [](const DeviceModel &m) { return toHexString(m.usage); },
            [](const DeviceModel &m) { return versionShown(m); },
        };
        const auto headers = columns();
        for (size_t col = 0; col < builders.size(); ++col)
            cells.push_back(new _TableCell(_deviceModelView(controller, builders[col]), headers[col].flex, this));
        actions = static_cast<ActionCell *>(_updateBtnView(controller));
        cells.push_back(new _TableCell(actions, headers.back().flex, this));
        for (_TableCell *cell : cells)
            row->addWidget(cell);
        row->addStretch();
        for (int b = 0; b < 2; ++b)
            actions->button(b)->installEventFilter(grid);
        // The newest release of the maker's feed shows beside the version once it is known.
        _feedSub = FeedStore::instance().subscribe([this, grid] {
            if (auto *version = cells[versionColumn]->findChild<BoundLabel *>())
                version->refresh();
            grid->layoutColumns();
        });
        // A longer version widens its column: after the cells, which are subscribed
        // first. A transfer announces every chunk; only a new version counts.
        _sub = controller->subscribe([this, grid] {
            if (controller->model.version == _version)
                return;
            _version = controller->model.version;
            grid->layoutColumns();
        });
    }
    int buttonIndex(const QWidget *w) const
    {
        for (int b = 0; b < 2; ++b) {
            if (actions->button(b) == w)
                return b;
        }
        return -1;
    }
    std::shared_ptr<DevicesModelNotifiter> controller;
    std::vector<_TableCell *> cells;
    ActionCell *actions;

private:
    QString _version;
    ChangeNotifier::Subscription _sub, _feedSub;
};

_TableCell::_TableCell(QWidget *content, int weight, QWidget *parent) : QWidget(parent), flex(weight), _content(content)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(cellMargin, cellMargin, cellMargin, cellMargin);
    layout->addWidget(content);
}

std::vector<_TableColumnHeader> HidDeviceGrid::columns()
{
    // The port tells apart two devices of the same name, and stays across their restarts.
    return {
        {tr("name"), 3},       {tr("port"), 1},  {tr("vid"), 1},     {tr("pid"), 1},
        {tr("usage page"), 1}, {tr("usage"), 1}, {tr("version"), 1}, {tr("action"), 2},
    };
}

HidDeviceGrid::HidDeviceGrid(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceTable"));
    setAccessibleName(tr("Connected devices"));
    // White under dark text, whatever the desktop's colours: the rows' fixed
    // white and grey need the text that goes with them.
    setPalette(Palettes::onLight(Qt::white));
    setAutoFillBackground(true);
    // The keyboard rests here when the row it was on goes and no other is left.
    setFocusPolicy(Qt::NoFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header scrolls sideways with the rows when the columns need more than the width.
    _headerScroll = new QScrollArea(this);
    _headerScroll->setFrameShape(QFrame::NoFrame);
    _headerScroll->setFocusPolicy(Qt::NoFocus);
    _headerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _headerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _header = new QWidget;
    auto *header = new QHBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    for (const auto &c : columns()) {
        auto *cell = new HeaderCell(c.title);
        _headerCells.push_back(cell);
        header->addWidget(cell);
    }
    header->addStretch();
    _headerScroll->setWidget(_header);
    _headerScroll->setWidgetResizable(true);
    column->addWidget(_headerScroll);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _rowsBox = new QWidget;
    _rows = new QVBoxLayout(_rowsBox);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    _rows->addStretch();
    _scroll->setWidget(_rowsBox);
    _scroll->viewport()->installEventFilter(this);
    column->addWidget(_scroll, 1);
    connect(_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, _headerScroll->horizontalScrollBar(),
            &QScrollBar::setValue);

    _sub = DevicesNotifier::instance().subscribe([this] { _buildTableContent(DevicesNotifier::instance()); });
    _buildTableContent(DevicesNotifier::instance());
    FeedStore::instance().checkOnce();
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
    auto devices = registry.devices();
    std::stable_sort(devices.begin(), devices.end(), shownBefore);

    QWidget *focus = QApplication::focusWidget();
    DeviceRow *focusRow = rowOf(focus);
    const int focusButton = focusRow ? focusRow->buttonIndex(focus) : -1;

    std::vector<DeviceRow *> next;
    for (const auto &c : devices) {
        auto same = std::find_if(_shown.begin(), _shown.end(), [&c](DeviceRow *r) { return r->controller == c; });
        next.push_back(same != _shown.end() ? *same : new DeviceRow(c, this, _rowsBox));
    }
    std::vector<DeviceRow *> gone;
    for (DeviceRow *r : _shown) {
        if (std::find(next.begin(), next.end(), r) == next.end())
            gone.push_back(r);
    }

    // The keyboard leaves a row that goes for its neighbour: the one that
    // took its place, else the one before it.
    if (focusRow && std::find(gone.begin(), gone.end(), focusRow) != gone.end()) {
        const auto at = std::find(_shown.begin(), _shown.end(), focusRow) - _shown.begin();
        DeviceRow *neighbour = nullptr;
        for (auto i = at + 1; i < qsizetype(_shown.size()) && !neighbour; ++i) {
            if (std::find(next.begin(), next.end(), _shown[size_t(i)]) != next.end())
                neighbour = _shown[size_t(i)];
        }
        for (auto i = at - 1; i >= 0 && !neighbour; --i) {
            if (std::find(next.begin(), next.end(), _shown[size_t(i)]) != next.end())
                neighbour = _shown[size_t(i)];
        }
        QWidget *target = this;
        if (neighbour)
            target = focusButton >= 0 ? static_cast<QWidget *>(neighbour->actions->button(focusButton)) : neighbour;
        target->setFocus(Qt::OtherFocusReason);
        _away = {focusRow->controller->model.identity(), std::max(focusButton, 0), target};
    }

    for (DeviceRow *r : gone) {
        _rows->removeWidget(r);
        r->hide();
        r->deleteLater();
    }
    for (size_t i = 0; i < next.size(); ++i) {
        _rows->insertWidget(int(i), next[i]);
        next[i]->show();
        // The first row and every even one white, the odd ones grey.
        QPalette pal = next[i]->palette();
        pal.setColor(QPalette::Window, i % 2 == 0 ? QColor(Qt::white) : oddRow);
        next[i]->setPalette(pal);
    }
    _shown = next;
    layoutColumns();

    // The device came back (a jump to its bootloader, a restart): the keyboard
    // returns to its row, unless the user has moved it meanwhile.
    if (!_away.identity.isEmpty() && _away.placed && QApplication::focusWidget() == _away.placed) {
        for (DeviceRow *r : _shown) {
            if (r->controller->model.identity() == _away.identity) {
                r->actions->button(_away.button)->setFocus(Qt::OtherFocusReason);
                _away = {};
                break;
            }
        }
    } else if (_away.placed && QApplication::focusWidget() != _away.placed) {
        _away = {};
    }
    QAccessibleEvent changed(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&changed);
}

std::vector<int> HidDeviceGrid::columnWidths(int width, const std::vector<int> &weights, const std::vector<int> &minimum)
{
    std::vector<int> widths(weights.size(), 0);
    std::vector<bool> fixed(weights.size(), false);
    // Columns whose share is below their need take their need; the rest
    // share again what is left, until every share suffices.
    for (bool again = true; again;) {
        again = false;
        int left = width, weight = 0;
        for (size_t i = 0; i < weights.size(); ++i) {
            if (fixed[i])
                left -= minimum[i];
            else
                weight += weights[i];
        }
        for (size_t i = 0; i < weights.size() && weight > 0; ++i) {
            if (fixed[i])
                continue;
            const int share = int(qint64(std::max(left, 0)) * weights[i] / weight);
            if (share < minimum[i]) {
                fixed[i] = true;
                again = true;
            }
        }
        if (again)
            continue;
        int given = 0;
        size_t last = weights.size();
        for (size_t i = 0; i < weights.size(); ++i) {
            if (fixed[i]) {
                widths[i] = minimum[i];
            } else {
                widths[i] = int(qint64(std::max(left, 0)) * weights[i] / weight);
                given += widths[i];
                last = i;
            }
        }
        // What the division left over goes to the last shared column.
        if (last < weights.size())
            widths[last] += std::max(left, 0) - given;
    }
    return widths;
}

void HidDeviceGrid::layoutColumns()
{
    const auto headers = columns();
    // What each column needs: room for a few characters and "…" at least,
    // the version whole, and each button whole. Where the width allows,
    // more: the short hexadecimal identifiers whole, and the two buttons
    // side by side. Those give up their room first (the identifiers to "…",
    // the buttons one under the other) before the table scrolls sideways.
    if (_buttonWidths.isEmpty()) {
        const RowButton update(tr("update")), enter(tr("Enter BL"));
        _buttonWidths = {update.sizeHint().width(), enter.sizeHint().width()};
    }
    const int sideBySide = _buttonWidths.width() + 10 + _buttonWidths.height() + 2 * cellMargin;
    const int stacked = std::max(_buttonWidths.width(), _buttonWidths.height()) + 2 * cellMargin;
    std::vector<int> weights, least, whole;
    const QFontMetrics fm(font());
    for (size_t c = 0; c < headers.size(); ++c) {
        weights.push_back(headers[c].flex);
        int need = std::max(_headerCells[c]->narrowest(), fm.horizontalAdvance(QStringLiteral("Tav…")) + 2 * cellMargin);
        int texts = need;
        if (c >= 2 && c <= versionColumn) {
            for (DeviceRow *r : _shown) {
                auto *label = static_cast<QLabel *>(r->cells[c]->content());
                texts = std::max(texts, label->fontMetrics().horizontalAdvance(label->text()) + 2 * cellMargin + 2);
            }
            if (c == versionColumn)
                need = texts;
        }
        if (c == actionColumn) {
            need = std::max(need, stacked);
            texts = std::max(texts, sideBySide);
        }
        least.push_back(need);
        whole.push_back(texts);
    }
    const int room = _scroll->viewport()->width();
    const auto sum = [](const std::vector<int> &v) { return std::accumulate(v.begin(), v.end(), 0); };
    std::vector<int> buttonsWhole = least;
    buttonsWhole[actionColumn] = whole[actionColumn];
    // Last, the titles of the columns with "…" may end in it too.
    std::vector<int> titlesCut = least;
    for (size_t c = 0; c < versionColumn; ++c)
        titlesCut[c] = fm.horizontalAdvance(QStringLiteral("Tav…")) + 2 * cellMargin;
    const std::vector<int> &minimum = sum(whole) <= room          ? whole
                                      : sum(buttonsWhole) <= room ? buttonsWhole
                                      : sum(least) <= room        ? least
                                                                  : titlesCut;
    const std::vector<int> widths = columnWidths(room, weights, minimum);
    int total = 0;
    for (size_t c = 0; c < widths.size(); ++c) {
        _headerCells[c]->setFixedWidth(widths[c]);
        _headerCells[c]->setToolTip(_headerCells[c]->narrowest() > widths[c] ? _headerCells[c]->text() : QString());
        for (DeviceRow *r : _shown)
            r->cells[c]->setFixedWidth(widths[c]);
        total += widths[c];
    }
    _header->setMinimumWidth(total);
    // A title that needs two lines at this width makes the header higher.
    QLayout *titles = _header->layout();
    const int titlesWidth = std::max(total, _headerScroll->viewport()->width());
    _headerScroll->setFixedHeight(titles->hasHeightForWidth() ? titles->totalHeightForWidth(titlesWidth)
                                                              : titles->totalSizeHint().height());
    _rowsBox->setMinimumWidth(total);
    updateGeometry(); // the header's height and the rows' make the table's least height
}

bool HidDeviceGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize)
        layoutColumns();
    if (auto *button = qobject_cast<RowButton *>(watched)) {
        if (event->type() == QEvent::FocusIn)
            _scroll->ensureWidgetVisible(button, 0, 0);
        if (event->type() == QEvent::KeyPress) {
            // The arrows move through the table: up and down to the same
            // button of the next row, left and right between a row's buttons.
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Up: moveFocus(button, -1, 0); return true;
            case Qt::Key_Down: moveFocus(button, 1, 0); return true;
            case Qt::Key_Left: moveFocus(button, 0, -1); return true;
            case Qt::Key_Right: moveFocus(button, 0, 1); return true;
            default: break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HidDeviceGrid::moveFocus(const QWidget *from, int rows, int buttons)
{
    DeviceRow *r = rowOf(from);
    if (!r)
        return;
    const auto at = std::find(_shown.begin(), _shown.end(), r) - _shown.begin() + rows;
    const int button = std::clamp(r->buttonIndex(from) + buttons, 0, 1);
    if (at >= 0 && at < qsizetype(_shown.size()))
        _shown[size_t(at)]->actions->button(button)->setFocus(Qt::OtherFocusReason);
}

void HidDeviceGrid::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!hasFocus())
        return;
    // The keyboard rests on the table itself when its row went and none is left.
    QPainter p(this);
    p.setPen(QPen(Palettes::focusRing, 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
}

void HidDeviceGrid::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void HidDeviceGrid::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

QSize HidDeviceGrid::minimumSizeHint() const
{
    const QWidget *first = _shown.empty() ? nullptr : _shown.front();
    const int row = !first ? 0 : first->isVisible() ? first->height() : first->sizeHint().height();
    return {QWidget::minimumSizeHint().width(),
            _headerScroll->height() + row + _scroll->horizontalScrollBar()->sizeHint().height()};
}

HidDeviceGrid::DeviceRow *HidDeviceGrid::rowOf(const QWidget *widget) const
{
    for (DeviceRow *r : _shown) {
        if (widget && (r == widget || r->isAncestorOf(widget)))
            return r;
    }
    return nullptr;
}

int HidDeviceGrid::rowCount() const
{
    return int(_shown.size());
}

QWidget *HidDeviceGrid::row(int index) const
{
    return _shown[size_t(index)];
}

_TableCell *HidDeviceGrid::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return _shown[size_t(row)]->cells[size_t(column)];
}

std::pair<int, int> HidDeviceGrid::position(const QWidget *cell) const
{
    for (size_t r = 0; r < _shown.size(); ++r) {
        const auto &cells = _shown[r]->cells;
        const auto at = std::find(cells.begin(), cells.end(), cell);
        if (at != cells.end())
            return {int(r), int(at - cells.begin())};
    }
    return {-1, -1};
}

QString HidDeviceGrid::rowDescription(int row) const
{
    return row >= 0 && row < rowCount() ? DeviceTable::deviceName(_shown[size_t(row)]->controller->model) : QString();
}
