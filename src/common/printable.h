#pragma once

#include <QString>

// A text from a device or the file system, fit for a terminal or a text a
// person reads: control characters (an escape sequence in a version text,
// say) shown as \xNN, and what would rearrange or hide the text after it as
// \uNNNN, so that a device cannot drive what shows it.
inline QString printableText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t u : text.toUcs4()) {
        const QChar::Category category = QChar::category(u);
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        // Format controls (right-to-left overrides, isolates, zero-width
        // joiners) and line separators rearrange or hide what follows them:
        // a name could be shown reversed or as another's.
        else if (category == QChar::Other_Format || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            out += u <= 0xFFFF ? QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'))
                               : QStringLiteral("\\U%1").arg(uint(u), 8, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&u, 1);
    }
    return out;
}
