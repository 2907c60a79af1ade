// Drive "a:", the floppy drive the installer copies its distribution onto,
// stands for the folder named by QN_DRIVE_A; it holds at most
// QN_DRIVE_A_SIZE bytes (default 1,457,664, a 1.44 MB disk), and writes
// past that come back short as on a full disk. Without QN_DRIVE_A the drive
// is not available.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The folder of drive a: ("" when not available).
std::string DriveAFolder();
// True for "a:..." and "A:..." paths.
bool IsDriveAPath(std::string_view path);
// The path with "a:" replaced by the drive's folder (unchanged otherwise).
std::string MapDriveAPath(std::string_view path);
// Bytes still free on the drive (the capacity less the files in its folder;
// -1 for a path outside the drive).
int64_t DriveARoom(std::string_view mappedPath);
