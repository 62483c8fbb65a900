// Fills a Qt Linguist file with the tests' pseudo-translation: every text a
// third longer (each word lengthened with its own letters, accented), its
// placeholders (%1, %L1, %n), line breaks and blanks kept. A view that shows
// every pseudo-translated text whole leaves room for a real translation.
//   pseudo_translate IN.ts OUT.ts
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <cstdio>

namespace {

// Copies the XML token by token from reader to writer and steps in at three elements: source,
// translation and TS. The last source text read stays in main() and goes through lengthened() when
// a translation element comes, so a source has to stand before its translation. lengthened() cuts
// the text into pieces, changes only the words, with accented() for each letter, and joins the
// pieces in their old order.
QChar accented(QChar c)
{
    static const QHash<QChar, QChar> map = [] {
        const QString plain = QStringLiteral("aceinouyAEINOUCY");
        const QString marked = QStringLiteral("áçéîñöûýÁÉÎÑÖÛÇÝ");
        QHash<QChar, QChar> m;
        // Letters pair up by position, so a new one must go to the same place in both strings.
        for (int i = 0; i < plain.size(); ++i)
            m.insert(plain[i], marked[i]);
        return m;
    }();
    return map.value(c, c);
}

QString lengthened(const QString &text)
{
    // The order of alternatives matters: %n is tried before a run of letters, so its n never
    // becomes a word. The dot option lets line breaks match too; unmatched characters would drop
    // out of the result.
    static const QRegularExpression token(QStringLiteral(R"(%L?\d+|%n|\p{L}+|.)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    struct Piece
    {
        QString text;
        bool word;
    };
    QList<Piece> pieces;
    int shown = 0; // characters outside placeholders
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QString t = it.next().captured();
        const bool placeholder = t.startsWith(u'%') && t.size() > 1;
        pieces.append({t, t[0].isLetter()});
        if (!placeholder)
            shown += int(t.size());
    }
    // "Open file" has 9 characters, so 3 are missing: "Open" takes 2 and "file" the last one,
    // giving "Öpéñöp fîléf".
    int missing = int(std::ceil(shown / 3.0));
    int lastWord = -1;
    for (int i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].word)
            continue;
        lastWord = i;
        const QString word = pieces[i].text;
        const int extra = std::min(missing, int(std::ceil(word.size() / 3.0)));
        QString longer;
        for (QChar c : word)
            longer += accented(c);
        for (int k = 0; k < extra; ++k)
            longer += accented(word[k % word.size()].toLower());
        missing -= extra;
        pieces[i].text = longer;
    }
    // What the words' share left: the last word takes it.
    if (lastWord >= 0) {
        // A copy, since the piece grows in the loop. "OK 1234" lacks 3: the word takes 1 and
        // becomes "ÖKö", then the other 2 make it "ÖKöök". A text without words comes back
        // unchanged.
        const QString word = pieces[lastWord].text;
        for (int k = 0; k < missing; ++k)
            pieces[lastWord].text += word[k % word.size()].toLower();
    }
    QString out;
    for (const Piece &p : pieces)
        out += p.text;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pseudo_translate IN.ts OUT.ts\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    QFile out(QString::fromLocal8Bit(argv[2]));
    // IN is opened first, so a missing input leaves an existing OUT untouched.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "pseudo_translate: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    QXmlStreamReader reader(&in);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    QString source;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("source")) {
            // Reads past the end tag as well, which is why the whole element is written here and
            // the loop goes on.
            source = reader.readElementText();
            writer.writeTextElement(QStringLiteral("source"), source);
            continue;
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("translation")) {
            // Drops the old translation with its attributes and children.
            reader.skipCurrentElement();
            writer.writeTextElement(QStringLiteral("translation"), lengthened(source));
            continue;
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("TS")) {
            // Only the start tag is written; the matching end tag comes through
            // writeCurrentToken().
            writer.writeStartElement(QStringLiteral("TS"));
            writer.writeAttribute(QStringLiteral("version"), reader.attributes().value(QStringLiteral("version")).toString());
            writer.writeAttribute(QStringLiteral("language"), QStringLiteral("en_XA"));
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    if (reader.hasError()) {
        std::fprintf(stderr, "pseudo_translate: %s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    return 0;
}
