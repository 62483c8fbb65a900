#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// One attempt at one unit, as the history keeps it: written as "running" when
// the attempt begins and closed when it ends, however it ends. Plain values,
// copied between the user-interface thread and the history's own threads.
struct AttemptRecord
{
    QString id; // unique everywhere: a line's database takes a row once by it
    QDateTime started;
    QDateTime ended; // none while running, nor for an attempt a crash cut short
    QString host;
    QString program;        // "tavlo-flash", "tavlo-updater"
    QString programVersion; // "1.0.0"
    QString road;           // roadText(): "window", "device table", "update", "watch"
    QString port;           // the USB port, or the node where none can be read
    QString serialApplication;
    QString serialBootloader; // the USB serial number in each mode, as far as it was seen
    QString versionBefore;    // empty when the unit started in its bootloader
    QString versionAfter;     // what it reported after its restart
    QString imageFile;
    QString imageSha256;
    QString cabinetSha256; // empty for a raw image
    QString signer;        // "not signed" for a raw image or an unsigned cabinet
    QString result;        // one of AttemptResult's words
    QString reason;        // why it failed, was refused or interrupted
    qint64 bytes = 0;      // of the image sent and acknowledged
    std::optional<qint64> durationMs;
    int attempt = 1; // a station's attempt at the unit
    QString logFile; // the event log of the run
    // Kept in the local history only: who writes the row (to tell a running
    // attempt from one whose program is gone), and where it is to be sent.
    QString process;
    QString sendTo; // the line's database, as shown; empty: this computer only

    bool running() const;
};

// The results a row can have.
namespace AttemptResult {
inline const QString running = QStringLiteral("running");
inline const QString completed = QStringLiteral("completed");
inline const QString failed = QStringLiteral("failed");
inline const QString refused = QStringLiteral("refused");
inline const QString cancelled = QStringLiteral("cancelled");
inline const QString interrupted = QStringLiteral("interrupted");
inline const QString upToDate = QStringLiteral("up to date");
inline const QString newer = QStringLiteral("newer than the image"); // left alone: it runs newer firmware
// Every one of them, for a filter to be checked against.
QStringList all();
} // namespace AttemptResult

inline bool AttemptRecord::running() const
{
    return result == AttemptResult::running;
}
