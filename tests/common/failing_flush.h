// A disk whose flush fails, for the tests of every writer that flushes:
// fsync, fdatasync and syncfs answer EIO, as a failing disk or a full thin
// volume answers them, while every other call goes on as before. It cannot
// be undone: call it in a child process of the test.
#ifndef QN_TESTS_COMMON_FAILING_FLUSH_H
#define QN_TESTS_COMMON_FAILING_FLUSH_H

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/common/child_shell.h"

#if defined(__x86_64__)
#define QN_TEST_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define QN_TEST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

namespace failing_flush_detail {

// The flushes, for a filter that ends with what it does to them (at the
// end) and lets every other call through (just before).
#ifdef QN_TEST_AUDIT_ARCH
inline bool Install(uint32_t onFlush, unsigned flags, int* listener) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, QN_TEST_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_syncfs, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, onFlush),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const long r = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
  if (r < 0) return false;
  if (listener) *listener = static_cast<int>(r);
  return true;
}
#endif

// One byte carrying one descriptor over a local socket: the message both
// ends hand to sendmsg and recvmsg. It points into itself, so it stays put.
struct DescriptorMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  DescriptorMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

}  // namespace failing_flush_detail

// Every flush of this process, and of every program it starts from then
// on, fails. False where the system takes no such filter (the caller
// skips).
inline bool FailFlushes() {
#ifdef QN_TEST_AUDIT_ARCH
  return failing_flush_detail::Install(SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA), 0, nullptr);
#else
  return false;
#endif
}

// Only the flushes of this process of a file or folder beneath folder (a
// real path, as /proc shows descriptors) fail: what the process keeps
// elsewhere (its settings, its records) still reaches the disk. A thread
// of its own answers each flush. Not for a process that starts programs:
// the answering thread ends with it. False where the system takes no such
// filter.
inline bool FailFlushesUnder(const std::string& folder) {
#ifdef QN_TEST_AUDIT_ARCH
  int listener = -1;
  if (!failing_flush_detail::Install(SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER, &listener))
    return false;
  std::thread([listener, folder] {
    for (;;) {
      seccomp_notif asked;
      std::memset(&asked, 0, sizeof asked);
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &asked) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      char link[64], path[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(asked.data.args[0]));
      const ssize_t n = ::readlink(link, path, sizeof path - 1);
      const std::string named = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
      const bool beneath = named == folder || named.rfind(folder + "/", 0) == 0;
      seccomp_notif_resp answer;
      std::memset(&answer, 0, sizeof answer);
      answer.id = asked.id;
      if (beneath) answer.error = -EIO;
      else answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
  }).detach();
  return true;
#else
  (void)folder;
  return false;
#endif
}

// Runs `sh -c command` with every flush failing (FailFlushes) and answers
// its exit status: 77 where flushes cannot be made to fail here, -1 when it
// did not exit normally.
inline int ShellWithFailingFlushes(const std::string& command) {
  return ShellInChild(command, [] { return FailFlushes(); }, 77);
}

// Runs `sh -c command` with the flushes of its processes, counted in the
// order the system takes them, going through until the first-th and
// failing (EIO) from it on; first 0: none fails. Answers the exit status
// as ShellWithFailingFlushes does, and in flushes how many were asked.
// A process of its own, outside the filter, answers each flush of the
// command and of every program it starts, until the last of them ends.
inline int ShellWithFlushesFailingFrom(const std::string& command, int first, int* flushes) {
  *flushes = 0;
#ifdef QN_TEST_AUDIT_ARCH
  int counted[2];
  if (::pipe(counted) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(counted[0]);
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) ::_exit(126);
    const pid_t shell = ::fork();
    if (shell < 0) ::_exit(126);
    if (shell == 0) {
      ::close(counted[1]);
      ::close(channel[0]);
      int listener = -1;
      if (!failing_flush_detail::Install(SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER, &listener))
        ::_exit(77);
      // The listener goes to the answering process, which the filter does
      // not hold: it hears that the filter has no more callers once the
      // command and all it started have ended.
      failing_flush_detail::DescriptorMessage out;
      cmsghdr* c = CMSG_FIRSTHDR(&out.message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
      if (::sendmsg(channel[1], &out.message, 0) != 1) ::_exit(126);
      ::close(listener);
      ::close(channel[1]);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(channel[1]);
    failing_flush_detail::DescriptorMessage in;
    int listener = -1;
    if (::recvmsg(channel[0], &in.message, 0) == 1 && CMSG_FIRSTHDR(&in.message) != nullptr)
      std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&in.message)), sizeof(int));
    int seen = 0;
    while (listener >= 0) {
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (!(ready.revents & POLLIN)) break;  // no caller is left
      seccomp_notif asked;
      std::memset(&asked, 0, sizeof asked);
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &asked) != 0) continue;  // the caller went meanwhile
      ++seen;
      seccomp_notif_resp answer;
      std::memset(&answer, 0, sizeof answer);
      answer.id = asked.id;
      if (first > 0 && seen >= first) answer.error = -EIO;
      else answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    int status = 0;
    while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
    if (::write(counted[1], &seen, sizeof seen) != sizeof seen) ::_exit(126);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  ::close(counted[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (::read(counted[0], flushes, sizeof *flushes) != sizeof *flushes) *flushes = 0;
  ::close(counted[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 125 || WEXITSTATUS(status) == 126) return -1;
  return WEXITSTATUS(status);
#else
  (void)command;
  (void)first;
  return 77;
#endif
}

#endif
