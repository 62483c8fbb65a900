#pragma once

#include "common/image_limits.h"

#include <QByteArray>
#include <QString>

// Intel HEX files: data records with extended segment and linear addresses,
// checked line by line, decoded into one image from the lowest data address to
// the highest with the gaps filled with 0xFF.
namespace IntelHex {

// True for content that starts the way Intel HEX does (after an optional UTF-8
// byte-order mark and blank space: ':' and ten hexadecimal digits), which no raw
// image does. Such content must decode or be refused: it is never flashed as text.
bool looksLikeHex(const QByteArray &content);

struct Decoded
{
    bool ok = false;
    QByteArray image;
    quint32 startAddress = 0;
    int errorLine = 0; // 1-based; 0 when the error is not one line's
    QString error;
};

// The image never spans more than this; a file that would is refused.
constexpr qint64 maxSpan = maxImageBytes;

// Takes a byte-order mark, blank lines, white space at line ends and a closing
// Ctrl-Z as framing. Costs the image and one bit per image byte besides the text.
Decoded decode(const QByteArray &content);

} // namespace IntelHex
