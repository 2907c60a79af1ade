/*
 * Makes fresh private folders, gives files run permission and removes whole trees; every path
 * taken is resolved first, and a new folder's path is converted back before it is returned.
 */
#include "platform/os/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/core/files.h"

std::string CreatePrivateFolderIn(const std::string& parent, const std::string& prefix) {
  std::string base = ResolveFileName(parent);
  if (base.empty()) return "";
  // Each missing ancestor is made private too: the folders above an
  // unpacked program must not let another user swap it.
  std::string walk;
  // For "/a/b" this makes "/a" at i = 2 and "/a/b" at i = 4; the leading slash is skipped, as its
  // prefix would be empty.
  for (size_t i = 0; i <= base.size(); ++i) {
    if (i == base.size() || (base[i] == '/' && i > 0)) {
      walk = base.substr(0, i);
      if (::mkdir(walk.c_str(), 0700) != 0 && errno != EEXIST) return "";
    }
  }
  std::string pattern = base + "/" + prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return "";
  return FileNameFromUtf8(buffer.data());
}

bool MakeFileRunnable(const std::string& path) {
  return ::chmod(ResolveFileName(path).c_str(), 0700) == 0;
}

bool MakeProgramRunnable(const std::string& path) {
  const std::string name = ResolveFileName(path);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode |= S_IXUSR;
  // Run follows read for each class: 0640 becomes 0750.
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  return ::chmod(name.c_str(), mode) == 0;
}

bool RemoveFolderTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(ResolveFileName(path), ec);
  return !ec && !std::filesystem::exists(ResolveFileName(path), ec);
}
