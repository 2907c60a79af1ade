// Whether anybody can see a window of this process.
#pragma once

// True when a window system is there to show windows on: an X11 or Wayland
// display, or a Qt platform named in QT_QPA_PLATFORM that shows windows.
// The "offscreen" and "minimal" platforms draw into memory only.
bool WindowsCanBeSeen();
