// What the classic Screen object tells about the display that the Qt layer
// does not say in its own words.
#ifndef QN_PLATFORM_UI_SCREEN_H
#define QN_PLATFORM_UI_SCREEN_H

#include <string>
#include <vector>

// The names of the fonts the screen can draw, sorted without regard to
// case: the installed families and the Windows face names that stand for
// one of them ("Arial", "MS Sans Serif", ...). A name that Windows-1252
// cannot hold is left out.
std::vector<std::string> ScreenFontNames();

#endif  // QN_PLATFORM_UI_SCREEN_H
