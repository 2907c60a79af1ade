/*
 * Overwrites a regular file in place with random bytes and then deletes it. The file is checked by
 * name, opened and checked again through the descriptor; after that each pass fills a block,
 * writes it, reports progress and ends with a sync, and the name is removed only after the last
 * pass. An error throws and a refused progress call returns early, and in both cases the file
 * keeps its name.
 */
#include "platform/os/wipe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"

namespace {

[[noreturn]] void Fail(const std::string& name, const char* what, int err) {
  throw EInOutError("Cannot " + std::string(what) + " " + name + ": " + std::strerror(err),
                    static_cast<int>(WinErrorFromErrno(err)));
}

[[noreturn]] void NotRegular(const std::string& name) {
  throw EInOutError("Cannot wipe " + name + ": it is not a regular file", static_cast<int>(WinErrorFromErrno(EINVAL)));
}

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  // Gives the descriptor up before it is closed by hand, so the destructor does not close the same
  // number again.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

bool WipeFileContents(const std::string& name, int32_t passes, const TWipeOptions& options) {
  const std::string path = ResolveFileName(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) Fail(name, "open", errno);
  if (!S_ISREG(st.st_mode)) NotRegular(name);
  // O_NOFOLLOW refuses a link put in place since the lstat, and O_NONBLOCK keeps the open from
  // waiting on a pipe that has no reader.
  TFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.Get() < 0) Fail(name, "open", errno);
  // The name may have changed between the look and the open.
  if (::fstat(fd.Get(), &st) != 0) Fail(name, "read the size of", errno);
  if (!S_ISREG(st.st_mode)) NotRegular(name);
  const int64_t length = st.st_size;
  auto trace = [&](const char* step, int64_t offset, int64_t size) {
    if (options.Trace) options.Trace(step, offset, size);
  };

  std::mt19937 clockGenerator(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint32_t> below120(0, 119);
  // The remainder holds a supplied value to 0 to 119, so 10 + next() stays within 10 to 129.
  auto next = [&]() -> uint32_t { return options.Random ? options.Random() % 120 : below120(clockGenerator); };

  std::vector<char> block(static_cast<size_t>(std::min<int64_t>(length, 1 << 16)));
  // Each pass writes over the same bytes in place (no truncation, which
  // could hand the file new blocks and leave the old ones as they were).
  for (int32_t pass = 1; pass <= passes; ++pass) {
    int64_t written = 0;
    int64_t reported = 0;
    while (written < length) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - written, block.size()));
      for (size_t i = 0; i < chunk; ++i) block[i] = static_cast<char>(10 + next());
      size_t done = 0;
      while (done < chunk) {
        ssize_t w = ::pwrite(fd.Get(), block.data() + done, chunk - done, written + done);
        if (w < 0) {
          if (errno == EINTR) continue;
          Fail(name, "write", errno);
        }
        done += static_cast<size_t>(w);
      }
      trace("write", written, static_cast<int64_t>(chunk));
      written += static_cast<int64_t>(chunk);
      // Reports come in steps of 1,024 bytes after the block is written: a file of 2,500 bytes
      // gives 1,024 and 2,048, and the last 452 bytes go unreported.
      while (options.Progress && reported + 1024 <= written) {
        reported += 1024;
        if (!options.Progress(pass, reported)) return false;
      }
    }
    // Each pass reaches the disk before the next overwrites it.
    if (::fdatasync(fd.Get()) != 0 && errno != EINVAL) Fail(name, "write", errno);
    trace("sync", 0, 0);
  }
  // Close is checked because a late write error can surface here, while the file still has its
  // name.
  if (::close(fd.Release()) != 0) Fail(name, "close", errno);
  if (::unlink(path.c_str()) != 0) Fail(name, "delete", errno);
  trace("delete", 0, 0);
  return true;
}
