// GLib's header comes before Qt's: Qt's keywords would rename members of its structures.
#include <glib.h>

#include "firmware_requirements.h"

#include "common/firmware_version.h"

#include <QCoreApplication>

namespace FirmwareRequirements {

namespace {

using Kind = Requirement::Kind;

// A pattern longer than any version is no version pattern (the firmware
// service draws the line at the same length).
constexpr qsizetype maxPatternLength = 1024;

// The match is exact, so "GE" is not known. A comparison added here also needs its own branch in
// holds() and wanted(), where whatever is left over counts as ge.
bool knownComparison(const QString &compare)
{
    static const QStringList known = {QStringLiteral("eq"), QStringLiteral("ne"), QStringLiteral("lt"),  QStringLiteral("le"),
                                      QStringLiteral("gt"), QStringLiteral("ge"), QStringLiteral("glob")};
    return known.contains(compare);
}

// Works on a copy and keeps the element, comparison and version as they were read, so that
// written() can still show the requirement in a refusal.
Requirement marked(Requirement r, Kind kind, const QString &problem)
{
    r.kind = kind;
    r.problem = problem;
    return r;
}

// A comparison and its version, for a requirement of a kind that has both.
Requirement compared(Requirement r)
{
    // The caller has already set the kind, and a requirement that passes comes back unchanged.
    // holds() relies on what is settled here: a known comparison, a version that is not empty and,
    // except for glob, one that can be ordered.
    if (r.compare.isEmpty())
        return marked(r, Kind::Unreadable,
                      QCoreApplication::translate("FirmwareRequirements", "it gives no comparison (compare)"));
    if (!knownComparison(r.compare))
        return marked(r, Kind::Unknown,
                      QCoreApplication::translate("FirmwareRequirements", "the comparison \"%1\" is not known here")
                          .arg(r.compare));
    if (r.version.isEmpty())
        return marked(r, Kind::Unreadable,
                      QCoreApplication::translate("FirmwareRequirements", "it gives no version to compare with"));
    // A pattern such as "3.*" is no version and would fail the order check below, so it is only
    // held to a length.
    if (r.compare == u"glob") {
        if (r.version.size() > maxPatternLength)
            return marked(r, Kind::Unreadable,
                          QCoreApplication::translate("FirmwareRequirements", "its pattern is longer than any version"));
        return r;
    }
    // Comparing the version with itself tests its form: "3.0" gives Same, while "3" has no second
    // part and gives Unordered.
    if (FirmwareVersion::compare(r.version, r.version) == FirmwareVersion::Order::Unordered)
        return marked(r, Kind::Unreadable,
                      QCoreApplication::translate("FirmwareRequirements", "its version \"%1\" has no order").arg(r.version));
    return r;
}

bool holds(const Requirement &r, const QString &actual)
{
    // The pattern is matched against the text as written, not by value: "3.*" matches "3.0:12" but
    // not "03.0", although compare() takes 03.0 and 3.0 as the same.
    if (r.compare == u"glob")
        return g_pattern_match_simple(r.version.toUtf8().constData(), actual.toUtf8().constData());
    using O = FirmwareVersion::Order;
    // The actual version comes first, so Newer means it is newer than the one required. With 3.1
    // against "ge 3.0" the result is Newer and the requirement holds.
    const O o = FirmwareVersion::compare(actual, r.version);
    // Has to come before the comparisons: ne, le and ge test for what the order is not, and
    // Unordered would pass all three.
    if (o == O::Unordered)
        return false;
    if (r.compare == u"eq")
        return o == O::Same;
    if (r.compare == u"ne")
        return o != O::Same;
    if (r.compare == u"lt")
        return o == O::Older;
    if (r.compare == u"le")
        return o != O::Newer;
    if (r.compare == u"gt")
        return o == O::Newer;
    return o != O::Older; // ge
}

// "3.0:0000 or newer": what a version must be to meet the requirement.
QString wanted(const Requirement &r)
{
    if (r.compare == u"eq")
        return QCoreApplication::translate("FirmwareRequirements", "exactly %1").arg(r.version);
    if (r.compare == u"ne")
        return QCoreApplication::translate("FirmwareRequirements", "other than %1").arg(r.version);
    if (r.compare == u"lt")
        return QCoreApplication::translate("FirmwareRequirements", "older than %1").arg(r.version);
    if (r.compare == u"le")
        return QCoreApplication::translate("FirmwareRequirements", "%1 or older").arg(r.version);
    if (r.compare == u"gt")
        return QCoreApplication::translate("FirmwareRequirements", "newer than %1").arg(r.version);
    if (r.compare == u"glob")
        return QCoreApplication::translate("FirmwareRequirements", "matching %1").arg(r.version);
    return QCoreApplication::translate("FirmwareRequirements", "%1 or newer").arg(r.version);
}

// Returns an empty string when the requirement is met. Unknown and Unreadable are refused whatever
// the versions are; unitVersion matters only for the kind Firmware, which is handled after the
// switch.
QString oneRefusal(const Requirement &r, const QString &unitVersion, const QString &programVersion)
{
    switch (r.kind) {
    case Kind::Unknown:
        return QCoreApplication::translate("FirmwareRequirements",
                                           "The firmware has a requirement this program cannot check (%1): %2.")
            .arg(written(r), r.problem);
    case Kind::Unreadable:
        return QCoreApplication::translate("FirmwareRequirements", "The firmware has a requirement that cannot be read (%1): %2.")
            .arg(written(r), r.problem);
    case Kind::Program:
        // A program version that cannot be ordered fails here too, except against a glob, which
        // needs no order.
        if (holds(r, programVersion))
            return {};
        return QCoreApplication::translate("FirmwareRequirements",
                                           "The firmware requires Tavlo Updater %1 (%2); this is Tavlo Updater %3.")
            .arg(wanted(r), written(r), programVersion);
    case Kind::Firmware: break;
    }
    // Must precede the comparison: "0.0" is a well-formed version, so a unit that gave no answer
    // would otherwise meet "lt 3.0" or "ne 3.0".
    if (FirmwareVersion::saysNothing(unitVersion))
        return QCoreApplication::translate(
                   "FirmwareRequirements",
                   "The firmware requires a Tavlo that runs firmware %1 (%2), and this Tavlo does not say which version it "
                   "runs.")
            .arg(wanted(r), written(r));
    // holds() would refuse this as well; the separate branch is there to give the real reason. A
    // glob needs no order and goes on to the match.
    if (r.compare != u"glob" && FirmwareVersion::compare(unitVersion, r.version) == FirmwareVersion::Order::Unordered)
        return QCoreApplication::translate(
                   "FirmwareRequirements",
                   "The firmware requires a Tavlo that runs firmware %1 (%2), and the version %3 this Tavlo reports has no "
                   "order against it.")
            .arg(wanted(r), written(r), unitVersion);
    if (holds(r, unitVersion))
        return {};
    return QCoreApplication::translate("FirmwareRequirements",
                                       "The firmware requires a Tavlo that runs firmware %1 (%2); this Tavlo runs %3.")
        .arg(wanted(r), written(r), unitVersion);
}

} // namespace

Requirement read(const QString &element, const QXmlStreamAttributes &attributes, const QString &text)
{
    // The fields are filled before any check, so a requirement that is turned down can still be
    // shown as it was written.
    Requirement r;
    r.element = element;
    r.text = text.simplified();
    r.compare = attributes.value(QStringLiteral("compare")).toString().trimmed();
    r.version = attributes.value(QStringLiteral("version")).toString().trimmed();
    if (element == u"firmware") {
        // With a depth or a text it concerns another device than the unit
        // (a parent, a sibling, a device of that GUID), its bootloader or its
        // vendor: nothing the program can see.
        if (attributes.hasAttribute(QStringLiteral("depth")))
            return marked(r, Kind::Unknown,
                          QCoreApplication::translate("FirmwareRequirements",
                                                      "it concerns another device than the Tavlo (depth)"));
        // Tested before the general case below, which would also catch this text but give a vaguer
        // reason.
        if (r.text == u"bootloader")
            return marked(r, Kind::Unknown,
                          QCoreApplication::translate("FirmwareRequirements",
                                                      "the version of the Tavlo's bootloader cannot be read"));
        if (!r.text.isEmpty())
            return marked(r, Kind::Unknown,
                          QCoreApplication::translate("FirmwareRequirements",
                                                      "it concerns \"%1\", which the program does not look at")
                              .arg(r.text));
        // Set before the call because compared() changes the kind only when it finds a problem.
        r.kind = Kind::Firmware;
        return compared(r);
    }
    if (element == u"id") {
        if (r.text.isEmpty())
            return marked(r, Kind::Unreadable, QCoreApplication::translate("FirmwareRequirements", "it names no component"));
        // The name must match exactly, upper and lower case included.
        if (r.text != QLatin1String(programId))
            return marked(r, Kind::Unknown,
                          QCoreApplication::translate("FirmwareRequirements", "the version of %1 is not known here").arg(r.text));
        r.kind = Kind::Program;
        return compared(r);
    }
    // Any other element ends here, whatever its comparison or version says, and is therefore
    // refused later.
    r.kind = Kind::Unknown;
    r.problem =
        QCoreApplication::translate("FirmwareRequirements", "requirements of the kind \"%1\" are not known here").arg(element);
    return r;
}

QString written(const Requirement &r)
{
    QStringList words;
    // An <id> is shown by the component it names; only one without text shows the word "id".
    if (r.element == u"id" && !r.text.isEmpty())
        words << r.text;
    else
        words << r.element << r.text;
    words << r.compare << r.version;
    // Drops the missing pieces so that no double spaces appear: a hardware element with the text
    // ABC and no comparison gives "hardware ABC".
    words.removeAll(QString());
    return words.join(u' ');
}

QString described(const Requirement &r)
{
    switch (r.kind) {
    case Kind::Firmware: return QCoreApplication::translate("FirmwareRequirements", "Tavlo firmware %1").arg(wanted(r));
    case Kind::Program: return QCoreApplication::translate("FirmwareRequirements", "Tavlo Updater %1").arg(wanted(r));
    // These may lack a comparison or have an unknown one, which wanted() would present as "or
    // newer", so they are shown as written.
    case Kind::Unknown:
    case Kind::Unreadable: break;
    }
    return written(r);
}

QString refusal(const Requirements &requirements, const QString &unitVersion, const QString &programVersion)
{
    // The order of the metainfo decides which reason is given, since the first unmet requirement
    // ends the search. An empty list refuses nothing.
    for (const Requirement &r : requirements) {
        const QString why = oneRefusal(r, unitVersion, programVersion);
        if (!why.isEmpty())
            return why;
    }
    return {};
}

QString programRefusal(const Requirements &requirements, const QString &programVersion)
{
    for (const Requirement &r : requirements) {
        // Skipped rather than met: these wait for refusal(), which has the unit's version. It also
        // means the empty unit version passed below is never looked at.
        if (r.kind == Kind::Firmware)
            continue;
        const QString why = oneRefusal(r, {}, programVersion);
        if (!why.isEmpty())
            return why;
    }
    return {};
}

QString programVersion()
{
    // This text has to be of the form FirmwareVersion::compare() reads, or each <id> requirement
    // on this program other than a glob is refused.
    return QStringLiteral(TAVLO_VERSION);
}

} // namespace FirmwareRequirements
