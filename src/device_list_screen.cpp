#include "device_list_screen.h"

#include "common/global.h"
#include "widgets/console_log_widget.h"
#include "widgets/file_select_component.h"
#include "widgets/hid_device_grid.h"
#include "widgets/palettes.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace {
// The console's height as the engineer last left it, for the rest of the run.
int consoleHeight = 100;
} // namespace

DeviceListScreen::DeviceListScreen(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palettes::appBarBlue); // dark enough for the panel's white texts
    setPalette(pal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    _files = new FileSelectComponent(this);
    // 90 high; higher only where its buttons need a second row.
    _files->setMinimumHeight(90);
    _files->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _grid = new HidDeviceGrid(this);
    _console = new ConsoleLogWidget(this);
    // The table and the console share the rest; the engineer who reads the
    // log gives the console more room by dragging the line between them.
    _split = new QSplitter(Qt::Vertical, this);
    _split->setObjectName(QStringLiteral("tableAndConsole"));
    _split->addWidget(_grid);
    _split->addWidget(_console);
    _split->setChildrenCollapsible(false);
    _split->setHandleWidth(8);
    _split->setStretchFactor(0, 1);
    _split->setStretchFactor(1, 0);
    _console->setMinimumHeight(40);
    connect(_split, &QSplitter::splitterMoved, this, [this] { consoleHeight = _console->height(); });
    column->addWidget(_files);
    column->addWidget(_split, 1);
    WindowFacility::setSize(1200, 800);
}

int DeviceListScreen::tableLeast() const
{
    // Its column titles and a row under them, whatever the console asks for.
    return _grid->minimumSizeHint().height();
}

void DeviceListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The panel keeps the height its rows need at this width: short of room,
    // the page scrolls rather than draw the table or a label over them.
    const int panelWidth = width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    _files->setMinimumHeight(std::max(90, _files->heightForWidth(panelWidth)));
    // The console keeps its height; the table takes what the window gains or loses.
    const int room = _split->height() - _split->handleWidth();
    const int console =
        std::clamp(consoleHeight, _console->minimumHeight(), std::max(_console->minimumHeight(), room - tableLeast()));
    _split->setSizes({room - console, console});
}
