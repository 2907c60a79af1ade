/*
 * Maps "a:" paths into the folder that stands for the floppy drive and works out how much room its
 * capacity leaves.
 */
#include "platform/os/drive_a.h"

#include <vector>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/user_dirs.h"

std::string DriveAFolder() { return ExcludeTrailingPathDelimiter(GetEnvironmentText("QN_DRIVE_A")); }

bool IsDriveAPath(std::string_view path) {
  return path.size() >= 2 && (path[0] == 'a' || path[0] == 'A') && path[1] == ':';
}

std::string MapDriveAPath(std::string_view path) {
  if (!IsDriveAPath(path)) return std::string(path);
  // Leading delimiters go, so "a:/x.dat" and "a:x.dat" name the same file in the folder.
  std::string rest(path.substr(2));
  while (!rest.empty() && IsPathDelimiter(rest[0])) rest.erase(0, 1);
  return JoinPath(DriveAFolder(), rest);
}

int64_t DriveARoom(std::string_view mappedPath) {
  std::string folder = DriveAFolder();
  // Only paths directly in the folder count; one in a sub-folder gives -1.
  if (folder.empty() || ExcludeTrailingPathDelimiter(ExtractFileDir(mappedPath)) != folder) return -1;
  int64_t capacity = 1457664;
  std::string size = GetEnvironmentText("QN_DRIVE_A_SIZE");
  if (!size.empty()) capacity = StrToInt64Def(size, capacity);
  std::vector<std::string> names;
  ListDirectory(folder, &names);
  int64_t used = 0;
  for (const auto& n : names) {
    int64_t s = 0;
    if (GetFileSizeOf(JoinPath(folder, n), &s) == 0) used += s;
  }
  // An overfull folder gives 0, never a negative number that could pass for -1.
  return used >= capacity ? 0 : capacity - used;
}
