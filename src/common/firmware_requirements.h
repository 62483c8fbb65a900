#pragma once

#include <QString>
#include <QXmlStreamAttributes>
#include <vector>

// What a firmware cabinet's metainfo requires before its image may be
// installed (the <requires> of its component), read as the Linux firmware
// service reads it: <firmware compare="ge" version="3.0:0000"/> holds the
// unit's current firmware against a version, and <id compare="ge"
// version="1.1.0">com.tavlo.Updater</id> this program's own version. A
// requirement that cannot be read, or of a kind the program cannot check, is
// never met: a requirement is never passed over. Pure functions, safe on any
// thread; a feed of releases filters by the same check.
namespace FirmwareRequirements {

// The name by which a metainfo requires this program.
inline constexpr char programId[] = "com.tavlo.Updater";

struct Requirement
{
    enum class Kind {
        Firmware,   // the unit's current firmware
        Program,    // this program
        Unknown,    // a kind the program cannot check: another component, the hardware, a bootloader
        Unreadable, // no comparison, no version, a version with no order
    };
    Kind kind = Kind::Unreadable;
    QString element; // as written: "firmware", "id", "hardware"
    QString compare; // eq, ne, lt, le, gt, ge or glob
    QString version; // what it is compared with
    QString text;    // the element's text: the component an <id> names
    QString problem; // Unknown and Unreadable: why not, as a phrase
};

using Requirements = std::vector<Requirement>;

// One element of a <requires>, with its attributes and text.
Requirement read(const QString &element, const QXmlStreamAttributes &attributes, const QString &text);

// As an engineer reads it, close to how it is written: "firmware ge 3.0:0000",
// "com.tavlo.Updater ge 1.1.0", "hardware 6de5d951-…".
QString written(const Requirement &requirement);
// As an owner reads it: "Tavlo firmware 3.0:0000 or newer".
QString described(const Requirement &requirement);

// Why the image may not go on a unit that runs unitVersion, from this program
// at programVersion: one sentence naming the first requirement that is not
// met. Empty when every requirement is met. A unit that says nothing of its
// version ("0.0", a bootloader without a recorded version) meets no firmware
// requirement.
QString refusal(const Requirements &requirements, const QString &unitVersion, const QString &programVersion);
// The same for what holds whatever the unit: the program's version, and what
// cannot be read or checked at all. A cabinet refused here is refused when it
// is loaded.
QString programRefusal(const Requirements &requirements, const QString &programVersion);

// This program's own version, as an <id> requirement is held against.
QString programVersion();

} // namespace FirmwareRequirements
