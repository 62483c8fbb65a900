#include "console_log_widget.h"

#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "widgets/keyboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace {

enum Role { TimeRole = Qt::UserRole + 1, TagRole, TextRole };

QFont consoleFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(14);
    return f;
}

const QColor tagColor(0xFF81D4FA); // light blue

// Where the last console stood, for the next one.
// Lines are counted from the last clear, dropped ones included: the log
// drops its oldest lines, which moves every row up.
struct Place
{
    bool following = true;
    quint64 top = 0; // the first line shown
    int left = 0;    // pixels scrolled sideways
    quint64 clears = 0;
};
Place savedPlace;

// "[hh:mm:ss] [" + tag + "] " + text, counted without building it: the
// text's UTF-8 bytes are at least its characters.
int lineLength(const LogsModel &record)
{
    return 14 + int(record.tap().size()) + int(record.logUtf8().size());
}

} // namespace

LogsListModel::LogsListModel(QObject *parent) : QAbstractListModel(parent)
{
    const LogsNotifiter &log = LogsNotifiter::instance();
    _rows = int(log.logs().size());
    _dropped = log.dropped();
    _clears = log.clears();
    measure(0, size_t(_rows));
    _sub = LogsNotifiter::instance().subscribe([this] { sync(); });
}

void LogsListModel::measure(size_t from, size_t to)
{
    const auto &logs = LogsNotifiter::instance().logs();
    for (size_t i = from; i < to; ++i)
        _longest = std::max(_longest, lineLength(logs[i]));
}

void LogsListModel::sync()
{
    const LogsNotifiter &log = LogsNotifiter::instance();
    const int now = int(log.logs().size());
    if (log.clears() != _clears || log.dropped() < _dropped) {
        beginResetModel();
        _rows = now;
        _dropped = log.dropped();
        _clears = log.clears();
        _longest = 0;
        measure(0, size_t(now));
        endResetModel();
        return;
    }
    // Rows the log dropped from its front since the last look, then the new ones.
    const quint64 gone = log.dropped() - _dropped;
    const int removed = int(std::min<quint64>(gone, quint64(_rows)));
    if (removed > 0) {
        beginRemoveRows({}, 0, removed - 1);
        _rows -= removed;
        _dropped += quint64(removed);
        endRemoveRows();
    }
    _dropped = log.dropped();
    if (now > _rows) {
        measure(size_t(_rows), size_t(now));
        beginInsertRows({}, _rows, now - 1);
        _rows = now;
        endInsertRows();
    }
}

int LogsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _rows;
}

Qt::ItemFlags LogsListModel::flags(const QModelIndex &index) const
{
    // "Editable" only so that a line can open as read-only text for selecting.
    if (!index.isValid())
        return QAbstractListModel::flags(index);
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

QString LogsListModel::timeStamp(const LogsModel &record)
{
    return record.time().toString(QStringLiteral("HH:mm:ss"));
}

QString LogsListModel::lineText(const LogsModel &record)
{
    return u'[' + timeStamp(record) + QStringLiteral("] [") + record.tap() + QStringLiteral("] ") + record.log();
}

QVariant LogsListModel::data(const QModelIndex &index, int role) const
{
    // Row 0 is line _dropped of the run; the log may already have let go of
    // lines whose rows are still being removed.
    const LogsNotifiter &log = LogsNotifiter::instance();
    const auto &logs = log.logs();
    if (!index.isValid() || quint64(index.row()) + _dropped < log.dropped())
        return {};
    const quint64 at = quint64(index.row()) + _dropped - log.dropped();
    if (at >= logs.size())
        return {};
    const LogsModel &record = logs[size_t(at)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return lineText(record);
    case TimeRole: return timeStamp(record);
    case TagRole: return record.tap();
    case TextRole: return record.log();
    default: return {};
    }
}

void ConsoleLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, QColor(0xFF37474F));
    if (option.state & QStyle::State_HasFocus) {
        // The line the keyboard is on, in a focused console.
        painter->setPen(tagColor);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->setFont(consoleFont());
    const QFontMetrics fm(painter->font());
    QRect r = option.rect.adjusted(4, 0, -4, 0);
    const QString stamp = u'[' + index.data(TimeRole).toString() + QStringLiteral("] ");
    const QString tag = u'[' + index.data(TagRole).toString() + QStringLiteral("] ");
    painter->setPen(Qt::white);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, stamp);
    r.setLeft(r.left() + fm.horizontalAdvance(stamp));
    painter->setPen(tagColor);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, tag);
    r.setLeft(r.left() + fm.horizontalAdvance(tag));
    painter->setPen(Qt::white);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, index.data(TextRole).toString());
    painter->restore();
}

QSize ConsoleLineDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Every line as wide as the longest in the log, and at least as wide as a
    // 64-byte report dump under its tag and time: lines are shown whole, the
    // list scrolls sideways. One width for all keeps the cost per line
    // independent of the text; the view asks again whenever lines are added.
    const auto *model = qobject_cast<const LogsListModel *>(index.model());
    const int characters = std::max(400, model ? model->longestLine() : 0);
    const QFontMetricsF fm(consoleFont()); // a character is rarely a whole number of pixels wide
    return {int(std::ceil(fm.horizontalAdvance(QLatin1Char('0')) * characters)) + 8, int(std::ceil(fm.height())) + 2};
}

QWidget *ConsoleLineDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setReadOnly(true);
    editor->setFont(consoleFont());
    editor->setFrame(false);
    return editor;
}

void ConsoleLineDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    static_cast<QLineEdit *>(editor)->setText(index.data(Qt::DisplayRole).toString());
}

ConsoleLogWidget::ConsoleLogWidget(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::Base, Qt::black);
    setPalette(pal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _model = new LogsListModel(this);
    _view = new QListView(this);
    _view->setModel(_model);
    _view->setItemDelegate(new ConsoleLineDelegate(_view));
    _view->setUniformItemSizes(true);
    // Laid out in one pass: with lines of one height that costs little even
    // at the log's bound. In batches the layout started over with every new
    // line, and during a transfer never reached the end: the console stayed
    // black until the transfer was over.
    _view->setLayoutMode(QListView::SinglePass);
    _view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _view->setEditTriggers(QAbstractItemView::DoubleClicked);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _view->setPalette(pal);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setAccessibleName(tr("Event log"));
    Keyboard::drawsOwnRing(_view);
    // A ring in the tag's light blue while the console has the keyboard.
    _view->setStyleSheet(
        QStringLiteral("QListView { border: 2px solid black; } QListView:focus { border-color: %1; }").arg(tagColor.name()));
    // The usual selection menu: copy what is selected.
    auto *copy = new QAction(tr("Copy"), _view);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ConsoleLogWidget::copySelection);
    _view->addAction(copy);
    // Where the whole log of this run is, for a report.
    auto *folder = new QAction(tr("Open Log Folder"), _view);
    folder->setObjectName(QStringLiteral("openLogFolder"));
    connect(folder, &QAction::triggered, this, &ConsoleLogWidget::openLogFolder);
    folder->setEnabled(!LogFile::path().isEmpty());
    _view->addAction(folder);
    _view->setContextMenuPolicy(Qt::ActionsContextMenu);
    layout->addWidget(_view);

    // Follows the end by the scroll bar's range, which grows once the view has
    // laid out the new lines: scrolling on every insertion would make the
    // view lay out everything at once, line by line.
    QScrollBar *vertical = _view->verticalScrollBar();
    connect(vertical, &QScrollBar::rangeChanged, this, &ConsoleLogWidget::onRangeChanged);
    connect(_view->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ConsoleLogWidget::onRangeChanged);
    connect(vertical, &QScrollBar::valueChanged, this, [this, vertical](int value) {
        if (_restoreTop < 0)
            _following = value >= vertical->maximum();
    });
    // Rows dropped from the top while the user reads further down: the view
    // keeps showing the same lines.
    connect(_model, &QAbstractItemModel::rowsRemoved, this, [this, vertical](const QModelIndex &, int first, int last) {
        if (!_following && first == 0)
            vertical->setValue(std::max(0, vertical->value() - (last + 1)));
    });
    const LogsNotifiter &log = LogsNotifiter::instance();
    if (savedPlace.clears == log.clears()) { // a cleared log starts at its end
        _restoreLeft = savedPlace.left;
        if (!savedPlace.following) {
            _following = false;
            _restoreTop = int(savedPlace.top > log.dropped() ? savedPlace.top - log.dropped() : 0);
        }
    }
}

ConsoleLogWidget::~ConsoleLogWidget()
{
    savePlace();
}

void ConsoleLogWidget::hideEvent(QHideEvent *event)
{
    // The screen is hidden as it goes, before it is deleted: the next console
    // may be made in between.
    savePlace();
    QWidget::hideEvent(event);
}

void ConsoleLogWidget::savePlace() const
{
    if (_restoreTop >= 0)
        return; // never got to its place: the saved one stays
    const LogsNotifiter &log = LogsNotifiter::instance();
    savedPlace = {_following, quint64(_view->verticalScrollBar()->value()) + log.dropped(), _view->horizontalScrollBar()->value(),
                  log.clears()};
}

void ConsoleLogWidget::onRangeChanged()
{
    QScrollBar *vertical = _view->verticalScrollBar();
    QScrollBar *horizontal = _view->horizontalScrollBar();
    // Every line is as wide as the longest from the start: the first range is the whole one.
    if (_restoreLeft >= 0 && horizontal->maximum() > 0) {
        horizontal->setValue(std::min(_restoreLeft, horizontal->maximum()));
        _restoreLeft = -1;
    }
    if (_restoreTop >= 0) {
        // Laid out in batches: the place may lie beyond what is laid out yet.
        if (vertical->maximum() < _restoreTop)
            return;
        const int top = _restoreTop;
        _restoreTop = -1;
        vertical->setValue(top);
        _following = top >= vertical->maximum();
        return;
    }
    if (_following)
        vertical->setValue(vertical->maximum());
}

void ConsoleLogWidget::openLogFolder() const
{
    const QString path = LogFile::path();
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void ConsoleLogWidget::copySelection() const
{
    QModelIndexList rows = _view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &i : rows)
        lines << i.data(Qt::DisplayRole).toString();
    QApplication::clipboard()->setText(lines.join(u'\n'));
}
