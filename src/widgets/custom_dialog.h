#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QScrollArea;

// The title bar shared by the window frame and the dialog frame: the program's
// title, a close symbol at the right end, and dragging that moves the window.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    TitleBar(bool boldTitle, std::function<void()> onClose, QWidget *parent = nullptr);
    // The close symbol: a button of its own, which a screen reader can name and
    // press; the keyboard reaches it through Escape.
    QAbstractButton *closeSymbol() const { return _close; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QAbstractButton *_close;
};

// The frame of the program's own modal dialogs: title bar, a body that scrolls
// past 400 pixels, and a footer.
class CustomDialog : public QFrame
{
    Q_OBJECT
public:
    CustomDialog(QWidget *body, QWidget *footer, std::function<void()> onClose, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // What the dialog says: the texts of its body, one per line.
    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    static constexpr int borderWidth = 1;
    QWidget *_body;
    QWidget *_footer;
    std::function<void()> _onClose;
    QScrollArea *_scroll;
};

// A dialog as a route of the navigator: a transparent barrier over the whole
// window with the dialog in the middle, 20 pixels from every edge at least.
class DialogRoute : public QWidget
{
    Q_OBJECT
public:
    DialogRoute(QWidget *dialog, bool dismissOnBarrier, QWidget *parent = nullptr);
    QWidget *dialog() const { return _dialog; }
    // Removes this route from the navigator (closing the dialog).
    void close();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    QWidget *_dialog;
    bool _dismissOnBarrier;
};

// Tells when a dialog route has gone. The route's own destroyed() cannot be
// awaited: awaiting a signal of an object that is destroyed never resumes.
class RouteClosed : public QObject
{
    Q_OBJECT
signals:
    void closed();
};

// Closes a dialog from its own buttons, which are made before the dialog is
// shown: attach the route once it is open; closing twice does nothing.
class DialogCloser
{
public:
    void operator()() const
    {
        if (*_route)
            (*_route)->close();
    }
    DialogRoute *attach(DialogRoute *route) const
    {
        *_route = route;
        return route;
    }

private:
    std::shared_ptr<QPointer<DialogRoute>> _route = std::make_shared<QPointer<DialogRoute>>();
};

// Opens a dialog route over the navigator's current route (or in place of
// the route inPlaceOf, which goes); null without a navigator.
DialogRoute *showDialog(QWidget *dialog, bool dismissOnBarrier, const QString &name = QStringLiteral("dialog"),
                        QWidget *inPlaceOf = nullptr);

// A line of plain text for a dialog's body; greyText the same in grey (which
// device a dialog is about).
QLabel *dialogText(const QString &text, QWidget *parent);
QLabel *greyText(const QString &text, QWidget *parent);
// A message: its text, then each further line 8 pixels lower (why, what now),
// then the device it is about, in grey.
QWidget *messageBody(const QString &text, const QStringList &lines = {}, const QString &device = {});
// A dialog whose "Ok" (and close symbol) closes it, and then runs afterOk.
DialogRoute *showMessageDialog(QWidget *body, std::function<void()> afterOk = {}, QWidget *inPlaceOf = nullptr);
// A message with one "Ok" button.
void showNotice(const QString &text);

// Asks with "Cancel" and "OK"; "OK" closes the dialog and then runs onConfirm.
// Completes when the dialog has been closed, whichever way.
QCoro::Task<> showWindowsConfirmDialog(QString message, std::function<void()> onConfirm = {});
// The same question, as the route that shows it (null without a navigator).
DialogRoute *showQuestion(const QString &message, std::function<void()> onConfirm = {});
