#pragma once

#include <QLabel>

// One line of plain text that never reaches past its width: a text too long
// for it ends in "…", and the whole text is then its tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    // Hides QLabel's: the tooltip follows the text.
    void setText(const QString &text);
    bool isElided() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTip();
};

// Plain text that wraps at the width it gets, and asks for the width of its
// text on one line rather than the narrower width Qt's heuristic gives a
// wrapping label: a short text stays on one line where there is room.
class WrappingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = {}, QWidget *parent = nullptr);
    QSize sizeHint() const override;
};
