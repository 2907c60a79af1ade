// Events that threads signal to each other, in the two classic kinds: an
// auto-reset event lets exactly one wait through per Set and clears itself;
// a manual-reset event stays set until Reset. Each event is a Linux eventfd,
// so a thread can wait for several events and a device descriptor in one
// poll and wakes at once when any of them is signalled.
#ifndef QN_PLATFORM_OS_EVENTS_H
#define QN_PLATFORM_OS_EVENTS_H

#include <cstdint>
#include <initializer_list>

class TEvent {
 public:
  // REQUIRES: the process can create another eventfd (Valid() says so).
  explicit TEvent(bool manualReset, bool initiallySet = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  bool Valid() const { return fd_ >= 0; }
  void Set();
  void Reset();
  // Waits at most timeoutMs (negative: without limit); true when the event
  // was set. An auto-reset event is cleared by the wait that sees it.
  bool Wait(int timeoutMs);
  // The descriptor that polls readable while the event is set.
  int Fd() const { return fd_; }
  // For an auto-reset event seen readable by poll: takes the signal; false
  // when another waiter took it first. A manual-reset event always answers
  // true.
  bool Take();

 private:
  int fd_ = -1;
  bool manual_;
};

// Waits for the first of the events to be set, at most timeoutMs (negative:
// without limit). Answers its index in the list (an auto-reset event is
// cleared), or -1 after the time-out.
int WaitForAnyEvent(std::initializer_list<TEvent*> events, int timeoutMs);

#endif  // QN_PLATFORM_OS_EVENTS_H
