/*
 * Reads the environment to name the display in use and to tell whether windows can show on it.
 */
#include "platform/os/display.h"

#include <string>

#include "platform/os/user_dirs.h"

std::string DisplayName() {
  std::string name;
  const std::string wayland = GetEnvironmentText("WAYLAND_DISPLAY");
  if (!wayland.empty()) name += "wayland " + wayland;
  std::string x = GetEnvironmentText("DISPLAY");
  const size_t colon = x.rfind(':');
  // Searched from the colon on, so dots in a host name survive: "my.host:0.1" becomes "my.host:0".
  const size_t dot = x.find('.', colon == std::string::npos ? 0 : colon);
  if (colon != std::string::npos && dot != std::string::npos) x.erase(dot);
  if (!x.empty()) name += (name.empty() ? "x11 " : "\nx11 ") + x;
  return name;
}

bool WindowsCanBeSeen() {
  const std::string platform = GetEnvironmentText("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return false;
  // Any other platform name counts as visible, even with no display set.
  return !platform.empty() || !GetEnvironmentText("DISPLAY").empty() || !GetEnvironmentText("WAYLAND_DISPLAY").empty();
}
