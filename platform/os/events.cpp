#include "platform/os/events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

TEvent::TEvent(bool manualReset, bool initiallySet) : manual_(manualReset) {
  fd_ = eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TEvent::~TEvent() {
  if (fd_ >= 0) close(fd_);
}

void TEvent::Set() {
  // The counter only needs to be non-zero; a Set on a set event changes
  // nothing that a waiter can see.
  uint64_t one = 1;
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;
}

void TEvent::Reset() {
  uint64_t value;
  ssize_t n = read(fd_, &value, sizeof value);
  (void)n;
}

bool TEvent::Take() {
  if (manual_) return true;
  uint64_t value;
  return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool TEvent::Wait(int timeoutMs) { return WaitForAnyEvent({this}, timeoutMs) == 0; }

int WaitForAnyEvent(std::initializer_list<TEvent*> events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::vector<pollfd> fds;
  for (TEvent* e : events) fds.push_back({e->Fd(), POLLIN, 0});
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      int i = 0;
      for (TEvent* e : events) {
        // An auto-reset event seen set by two waiters goes to one of them;
        // the other keeps waiting.
        if ((fds[i].revents & POLLIN) && e->Take()) return i;
        ++i;
      }
      continue;
    }
    if (wait == 0 || n == 0) {
      if (timeoutMs >= 0 && Clock::now() >= deadline) return -1;
    }
  }
}
