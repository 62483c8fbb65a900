#include "main_app.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavlo Update"));
    MyApp root;
    // The window is prepared once the event loop runs; the first view has
    // already asked for its size by then.
    QTimer::singleShot(0, &root, [&root] { root.prepareWindow(); });
    return app.exec();
}
