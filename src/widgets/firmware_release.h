#pragma once

#include "common/change_notifier.h"

#include <QString>
#include <QWidget>

class DevicesModelNotifiter;
class ElidedLabel;
class QPushButton;

// What the loaded image's firmware cabinet says, as the views show it: the
// release, the product and who signed it, and the release notes on request.
// A raw image has none of it and shows "not signed" where a signer would be.
namespace FirmwareRelease {

// "Tavlo (com.tavlo.Tavlo.firmware)"; "none (raw image)" without a cabinet.
QString productText();
// The trusted key that signed the cabinet, or "not signed".
QString signerText();
// The update window's line: "Release 2.1:0417, signed by maker.ed25519", or "Not signed".
QString releaseText();
// Whether the image may go to this device; why not, in one sentence, when not.
QString fitText(const DevicesModelNotifiter &device);
// What the cabinet requires: "Requires: Tavlo firmware 3.0:0000 or newer"; empty when nothing.
QString requirementsText();
// A dialog with the release notes as plain text.
void showNotes();
// The same for a release that is not loaded (one a firmware feed offers).
void showNotes(const QString &product, const QString &version, const QString &notes);

} // namespace FirmwareRelease

// The update window's release line, with "Release notes" when the release has
// any; it follows the settings store.
class ReleaseLine : public QWidget
{
    Q_OBJECT
public:
    explicit ReleaseLine(QWidget *parent = nullptr);
    QString text() const;
    QPushButton *notesButton() const { return _notes; }

private:
    void refresh();
    ElidedLabel *_label;
    QPushButton *_notes;
    ChangeNotifier::Subscription _sub;
};
