/*
 * Turns the kernel's mount table into a list of drives and answers questions about single ones.
 * ListDrives hands the text of /proc/self/mountinfo to ParseMountTable, which drops what is no
 * drive, gives the rest a kind and asks SysfsRemovable about block devices. Table and answer both
 * come in as arguments, so the parser opens no file itself. DriveLabel and DriveSpace work from a
 * device or a path and share no state with the list.
 */
#include "platform/os/drives.h"

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Mount points escape space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // i + 3 must still be an index in field, so a backslash too near the end is copied as it
    // stands. "/mnt/My\040Disk" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The match must end at a folder boundary: "/proc" and "/proc/fs" are under "/proc", "/process" is
// not.
bool Under(const std::string& path, const char* top) {
  size_t n = std::strlen(top);
  return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

bool IsOneOf(const std::string& type, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (type == n) return true;
  return false;
}

bool SysfsRemovable(unsigned major, unsigned minor) {
  // A partition carries no flag of its own: its disk (the parent folder)
  // does.
  const std::string dev = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  // The entry in /sys/dev/block is a link, so ".." leads from the partition's real folder to its
  // disk's. A whole disk answers from the first file.
  for (const char* file : {"/removable", "/../removable"}) {
    std::ifstream in(dev + file);
    int flag = 0;
    if (in >> flag) return flag == 1;
  }
  return false;
}

}  // namespace

std::vector<TDriveInfo> ParseMountTable(const std::string& text, bool (*removable)(unsigned, unsigned)) {
  std::vector<TDriveInfo> drives;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string id, parent, majmin, root, point, options, field;
    if (!(in >> id >> parent >> majmin >> root >> point >> options)) continue;
    // A varying number of optional fields stands before the "-", so the type and source can't be
    // found by position.
    while (in >> field && field != "-") {
    }
    if (field != "-") continue;  // a cut line
    TDriveInfo d;
    if (!(in >> d.FsType >> d.Source)) continue;
    d.MountPoint = Unescape(point);
    d.Source = Unescape(d.Source);
    if (std::sscanf(majmin.c_str(), "%u:%u", &d.Major, &d.Minor) != 2) continue;
    if (d.MountPoint.empty() || d.MountPoint[0] != '/' || Under(d.MountPoint, "/proc") ||
        Under(d.MountPoint, "/sys") || Under(d.MountPoint, "/dev"))
      continue;
    const std::string& t = d.FsType;
    if (IsOneOf(t, {"tmpfs", "ramfs"})) {
      d.Kind = TDriveKind::RamDisk;
    } else if (IsOneOf(t, {"iso9660", "udf"})) {
      d.Kind = TDriveKind::CdRom;
    } else if (IsOneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph",
                           "glusterfs", "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2"})) {
      d.Kind = TDriveKind::Remote;
    } else if (t == "overlay" || d.Source.compare(0, 5, "/dev/") == 0) {
      // Major 0 means no block device, as with overlay, so sysfs isn't asked. Without a removable
      // function the answer is Fixed.
      d.Kind = d.Major != 0 && removable && removable(d.Major, d.Minor) ? TDriveKind::Removable
                                                                         : TDriveKind::Fixed;
    } else {
      continue;  // no device behind it: proc, cgroup, fuse helpers and the like
    }
    auto same = std::find_if(drives.begin(), drives.end(),
                             [&](const TDriveInfo& o) { return o.MountPoint == d.MountPoint; });
    // The later mount goes to the end, not into the old one's place, so the list follows the order
    // of the lines that survive.
    if (same != drives.end()) drives.erase(same);
    drives.push_back(std::move(d));
  }
  return drives;
}

std::vector<TDriveInfo> ListDrives() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountTable(text.str(), &SysfsRemovable);
}

std::string DriveLabel(const std::string& source) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path device = fs::weakly_canonical(source, ec);
  if (ec) return "";
  for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    // Both sides are compared with their links resolved. The separate ec2 lets a dangling link be
    // passed over, where an error in ec would end the search.
    if (fs::canonical(it->path(), ec2) == device && !ec2) {
      // Labels escape unusual bytes as \xHH.
      std::string name = it->path().filename().string(), out;
      for (size_t i = 0; i < name.size(); ++i) {
        unsigned v;
        if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
            std::sscanf(name.substr(i + 2, 2).c_str(), "%2x", &v) == 1) {
          out += static_cast<char>(v);
          i += 3;
        } else {
          out += name[i];
        }
      }
      return out;
    }
  }
  return "";
}

TDriveSpace DriveSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) throw EDriveError(std::strerror(errno));
  TDriveSpace space;
  // f_blocks and f_bavail count in units of f_frsize, so cluster counts times this size give
  // bytes.
  space.ClusterSize = static_cast<int64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
  space.TotalClusters = static_cast<int64_t>(st.f_blocks);
  space.FreeClusters = static_cast<int64_t>(st.f_bavail);
  space.SerialNumber = static_cast<uint32_t>(st.f_fsid);
  return space;
}

int64_t DriveClusterSize(const std::string& path) { return DriveSpace(path).ClusterSize; }
