/*
 * Puts the release record of the loaded firmware into words and shows release notes in a dialog.
 * The text functions read the record from ConfigNotifier on each call and keep nothing, so their
 * answers change with the loaded file; a raw image has no record, and each function has an answer
 * for that. ReleaseLine subscribes to the configuration and rewrites its text and button whenever
 * a notice arrives.
 */
#include "firmware_release.h"

#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "widgets/custom_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/windows_button.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace FirmwareRelease {

namespace {

// A reference to the notifier's own member, not a copy: it shows whatever is loaded at the moment
// of reading.
const std::optional<FirmwareCabinet::Release> &release()
{
    return ConfigNotifier::instance().firmwareRelease;
}

} // namespace

QString productText()
{
    const auto &r = release();
    if (!r)
        return QCoreApplication::translate("FirmwareRelease", "none (raw image)");
    // A component id that is empty or repeats the product is left out: product "A" with id "A"
    // gives "A", with id "B" it gives "A (B)".
    return r->product == r->componentId || r->componentId.isEmpty() ? r->product
                                                                    : QStringLiteral("%1 (%2)").arg(r->product, r->componentId);
}

// A raw image and a cabinet without a signer give the same words here.
QString signerText()
{
    const auto &r = release();
    return r && !r->signer.isEmpty() ? r->signer : QCoreApplication::translate("FirmwareRelease", "not signed");
}

QString releaseText()
{
    const auto &r = release();
    if (!r)
        return QCoreApplication::translate("FirmwareRelease", "Not signed");
    // Both values go into one arg() call, so a "%2" inside the version stays text instead of being
    // replaced by the signer.
    return QCoreApplication::translate("FirmwareRelease", "Release %1, %2")
        .arg(r->version, r->signer.isEmpty() ? QCoreApplication::translate("FirmwareRelease", "not signed")
                                             : QCoreApplication::translate("FirmwareRelease", "signed by %1").arg(r->signer));
}

// The first objection wins: the device's ids are tried before the requirements, which only a
// release can have. An empty result means there is no objection, but no release to confirm the
// match either.
QString fitText(const DevicesModelNotifiter &device)
{
    QString why = FirmwareCabinet::refusal(release(), device.model.vid, device.model.pid);
    if (why.isEmpty() && release())
        why =
            FirmwareRequirements::refusal(release()->requirements, device.model.version, FirmwareRequirements::programVersion());
    if (!why.isEmpty())
        return why;
    return release() ? QCoreApplication::translate("FirmwareRelease", "The firmware is for this device.") : QString();
}

// Empty when nothing is required, by which showNotes() knows to leave the label out.
QString requirementsText()
{
    const auto &r = release();
    if (!r || r->requirements.empty())
        return {};
    QStringList each;
    for (const FirmwareRequirements::Requirement &q : r->requirements)
        each << FirmwareRequirements::described(q);
    return QCoreApplication::translate("FirmwareRelease", "Requires: %1").arg(each.join(QStringLiteral("; ")));
}

void showNotes()
{
    const auto &r = release();
    if (r)
        showNotes(r->product, r->version, r->notes);
}

void showNotes(const QString &product, const QString &version, const QString &text)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title =
        new QLabel(QCoreApplication::translate("FirmwareRelease", "Release notes of %1 %2").arg(product, version), body);
    // A label's default format guesses at markup, and this title carries text from the release.
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // The maker's text, shown as it is: plain text, never markup.
    auto *notes =
        new QLabel(text.isEmpty() ? QCoreApplication::translate("FirmwareRelease", "This release has no notes.") : text, body);
    notes->setObjectName(QStringLiteral("releaseNotes"));
    notes->setTextFormat(Qt::PlainText);
    notes->setWordWrap(true);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title);
    column->addWidget(notes);
    // What the release needs of the Tavlo and of this program before it may go on.
    if (!requirementsText().isEmpty()) {
        auto *needs = new QLabel(requirementsText(), body);
        needs->setObjectName(QStringLiteral("releaseRequirements"));
        needs->setTextFormat(Qt::PlainText);
        needs->setWordWrap(true);
        column->addWidget(needs);
    }
    // The footer button and the dialog receive the closer before a dialog is on show; attach()
    // then gives it what showDialog() returned, so that step comes last.
    const DialogCloser closeIt;
    QWidget *footer = footerView({{QCoreApplication::translate("FirmwareRelease", "Ok"), closeIt}});
    closeIt.attach(showDialog(new CustomDialog(body, footer, closeIt), true, QStringLiteral("release notes")));
}

} // namespace FirmwareRelease

ReleaseLine::ReleaseLine(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _label = new ElidedLabel({}, this);
    _label->setStyleSheet(QStringLiteral("color: #5F5F5F;")); // 4.5 : 1 on the frame's light grey
    _notes = new QPushButton(QCoreApplication::translate("FirmwareRelease", "Release notes"), this);
    _notes->setObjectName(QStringLiteral("releaseNotesButton"));
    _notes->setFlat(true);
    _notes->setCursor(Qt::PointingHandCursor);
    _notes->setStyleSheet(QStringLiteral("QPushButton { color: #1565C0; text-decoration: underline; border: none; "
                                         "padding: 0 4px; } QPushButton:focus { outline: 1px solid #1565C0; }"));
    // Nothing is captured: the release is looked up at the click, so the notes are those of the
    // file loaded then.
    connect(_notes, &QPushButton::clicked, this, [] { FirmwareRelease::showNotes(); });
    row->addWidget(_label, 1);
    row->addWidget(_notes);
    _sub = ConfigNotifier::instance().subscribe([this] { refresh(); });
    refresh();
}

QString ReleaseLine::text() const
{
    return _label->text();
}

void ReleaseLine::refresh()
{
    _label->setText(FirmwareRelease::releaseText());
    // Requirements alone also bring up the button, because the dialog lists them below the notes.
    const auto &r = ConfigNotifier::instance().firmwareRelease;
    // Without notes the window keeps its two buttons alone in the keyboard's round.
    _notes->setVisible(r && (!r->notes.isEmpty() || !r->requirements.empty()));
}
