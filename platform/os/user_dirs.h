// The user's folders as the desktop standards name them, and the process
// environment, for code above the platform that must not read either itself.
// Results are Windows-1252 texts (file names converted from UTF-8) without a
// trailing separator.
#pragma once

#include <string>
#include <string_view>

// The variable's value, or "" when it is unset.
std::string GetEnvironmentText(std::string_view name);

// $HOME, else the password entry's home folder.
std::string UserHomeDir();
// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME when set to an absolute
// path, else ~/.config, ~/.local/share, ~/.cache.
std::string XdgConfigHome();
std::string XdgDataHome();
std::string XdgCacheHome();
// The folder named XDG_<kind>_DIR in $XDG_CONFIG_HOME/user-dirs.dirs
// ("$HOME/..." expanded), else $HOME/<fallback>.
std::string UserDir(std::string_view kind, std::string_view fallback);
