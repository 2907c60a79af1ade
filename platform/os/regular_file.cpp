/*
 * Opens, compares, inspects and unlinks files by the name given. The reader checks the descriptor
 * it has opened, not the name beforehand, so the file checked is the file read; FilesEqual runs
 * two such readers in step. The state and identity helpers do not raise: when stat fails they
 * answer a default value with Exists or Known false.
 */
#include "platform/os/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/exceptions.h"

TRegularFileReader::TRegularFileReader(const std::string& name) : name_(name) {
  // Non-blocking, so that a pipe put in the file's place cannot hang the
  // open; anything but a regular file is refused before it is read.
  fd_ = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Saved at once, since fstat and close may change errno.
  int err = errno;
  struct stat st {};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    // A folder keeps its own system message; EINVAL, and the ELOOP that O_NOFOLLOW gives for a
    // link, are worded below as not a regular file.
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0)
    throw EFOpenError("Cannot open file " + name + ". " +
                      (err == EINVAL || err == ELOOP ? "It is not a regular file" : std::strerror(err)));
}

TRegularFileReader::~TRegularFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TRegularFileReader::Read(void* buffer, size_t size) {
  size_t done = 0;
  char* p = static_cast<char*>(buffer);
  // Goes on after short reads, because FilesEqual takes a block that is not full as the end of the
  // file.
  while (done < size) {
    ssize_t n = ::read(fd_, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError("Cannot read file " + name_ + ". " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FilesEqual(const std::string& a, const std::string& b) {
  TRegularFileReader ra(a), rb(b);
  std::vector<char> ba(65536), bb(65536);
  for (;;) {
    size_t na = ra.Read(ba.data(), ba.size());
    size_t nb = rb.Read(bb.data(), bb.size());
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    // A file of exactly 65536 bytes needs a second round, where both reads give 0.
    if (na < ba.size()) return true;
  }
}

namespace {
TFileState StateOf(const std::string& name, bool follow) {
  TFileState state;
  struct stat st {};
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) return state;
  state.Exists = true;
  state.Regular = S_ISREG(st.st_mode);
  state.Size = static_cast<int64_t>(st.st_size);
  state.MTime = static_cast<int64_t>(st.st_mtim.tv_sec);
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  state.Mode = static_cast<uint32_t>(st.st_mode) & 07777u;
  return state;
}
}  // namespace

TFileState FileStateOf(const std::string& name) { return StateOf(name, false); }
TFileState FollowedFileStateOf(const std::string& name) { return StateOf(name, true); }

namespace {
TFileIdentity IdentityOf(int result, const struct stat& st) {
  if (result != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}
}  // namespace

TFileIdentity FileIdentityOf(const std::string& name) {
  struct stat st {};
  return IdentityOf(::stat(name.c_str(), &st), st);
}

bool DeleteExactFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }
