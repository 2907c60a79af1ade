/*
 * Turns a port number into its device path and a name such as "COM3" into its number.
 */
#include "platform/os/com_ports.h"

#include <cctype>
#include <cstdlib>

std::string ComDevicePath(int port) {
  std::string var = "QN_COM" + std::to_string(port);
  if (const char* over = std::getenv(var.c_str()); over && *over) return over;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int ComPortNumber(const std::string& name) {
  if (name.size() < 4) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    // Checked before each digit is added, so n stays at or below 99999 and cannot overflow.
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 9999) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}
