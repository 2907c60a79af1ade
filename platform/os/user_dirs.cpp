/*
 * Finds the user's folders from the environment, the password entry and the user-dirs file, and
 * turns each result into the suite's text. The internal helpers work on the system's own bytes;
 * FileNameFromUtf8 comes last, because a converted path might no longer match the bytes the system
 * calls need.
 */
#include "platform/os/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/core/files.h"

namespace {

// The copy gives getenv the terminating zero that a string_view need not have.
std::string Native(std::string_view name) {
  std::string key(name);
  const char* v = std::getenv(key.c_str());
  return v ? std::string(v) : std::string();
}

std::string NativeHome() {
  std::string home = Native("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A relative value is treated like an unset one, and the fallback under the home folder is taken.
std::string XdgNative(const char* variable, const char* fallback) {
  std::string v = Native(variable);
  if (!v.empty() && v[0] == '/') return Trimmed(v);
  return Trimmed(NativeHome() + "/" + fallback);
}

}  // namespace

std::string GetEnvironmentText(std::string_view name) { return FileNameFromUtf8(Native(name)); }

std::string UserHomeDir() { return FileNameFromUtf8(Trimmed(NativeHome())); }
std::string XdgConfigHome() { return FileNameFromUtf8(XdgNative("XDG_CONFIG_HOME", ".config")); }
std::string XdgDataHome() { return FileNameFromUtf8(XdgNative("XDG_DATA_HOME", ".local/share")); }
std::string XdgCacheHome() { return FileNameFromUtf8(XdgNative("XDG_CACHE_HOME", ".cache")); }

std::string UserDir(std::string_view kind, std::string_view fallback) {
  // Lines look like XDG_DESKTOP_DIR="$HOME/Desktop"; only a value that is
  // "$HOME/..." or absolute is taken, as the standard allows no other.
  std::ifstream in(XdgNative("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string key = "XDG_" + std::string(kind) + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = NativeHome() + value.substr(5);
    // An unusable value does not end the search: a later line with the same key may still supply
    // the folder.
    if (!value.empty() && value[0] == '/') return FileNameFromUtf8(Trimmed(value));
  }
  return FileNameFromUtf8(Trimmed(NativeHome() + "/" + std::string(fallback)));
}
