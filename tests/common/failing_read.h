// A file that cannot be read in part, for the tests of readers that must
// tell a read error from damage: the reads (pread) of this process that
// start inside a byte range of one file answer EIO, as a bad sector does,
// while every other call goes on as before. It cannot be undone: call it in
// a child process of the test.
#ifndef QN_TESTS_COMMON_FAILING_READ_H
#define QN_TESTS_COMMON_FAILING_READ_H

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

// Reads of file (a real path, as /proc shows descriptors) that start at a
// position from first to last fail; a thread of this process answers each
// read. Not for a process that starts programs: the answering thread ends
// with it. False where the system takes no such filter (the caller skips).
inline bool FailReadsOf(const std::string& file, int64_t first, int64_t last) {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#else
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const long listener =
      ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  if (listener < 0) return false;
  std::thread([listener, file, first, last] {
    for (;;) {
      seccomp_notif asked;
      std::memset(&asked, 0, sizeof asked);
      if (::ioctl(static_cast<int>(listener), SECCOMP_IOCTL_NOTIF_RECV, &asked) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      char link[64], path[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(asked.data.args[0]));
      const ssize_t n = ::readlink(link, path, sizeof path - 1);
      const bool named = n > 0 && std::string(path, static_cast<size_t>(n)) == file;
      const auto at = static_cast<int64_t>(asked.data.args[3]);
      seccomp_notif_resp answer;
      std::memset(&answer, 0, sizeof answer);
      answer.id = asked.id;
      if (named && at >= first && at <= last) answer.error = -EIO;
      else answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(static_cast<int>(listener), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
  }).detach();
  return true;
#else
  (void)file;
  (void)first;
  (void)last;
  return false;
#endif
}

#endif
