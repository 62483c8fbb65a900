#pragma once

#include <QWidget>

class ConsoleLogWidget;
class FileSelectComponent;
class HidDeviceGrid;

// The workbench: file panel, live device table, and the console of the event log.
class DeviceListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceListScreen(QWidget *parent = nullptr);
    FileSelectComponent *filePanel() const { return _files; }
    HidDeviceGrid *grid() const { return _grid; }
    ConsoleLogWidget *console() const { return _console; }

private:
    FileSelectComponent *_files;
    HidDeviceGrid *_grid;
    ConsoleLogWidget *_console;
};
