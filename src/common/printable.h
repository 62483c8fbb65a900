#pragma once

#include <QString>

// A text from a device or the file system, fit for a terminal or a text a
// person reads, on one line: control characters (an escape sequence in a
// version text, a line break in a product string) shown as \xNN, and the
// format controls and line separators that would rearrange or hide what
// follows them (right-to-left overrides, isolates, marks, zero-width
// characters, U+2028) as \uNNNN, so that a device cannot drive what shows
// it. Everything else is kept as it is: a text without such characters
// comes back unchanged, and uncopied.
QString printableText(const QString &text);
