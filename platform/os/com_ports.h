// Serial port names. The suite names ports as the user knows them ("COM1",
// "COM2", ...); on this system each maps to a device file.
#pragma once

#include <string>

// The device file for port number `port` (1-based): the value of the
// environment variable QN_COM<port> when set and not empty, else
// "/dev/ttyS<port-1>". REQUIRES: port >= 1.
std::string ComDevicePath(int port);

// The port number of a name "COMn" (case-insensitive, n >= 1), else 0.
int ComPortNumber(const std::string& name);
