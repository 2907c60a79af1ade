// A TCP relay on 127.0.0.1 between a client and a real server. It relays
// every connection it accepts, each to a connection of its own to the
// server. On the chosen one (0-based, in the order accepted) it passes bytes
// both ways until the server has sent Limit bytes, then either drops both
// sides, stalls (relays nothing more, holds the client's side open until
// the client closes it) or pauses (relays nothing until Resume, then
// everything); the other connections pass everything.
// With RefuseUidl, every connection stands for a POP3 server without the
// UIDL command: the client's "UIDL" reaches the server as an unknown
// command, which it refuses.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TFaultProxy {
 public:
  enum TFault { Drop, Stall, Pause };
  TFaultProxy(uint16_t serverPort, int64_t limit, TFault fault, int faultedConnection = 0);
  ~TFaultProxy();
  TFaultProxy(const TFaultProxy&) = delete;
  TFaultProxy& operator=(const TFaultProxy&) = delete;
  uint16_t Port() const { return port_; }
  // True once the chosen connection reached its limit (dropped or stalled).
  bool Faulted() const { return faulted_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_; }
  // Ends a pause: from now on the connection passes everything.
  void Resume() { resumed_ = true; }
  // REQUIRES: called before the client connects.
  void RefuseUidl() { refuseUidl_ = true; }

 private:
  void Run();
  void Relay(int client, bool faultThis);
  int listener_ = -1;
  uint16_t port_ = 0;
  uint16_t serverPort_;
  int64_t limit_;
  TFault fault_;
  int faultedConnection_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> faulted_{false};
  std::atomic<bool> resumed_{false};
  std::atomic<bool> refuseUidl_{false};
  std::atomic<int> accepted_{0};
  std::mutex relaysMutex_;
  std::vector<std::thread> relays_;
  std::thread thread_;
};
