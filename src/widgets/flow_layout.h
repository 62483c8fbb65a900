#pragma once

#include <QLayout>
#include <QList>

// Lays its widgets out in a row, left to right, and goes on in a further
// row where the width ends: a row of buttons that never cuts one, however
// narrow the window or long the translation. An item wider than the whole
// width gets the width (a label then ends in "…").
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;
    // Each row centred in the width, instead of starting at the left.
    void setCentred(bool centred) { _centred = centred; }
    // The space between rows, when it differs from the space between items.
    void setRowSpacing(int spacing) { _rowSpacing = spacing; }

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in rect (or only measures, when apply is false); the height used.
    int place(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _spacing;
    int _rowSpacing = -1;
    bool _centred = false;
};
