#pragma once

class QWidget;

// The keyboard on every control of the program: Enter and Space do the same
// on every button (Qt's own push and tool buttons take only Space outside a
// dialog), and the control that has the keyboard shows a clear ring.
namespace Keyboard {

// Installs the application-wide handling; once is enough, later calls do nothing.
void install();

// For a control that draws its own ring (the program's buttons, the
// console): the common ring leaves it alone.
void drawsOwnRing(QWidget *control);

// After a window of its own (a file dialog) has closed, however it closed:
// the keyboard back in the window, with its ring, where the window had it,
// or on fallback (the button that opened the dialog) when that is gone or
// hidden. Without a window manager it would be nowhere.
void giveBackTheKeyboard(QWidget *window, QWidget *fallback);

} // namespace Keyboard
