// The AppStream metainfo of a firmware cabinet, read as a small tree: the
// firmware components, what each provides, its release, version, checksums and
// release notes (as plain text). Bounded: depth, size, no entities.
#include "firmware_cabinet.h"

#include "common/setting_table.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace FirmwareCabinet {

namespace {

// Deeper nesting than any metainfo has; it bounds the recursion below.
constexpr size_t maxXmlDepth = 32;

QString quoted(const QString &name)
{
    return u'"' + name + u'"';
}

// A node is either an element, with a name and children, or a text run, with an empty name and
// only text. Keeping text as children preserves the order of mixed content. Children are held by
// value, so the pointers child() and all() return are good only while the tree stays unchanged.
struct Element
{
    QString name; // empty: a text node
    QXmlStreamAttributes attributes;
    QString text;
    std::vector<Element> children;

    bool translated() const { return !attributes.value(QStringLiteral("xml:lang")).isEmpty(); }
    QString attribute(const QString &key) const { return attributes.value(key).toString(); }

    // The child of that name in the metainfo's own language (translations carry xml:lang).
    const Element *child(QStringView childName) const
    {
        // The first match in document order wins; nullptr means no untranslated child has that
        // name.
        for (const Element &c : children)
            if (c.name == childName && !c.translated())
                return &c;
        return nullptr;
    }
    std::vector<const Element *> all(QStringView childName) const
    {
        std::vector<const Element *> out;
        for (const Element &c : children)
            if (c.name == childName && !c.translated())
                out.push_back(&c);
        return out;
    }
    // Joins the text of the whole subtree in document order, translated children included, so
    // "3<b>.0</b>" gives "3.0". It calls itself once per level, which the depth limit in
    // parseTree() keeps short.
    QString allText() const
    {
        QString out = text;
        for (const Element &c : children)
            out += c.allText();
        return out;
    }
    QString simplified() const { return allText().simplified(); }
};

// Fills root and returns an empty string, or returns what is wrong as a phrase. After a failure
// root may hold part of the tree.
QString parseTree(const QByteArray &xml, Element &root)
{
    QXmlStreamReader reader(xml);
    // These pointers survive the growth of the child vectors: a child is added only to the
    // innermost open element, and its earlier children, the ones a reallocation moves, have been
    // left and popped by then.
    std::vector<Element *> open; // the elements entered and not yet left, outermost first
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Checked before the new element is entered, so 32 nested elements pass and the start
            // of a 33rd is refused.
            if (open.size() >= maxXmlDepth)
                return QStringLiteral("its elements nest deeper than %1").arg(maxXmlDepth);
            Element *e = &root;
            if (!open.empty()) {
                open.back()->children.emplace_back();
                e = &open.back()->children.back();
            }
            e->name = reader.qualifiedName().toString();
            e->attributes = reader.attributes();
            open.push_back(e);
        } else if (reader.isEndElement()) {
            if (!open.empty())
                open.pop_back();
        } else if (reader.isCharacters() && !open.empty()) {
            // The whitespace between tags becomes text nodes as well, so whoever walks the
            // children has to expect blank ones.
            Element text;
            text.text = reader.text().toString();
            open.back()->children.push_back(std::move(text));
        }
    }
    // The reader also reports its end when it meets an error, so leaving the loop does not yet
    // mean the document was whole.
    if (reader.hasError())
        return QStringLiteral("%1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber());
    return {};
}

// AppStream's markup of a description (paragraphs and lists) as plain text.
QString plainDescription(const Element &description)
{
    QStringList blocks;
    for (const Element &block : description.children) {
        if (block.translated())
            continue;
        // Text outside a paragraph is no valid AppStream, but it is the maker's notes all the same.
        if (block.name.isEmpty() || block.name == u"p") {
            blocks << block.simplified();
        } else if (block.name == u"ul" || block.name == u"ol") {
            QStringList items;
            // Counts afresh for each list. Translated items are left out by all(), so they use up
            // no number.
            int number = 0;
            for (const Element *item : block.all(u"li"))
                items << (block.name == u"ol" ? QStringLiteral("%1. ").arg(++number) : QStringLiteral("• ")) + item->simplified();
            blocks << items.join(u'\n');
        }
    }
    // Blank text between the tags and lists without items have become empty strings; left in, they
    // would add extra blank lines.
    blocks.removeAll(QString());
    // A paragraph "Fixes" followed by an ordered list of A and B becomes "Fixes", a blank line,
    // "1. A" and "2. B".
    return blocks.join(QStringLiteral("\n\n"));
}

// Never fails: what the element lacks keeps the default of Component, and judging the values is
// left to takeWhatItAsks().
Component componentOf(const Element &e)
{
    Component c;
    if (const Element *id = e.child(u"id"))
        c.id = id->simplified();
    if (const Element *name = e.child(u"name"))
        c.name = name->simplified();
    for (const Element *provides : e.all(u"provides"))
        for (const Element *firmware : provides->all(u"firmware"))
            if (firmware->attribute(QStringLiteral("type")) == u"flashed" && !firmware->simplified().isEmpty())
                c.provides << firmware->simplified();
    // Every element of a <requires> counts, translated or not: a requirement is never passed over.
    for (const Element &block : e.children) {
        if (block.name != u"requires")
            continue;
        for (const Element &req : block.children) {
            if (!req.name.isEmpty()) {
                c.requirements.push_back(FirmwareRequirements::read(req.name, req.attributes, req.allText()));
            } else if (!req.text.trimmed().isEmpty()) {
                // Its kind stays at the default, Unreadable, so programRefusal() turns the cabinet
                // down for it. Blank text between the requirements does not get here.
                FirmwareRequirements::Requirement stray;
                stray.element = QStringLiteral("requires");
                stray.text = req.text.simplified();
                stray.problem = QCoreApplication::translate("FirmwareRequirements", "it is text outside any requirement");
                c.requirements.push_back(stray);
            }
        }
    }
    // With several values under this key the last one wins. It stays text here; takeWhatItAsks()
    // converts it and checks its range.
    for (const Element *custom : e.all(u"custom"))
        for (const Element *value : custom->all(u"value"))
            if (value->attribute(QStringLiteral("key")) == QLatin1String(restartTimeoutKey))
                c.restartTimeout = value->simplified();
    const Element *releases = e.child(u"releases");
    const Element *release = releases ? releases->child(u"release") : nullptr; // the newest comes first
    // Without a release the fields read so far, requirements included, are still returned.
    if (!release)
        return c;
    c.hasRelease = true;
    c.version = release->attribute(QStringLiteral("version")).trimmed();
    if (const Element *description = release->child(u"description"))
        c.notes = plainDescription(*description);
    for (const Element *checksum : release->all(u"checksum")) {
        if (checksum->attribute(QStringLiteral("target")) != u"content")
            continue;
        const QString file = checksum->attribute(QStringLiteral("filename"));
        // The first sha256 that has a value wins, and its file name replaces one taken from an
        // earlier checksum of another type. With a sha1 for a.bin and then a sha256 for b.bin,
        // checksumFile ends as b.bin.
        if (checksum->attribute(QStringLiteral("type")) == u"sha256" && c.sha256.isEmpty()) {
            c.sha256 = checksum->simplified().toLower();
            c.checksumFile = file;
        } else if (c.checksumFile.isEmpty()) {
            c.checksumFile = file;
        }
    }
    return c;
}

// ---- the archive ----

} // namespace

// Returns an empty string when the component is accepted, otherwise the reason as a phrase. The
// requirements are copied before the timeout is checked, so a refusal over the timeout leaves them
// set in release.
QString takeWhatItAsks(const Component &component, Release &release)
{
    // What can never be met, whatever the unit: the cabinet is refused now,
    // before it could be offered for any unit.
    const QString unmet = FirmwareRequirements::programRefusal(component.requirements, FirmwareRequirements::programVersion());
    // The refusal is a whole sentence; its full stop goes because the text is embedded in another
    // phrase.
    if (!unmet.isEmpty())
        return QStringLiteral("its requirements are not met: %1").arg(unmet.endsWith(u'.') ? unmet.chopped(1) : unmet);
    release.requirements = component.requirements;
    if (component.restartTimeout.isEmpty())
        return {};
    bool number = false;
    const qint64 ms = component.restartTimeout.toLongLong(&number);
    const SettingDescription &range = describe(ConfigType::restartTimeout);
    // The whole text must be a number: "5000 ms" fails, and so does a value too large for 64 bits.
    // Both ends of the range are allowed.
    if (!number || ms < range.min || ms > range.max)
        return QStringLiteral("its metainfo's custom value %1 is \"%2\", not a number of milliseconds from %3 to %4")
            .arg(QLatin1String(restartTimeoutKey), component.restartTimeout, QString::number(range.min),
                 QString::number(range.max));
    release.restartTimeout = ms;
    return {};
}

Metainfo parseMetainfo(const QByteArray &xml)
{
    Metainfo out;
    Element root;
    out.error = parseTree(xml, root);
    if (!out.error.isEmpty())
        return out;
    // These point into root, which must not change until the loop below is done.
    std::vector<const Element *> components;
    if (root.name == u"component")
        components.push_back(&root);
    else if (root.name == u"components")
        components = root.all(u"component");
    else {
        out.error = QStringLiteral("it is not AppStream metainfo (its root is %1)").arg(quoted(root.name));
        return out;
    }
    for (const Element *c : components)
        if (c->attribute(QStringLiteral("type")) == u"firmware")
            out.firmware.push_back(componentOf(*c));
    // Also true when no component is of type firmware; the list is then empty.
    out.ok = true;
    return out;
}

} // namespace FirmwareCabinet
