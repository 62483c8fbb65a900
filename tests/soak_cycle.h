#pragma once

#include "tavlo_emulator.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace TestSupport {

// Open descriptors of this process that are the program's: the testbed's
// sockets of the nodes' handlers are left out. Those are umockdev's: each
// handler's listener, and a connection for every open of a node, its two
// ends both in this process, which umockdev's preload makes even for an open
// that failed (a node gone just before) and then never closes.
inline int openDescriptors()
{
    QSet<QString> testbed;
    int connections = 0;
    QFile unix(QStringLiteral("/proc/net/unix"));
    if (unix.open(QIODevice::ReadOnly)) {
        const QByteArray handlers = qgetenv("UMOCKDEV_DIR") + "/ioctl/";
        for (const QByteArray &line : unix.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 8 || !fields[7].startsWith(handlers))
                continue;
            testbed.insert(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[6])));
            // The handler's end of a connection bears its name; the preload's end has none.
            if (fields[5] == "03")
                ++connections;
        }
    }
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (!testbed.contains(QFileInfo(fd.symLinkTarget()).fileName()))
            ++count;
    }
    return count - connections;
}

// Unplugs and plugs the device back in, cycles times, at random moments of
// the registry's passes and of the version queries they start.
inline void plugCycles(TavloSim::Emulator &emu, int device, int cycles, quint32 seed)
{
    QRandomGenerator random(seed);
    for (int i = 0; i < cycles; ++i) {
        emu.unplug(device);
        QTest::qWait(int(random.bounded(3)));
        emu.replug(device);
        QTest::qWait(int(random.bounded(25)));
    }
}

} // namespace TestSupport
