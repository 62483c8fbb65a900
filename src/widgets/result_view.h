#pragma once

#include "widgets/windows_button.h"

#include <QWidget>
#include <functional>
#include <vector>

class CustomWindow;
class QLabel;

// The frame shared by the four result views: body, a footer with the view's
// button, and a close control that does what the button does. The button
// has the focus. The body's label named "headline" names the view for a
// screen reader; the texts under it describe it.
class ResultView : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        QWidget *body;
        QString button;
        Qt::Alignment buttonAlignment;
        std::function<void()> action;
        // Escape runs the action too, unless the action ends the program.
        bool escapeCloses = true;
        // News that something went wrong or is missing: an alert, not a dialog.
        bool alert = false;
        // Buttons before the one that goes on.
        std::vector<ButtonsArray> before = {};
    };
    explicit ResultView(const Look &look, QWidget *parent = nullptr);
    QWidget *getFooter() const { return _footer; }
    CustomWindow *frame() const { return _frame; }
    // A further button in the footer: after the view's own as the one that
    // goes on (it takes the focus), or before it.
    WindowsButton *addButton(const QString &label, std::function<void()> action, bool goesOn);

    // The amber warning sign with a text, as one centred row; the text is
    // the headline and wraps where the row is too narrow for it.
    static QWidget *warningRow(const QString &text);
    // A label of the views' bodies: plain text that wraps.
    static QLabel *line(const QString &text, const char *name, QWidget *parent);

private:
    QWidget *_footer;
    CustomWindow *_frame;
};
