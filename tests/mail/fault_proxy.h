// A TCP relay on 127.0.0.1 between a client and a real server that passes
// bytes both ways until the server has sent Limit bytes, then either drops
// both connections or stalls (relays nothing more, holds the client's
// connection open until the client closes it). One connection per proxy.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class TFaultProxy {
 public:
  enum TFault { Drop, Stall };
  TFaultProxy(uint16_t serverPort, int64_t limit, TFault fault);
  ~TFaultProxy();
  uint16_t Port() const { return port_; }

 private:
  void Run();
  int listener_ = -1;
  uint16_t port_ = 0;
  uint16_t serverPort_;
  int64_t limit_;
  TFault fault_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
