#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;

// The frame of the compact views: the title bar "Updater Program" with its
// close control, the body filling the height, and an optional footer.
// Without onClose the close control asks before it closes the window. The
// focus starts on the footer's last button, the one that goes on.
class CustomWindow : public QWidget
{
    Q_OBJECT
public:
    CustomWindow(QWidget *body, QWidget *footer = nullptr, std::function<void()> onClose = {}, QWidget *parent = nullptr);

    // Replaces body and footer, as a rebuild of the view does.
    void setContent(QWidget *body, QWidget *footer);
    QWidget *body() const { return _body; }
    QWidget *footer() const { return _footer; }
    void pressClose();
    // Whether Escape runs the close control: off where closing ends the
    // program, which a stray key must not do.
    void setEscapeCloses(bool on) { _escapeCloses = on; }

    // What a screen reader hears as the keyboard comes into the view: the
    // frame is a dialog (an alert, for news that something went wrong)
    // named by its headline, and described by the other texts of its body.
    void setHeadline(QLabel *headline, bool alert = false);
    QString headline() const;
    // The body's shown texts under the headline, one per line; the captions
    // of controls are theirs, not the view's.
    QString message() const;
    bool isAlert() const { return _alert; }
    // Tells assistive technology that the headline or the texts changed.
    void textsChanged();
    // The footer's button that goes on, once the footer's buttons changed:
    // whoever focuses the view focuses it.
    void updateDefaultButton();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void makeRoom();
    std::function<void()> _onClose;
    bool _escapeCloses = true;
    QWidget *_body = nullptr;
    QWidget *_footer = nullptr;
    QPointer<QLabel> _headline;
    bool _alert = false;
};
