// Whether a serial port is free for the suite to use.
#pragma once

// True when port number `port` (1-based, "COMn") cannot be taken now: its
// device file (ComDevicePath) is absent or cannot be opened for writing,
// or a program holds it (a live UUCP lock file, this process's own fax
// session included, an flock lock or the exclusive-use mode).
// The port is opened and closed at once; nothing is written. Ports below 1
// are always busy.
bool ComPortBusy(int port);
