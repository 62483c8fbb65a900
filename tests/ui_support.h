#pragma once

#include "common/global.h"
#include "widgets/windows_button.h"

#include <QLabel>
#include <QTest>

namespace TestSupport {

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
