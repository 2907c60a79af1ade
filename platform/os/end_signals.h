// SIGINT, SIGTERM and SIGHUP (Ctrl+C, a logout, a kill, a terminal that
// went away) held back while the program first ends something that must
// not be cut off, such as a fax call: the modem hung up, the pages closed
// and logged, the port's lock file removed.
//
// While a TEndSignalWatch lives the three signals do not end the program:
// their handler only writes the signal's number to a pipe, and the watch's
// own thread hands it to the callback. A signal the program ignores when
// the watch begins (started under nohup, or in the background) is left
// ignored: the user asked for the program to go on through it. The
// destructor puts back what the program had before (the write routines'
// handler included, which is put in place first so that it is what comes
// back), and EndBySignal then lets the signal end the program as it would
// have.
#ifndef QN_PLATFORM_OS_END_SIGNALS_H
#define QN_PLATFORM_OS_END_SIGNALS_H

#include <functional>
#include <thread>

class TEndSignalWatch {
 public:
  // onSignal runs on the watch's thread, once per signal that came.
  // REQUIRES: no other watch lives.
  explicit TEndSignalWatch(std::function<void(int signal)> onSignal);
  ~TEndSignalWatch();
  TEndSignalWatch(const TEndSignalWatch&) = delete;
  TEndSignalWatch& operator=(const TEndSignalWatch&) = delete;

 private:
  std::function<void(int)> onSignal_;
  std::thread thread_;
};

// Sends the signal to the program again, with no watch living: what the
// program has for it (its default ends the program) takes it now.
void EndBySignal(int signal);

#endif  // QN_PLATFORM_OS_END_SIGNALS_H
