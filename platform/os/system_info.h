// What the system information windows show of the machine: the user and
// host names, the system's name and version, the memory status in 64 bits
// and the process's address space.
#ifndef QN_PLATFORM_OS_SYSTEM_INFO_H
#define QN_PLATFORM_OS_SYSTEM_INFO_H

#include <cstdint>
#include <string>

// "" when the system cannot say.
std::string LoginUserName();
std::string HostName();

struct TSystemVersion {
  std::string Name;     // the kernel's name ("Linux")
  int Major = 0, Minor = 0;
  std::string Build;    // the rest of the release after major.minor
};
TSystemVersion SystemVersion();

struct TMemoryStatus {
  int MemoryLoad = 0;  // percent of physical memory in use
  uint64_t TotalPhys = 0, AvailPhys = 0;
  uint64_t TotalPageFile = 0, AvailPageFile = 0;  // swap
  uint64_t TotalVirtual = 0, AvailVirtual = 0;    // this process's address space
};
// From the text of /proc/meminfo (the physical and swap lines) and of
// /proc/self/status (VmSize); addressSpace is the user address space.
TMemoryStatus ParseMemoryStatus(const std::string& meminfo, const std::string& status,
                                uint64_t addressSpace);
TMemoryStatus MemoryStatus();

#endif  // QN_PLATFORM_OS_SYSTEM_INFO_H
