// Whether anybody can see a window of this process, and on which display.
#pragma once

#include <string>

// True when a window system is there to show windows on: an X11 or Wayland
// display, or a Qt platform named in QT_QPA_PLATFORM that shows windows.
// The "offscreen" and "minimal" platforms draw into memory only.
bool WindowsCanBeSeen();

// The display this process's windows go to, the same text for every start
// on it: the Wayland display and the X display without its screen number
// (":0.1" and ":0" are one display), each named; empty with neither.
std::string DisplayName();
