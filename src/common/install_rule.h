#pragma once

#include "common/firmware_version.h"
#include "common/update_plan.h"

#include <QString>

// Whether an image may go on a unit, and if not why: the rule every road (the
// update window, the device table, tavlo-flash update and the station)
// follows before its first command. An image older than what the unit runs,
// or one whose version has no order against it, goes on only when the user
// asked for it (the window's question, --allow-older); the same version is
// installed again. What the image's cabinet rules out (another product, a
// requirement not met) nobody can ask for.
namespace InstallRule {

// The version an image is held against a unit by: its own version text, or,
// when it carries none, its cabinet's release version.
QString imageVersion(const QString &version, const std::optional<FirmwareCabinet::Release> &release);
QString imageVersion(const UpdatePlan &plan);

// How the image stands against the unit's version text: a unit that says
// nothing of what it runs (no answer, a bootloader without a recorded
// version) runs something older than any image.
FirmwareVersion::Order order(const QString &imageVersion, const QString &unitVersion);
// Whether it takes the user's word: the image is older, or has no order against the unit's version.
bool needsConsent(const QString &imageVersion, const QString &unitVersion);
// Why it does, as a phrase: "the image 2.1:0417 is older than the 9.9:9999
// this Tavlo runs"; empty when it does not.
QString consentNeeded(const QString &imageVersion, const QString &unitVersion);

// Why the image may not go on this unit whatever is asked, in one sentence:
// its cabinet is for another product, or a requirement of it is not met by
// the unit's version or by this program. Empty when it may.
QString refusal(const UpdatePlan &plan, int vendorId, int productId, const QString &unitVersion);

// A phrase as a sentence of its own: its first letter upper case, a full stop.
QString sentence(const QString &phrase);

} // namespace InstallRule
