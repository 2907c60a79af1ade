// Which scroll bars a control shows (and which of its axes scroll).
#ifndef QN_PLATFORM_UI_SCROLL_STYLE_H
#define QN_PLATFORM_UI_SCROLL_STYLE_H

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

#endif  // QN_PLATFORM_UI_SCROLL_STYLE_H
