#pragma once

#include <QByteArray>
#include <QString>

// Intel HEX files: data records with extended segment and linear addresses,
// checked line by line, decoded into one image from the lowest data address to
// the highest with the gaps filled with 0xFF.
namespace IntelHex {

// True for content that is text of Intel HEX characters only and starts with
// ':' — what no raw image looks like. Such content must decode or be refused.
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
constexpr qint64 maxSpan = qint64(64) << 20;

Decoded decode(const QByteArray &content);

} // namespace IntelHex
