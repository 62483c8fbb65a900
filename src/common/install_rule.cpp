/*
 * Compares an image's version with a unit's and gives the result as an answer or a phrase, apart
 * from the refusals that no consent lifts. The text to compare comes from imageVersion(). Both
 * needsConsent() and consentNeeded() go through order(), so a phrase comes back for the same two
 * orders that need consent. refusal() does not look at that order: it asks the plan, then the
 * release's requirements.
 */
#include "install_rule.h"

#include "common/firmware_image.h"
#include "common/firmware_requirements.h"

#include <QCoreApplication>

namespace InstallRule {

QString imageVersion(const QString &version, const std::optional<FirmwareCabinet::Release> &release)
{
    // The release's version steps in only when the text carries none. Without a release the text
    // is returned unchanged, and consentNeeded() has its own phrase for that case.
    return !FirmwareImage::carriesVersion(version) && release ? release->version : version;
}

QString imageVersion(const UpdatePlan &plan)
{
    return imageVersion(plan.version(), plan.release());
}

FirmwareVersion::Order order(const QString &imageVersion, const QString &unitVersion)
{
    return FirmwareVersion::imageAgainstDevice(imageVersion, unitVersion);
}

bool needsConsent(const QString &imageVersion, const QString &unitVersion)
{
    const FirmwareVersion::Order o = order(imageVersion, unitVersion);
    return o == FirmwareVersion::Order::Older || o == FirmwareVersion::Order::Unordered;
}

QString consentNeeded(const QString &imageVersion, const QString &unitVersion)
{
    switch (order(imageVersion, unitVersion)) {
    case FirmwareVersion::Order::Older:
        return QCoreApplication::translate("InstallRule", "the image %1 is older than the %2 this Tavlo runs")
            .arg(imageVersion, unitVersion);
    case FirmwareVersion::Order::Unordered:
        if (!FirmwareImage::carriesVersion(imageVersion))
            return QCoreApplication::translate("InstallRule",
                                               "the image carries no version to hold against the %1 this Tavlo runs")
                .arg(unitVersion);
        return QCoreApplication::translate("InstallRule", "the image %1 has no order against the %2 this Tavlo runs")
            .arg(imageVersion, unitVersion);
    // Named rather than left to a default, so that the compiler can point out a new order value
    // here.
    case FirmwareVersion::Order::Same:
    case FirmwareVersion::Order::Newer: break;
    }
    return {};
}

QString refusal(const UpdatePlan &plan, int vendorId, int productId, const QString &unitVersion)
{
    const QString notFor = plan.refusal(vendorId, productId);
    // The plan's own refusal goes first. Without a release there are no requirements to hold the
    // unit against, and the next line could not read them.
    if (!notFor.isEmpty() || !plan.release())
        return notFor;
    return FirmwareRequirements::refusal(plan.release()->requirements, unitVersion, FirmwareRequirements::programVersion());
}

QString sentence(const QString &phrase)
{
    // An empty phrase stays empty, so that "no reason" does not turn into a lone full stop.
    if (phrase.isEmpty())
        return phrase;
    return phrase.left(1).toUpper() + phrase.mid(1) + u'.';
}

} // namespace InstallRule
