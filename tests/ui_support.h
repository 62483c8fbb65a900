#pragma once

#include "common/global.h"
#include "widgets/windows_button.h"

#include <QLabel>
#include <QTest>

namespace TestSupport {

// Widget tests run on an offscreen screen of 1600 × 1000, the display of the
// real-window tests: the platform's own screen (800 × 800) is smaller than
// the workbench, which would then shrink to fit it. Call from the test
// class's static initMain(), before the application is made.
inline void useTestScreen()
{
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TAVLO_TEST_SCREEN);
}

inline Navigator *nav()
{
    return globalNavigatorKey().currentState();
}

// Every label text of a view, one per line.
inline QString allText(QWidget *w)
{
    QStringList out;
    for (auto *l : w->findChildren<QLabel *>())
        out << l->text();
    return out.join('\n');
}

// Clicks the visible WindowsButton with this caption on the top route.
inline bool click(const QString &caption)
{
    for (auto *b : nav()->top()->findChildren<WindowsButton *>()) {
        if (b->text() == caption && b->isVisible()) {
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

} // namespace TestSupport
