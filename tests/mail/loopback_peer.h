// A scripted TCP peer on 127.0.0.1 for the socket client's tests: a thread
// that accepts one connection and plays its steps in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct TPeerStep {
  enum TKind { Send, Expect, Close, Reset, Stall, Hold };
  TKind Kind;
  std::string Data;  // Send: bytes to send; Expect: text to wait for
  const std::atomic<bool>* Gate = nullptr;  // Hold: what lets the peer go on
};

inline TPeerStep PeerSend(std::string data) { return {TPeerStep::Send, std::move(data)}; }
inline TPeerStep PeerExpect(std::string data) { return {TPeerStep::Expect, std::move(data)}; }
inline TPeerStep PeerClose() { return {TPeerStep::Close, {}}; }
inline TPeerStep PeerReset() { return {TPeerStep::Reset, {}}; }
// Holds the connection open without a word until the client closes it.
inline TPeerStep PeerStall() { return {TPeerStep::Stall, {}}; }
// Says nothing until the test sets gate (at most 20 s), then goes on with
// the next step, whether or not the client is still there.
inline TPeerStep PeerHold(const std::atomic<bool>& gate) { return {TPeerStep::Hold, {}, &gate}; }

class TLoopbackPeer {
 public:
  // receiveBuffer (bytes, 0: the system's): a small one makes a peer that
  // stops reading (PeerHold) stop taking bytes soon, as a slow server does,
  // so that what the client wrote waits in its own system's send queue.
  explicit TLoopbackPeer(std::vector<TPeerStep> steps, int receiveBuffer = 0);
  ~TLoopbackPeer();
  uint16_t Port() const { return port_; }
  // Waits for the script to end; what the peer received.
  std::string Finish();
  // False when an Expect did not see its text within 10 s.
  bool ExpectsMet() const { return expectsMet_; }
  // True once the peer accepted its connection.
  bool Accepted() const { return accepted_; }
  // Bytes the client sent that wait unread in the peer's receive queue;
  // -1 without a connection.
  int Unread() const;

 private:
  void Run();
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<TPeerStep> steps_;
  std::string received_;
  std::atomic<bool> expectsMet_{true};
  std::atomic<bool> accepted_{false};
  std::atomic<int> connection_{-1};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedLoopbackPort();
