#pragma once

#include <QWidget>

class ConsoleLogWidget;
class FileSelectComponent;
class HidDeviceGrid;
class QSplitter;

// The workbench: file panel, live device table, and the console of the event log.
class DeviceListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceListScreen(QWidget *parent = nullptr);
    FileSelectComponent *filePanel() const { return _files; }
    HidDeviceGrid *grid() const { return _grid; }
    ConsoleLogWidget *console() const { return _console; }
    QSplitter *split() const { return _split; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int tableLeast() const;
    FileSelectComponent *_files;
    HidDeviceGrid *_grid;
    ConsoleLogWidget *_console;
    QSplitter *_split;
};
