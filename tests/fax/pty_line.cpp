/*
 * Plays the modem for the port tests on a pseudo-terminal: the test reads and writes the master
 * side, and the port finds the slave's path through a QN_COM environment variable. The variable is
 * set on construction and removed on destruction, so a line must exist before its port is opened.
 * The reading calls poll in short steps against a deadline and return what they have when it
 * passes. WaitFor does the same for a condition and keeps the calling thread's messages moving
 * meanwhile.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/core/messages.h"

TPtyLine::TPtyLine(int port) : port_(port) {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  path_ = name;
  termios t;
  tcgetattr(slave_, &t);
  // Raw mode keeps the terminal from echoing or translating bytes before a port sets it up. The
  // slave stays open here so that the master does not see a hang-up whenever a port closes.
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  // Non-blocking, so a full line makes write fail and Send can wait in poll, where it looks at
  // master_ again.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  setenv(("QN_COM" + std::to_string(port)).c_str(), path_.c_str(), 1);
}

TPtyLine::~TPtyLine() {
  unsetenv(("QN_COM" + std::to_string(port_)).c_str());
  HangUp();
  if (slave_ >= 0) close(slave_);
}

void TPtyLine::HangUp() {
  if (master_ >= 0) close(master_);
  // Marks the line as gone, which ends the loops below and makes a second call harmless, as when
  // the destructor follows a test's own hang-up.
  master_ = -1;
}

void TPtyLine::Send(const std::string& bytes) {
  size_t done = 0;
  // There is no deadline: with a full line and no reader this goes on until somebody reads.
  while (done < bytes.size() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::string TPtyLine::Receive(size_t count, int timeoutMs) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline && master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    // Never takes more than was asked for, so later bytes stay for the next call.
    ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string TPtyLine::ReceiveUntil(const std::string& end, int timeoutMs) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The length is checked first, because the unsigned subtraction would wrap while less than the
  // ending has arrived.
  while ((got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) &&
         std::chrono::steady_clock::now() < deadline && master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char c;
    // One byte at a time, so nothing after the ending is swallowed.
    if (read(master_, &c, 1) == 1) got += c;
  }
  return got;
}

std::string TPtyLine::Drain(int timeoutMs) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Silence does not end this loop, so the call takes its full time unless the line is hung up.
  while (std::chrono::steady_clock::now() < deadline && master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0. It runs repeatedly on the calling thread and should be cheap.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    PumpThreadMessages();
    WaitMessage(5);
  }
  return true;
}
