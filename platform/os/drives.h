// The drives of the machine as the disk tools list them: the mounted file
// systems that hold user data, each known by its mount point (which stands
// where a drive letter stood), with its kind, label and remote name, and
// the size of its allocation unit.
#ifndef QN_PLATFORM_OS_DRIVES_H
#define QN_PLATFORM_OS_DRIVES_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"

// A drive query that failed, with the system's text.
QN_DECLARE_EXCEPTION(EDriveError, Exception);

enum class TDriveKind { Removable, Fixed, Remote, CdRom, RamDisk };

struct TDriveInfo {
  std::string MountPoint;  // as the system names it, unescaped
  std::string FsType;
  std::string Source;      // the mounted device or remote name
  TDriveKind Kind = TDriveKind::Fixed;
  unsigned Major = 0, Minor = 0;
};

// The drives in the order of the mount table, from its text (the format of
// /proc/self/mountinfo). Mount points under /proc, /sys and /dev, and file
// systems without a device, memory or network behind them, are left out;
// a later mount on the same point hides an earlier one. `removable` answers
// whether a block device (major, minor) is removable media.
std::vector<TDriveInfo> ParseMountTable(const std::string& text,
                                        bool (*removable)(unsigned major, unsigned minor) = nullptr);
// The drives of this machine now.
std::vector<TDriveInfo> ListDrives();

// The label of the file system on `source` (a /dev path), or "".
std::string DriveLabel(const std::string& source);

// The allocation unit of the file system holding `path`, from statvfs
// (f_frsize). Raises EDriveError with the system's text when it fails.
int64_t DriveClusterSize(const std::string& path);

struct TDriveSpace {
  int64_t ClusterSize = 0;   // bytes
  int64_t TotalClusters = 0;
  int64_t FreeClusters = 0;  // available to an ordinary user
  uint32_t SerialNumber = 0; // the file system's identifier (low 32 bits)
};
// Raises EDriveError with the system's text when statvfs fails.
TDriveSpace DriveSpace(const std::string& path);

#endif  // QN_PLATFORM_OS_DRIVES_H
