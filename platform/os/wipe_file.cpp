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

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

void WipeFileContents(const std::string& name, int32_t passes,
                      const std::function<uint32_t()>& random) {
  const std::string path = ResolveFileName(name);
  TFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.Get() < 0) Fail(name, "open", errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) Fail(name, "read the size of", errno);
  const int64_t length = st.st_size;

  std::mt19937 clockGenerator(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint32_t> below120(0, 119);
  auto next = [&]() -> uint32_t { return random ? random() % 120 : below120(clockGenerator); };

  std::vector<char> block(static_cast<size_t>(std::min<int64_t>(length, 1 << 16)));
  // Each pass writes over the same bytes in place (no truncation, which
  // could hand the file new blocks and leave the old ones as they were).
  for (int32_t pass = 0; pass < passes; ++pass) {
    int64_t written = 0;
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
      written += static_cast<int64_t>(chunk);
    }
    // Each pass reaches the disk before the next overwrites it.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL) Fail(name, "write", errno);
  }
  if (::close(fd.Release()) != 0) Fail(name, "close", errno);
  if (::unlink(path.c_str()) != 0) Fail(name, "delete", errno);
}
