/*
 * Gathers user, host, kernel and memory facts from POSIX calls and from two /proc files. Each
 * getter returns a fresh value and falls back to an empty or zero result when its call fails.
 * Memory figures go through a parser that takes the file texts as arguments, so MemoryStatus only
 * reads the files and settles the address space size.
 */
#include "platform/os/system_info.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>

namespace {

std::string ReadAll(const char* name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "Key:   123 kB" lines, in bytes.
std::map<std::string, uint64_t> KiloByteFields(const std::string& text) {
  std::map<std::string, uint64_t> fields;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    unsigned long long value = 0;
    char unit[8] = {};
    // "VmSize: 12 kB" gives 12288, while a bare count such as "Threads: 3" stays 3. Lines whose
    // value is not a number are skipped.
    int got = std::sscanf(line.c_str() + colon + 1, "%llu %7s", &value, unit);
    if (got < 1) continue;
    fields[line.substr(0, colon)] = got == 2 && unit[0] == 'k' ? value * 1024 : value;
  }
  return fields;
}

}  // namespace

std::string LoginUserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with found left null, so both are tested.
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found) return "";
  return found->pw_name;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

TSystemVersion SystemVersion() {
  TSystemVersion v;
  struct utsname u {};
  if (::uname(&u) != 0) return v;
  v.Name = u.sysname;
  int used = 0;
  // "5.15.0-91-generic" gives 5 and 15 with used at 4; dropping the next dot leaves "0-91-generic"
  // as Build.
  if (std::sscanf(u.release, "%d.%d%n", &v.Major, &v.Minor, &used) >= 2) {
    std::string rest = u.release + used;
    if (!rest.empty() && (rest[0] == '.' || rest[0] == '-')) rest.erase(0, 1);
    v.Build = rest;
  } else {
    v.Build = u.release;
  }
  return v;
}

TMemoryStatus ParseMemoryStatus(const std::string& meminfo, const std::string& status, uint64_t addressSpace) {
  TMemoryStatus m;
  auto mem = KiloByteFields(meminfo);
  m.TotalPhys = mem["MemTotal"];
  m.AvailPhys = mem.count("MemAvailable") ? mem["MemAvailable"] : mem["MemFree"];
  // Keeps the unsigned subtraction below from wrapping. With 8000 total and 2000 available the
  // load is 75.
  if (m.AvailPhys > m.TotalPhys) m.AvailPhys = m.TotalPhys;
  m.MemoryLoad = m.TotalPhys ? static_cast<int>((m.TotalPhys - m.AvailPhys) * 100 / m.TotalPhys) : 0;
  m.TotalPageFile = mem["SwapTotal"];
  m.AvailPageFile = std::min(mem["SwapFree"], m.TotalPageFile);
  uint64_t used = KiloByteFields(status)["VmSize"];
  m.TotalVirtual = addressSpace;
  m.AvailVirtual = used < addressSpace ? addressSpace - used : 0;
  return m;
}

TMemoryStatus MemoryStatus() {
  // The user half of a 48-bit address space, unless a limit is set lower.
  uint64_t space = sizeof(void*) == 8 ? (uint64_t{1} << 47) : (uint64_t{3} << 30);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < space)
    space = limit.rlim_cur;
  return ParseMemoryStatus(ReadAll("/proc/meminfo"), ReadAll("/proc/self/status"), space);
}
