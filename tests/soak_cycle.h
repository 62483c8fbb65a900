#pragma once

#include "tavlo_emulator.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

namespace TestSupport {

inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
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
