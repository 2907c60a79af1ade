// The keyboard's lock states (Num Lock, Caps Lock). On an X display they
// are read from the keyboard extension's indicators and switched by locking
// its modifiers; where no X display is reachable (offscreen, other
// platforms) both count as off and switching does nothing.
#ifndef QN_PLATFORM_UI_LOCK_KEYS_H
#define QN_PLATFORM_UI_LOCK_KEYS_H

struct TLockKeys {
  bool NumLock = false;
  bool CapsLock = false;
};

TLockKeys ReadLockKeys();
// Turns Num Lock (numLock true) or Caps Lock on or off where the keyboard
// extension can lock modifiers; does nothing elsewhere.
void SetLockKey(bool numLock, bool on);
// Tests stand a fake keyboard in for the real one (nullptr: the real one
// again): reading answers it and setting changes it.
void SetFakeLockKeys(TLockKeys* fake);

#endif  // QN_PLATFORM_UI_LOCK_KEYS_H
