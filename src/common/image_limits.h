#pragma once

#include <QtGlobal>

// The largest firmware image the program takes: a chosen file, a decoded Intel
// HEX image and an image padded to whole blocks all stay within it.
constexpr qint64 maxImageBytes = qint64(64) << 20;
