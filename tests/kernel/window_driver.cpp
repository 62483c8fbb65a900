// Preloaded into the real window in the real-kernel guest (never shipped):
// the update window on the offscreen platform, driven as a user does. Once
// the window shows the Tavlo's version it presses "Start"; on the result view
// it writes every text the view shows to TAVLO_WINDOW_DRIVER=FILE, then
// presses the view's button, which ends the program.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

QAbstractButton *shown(const QString &text)
{
    for (QWidget *w : QApplication::allWidgets()) {
        auto *b = qobject_cast<QAbstractButton *>(w);
        if (b && b->isVisible() && b->isEnabled() && b->text() == text)
            return b;
    }
    return nullptr;
}

QStringList labels()
{
    QStringList texts;
    for (QWidget *w : QApplication::allWidgets()) {
        auto *l = qobject_cast<QLabel *>(w);
        if (l && l->isVisible() && !l->text().isEmpty())
            texts << l->text();
    }
    return texts;
}

void start()
{
    const char *path = std::getenv("TAVLO_WINDOW_DRIVER");
    if (!path || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [path, started = false]() mutable {
        const QStringList texts = labels();
        if (std::getenv("TAVLO_WINDOW_DRIVER_TRACE")) {
            QStringList buttons;
            for (QWidget *w : QApplication::allWidgets())
                if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isVisible())
                    buttons << b->text() + (b->isEnabled() ? "" : " (grey)");
            std::fprintf(stderr, "driver: %s | %s\n", qPrintable(texts.join(" / ")), qPrintable(buttons.join(" / ")));
        }
        if (!started) {
            // The Tavlo is registered and its version read ("0.0" stands for
            // none yet), and the shipped image is loaded ("9.9" until it is).
            const bool known = texts.filter(QStringLiteral("Current Version: ")).size() == 1
                               && texts.filter(QStringLiteral("Current Version: 0.0")).isEmpty()
                               && texts.filter(QStringLiteral("Update Version:")).size() == 1
                               && texts.filter(QStringLiteral("9.9")).isEmpty();
            if (QAbstractButton *b = shown(QStringLiteral("Start")); b && known) {
                started = true;
                b->click();
            }
            return;
        }
        // The completed view's "Ok", or the failed view's "Close".
        const bool completed = !texts.filter(QStringLiteral("is now completed")).isEmpty();
        const bool failed = !texts.filter(QStringLiteral("has failed")).isEmpty();
        QAbstractButton *end = completed ? shown(QStringLiteral("Ok")) : failed ? shown(QStringLiteral("Close")) : nullptr;
        if (!end)
            return;
        if (FILE *out = std::fopen(path, "w")) {
            std::fprintf(out, "%s\n%s\n", qPrintable(end->text()), qPrintable(texts.join(QLatin1Char('\n'))));
            std::fclose(out);
        }
        end->click();
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
