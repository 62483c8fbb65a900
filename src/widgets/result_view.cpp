#include "result_view.h"

#include "widgets/custom_window.h"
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

QWidget *ResultView::warningRow(const QString &text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->addStretch();
    layout->addWidget(new WarningSign);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(text));
    layout->addStretch();
    return row;
}

ResultView::ResultView(const Look &look, QWidget *parent) : QWidget(parent)
{
    std::vector<ButtonsArray> buttons = look.before;
    buttons.push_back({look.button, look.action});
    _footer = footerView(buttons, nullptr, look.buttonAlignment);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new CustomWindow(look.body, _footer, look.action, this);
    frame->setEscapeCloses(look.escapeCloses);
    layout->addWidget(frame);
    setFocusProxy(frame);
}
