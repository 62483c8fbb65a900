#pragma once

#include <QString>

// A text from a device or the file system, fit for a terminal or a text a
// person reads: control characters (an escape sequence in a version text,
// say) shown as \xNN, so that a device cannot drive what shows it.
inline QString printableText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
