/*
 * Backs a libzip archive with a source that reads the old file and writes the new one through
 * TFileReplacement. OpenZipReplacing creates the shared state and hands it to the library, which
 * then drives everything through one callback: open, read and close for the old archive; begin,
 * write, then commit or rollback for the new. Reading and writing keep separate positions, so old
 * entries can be copied while the changed archive is written. The state lives until the library
 * sends the free command.
 */
#include "platform/os/zip_replacing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/os/replace_file.h"

namespace {

struct TSource {
  std::string path;
  int fd = -1;  // the archive as it is, while the library reads it
  uint64_t size = 0, at = 0;
  zip_error_t error{};
  std::unique_ptr<TFileReplacement> out;  // the changed archive, while written
  std::string* why = nullptr;             // takes out's Reason when a write fails
  uint64_t outAt = 0, outEnd = 0;
};

// Keeps the error in the state, where ZIP_SOURCE_ERROR later fetches it, and answers -1, the
// callback's sign of failure.
zip_int64_t Failed(TSource& s, int zipError, int systemError) {
  zip_error_set(&s.error, zipError, systemError);
  return -1;
}

// Moves a read or a write position (at) as the library asks, within end.
zip_int64_t SeekTo(TSource& s, uint64_t& at, uint64_t end, void* data, zip_uint64_t length) {
  // The library's call checks the target against 0 and end and records its own error. At 100 with
  // an end of 500, a move of -40 from the current position gives 60, and -22 from the end gives
  // 478.
  const zip_int64_t to = zip_source_seek_compute_offset(at, end, data, length, &s.error);
  if (to < 0) return -1;
  at = static_cast<uint64_t>(to);
  return 0;
}

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  TSource& s = *static_cast<TSource*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // The list ends at -1. The library goes by this set, so a case added below must be named
      // here too.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_ACCEPT_EMPTY, -1);
    // An empty file is no archive (as the library's own file source says).
    case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) return Failed(s, ZIP_ER_INVAL, 0);
      struct stat st{};
      // A missing archive is told apart as the library expects: a read
      // error whose system error is ENOENT.
      if (::stat(s.path.c_str(), &st) != 0) return Failed(s, ZIP_ER_READ, errno);
      auto* z = static_cast<zip_stat_t*>(data);
      zip_stat_init(z);
      z->size = static_cast<zip_uint64_t>(st.st_size);
      z->mtime = st.st_mtime;
      z->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
      s.fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (s.fd < 0) return Failed(s, ZIP_ER_OPEN, errno);
      struct stat st{};
      if (::fstat(s.fd, &st) != 0) return Failed(s, ZIP_ER_READ, errno);
      s.size = static_cast<uint64_t>(st.st_size);
      s.at = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      for (;;) {
        const ssize_t n = ::pread(s.fd, data, length, static_cast<off_t>(s.at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(s, ZIP_ER_READ, errno);
        s.at += static_cast<uint64_t>(n);
        // A short read is returned as it is; 0 tells the library that the data has ended.
        return n;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (s.fd >= 0) ::close(s.fd);
      s.fd = -1;
      return 0;
    case ZIP_SOURCE_SEEK: return SeekTo(s, s.at, s.size, data, length);
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(s.at);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s.error, data, length);
    // The last command: nothing may touch the state afterwards. The descriptor is closed here too
    // in case it is still open.
    case ZIP_SOURCE_FREE:
      if (s.fd >= 0) ::close(s.fd);
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE: {
      s.out = std::make_unique<TFileReplacement>();
      if (const int e = s.out->Begin(s.path)) {
        // Copied before the reset, since the reason belongs to the replacement.
        if (s.why) *s.why = s.out->Reason();
        s.out.reset();
        return Failed(s, ZIP_ER_TMPOPEN, e);
      }
      s.outAt = s.outEnd = 0;
      return 0;
    }
    case ZIP_SOURCE_WRITE: {
      const auto* p = static_cast<const char*>(data);
      zip_uint64_t done = 0;
      while (done < length) {
        const ssize_t n = ::pwrite(s.out->Fd(), p + done, length - done, static_cast<off_t>(s.outAt));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as a full disk; otherwise the loop might never end.
        if (n <= 0) return Failed(s, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
        done += static_cast<zip_uint64_t>(n);
        s.outAt += static_cast<uint64_t>(n);
      }
      // outEnd is the furthest byte written, not the position: after 1,000 bytes, a step back to
      // 200 to rewrite 30 leaves outAt at 230 and outEnd at 1,000, so the library can still seek
      // to the end.
      if (s.outAt > s.outEnd) s.outEnd = s.outAt;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_SEEK_WRITE: return SeekTo(s, s.outAt, s.outEnd, data, length);
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(s.outAt);
    case ZIP_SOURCE_COMMIT_WRITE: {
      const int e = s.out ? s.out->Commit(true) : EBADF;
      if (e != 0 && s.out && s.why) *s.why = s.out->Reason();
      // Dropped whether or not the commit worked, so a rollback that follows finds nothing to
      // undo.
      s.out.reset();
      if (e != 0) return Failed(s, ZIP_ER_RENAME, e);
      return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
      s.out.reset();
      return 0;
    case ZIP_SOURCE_REMOVE:
      // An archive left empty goes, as the library asks, but never one the
      // user may not write: a read-only archive stays as it was.
      if (::faccessat(AT_FDCWD, s.path.c_str(), W_OK, AT_EACCESS) != 0) return Failed(s, ZIP_ER_RDONLY, errno);
      if (::unlink(s.path.c_str()) != 0) return Failed(s, ZIP_ER_REMOVE, errno);
      return 0;
    default: return Failed(s, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_t* OpenZipReplacing(const std::string& path, int flags, int* error, std::string* why) {
  auto* state = new TSource;
  state->path = path;
  state->why = why;
  zip_error_init(&state->error);
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* source = zip_source_function_create(Callback, state, &e);
  // Without a source no free command will come, so the state is released by hand.
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    *error = zip_error_code_zip(&e);
    zip_error_fini(&e);
    return nullptr;
  }
  zip_t* zip = zip_open_from_source(source, flags, &e);
  if (!zip) {
    zip_source_free(source);  // frees state
    *error = zip_error_code_zip(&e);
  }
  zip_error_fini(&e);
  return zip;
}
