#include "printable.h"

#include <QList>

namespace {

bool isControl(char32_t u)
{
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
}

bool rearranges(char32_t u)
{
    const QChar::Category category = QChar::category(u);
    return category == QChar::Other_Format || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

// Most texts hold none of them: looked for first, so that a line of the event
// log costs no copy. Below U+00AD (the first format control) only the control
// characters need a look; surrogates go the long way, whole.
bool needsEscaping(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isControl(u) || (u >= 0xAD && (c.isSurrogate() || rearranges(u))))
            return true;
    }
    return false;
}

} // namespace

QString printableText(const QString &text)
{
    if (!needsEscaping(text))
        return text;
    QString out;
    out.reserve(text.size());
    for (const char32_t u : text.toUcs4()) {
        if (isControl(u))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (rearranges(u))
            out += u <= 0xFFFF ? QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'))
                               : QStringLiteral("\\U%1").arg(uint(u), 8, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&u, 1);
    }
    return out;
}
