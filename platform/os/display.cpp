#include "platform/os/display.h"

#include <string>

#include "platform/os/user_dirs.h"

bool WindowsCanBeSeen() {
  const std::string platform = GetEnvironmentText("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return false;
  return !platform.empty() || !GetEnvironmentText("DISPLAY").empty() || !GetEnvironmentText("WAYLAND_DISPLAY").empty();
}
