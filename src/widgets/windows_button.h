#pragma once

#include <QAbstractButton>
#include <QKeyEvent>
#include <QString>
#include <functional>

// The push button of the compact views and dialogs: raised until pressed,
// sunken while held, and its action runs only when a press ends on it.
class WindowsButton : public QAbstractButton
{
    Q_OBJECT
public:
    WindowsButton(const QString &text, std::function<void()> onTap, QWidget *parent = nullptr);

    bool isPressed() const { return isDown(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> _onTap;
};

// One footer button: its caption and its action.
struct ButtonsArray
{
    QString label;
    std::function<void()> actionFun;
};

// A right-aligned row of buttons, 15 pixels apart, in list order.
QWidget *footerView(const std::vector<ButtonsArray> &buttons, QWidget *parent = nullptr,
                    Qt::Alignment alignment = Qt::AlignRight);

// The button of a footer that goes on ("OK", "Start", "Ok", "Try again"):
// its last one that is not hidden. Null for a footer without buttons.
WindowsButton *defaultButton(const QWidget *footer);
// Enter that reached a frame (no button had the focus) presses the footer's
// button that goes on; whether the key was taken.
bool pressDefaultButton(const QKeyEvent *event, const QWidget *footer);
