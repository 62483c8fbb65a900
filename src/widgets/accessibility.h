#pragma once

// What assistive technology (a screen reader through AT-SPI) is told about
// the program's own widgets, where Qt's standard interfaces know too little:
// the device table as a table with column headers and cells, its buttons with
// the device they act on and whether they do anything, the yes/no switches as
// named groups, the progress bar with its value, the dialogs with their
// title and message, the compact views as dialogs and alerts named by their
// headlines, what a live region says as notifications, and the window as a frame.
namespace Accessibility {

// Installs the interfaces' factory; once is enough, later calls do nothing.
// The root MyApp calls it before it makes any view. The widgets do not: the
// factory knows them, so they must not know it (no include loop).
void install();

} // namespace Accessibility
