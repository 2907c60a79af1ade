/*
 * Tests drive listing in two ways: a fixed mount table gives exact results on any machine, while
 * the second test compares the live root file system with df. The table parser takes the removable
 * check as a function, so no real device is consulted.
 */
#include "platform/os/drives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Matches only the 8:17 row, so /dev/sdb1 comes out as kind 0 and the other disks as kind 1.
bool SecondDiskRemovable(unsigned major, unsigned minor) { return major == 8 && minor == 17; }

}  // namespace

TEST(Drives, MountTableRowsBecomeDrivesOfTheirKind) {
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
      "23 1 0:22 / /sys rw shared:6 - sysfs sysfs rw\n"
      "24 1 0:5 / /dev rw shared:2 - devtmpfs udev rw\n"
      "25 24 0:23 / /dev/shm rw shared:3 - tmpfs tmpfs rw\n"
      "26 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "27 26 0:24 / /run rw shared:7 - tmpfs tmpfs rw\n"
      "28 26 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
      "29 26 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
      "30 26 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
      "31 26 0:51 / /mnt/cifs rw - cifs //host/share rw\n"
      "32 26 0:52 / /var/lib/docker/x rw - overlay overlay rw\n"
      "33 26 0:53 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "34 26 0:54 / /run/user/1000/doc rw - fuse.portal portal rw\n"
      "35 26 0:55 / /cut rw shared:9\n"
      "36 26 8:2 / /run rw - ext4 /dev/sda2 rw\n";
  // The cut row lacks the " - " separator and is skipped. The octal escape \040 becomes a space.
  // /run is dropped as tmpfs but kept as ext4, so the file system type decides there, not the
  // path.
  std::vector<TDriveInfo> drives = ParseMountTable(table, &SecondDiskRemovable);
  std::ostringstream got;
  for (const TDriveInfo& d : drives) got << d.MountPoint << '|' << static_cast<int>(d.Kind) << '|' << d.Source << '\n';
  EXPECT_EQ(got.str(),
            "/|1|/dev/sda1\n"
            "/media/usb stick|0|/dev/sdb1\n"
            "/media/cdrom|3|/dev/sr0\n"
            "/mnt/share|2|server:/export\n"
            "/mnt/cifs|2|//host/share\n"
            "/var/lib/docker/x|1|overlay\n"
            "/run|1|/dev/sda2\n");
}

TEST(Drives, TheRootAgreesWithDf) {
  TDriveSpace space = DriveSpace("/");
  // The deleter closes the pipe even when the ASSERT below leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> df(::popen("df -B1 --output=size,avail / | tail -1", "r"), ::pclose);
  long long size = 0, avail = 0;
  ASSERT_EQ(std::fscanf(df.get(), "%lld %lld", &size, &avail), 2);
  // Size is stable and must match to the byte, unlike the free space.
  EXPECT_EQ(space.TotalClusters * space.ClusterSize, size);
  // Free space moves while the suite runs: within a few megabytes.
  EXPECT_NEAR(static_cast<double>(space.FreeClusters * space.ClusterSize), static_cast<double>(avail), 64e6);
  EXPECT_THROW(DriveSpace("/no/such/folder"), EDriveError);
  bool rootListed = false;
  for (const TDriveInfo& d : ListDrives()) rootListed |= d.MountPoint == "/";
  EXPECT_TRUE(rootListed);
}
