#pragma once

// Enter and Space do the same on every button of the program: Qt's own push
// and tool buttons take only Space outside a dialog.
namespace Keyboard {

// Installs the application-wide handling; once is enough, later calls do nothing.
void install();

} // namespace Keyboard
