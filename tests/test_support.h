#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace TestSupport {

// A byte array from byte values.
QByteArray bytes(std::initializer_list<int> values);

// Shortens every pause of the program so that tests run in seconds.
void useShortTimings();

// Puts the settings back to their defaults (the image included) and empties the log.
void resetStores();

// The texts of all log lines, as "tag|text".
QStringList logLines();
// Only the log lines whose text starts with prefix.
QStringList logTexts(const QString &tagFilter = {});

// A writable temporary file holding bytes; the path stays valid for the run.
QString writeTempFile(const QByteArray &bytes, const QString &suffix = QStringLiteral(".bin"));

// An image of at least size bytes with the address marker, a base address,
// and the version and build texts at offsets 0x400 and 0x410.
QByteArray makeImage(qsizetype size, quint32 base, const QByteArray &version, const QByteArray &build,
                     bool marker = true);

} // namespace TestSupport
