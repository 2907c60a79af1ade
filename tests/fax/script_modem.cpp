/*
 * Plays the modem side of a pseudo-terminal on its own thread and builds matching Class 1 frames
 * for scripts. Run reads bytes in one of three modes: command lines go to the responder, and a
 * CONNECT reply to a transmit command switches to collecting frames or page data until DLE ETX.
 * What arrives is stored under lock_ and handed out as copies. A separate scope object speeds up
 * the fax layers' clock.
 */
#include "script_modem.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "fax/qc_timing.h"

TScriptModem::TScriptModem(int port, TResponder responder) : line_(port), responder_(std::move(responder)) {
  if (line_.Ok()) thread_ = std::thread([this] { Run(); });
}

TScriptModem::~TScriptModem() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The thread is joined before the line closes, so Run is no longer polling the descriptor. The
// destructor may follow, since a joined thread is not joinable again.
void TScriptModem::HangUp() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  line_.HangUp();
}

std::vector<std::string> TScriptModem::Commands() const {
  std::lock_guard<std::mutex> g(lock_);
  return commands_;
}
std::vector<std::string> TScriptModem::Frames() const {
  std::lock_guard<std::mutex> g(lock_);
  return frames_;
}
std::vector<std::string> TScriptModem::DataPhases() const {
  std::lock_guard<std::mutex> g(lock_);
  return data_;
}

void TScriptModem::Run() {
  enum { kCommand, kFrames, kData } mode = kCommand;
  // These live outside the read loop because a command, a frame or a DLE pair may be split between
  // two reads.
  std::string pending, block;
  bool dle = false;
  int fd = line_.Master();
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    // The 10 ms limit lets the loop notice stop_ even on a silent line.
    if (poll(&p, 1, 10) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      auto b = static_cast<uint8_t>(buffer[i]);
      if (mode != kCommand) {
        if (dle) {
          dle = false;
          if (b == 0x03) {
            std::lock_guard<std::mutex> g(lock_);
            if (mode == kFrames) {
              frames_.push_back(block);
              // The second byte is the control field: FF 13 ends the series with OK, while FF 03
              // gets CONNECT and stays in frame mode.
              bool final = block.size() > 1 && static_cast<uint8_t>(block[1]) == 0x13;
              line_.Send(final ? "\r\nOK\r\n" : "\r\nCONNECT\r\n");
              if (final) mode = kCommand;
            } else {
              data_.push_back(block);
              line_.Send("\r\nOK\r\n");
              mode = kCommand;
            }
            block.clear();
            continue;
          }
          block += static_cast<char>(b);
        } else if (b == 0x10) {
          dle = true;
        } else {
          block += static_cast<char>(b);
        }
        continue;
      }
      if (b == '\r') {
        // A character sent to stop a frame wait comes before the next command.
        std::string command = pending.substr(std::min(pending.find_first_not_of(' '), pending.size()));
        pending.clear();
        if (command.empty()) continue;
        // Echo comes before the switch below, so ATE0 is itself still echoed and ATE1 is not.
        if (Echo) line_.Send(command + "\r");
        if (command.rfind("ATE0", 0) == 0) Echo = false;
        if (command.rfind("ATE1", 0) == 0) Echo = true;
        {
          // The lock is released before the responder runs, so a responder may call Commands() and
          // finds this command already listed.
          std::lock_guard<std::mutex> g(lock_);
          commands_.push_back(command);
        }
        std::string reply = responder_(command);
        line_.Send(reply);
        bool connect = reply.size() >= 9 && reply.compare(reply.size() - 9, 9, "CONNECT\r\n") == 0;
        if (connect && command.rfind("AT+FTH=", 0) == 0) mode = kFrames;
        if (connect && command.rfind("AT+FTM=", 0) == 0) mode = kData;
        block.clear();
        dle = false;
      } else if (b >= 32) {
        pending += static_cast<char>(b);
      }
    }
  }
}

std::string ModemFrame(const std::string& body, bool final) {
  // The check bytes are fixed, not computed. A final frame with body 10 becomes FF 13 10 10 5A A5
  // 10 03; the closing DLE ETX is added after the doubling, so it stays single.
  std::string raw = std::string("\xFF") + static_cast<char>(final ? 0x13 : 0x03) + body + "\x5A\xA5";
  std::string out;
  for (char c : raw) {
    out += c;
    if (c == '\x10') out += c;
  }
  return out + "\x10\x03";
}

std::string ModemFrameReply(const std::string& body, bool final) {
  return "\r\nCONNECT\r\n" + ModemFrame(body, final) + "\r\nOK\r\n";
}

std::string DisBody(uint8_t octet1, uint8_t octet2, uint8_t octet3) {
  return std::string("\x80") + static_cast<char>(octet1) + static_cast<char>(octet2) + static_cast<char>(octet3);
}

namespace {
std::atomic<int> clockFactor{1};
uint32_t FastClock() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
  // With factor 10, 250 ms after the first call reads as 1002500.
  return static_cast<uint32_t>(1000000 + ms * clockFactor.load());
}
}  // namespace

TFastClockScope::TFastClockScope(int factor) {
  clockFactor = factor;
  SetMillisecondClockSource(FastClock);
}

TFastClockScope::~TFastClockScope() { SetMillisecondClockSource(nullptr); }
