#pragma once

#include <QString>

// A text from outside (a device's strings and replies, a file's name) made
// safe to show on one line: control characters as \xNN, and the format
// controls and line separators that would rearrange, hide or break what
// follows them (right-to-left overrides, isolates, marks, zero-width
// characters, U+2028) as \uNNNN. Everything else is kept as it is, so that a
// text without such characters comes back unchanged.
QString printableText(const QString &text);
