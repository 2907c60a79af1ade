// The keyboard's lock states (Num Lock, Caps Lock). On an X display they
// are read from the keyboard extension's indicators; where no X display is
// reachable (offscreen, other platforms) both count as off.
#ifndef QN_PLATFORM_UI_LOCK_KEYS_H
#define QN_PLATFORM_UI_LOCK_KEYS_H

struct TLockKeys {
  bool NumLock = false;
  bool CapsLock = false;
};

TLockKeys ReadLockKeys();

#endif  // QN_PLATFORM_UI_LOCK_KEYS_H
