#pragma once

// What an image and a report can be, as numbers that the checks, the setting
// table and the help pages share. (Long longs, as qint64 is: the help pages
// that name them are built without Qt.)

// The largest firmware image the program takes: a chosen file, a decoded Intel
// HEX image and an image padded to whole blocks all stay within it.
constexpr long long maxImageBytes = 64LL << 20;
// The longest report hidraw carries: no report length setting goes further.
constexpr long long maxHidReportBytes = 4096;
// The output reports an update can use: the write address command needs 6
// bytes, and a chunk (the report less its command and length bytes) is
// counted by one length byte.
constexpr long long minUpdateReportBytes = 6;
constexpr long long maxUpdateReportBytes = 255 + 2;
