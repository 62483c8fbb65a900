#include "update_view_complete.h"

#include "common/global.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget *body()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch();
    auto *text = new QLabel(QStringLiteral("The update of your version of the Tavlo\nfirmware is now completed."));
    text->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    column->addWidget(text);
    return box;
}
} // namespace

// Keeps the window as it is: after the progress view that is 500 × 200.
UpdateViewComplete::UpdateViewComplete(QWidget *parent)
    : ResultView({body(), QStringLiteral("Ok"), Qt::AlignRight, [] { Global::exitProgram(); }, false}, parent)
{}
