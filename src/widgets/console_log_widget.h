#pragma once

#include "common/change_notifier.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

class LogsModel;
class QListView;

// The event log as a list model: a new line is one inserted row at the end,
// and lines the log drops from memory are rows removed from the top, so the
// view's cost per line does not grow with the length of the log.
class LogsListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit LogsListModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // "[hh:mm:ss] [tag] text", as the console shows a record.
    static QString lineText(const LogsModel &record);
    static QString timeStamp(const LogsModel &record);
    // At least as many characters as the longest line has: every line is
    // drawn that wide, so that the longest can be scrolled to its end.
    int longestLine() const { return _longest; }

private:
    void sync();
    void measure(size_t from, size_t to);
    int _rows = 0;
    quint64 _dropped = 0;
    quint64 _clears = 0;
    int _longest = 0;
    ChangeNotifier::Subscription _sub;
};

// Draws a line white in a monospace font with the bracketed tag light blue;
// double-clicking a line opens it as read-only text to select and copy from.
class ConsoleLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
};

// The console at the bottom of the main screen. Scrolled to the end, it
// follows new lines; scrolled elsewhere, it stays there. A console made anew
// (the user comes back from the configuration screen) takes the place the
// last one had.
class ConsoleLogWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleLogWidget(QWidget *parent = nullptr);
    ~ConsoleLogWidget() override;
    QListView *view() const { return _view; }
    LogsListModel *model() const { return _model; }
    void copySelection() const;
    // Opens the folder of this run's log file in the desktop's file manager.
    void openLogFolder() const;
    bool following() const { return _following; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void onRangeChanged();
    void savePlace() const;
    QListView *_view;
    LogsListModel *_model;
    bool _following = true;
    int _restoreTop = -1;
    int _restoreLeft = -1;
};
