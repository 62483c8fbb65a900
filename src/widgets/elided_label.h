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
