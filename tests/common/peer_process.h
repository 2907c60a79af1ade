// Server processes the tests talk to: started with argv (no shell) on
// 127.0.0.1 and a free port, their output in a log file, stopped by their
// process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
uint16_t FreeLoopbackPort();

class TServerProcess {
 public:
  TServerProcess() = default;
  ~TServerProcess() { Stop(); }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;
  // Starts argv with its output in logFile and waits (up to 20 s) until
  // 127.0.0.1:port accepts; false when it ended or never accepted.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile, uint16_t port);
  // SIGTERM, then waits for the process (SIGKILL after 10 s).
  void Stop();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
