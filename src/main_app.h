#pragma once

#include <QWidget>

// The root of the program: the window and what it shows.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);
};
