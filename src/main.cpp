#include "main_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MyApp root;
    root.resize(600, 260);
    root.show();
    return app.exec();
}
