#include "platform/ui/lock_keys.h"

#include <dlfcn.h>

#include <QGuiApplication>

// The X library is loaded when first asked, so that the program needs no X
// library where it never runs on an X display.
namespace {

using OpenDisplayFn = void* (*)(const char*);
using CloseDisplayFn = int (*)(void*);
using IndicatorStateFn = int (*)(void*, unsigned int, unsigned int*);
using LockModifiersFn = int (*)(void*, unsigned int, unsigned int, unsigned int);
using FlushFn = int (*)(void*);

constexpr unsigned int kXkbUseCoreKbd = 0x0100;
// Indicator bits of the usual keyboard map: Caps Lock 1, Num Lock 2.
constexpr unsigned int kCapsIndicator = 1u << 0;
constexpr unsigned int kNumIndicator = 1u << 1;
// Modifier masks: Caps Lock is the lock modifier, Num Lock usually Mod2.
constexpr unsigned int kLockMask = 1u << 1;
constexpr unsigned int kMod2Mask = 1u << 4;

TLockKeys* fakeKeys = nullptr;

void* XLibrary() {
  if (QGuiApplication::platformName() != "xcb") return nullptr;
  static void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  return library;
}

}  // namespace

void SetFakeLockKeys(TLockKeys* fake) { fakeKeys = fake; }

void SetLockKey(bool numLock, bool on) {
  if (fakeKeys) {
    (numLock ? fakeKeys->NumLock : fakeKeys->CapsLock) = on;
    return;
  }
  void* library = XLibrary();
  if (!library) return;
  auto open = reinterpret_cast<OpenDisplayFn>(::dlsym(library, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseDisplayFn>(::dlsym(library, "XCloseDisplay"));
  auto lock = reinterpret_cast<LockModifiersFn>(::dlsym(library, "XkbLockModifiers"));
  auto flush = reinterpret_cast<FlushFn>(::dlsym(library, "XFlush"));
  if (!open || !close || !lock || !flush) return;
  void* display = open(nullptr);
  if (!display) return;
  const unsigned int mask = numLock ? kMod2Mask : kLockMask;
  lock(display, kXkbUseCoreKbd, mask, on ? mask : 0);
  flush(display);
  close(display);
}

TLockKeys ReadLockKeys() {
  TLockKeys keys;
  if (fakeKeys) return *fakeKeys;
  void* library = XLibrary();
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
