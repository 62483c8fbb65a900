#pragma once

#include "tavlo_emulator.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace TestSupport {

// Open descriptors of this process, the emulator's ioctl listening sockets left
// out: umockdev keeps a listener of a detached node open now and then, on the
// emulator's side of the testbed, and the program has no part in it.
inline int openDescriptors()
{
    QSet<QString> listeners;
    QFile unix(QStringLiteral("/proc/net/unix"));
    if (unix.open(QIODevice::ReadOnly)) {
        const QByteArray testbed = qgetenv("UMOCKDEV_DIR") + "/ioctl/";
        for (const QByteArray &line : unix.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 8 && fields[7].startsWith(testbed))
                listeners.insert(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[6])));
        }
    }
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (!listeners.contains(QFileInfo(fd.symLinkTarget()).fileName()))
            ++count;
    }
    return count;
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
