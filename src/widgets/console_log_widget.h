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

private:
    void sync();
    int _rows = 0;
    quint64 _dropped = 0;
    quint64 _clears = 0;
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

// The console at the bottom of the main screen.
class ConsoleLogWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleLogWidget(QWidget *parent = nullptr);
    QListView *view() const { return _view; }
    LogsListModel *model() const { return _model; }
    void copySelection() const;

private:
    QListView *_view;
    LogsListModel *_model;
};
