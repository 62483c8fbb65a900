#pragma once

#include "widgets/windows_button.h"

#include <QWidget>
#include <functional>
#include <vector>

// The frame shared by the four result views: body, one footer button, and a
// close control that does what the button does. The button has the focus.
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
        // Buttons before the one that goes on.
        std::vector<ButtonsArray> before = {};
    };
    explicit ResultView(const Look &look, QWidget *parent = nullptr);
    QWidget *getFooter() const { return _footer; }

    // The amber warning sign with a text, as one centred row.
    static QWidget *warningRow(const QString &text);

private:
    QWidget *_footer;
};
