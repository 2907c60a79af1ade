#include "platform/os/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/replace_file.h"

namespace {

const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = 3;

// The pipe the handler writes to (it can do nothing else safely), what
// each signal had before the watch, and whether the watch took it (one
// the program was set to ignore, as under nohup, is left ignored).
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kCount];
bool g_taken[kCount];

void PassOn(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TEndSignalWatch::TEndSignalWatch(std::function<void(int signal)> onSignal) : onSignal_(std::move(onSignal)) {
  InstallPartSignalHandler();
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;  // no pipe: the signals keep what they had
  }
  thread_ = std::thread([this, fd = g_pipe[0]] {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;  // 0: the watch ends
      if (onSignal_) onSignal_(byte);
    }
  });
  struct sigaction act{};
  act.sa_handler = PassOn;
  ::sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  for (int i = 0; i < kCount; ++i) {
    g_taken[i] = ::sigaction(kEndSignals[i], nullptr, &g_previous[i]) == 0 &&
                 ((g_previous[i].sa_flags & SA_SIGINFO) != 0 || g_previous[i].sa_handler != SIG_IGN);
    if (g_taken[i]) ::sigaction(kEndSignals[i], &act, nullptr);
  }
}

TEndSignalWatch::~TEndSignalWatch() {
  if (!thread_.joinable()) return;
  for (int i = 0; i < kCount; ++i)
    if (g_taken[i]) ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
  const unsigned char stop = 0;
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &stop, 1);
  thread_.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void EndBySignal(int signal) {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}
