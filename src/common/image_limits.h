#pragma once

// The largest firmware image the program takes: a chosen file, a decoded Intel
// HEX image and an image padded to whole blocks all stay within it. (A long
// long, as qint64 is: the help pages that name it are built without Qt.)
constexpr long long maxImageBytes = 64LL << 20;
