/*
 * Plays the server side of a TCP talk from a list of steps, on a thread of its own. The
 * constructor opens the listening socket and starts the thread; Run accepts a single client, goes
 * through the steps and gathers what it reads in received_. Finish joins the thread before it
 * reads received_, so that string needs no lock, while the flags and descriptor that tests look at
 * during the run are atomic.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

int Listen(uint16_t& port, int receiveBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Set before listen: the accepted socket takes it, window included.
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one; getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 4);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// Reads what is there within ms; false on the client's close or an error.
bool ReadSome(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  // A timeout counts as true with nothing appended: callers loop until their own deadline.
  if (poll(&p, 1, ms) <= 0) return true;
  char buffer[4096];
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

TLoopbackPeer::TLoopbackPeer(std::vector<TPeerStep> steps, int receiveBuffer) : steps_(std::move(steps)) {
  // Before the thread starts, so Port() is valid as soon as the constructor returns.
  listener_ = Listen(port_, receiveBuffer);
  thread_ = std::thread([this] { Run(); });
}

TLoopbackPeer::~TLoopbackPeer() { Finish(); }

std::string TLoopbackPeer::Finish() {
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  // Lets the destructor call Finish again after a test has done so.
  listener_ = -1;
  return received_;
}

void TLoopbackPeer::Run() {
  pollfd p{listener_, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return;
  int fd = accept(listener_, nullptr, nullptr);
  if (fd < 0) return;
  connection_ = fd;
  accepted_ = true;
  bool open = true;
  for (const TPeerStep& step : steps_) {
    switch (step.Kind) {
      case TPeerStep::Send: {
        size_t sent = 0;
        while (sent < step.Data.size()) {
          ssize_t n = send(fd, step.Data.data() + sent, step.Data.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        break;
      }
      case TPeerStep::Expect: {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Searches all that came so far, so one "OK" satisfies two Expect steps for "OK".
        while (received_.find(step.Data) == std::string::npos) {
          if (std::chrono::steady_clock::now() > end || !ReadSome(fd, received_, 100)) {
            expectsMet_ = false;
            break;
          }
        }
        break;
      }
      case TPeerStep::Close:
        connection_ = -1;
        close(fd);
        open = false;
        break;
      case TPeerStep::Reset: {
        // Linger on with zero seconds makes close send a reset instead of an orderly end.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        connection_ = -1;
        close(fd);
        open = false;
        break;
      }
      case TPeerStep::Hold: {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && !step.Gate->load())
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      case TPeerStep::Stall: {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && ReadSome(fd, received_, 100)) {
        }
        break;
      }
    }
    if (!open) break;
  }
  if (open) {
    // Drain until the client closes, so that nothing it sent is lost.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && ReadSome(fd, received_, 100)) {
    }
  }
  // Cleared before close, so a later Unread answers -1 instead of asking about a closed
  // descriptor.
  connection_ = -1;
  if (open) close(fd);
}

int TLoopbackPeer::Unread() const {
  const int fd = connection_;
  int unread = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &unread) != 0) return -1;
  return unread;
}

uint16_t ClosedLoopbackPort() {
  uint16_t port = 0;
  int fd = Listen(port);
  close(fd);
  return port;
}
