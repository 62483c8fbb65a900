/*
 * Puts a result view together from its description: the footer's buttons, the body and the frame
 * around both. The view's own button and the frame get the same action. Buttons added later go
 * into the footer's existing row, and the frame then works out its default button again.
 */
#include "result_view.h"

#include "widgets/custom_window.h"
#include "widgets/elided_label.h"
#include "widgets/windows_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

class WarningSign : public QWidget
{
public:
    WarningSign() { setFixedSize(18, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At 18 by 16 the tip is at (9, 1) and the base runs from (1, 15) to (17, 15). The mark's
        // heights below are fixed numbers, so they must change with the widget's size.
        const QPolygonF triangle{QPointF(width() / 2.0, 1), QPointF(width() - 1, height() - 1), QPointF(1, height() - 1)};
        p.setBrush(QColor(0xFFFFC107)); // amber
        p.setPen(Qt::NoPen);
        p.drawPolygon(triangle);
        p.setPen(QPen(Qt::black, 1.6));
        p.drawLine(QPointF(width() / 2.0, 5.5), QPointF(width() / 2.0, 10.5));
        p.drawPoint(QPointF(width() / 2.0, 13));
    }
};

} // namespace

QLabel *ResultView::line(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new WrappingLabel(text, parent);
    // The name is more than a label: the constructor finds the headline by it.
    label->setObjectName(QLatin1String(name));
    return label;
}

QWidget *ResultView::warningRow(const QString &text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->addStretch();
    layout->addWidget(new WarningSign);
    layout->addSpacing(8);
    layout->addWidget(line(text, "headline", row));
    layout->addStretch();
    return row;
}

ResultView::ResultView(const Look &look, QWidget *parent) : QWidget(parent)
{
    // A copy, since the description is const; the view's own button goes last.
    std::vector<ButtonsArray> buttons = look.before;
    buttons.push_back({look.button, look.action});
    _footer = footerView(buttons, nullptr, look.buttonAlignment);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _frame = new CustomWindow(look.body, _footer, look.action, this);
    _frame->setEscapeCloses(look.escapeCloses);
    // The body may itself be the headline label, which findChild would miss, as it searches only
    // children.
    auto *headline = qobject_cast<QLabel *>(look.body);
    if (!headline || headline->objectName() != QLatin1String("headline"))
        headline = look.body->findChild<QLabel *>(QStringLiteral("headline"));
    _frame->setHeadline(headline, look.alert);
    layout->addWidget(_frame);
    setFocusProxy(_frame);
}

WindowsButton *ResultView::addButton(const QString &label, std::function<void()> action, bool goesOn)
{
    // The cast is unchecked: the footer's layout must stay a QHBoxLayout.
    auto *row = static_cast<QHBoxLayout *>(_footer->layout());
    int first = -1, last = -1;
    // The row may hold items other than buttons, so positions are searched for. With a single
    // button at index 1, one that goes on is inserted at 2, another at 1, which moves the old one
    // to 2.
    for (int i = 0; i < row->count(); ++i) {
        if (qobject_cast<WindowsButton *>(row->itemAt(i)->widget())) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    auto *button = new WindowsButton(label, std::move(action), _footer);
    row->insertWidget(goesOn ? last + 1 : first, button);
    _frame->updateDefaultButton();
    return button;
}
