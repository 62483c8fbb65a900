#include "older_firmware_question.h"

#include "common/install_rule.h"
#include "common/printable.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "widgets/custom_dialog.h"
#include "widgets/windows_button.h"

#include <QCoreApplication>

namespace OlderFirmware {

namespace {

QString imageVersion()
{
    const ConfigNotifier &config = ConfigNotifier::instance();
    return InstallRule::imageVersion(config.firmwareVersion, config.firmwareRelease);
}

} // namespace

bool needsAsking(const DevicesModelNotifiter &device)
{
    // A version still on its way says nothing yet; the update decides once it has come.
    if (!device.model.isEl && !device.hasVersion())
        return false;
    return InstallRule::needsConsent(imageVersion(), device.model.version);
}

QString note(const DevicesModelNotifiter &device)
{
    if (!needsAsking(device))
        return {};
    const QString image = imageVersion();
    const QString unit = printableText(device.model.version); // the device's text, as it is shown
    if (InstallRule::order(image, device.model.version) == FirmwareVersion::Order::Older)
        return QCoreApplication::translate("OlderFirmware", "The Tavlo runs %1, newer than this firmware %2.").arg(unit, image);
    // A build text alone is no version either: the window shows it as "unknown".
    if (image.section(u':', 0, 0).isEmpty())
        return QCoreApplication::translate("OlderFirmware",
                                           "The Tavlo runs %1; this firmware does not say its version, so it may be older.")
            .arg(unit);
    return QCoreApplication::translate("OlderFirmware",
                                       "The Tavlo runs %1; this firmware's version %2 cannot be compared with it, so it may "
                                       "be older.")
        .arg(unit, image);
}

void ask(const DevicesModelNotifiter &device, const QString &which, std::function<void()> onInstall)
{
    const bool older = InstallRule::order(imageVersion(), device.model.version) == FirmwareVersion::Order::Older;
    const DialogCloser closeIt;
    // The last button is the one Enter presses and the focus starts on: it
    // keeps what the Tavlo runs.
    QWidget *footer = footerView({
        {QCoreApplication::translate("OlderFirmware", "Install it anyway"),
         [closeIt, onInstall] {
             closeIt();
             onInstall();
         }},
        {older ? QCoreApplication::translate("OlderFirmware", "Keep the newer firmware")
               : QCoreApplication::translate("OlderFirmware", "Keep the Tavlo's firmware"),
         closeIt},
    });
    QWidget *body =
        messageBody(note(device),
                    {older ? QCoreApplication::translate("OlderFirmware", "Installing it takes the Tavlo back to older firmware.")
                           : QCoreApplication::translate("OlderFirmware", "Installing it may take the Tavlo back to older "
                                                                          "firmware.")},
                    which);
    closeIt.attach(showDialog(new CustomDialog(body, footer, closeIt), false, QStringLiteral("older firmware")));
}

} // namespace OlderFirmware
