/*
 * Builds the workbench as one column of three panels on a coloured background and sets the window
 * size.
 */
#include "device_list_screen.h"

#include "common/global.h"
#include "widgets/console_log_widget.h"
#include "widgets/file_select_component.h"
#include "widgets/hid_device_grid.h"

#include <QVBoxLayout>

DeviceListScreen::DeviceListScreen(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFF1976D2));
    setPalette(pal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    _files = new FileSelectComponent(this);
    _files->setFixedHeight(90);
    _grid = new HidDeviceGrid(this);
    _console = new ConsoleLogWidget(this);
    _console->setFixedHeight(100);
    column->addWidget(_files);
    // The stretch factor gives the grid the spare height, since the other two panels are fixed at
    // 90 and 100 pixels.
    column->addWidget(_grid, 1);
    column->addWidget(_console);
    WindowFacility::setSize(1200, 800);
}

