#include "platform/ui/lock_keys.h"

#include <dlfcn.h>

#include <QGuiApplication>

// The X library is loaded when first asked, so that the program needs no X
// library where it never runs on an X display.
namespace {

using OpenDisplayFn = void* (*)(const char*);
using CloseDisplayFn = int (*)(void*);
using IndicatorStateFn = int (*)(void*, unsigned int, unsigned int*);

constexpr unsigned int kXkbUseCoreKbd = 0x0100;
// Indicator bits of the usual keyboard map: Caps Lock 1, Num Lock 2.
constexpr unsigned int kCapsIndicator = 1u << 0;
constexpr unsigned int kNumIndicator = 1u << 1;

}  // namespace

TLockKeys ReadLockKeys() {
  TLockKeys keys;
  if (QGuiApplication::platformName() != "xcb") return keys;
  static void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return keys;
  auto open = reinterpret_cast<OpenDisplayFn>(::dlsym(library, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseDisplayFn>(::dlsym(library, "XCloseDisplay"));
  auto state = reinterpret_cast<IndicatorStateFn>(::dlsym(library, "XkbGetIndicatorState"));
  if (!open || !close || !state) return keys;
  void* display = open(nullptr);
  if (!display) return keys;
  unsigned int bits = 0;
  if (state(display, kXkbUseCoreKbd, &bits) == 0) {
    keys.CapsLock = (bits & kCapsIndicator) != 0;
    keys.NumLock = (bits & kNumIndicator) != 0;
  }
  close(display);
  return keys;
}
