/*
 * Supplies the clock, sleep, zeroed memory, thread and process ids and the current directory from
 * Linux system calls, keeping no state between calls. Directory failures come back as an empty
 * string or a Windows error code.
 */
#include "platform/core/system.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/core/files.h"

uint64_t GetTickCount64() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t milliseconds) {
  timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the time still left into ts, so a wait broken by a signal resumes with the
  // rest instead of starting over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void* ZeroAlloc(size_t size) {
  if (size == 0) return nullptr;
  return std::calloc(1, size);
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE, a buffer too small for the path, is worth another try; growth ends once 2 MiB
    // has failed.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return FileNameFromUtf8(buffer.data());
}

uint32_t SetCurrentDir(std::string_view path) {
  std::string native = ResolveFileName(path);
  if (native.empty()) return ERROR_PATH_NOT_FOUND;
  if (::chdir(native.c_str()) != 0) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}
