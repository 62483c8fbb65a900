#include "update_view_complete.h"

#include "common/firmware_image.h"
#include "common/global.h"
#include "common/printable.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget *body()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch();
    auto *text = new QLabel(UpdateViewComplete::tr("The update of your version of the Tavlo\nfirmware is now completed."));
    text->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    column->addWidget(text);
    auto *version = new QLabel(box);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText); // the device's own text
    version->hide();
    column->addWidget(version);
    return box;
}
} // namespace

// Keeps the window as it is: after the progress view that is 500 × 200.
UpdateViewComplete::UpdateViewComplete(QWidget *parent)
    : ResultView({body(), tr("Ok"), Qt::AlignRight, [] { Global::exitProgram(); }, false}, parent),
      _version(findChild<QLabel *>(QStringLiteral("version")))
{}

void UpdateViewComplete::setVersion(const QString &version)
{
    _version->setText(version.isEmpty()
                          ? QString()
                          : tr("Your Tavlo now runs version %1.").arg(printableText(FirmwareImage::shownVersion(version))));
    _version->setVisible(!version.isEmpty());
}

QString UpdateViewComplete::versionText() const
{
    return _version->text();
}
