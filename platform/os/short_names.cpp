/*
 * Answers an existing path unchanged and everything else with "".
 */
#include "platform/os/short_names.h"

#include "platform/core/files.h"

std::string ShortPathName(const std::string& path) {
  if (path.empty()) return "";
  return FileExists(path) || DirectoryExists(path) ? path : "";
}
