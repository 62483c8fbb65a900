/*
 * Builds the view of a finished update: the fixed text from body(), plus a version line that
 * starts hidden. The constructor hands body() to ResultView and then finds that line again by its
 * object name. setResult() fills it, shows or hides it, and tells the frame that the texts
 * changed.
 */
#include "update_view_complete.h"

#include "common/firmware_image.h"
#include "common/global.h"
#include "common/printable.h"
#include "widgets/custom_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget *body()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch();
    QLabel *text = ResultView::line(UpdateViewComplete::tr("The update of your version of the Tavlo\nfirmware is now completed."),
                                    "headline", box);
    text->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    column->addWidget(text);
    QLabel *version = ResultView::line({}, "version", box);
    version->hide();
    column->addWidget(version);
    // The end of the update, after which the cable may go: said only here.
    column->addWidget(ResultView::line(UpdateViewComplete::tr("You can unplug the Tavlo now."), "unplug", box));
    return box;
}
} // namespace

// Keeps the window as it is: after the progress view that is 500 × 200.
UpdateViewComplete::UpdateViewComplete(QWidget *parent)
    : ResultView({body(), tr("Ok"), Qt::AlignRight, [] { Global::exitProgram(); }, false}, parent),
      _version(findChild<QLabel *>(QStringLiteral("version")))
{}

void UpdateViewComplete::setResult(const QString &device, const QString &version)
{
    const QString shown = printableText(FirmwareImage::shownVersion(version));
    QString text;
    // With both empty the text stays empty and the line is hidden; with a device but no version it
    // ends in "has its new firmware." One arg() call takes both values, so a "%2" within the
    // device's name is not replaced by the version.
    if (!device.isEmpty())
        text = version.isEmpty() ? tr("%1 has its new firmware.").arg(device) : tr("%1 now runs version %2.").arg(device, shown);
    else if (!version.isEmpty())
        text = tr("Your Tavlo now runs version %1.").arg(shown);
    _version->setText(text);
    _version->setVisible(!text.isEmpty());
    frame()->textsChanged();
}

QString UpdateViewComplete::versionText() const
{
    return _version->text();
}
