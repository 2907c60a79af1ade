/*
 * Simulates a fax modem, with the far-end fax machine behind it, on the master side of a terminal
 * line. A thread of its own gathers bytes into AT command lines, and each is answered from the
 * script, from random output or by the built-in Class 1, Class 2 and Class 2.0 dialogues. Page
 * data and frames are read or written inside the command that opens the transfer, so commands run
 * strictly one after another. What the terminal sent is kept under lock_, where tests copy it or
 * wait on changed_. The script has to be ready before Start, which takes the echo setting and the
 * random seed from it.
 */
#include "simmodem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

// DLE opens a two-byte control inside a data transfer: DLE ETX ends the transfer, and a data byte
// equal to DLE travels doubled so that it is not taken for a control.
constexpr uint8_t DLE = 0x10, ETX = 0x03, XON = 0x11, DC2 = 0x12;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The HDLC frame check sequence (CRC-16 of ITU-T V.42 / X.25), low byte first.
std::string Fcs(const std::string& frame) {
  // Works bit by bit from the low end, starting at FFFFh and inverting the result. An empty frame
  // therefore gives 0000h, and the text 123456789 gives 906Eh, returned as the bytes 6Eh 90h.
  uint16_t crc = 0xFFFF;
  for (unsigned char c : frame) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  crc ^= 0xFFFF;
  return std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

}  // namespace

namespace simframe {

std::string Make(uint8_t fcf, const std::string& info, bool final) {
  // Bit 10h of the second byte marks the last frame of a group; Transmit tests the same bit to see
  // whether another frame follows. The check sequence is not part of the result, as PlayStep
  // appends it.
  std::string f{'\xFF', static_cast<char>(final ? 0x13 : 0x03), static_cast<char>(fcf)};
  return f + info;
}

std::string Id(uint8_t fcf, const std::string& id) {
  // An id fills exactly 20 characters, cut or padded with spaces, and goes out last character
  // first: AB becomes eighteen spaces followed by BA. The frame is not marked final because
  // another one follows it in the same group.
  std::string padded = id.substr(0, 20);
  padded.resize(20, ' ');
  std::reverse(padded.begin(), padded.end());
  return Make(fcf, padded, false);
}

std::string Dis(uint8_t second, uint8_t third) {
  return Make(kDIS, std::string{'\0', static_cast<char>(second), static_cast<char>(third), '\0'}, true);
}

std::string Dcs(uint8_t rateBits, bool fine, bool wide) {
  // With rate bits 20h and fine resolution the second octet is 02h + 20h + 40h = 62h. The rate
  // bits are merged in unmasked, so the caller must pass only bits that belong to the rate.
  uint8_t second = static_cast<uint8_t>(0x02 | rateBits | (fine ? 0x40 : 0));
  uint8_t third = static_cast<uint8_t>(0x70 | (wide ? 0x01 : 0));
  return Make(kDCS | 1, std::string{'\0', static_cast<char>(second), static_cast<char>(third), '\0'}, true);
}

std::string Control(uint8_t fcf) { return Make(fcf, "", true); }

}  // namespace simframe

TSimModem::TSimModem(int port) : line_(port) {}

TSimModem::~TSimModem() { Stop(); }

void TSimModem::Start() {
  echo_ = script_.Echo;
  // The added 1 gives seed 0 a state of 1; from a state of zero NextRandom would return zero for
  // ever.
  random_ = script_.Seed * 0x9E3779B97F4A7C15ull + 1;
  thread_ = std::thread([this] { Run(); });
}

void TSimModem::Stop() {
  // The flag is seen between reads, so a thread waiting for page data can hold up the join until
  // its current wait of up to 10 seconds ends. A second call finds nothing to join, which lets the
  // destructor follow an explicit Stop.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TSimModem::Ring(int count) {
  for (int i = 0; i < count; ++i) Write("\r\nRING\r\n");
}

void TSimModem::Send(const std::string& bytes) { Write(bytes); }

void TSimModem::DropLine() {
  // Waits for a Write in progress to end, so the drop does not cut a reply in two; writes that
  // start later see the flag and send nothing.
  std::lock_guard<std::mutex> guard(writeLock_);
  dropped_ = true;
  // The master stays open until the thread sees the flag: closing it under
  // a poll of the thread could hand the number to another file.
}

std::vector<std::string> TSimModem::Commands() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_;
}
std::vector<std::string> TSimModem::Pages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pages_;
}
std::vector<std::string> TSimModem::Frames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}
std::vector<std::string> TSimModem::Dialled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dialled_;
}
std::string TSimModem::StationId() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stationId_;
}
int TSimModem::PagesDelivered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delivered_;
}

bool TSimModem::WaitCommand(const std::string& prefix, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock_);
  // Looks at answered_ and not commands_, so true means the reply has already been written. The
  // stored commands are in capitals, so the prefix must be too. A match from before the call
  // counts as well and returns at once.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    return std::any_of(answered_.begin(), answered_.end(),
                       [&](const std::string& c) { return StartsWith(c, prefix); });
  });
}

bool TSimModem::WaitPages(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return pages_.size() >= count; });
}

std::string TSimModem::Reversed(const std::string& bytes) {
  // Swaps the bit order within each byte and leaves the byte order alone: 12h becomes 48h.
  // DeliverPage uses it for Class 2 reception.
  std::string out = bytes;
  for (char& c : out) {
    uint8_t b = static_cast<uint8_t>(c), r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    c = static_cast<char>(r);
  }
  return out;
}

std::string TSimModem::Stuffed(const std::string& bytes) {
  // 41h 10h 42h becomes 41h 10h 10h 42h, which ReadData undoes on the other direction's data. The
  // closing DLE ETX has to be added after this step, or its DLE would be doubled and the transfer
  // would never end.
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    out += c;
    if (static_cast<uint8_t>(c) == DLE) out += c;
  }
  return out;
}

// --- line I/O -------------------------------------------------------------

namespace {
// Bytes read ahead of the caller, per simulator thread.
thread_local std::string readAhead;
}  // namespace

void TSimModem::Write(const std::string& bytes) {
  // The lock is held for the whole text, so a Ring or Send from a test's thread can fall between
  // two replies but never inside one.
  std::lock_guard<std::mutex> guard(writeLock_);
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done < bytes.size() && !dropped_ && line_.Master() >= 0) {
    ssize_t n = write(line_.Master(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // The terminal does not read: give up after a while rather than hang
    // the test (the port may already be closed).
    if (stop_ || std::chrono::steady_clock::now() > deadline) return;
    // A short wait, so that stop_ and the deadline are looked at again every 20 ms while the
    // terminal is not reading.
    pollfd p{line_.Master(), POLLOUT, 0};
    poll(&p, 1, 20);
  }
}

bool TSimModem::ReadByte(uint8_t& b, int timeoutMs) {
  // The line is polled only once the bytes already read are used up, so those are still handed out
  // after a drop. The buffer belongs to the calling thread, which is why reading must stay on the
  // simulator's own thread. False covers a time-out, a closed line and a drop alike.
  if (readAhead.empty()) {
    if (dropped_ || line_.Master() < 0) return false;
    pollfd p{line_.Master(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return false;
    char buffer[4096];
    ssize_t n = read(line_.Master(), buffer, sizeof buffer);
    if (n <= 0) return false;
    readAhead.assign(buffer, static_cast<size_t>(n));
  }
  b = static_cast<uint8_t>(readAhead.front());
  readAhead.erase(0, 1);
  return true;
}

uint8_t TSimModem::ReadData(std::string& data, int timeoutMs) {
  uint8_t b;
  // Returns the control that ended the data, or 0 on a time-out, a stop or a lost line. The bytes
  // 41h 10h 10h 10h 03h give the data 41h 10h and return ETX. The time-out starts afresh with each
  // byte, so a long page may take longer in all.
  while (!stop_ && ReadByte(b, timeoutMs)) {
    if (b != DLE) {
      data += static_cast<char>(b);
      continue;
    }
    if (!ReadByte(b, timeoutMs)) return 0;
    if (b == DLE) {
      data += static_cast<char>(DLE);
    } else if (b == ETX || b == ',' || b == '.' || b == ';') {
      return b;
    }
    // Any other DLE pair is a control the simulator has no use for.
  }
  return 0;
}

bool TSimModem::WaitForByte(uint8_t wanted, int timeoutMs) {
  uint8_t b;
  // Bytes before the wanted one are thrown away.
  while (!stop_ && ReadByte(b, timeoutMs))
    if (b == wanted) return true;
  return false;
}

void TSimModem::Reply(const std::string& text) { Write("\r\n" + text + "\r\n"); }

// --- the command loop -----------------------------------------------------

void TSimModem::Run() {
  readAhead.clear();
  std::string line;
  auto idleSince = std::chrono::steady_clock::now();
  while (!stop_) {
    if (dropped_) {
      // Only this thread closes the line, and it holds the write lock meanwhile so that no Ring or
      // Send is using the descriptor. The loop ends here, and nothing is answered afterwards.
      std::lock_guard<std::mutex> guard(writeLock_);
      line_.HangUp();
      return;
    }
    uint8_t b;
    // The 20 ms wait keeps the loop quick to notice stop_ and dropped_. In random mode it also
    // lets the modem speak unasked after 300 ms without input.
    if (!ReadByte(b, 20)) {
      if (script_.Random &&
          std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(300)) {
        HandleRandom("");
        idleSince = std::chrono::steady_clock::now();
      }
      continue;
    }
    idleSince = std::chrono::steady_clock::now();
    if (b == '\r') {
      std::string upper = Upper(line);
      // Whatever stands before AT is discarded, so stray bytes left from a data transfer do not
      // spoil the next command. A line without AT gets no echo and no answer.
      size_t at = upper.find("AT");
      if (at != std::string::npos) {
        std::string command = line.substr(at);
        if (echo_) Write(command + "\r");
        HandleCommand(command);
      }
      line.clear();
    } else if (b != '\n' && line.size() < 1024) {
      // Line feeds are skipped and bytes past 1,024 are dropped, which bounds the line when data
      // arrives with no carriage return.
      line += static_cast<char>(b);
    }
  }
}

void TSimModem::AfterReply(const std::string& upper) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    answered_.push_back(upper);
  }
  changed_.notify_all();
  // Only matching commands count down: with RingAfterNth at 2 the first match leaves 1 and the
  // second rings. Clearing RingAfter first makes the rings come once.
  if (!script_.RingAfter.empty() && StartsWith(upper, script_.RingAfter) && --script_.RingAfterNth <= 0) {
    script_.RingAfter.clear();
    Ring(script_.Rings);
  }
}

std::string TSimModem::Tag(const char* class2, const char* class20) const {
  return class_ == "2.0" ? class20 : class2;
}

void TSimModem::HandleCommand(const std::string& line) {
  // The first source that claims a command answers it: a far end that hung up, a scripted reply,
  // random output, then the built-in dialogue. Each path ends in AfterReply, on which WaitCommand
  // relies. Matching uses the capitals, while ids and dialled numbers are taken from the line as
  // received.
  std::string upper = Upper(line);
  {
    std::lock_guard<std::mutex> guard(lock_);
    commands_.push_back(line);
  }
  if (HangsUp(upper)) {
    AfterReply(upper);
    return;
  }
  // The echo setting takes effect whatever the modem answers.
  if (StartsWith(upper, "ATE0")) echo_ = false;
  if (StartsWith(upper, "ATE1")) echo_ = true;
  for (auto& [key, replies] : script_.Replies) {
    if (!StartsWith(upper, key) || replies.empty()) continue;
    // Replies are used in turn and the last one stays: ERROR, OK answers ERROR once and OK from
    // then on. An empty reply means silence but still claims the command. The built-in effects are
    // bypassed, so a scripted answer to AT+FCLASS=2 leaves class_ as it was.
    std::string reply = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    if (!reply.empty()) Reply(reply);
    AfterReply(upper);
    return;
  }
  if (script_.Random &&
      (script_.RandomShare >= 100 || static_cast<int>(NextRandom() % 100) < script_.RandomShare)) {
    HandleRandom(upper);
    AfterReply(upper);
    return;
  }

  auto quoted = [&](size_t from) {
    std::string v = line.substr(from);
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    return v;
  };

  if (StartsWith(upper, "ATD")) {
    Dial(line);
  } else if (upper == "ATA") {
    Answer();
  } else if (StartsWith(upper, "ATH")) {
    Reply("OK");
  } else if (StartsWith(upper, "ATE0")) {
    echo_ = false;
    Reply("OK");
  } else if (upper == "AT+FCLASS=?") {
    Reply(script_.ClassList);
    Reply("OK");
  } else if (upper == "AT+FCLASS?") {
    Reply(class_);
    Reply("OK");
  } else if (StartsWith(upper, "AT+FCLASS=")) {
    std::string c = upper.substr(10);
    if (c == "0" || c == "1" || c == "2" || c == "2.0") {
      class_ = c;
      Reply("OK");
    } else {
      Reply("ERROR");
    }
  } else if (StartsWith(upper, "AT+FLID=") || StartsWith(upper, "AT+FLI=")) {
    std::lock_guard<std::mutex> guard(lock_);
    stationId_ = quoted(upper.find('=') + 1);
    Write("\r\nOK\r\n");
  } else if (upper == "AT+FTM=?" || upper == "AT+FRM=?" || upper == "AT+FTH=?" || upper == "AT+FRH=?") {
    // Character 5 is the H or M of the command: the frame carriers list only 3, the data carriers
    // the script's modulations.
    Reply(upper[5] == 'H' ? "3" : script_.Modulations);
    Reply("OK");
  } else if (StartsWith(upper, "AT+FTH=") && callerRole_ && !pageSent_ && script_.LateAnswerPage > 0 &&
             incomingIndex_ == static_cast<size_t>(script_.LateAnswerPage)) {
    // Strikes when the terminal wants to answer page LateAnswerPage, once the far end's post-page
    // frame has been fetched and pageSent_ is false again. Zeroing the setting lets the next
    // attempt through.
    script_.LateAnswerPage = 0;
    Reply("NO CARRIER");
    Reply("ERROR");
  } else if (StartsWith(upper, "AT+FTH=")) {
    Transmit(true);
  } else if (StartsWith(upper, "AT+FTM=")) {
    Transmit(false);
  } else if (StartsWith(upper, "AT+FRH=")) {
    ReceiveFrame();
  } else if (StartsWith(upper, "AT+FRM=")) {
    ReceiveData();
  } else if (upper == "AT+FDT") {
    ServiceSend();
  } else if (StartsWith(upper, "AT+FET=")) {
    // Class 2: the post-page message after the data's DLE ETX.
    int status = statusIndex_ < script_.PageStatus.size() ? script_.PageStatus[statusIndex_] : 1;
    // Each page ending uses up one status, repeats included, and a list that has run out counts as
    // 1. With 2, 1 the first sending of a page is refused and the second accepted.
    ++statusIndex_;
    lastStatusGood_ = status == 1 || status == 3 || status == 5;
    Reply(Tag("+FPTS:", "+FPS:") + std::to_string(status));
    // The call is reported ended only when the last page was accepted; after a refusal it stays up
    // so that the page can be sent again.
    if (upper.substr(7) == "2" && lastStatusGood_) {
      Reply(Tag("+FHNG:", "+FHS:") + std::to_string(script_.HangupCode));
      }
    Reply("OK");
  } else if (upper == "AT+FDR") {
    ServiceReceive();
  } else if (upper == "AT+FPS?") {
    Reply("+FPS:" + std::string(lastStatusGood_ ? "1" : "2"));
    Reply("OK");
  } else if (StartsWith(upper, "AT+FKS") || StartsWith(upper, "AT+FK")) {
    Reply("OK");
  } else {
    Reply("OK");
  }
  AfterReply(upper);
}

bool TSimModem::HangsUp(const std::string& upper) {
  const bool carrierCommand = StartsWith(upper, "AT+FRH=") || StartsWith(upper, "AT+FRM=") ||
                              StartsWith(upper, "AT+FTH=") || StartsWith(upper, "AT+FTM=");
  // Queries such as AT+FRM=? need no carrier, so they neither count towards the hang-up nor suffer
  // from it.
  if (!carrierCommand || upper.find('?') != std::string::npos) return false;
  if (hungUp_) {
    if (!script_.HangUpThen.empty()) Reply(script_.HangUpThen);
    return true;
  }
  // A negative count means no hang-up is due. A count of 2 lets two carrier commands pass and
  // strikes at the third, a count of 0 at the very next one. From then on hungUp_ answers each
  // carrier command with HangUpThen, or with silence if that is empty.
  if (hangUpIn_ < 0 || hangUpIn_-- > 0) return false;
  for (int i = 0; i < script_.HangUpConnects; ++i) {
    Reply("CONNECT");
    if (StartsWith(upper, "AT+FRM=")) Write(std::string{static_cast<char>(DLE), static_cast<char>(ETX)});
  }
  Reply("NO CARRIER");
  hungUp_ = true;
  return true;
}

void TSimModem::Dial(const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Everything after ATD is kept, dial modifier included: ATDT555 0100 is recorded as T555 0100.
    dialled_.push_back(line.substr(3));
  }
  // One result per dial, the last repeating: Busy, Answer refuses the first call and takes each
  // later one. An empty list answers at once.
  TSimDial result = script_.DialResults.empty()
                        ? TSimDial::Answer
                        : script_.DialResults[std::min(dials_, script_.DialResults.size() - 1)];
  ++dials_;
  switch (result) {
    case TSimDial::Busy: Reply("BUSY"); return;
    case TSimDial::NoDialTone: Reply("NO DIALTONE"); return;
    case TSimDial::NoCarrier: Reply("NO CARRIER"); return;
    case TSimDial::Voice: Reply("VOICE"); return;
    case TSimDial::NoAnswer: Reply("NO ANSWER"); return;
    case TSimDial::Answer: break;
  }
  // callerRole_ describes the far end: false after a dial, when it receives our pages, and true
  // after ATA, when it sends its own. ReceiveFrame and ReceiveData pick their side of the dialogue
  // by it.
  callerRole_ = false;
  if (class_ == "2" || class_ == "2.0") {
    Reply(Tag("+FCON", "+FCO"));
    Reply(Tag("+FCSI:", "+FCI:") + "\"" + script_.RemoteId + "\"");
    Reply(Tag("+FDIS:", "+FIS:") + script_.RemoteCaps);
    Reply("OK");
    return;
  }
  // Class 1: the far end opens with its CSI and DIS, one frame per
  // reception (the terminal asks for the next with AT+FRH=3).
  pending_ = script_.OnDial;
  if (pending_.empty()) {
    pending_.push_back({TSimStep::Frame, simframe::Id(simframe::kCSI, script_.RemoteId)});
    pending_.push_back({TSimStep::Frame, simframe::Dis(0x02 | 0x40 | 0x2C, 0x70)});
  }
  TSimStep first = pending_.front();
  pending_.pop_front();
  PlayStep(first);
}

void TSimModem::Answer() {
  callerRole_ = true;
  incomingIndex_ = 0;
  pageSent_ = false;
  if (class_ == "2" || class_ == "2.0") {
    Reply(Tag("+FCON", "+FCO"));
    Reply(Tag("+FTSI:", "+FTI:") + "\"" + script_.RemoteId + "\"");
    Reply(Tag("+FDCS:", "+FCS:") + script_.SessionParams);
    Reply("OK");
    return;
  }
  // Class 1: the modem answers with the transmit carrier for the called
  // station's CSI and DIS.
  Transmit(true);
}

// --- Class 2 and 2.0 ------------------------------------------------------

void TSimModem::ServiceSend() {
  Reply(Tag("+FDCS:", "+FCS:") + script_.SessionParams);
  Reply("CONNECT");
  // Class 2 gives the go-ahead for page data with XON after CONNECT; in Class 2.0 the CONNECT
  // alone is enough.
  if (class_ == "2") Write(std::string(1, static_cast<char>(XON)));
  std::string data;
  uint8_t end = ReadData(data, 10000);
  {
    std::lock_guard<std::mutex> guard(lock_);
    pages_.push_back(data);
  }
  changed_.notify_all();
  // A transfer that broke off is still kept among the pages, but gets no reply.
  if (end == 0) return;
  if (class_ == "2") {
    Reply("OK");  // the post-page message follows with AT+FET
    return;
  }
  int status = statusIndex_ < script_.PageStatus.size() ? script_.PageStatus[statusIndex_] : 1;
  ++statusIndex_;
  lastStatusGood_ = status == 1 || status == 3 || status == 5;
  if (!lastStatusGood_) {
    // Class 2.0 refuses a page with ERROR only; the terminal learns the status from AT+FPS?, which
    // reads lastStatusGood_.
    Reply("ERROR");
    return;
  }
  if (end == '.' || end == ETX) {
    // Sent after the last page only; a page ended with a comma or semicolon gets just the OK. The
    // code has at least two digits here, so 0 is written 00.
    Reply("+FHS:" + std::string(script_.HangupCode < 10 ? "0" : "") + std::to_string(script_.HangupCode));
  }
  Reply("OK");
}

void TSimModem::ServiceReceive() {
  if (incomingIndex_ >= script_.IncomingPages.size()) {
    Reply(Tag("+FHNG:", "+FHS:") + std::to_string(script_.HangupCode));
    Reply("OK");
    return;
  }
  Reply(Tag("+FDCS:", "+FCS:") + script_.SessionParams);
  Reply("CONNECT");
  // Page data waits for the terminal's DC2, which shows it is ready to receive; without one in
  // time the command ends unanswered.
  if (!WaitForByte(DC2, 10000)) return;
  DeliverPage(class_ == "2");
  if (dropped_ || stalled_) return;
  int status = statusIndex_ < script_.PageStatus.size() ? script_.PageStatus[statusIndex_] : 1;
  ++statusIndex_;
  bool good = status == 1 || status == 3 || status == 5;
  // A refused page leaves the index alone, so the next AT+FDR delivers it again. With a single
  // page, status 2 keeps the index at 0 and reports +FET:0, while status 1 moves it to 1 and
  // reports +FET:2.
  if (good) ++incomingIndex_;
  bool more = incomingIndex_ < script_.IncomingPages.size();
  Reply(Tag("+FPTS:", "+FPS:") + std::to_string(status));
  Reply(std::string("+FET:") + (more ? "0" : "2"));
  Reply("OK");
}

void TSimModem::DeliverPage(bool reverse) {
  const std::string& page = script_.IncomingPages[incomingIndex_];
  std::string bytes = reverse ? Reversed(page) : page;
  bool drop = script_.DropInPage == static_cast<int>(incomingIndex_) + 1;
  const bool stall = script_.StallInPage == static_cast<int>(incomingIndex_) + 1;
  size_t sent = 0;
  const size_t chunk = 512;
  while (sent < bytes.size()) {
    if (stall && sent >= script_.StallAfterBytes) {
      // The callers see stalled_ and return without counting the page or announcing its end.
      stalled_ = true;
      if (script_.StallEndsCarrier) {
        Write(std::string{static_cast<char>(DLE), static_cast<char>(ETX)});
        Reply("NO CARRIER");
      }
      return;
    }
    if (drop && sent >= script_.DropAfterBytes) {
      // Let the terminal read what came before the line dies.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      DropLine();
      return;
    }
    size_t n = std::min(chunk, bytes.size() - sent);
    // The chunk is shortened so that the drop falls on the exact byte: with DropAfterBytes at 700
    // the chunks are 512 and 188 bytes. The count is of page bytes, before any DLE is doubled. The
    // stall below works the same way.
    if (drop) n = std::min(n, std::max<size_t>(1, script_.DropAfterBytes - sent));
    if (stall) n = std::min(n, std::max<size_t>(1, script_.StallAfterBytes - sent));
    Write(Stuffed(bytes.substr(sent, n)));
    sent += n;
  }
  // Reached when the drop point is exactly the page length, where the loop ends before its own
  // test. The line then dies before the closing DLE ETX, and the page does not count as delivered.
  if (drop && sent >= script_.DropAfterBytes) {
    DropLine();
    return;
  }
  Write(std::string{static_cast<char>(DLE), static_cast<char>(ETX)});
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++delivered_;
  }
  changed_.notify_all();
}

// --- Class 1 ----------------------------------------------------------------

void TSimModem::Transmit(bool frames) {
  Reply("CONNECT");
  for (;;) {
    std::string data;
    uint8_t end = ReadData(data, 10000);
    if (end == 0) return;
    if (!frames) {
      // The first data transfer after a DCS frame is the training check, not a page. It is not
      // stored; it only sets afterTraining_, so that the next ReceiveFrame answers it.
      if (trainingDue_) {
        trainingDue_ = false;
        afterTraining_ = true;
      } else {
        {
          std::lock_guard<std::mutex> guard(lock_);
          pages_.push_back(data);
        }
        changed_.notify_all();
      }
      Reply("OK");
      return;
    }
    // Bytes ahead of the FFh address are dropped, so that the control byte is at index 1 and the
    // frame type at index 2.
    size_t start = data.find('\xFF');
    if (start != std::string::npos) data.erase(0, start);
    {
      std::lock_guard<std::mutex> guard(lock_);
      frames_.push_back(data);
    }
    changed_.notify_all();
    bool final = data.size() > 1 && (static_cast<uint8_t>(data[1]) & 0x10);
    if (data.size() > 2) {
      // The lowest bit only tells which side sent the frame, so it is masked off: 83h is compared
      // as 82h. The last type seen decides what ReceiveFrame plays next.
      uint8_t fcf = static_cast<uint8_t>(data[2]) & 0xFE;
      terminalFcf_ = fcf;
      if (fcf == simframe::kDCS) trainingDue_ = true;
    }
    if (final) {
      Reply("OK");
      return;
    }
    Reply("CONNECT");
  }
}

TSimStep TSimModem::NextStep(std::deque<TSimStep>& queue, const TSimStep& fallback) {
  if (queue.empty()) return fallback;
  TSimStep step = queue.front();
  // A repeating step never leaves the front, so steps queued behind it are not reached.
  if (!step.Repeat) queue.pop_front();
  return step;
}

void TSimModem::ReceiveFrame() {
  // A scripted OnReceive takes over completely while it lasts: the queued frames and the state of
  // the built-in dialogue are left untouched.
  if (!script_.OnReceive.empty()) {
    PlayStep(NextStep(script_.OnReceive, {}));
    return;
  }
  if (!pending_.empty()) {
    TSimStep step = pending_.front();
    pending_.pop_front();
    PlayStep(step);
    return;
  }
  using namespace simframe;
  if (!callerRole_) {
    // The far end receives: it answers a training check and a page.
    if (afterTraining_) {
      afterTraining_ = false;
      PlayStep(NextStep(script_.OnTraining, {TSimStep::Frame, Control(kCFR)}));
    } else if (terminalFcf_ == kMPS || terminalFcf_ == kEOP) {
      // Cleared so that one post-page frame earns one answer; asking again without sending a new
      // one gets the default step.
      terminalFcf_ = 0;
      PlayStep(NextStep(script_.OnPostPage, {TSimStep::Frame, Control(kMCF)}));
    } else {
      PlayStep({});
    }
    return;
  }
  // The far end sends.
  uint8_t last = terminalFcf_;
  terminalFcf_ = 0;
  if (last == kRTN && script_.HangUpOnRtn) {
    PlayStep({TSimStep::Frame, Control(kDCN | 1)});
  } else if (last == kDIS || last == kFTT || last == kRTN) {
    // The id goes only with the first DCS, in answer to DIS; after FTT or RTN the DCS comes alone.
    // One frame is played now and the rest wait in pending_ for the next AT+FRH. simTraining_
    // makes the next AT+FRM a training check.
    if (last == kDIS) pending_.push_back({TSimStep::Frame, Id(kTSI | 1, script_.RemoteId)});
    pending_.push_back({TSimStep::Frame, Dcs(script_.IncomingRate, script_.IncomingFine, false)});
    simTraining_ = true;
    if (last == kRTN) retraining_ = true;
    TSimStep step = pending_.front();
    pending_.pop_front();
    PlayStep(step);
  } else if (pageSent_) {
    pageSent_ = false;
    // A missed page has not moved the index, so it is added here. Of two pages, a missed first
    // gives 0 + 1 < 2 and MPS; a missed second gives 1 + 1 = 2 and EOP.
    bool more = incomingIndex_ + (pageMissed_ ? 1 : 0) < script_.IncomingPages.size();
    pageMissed_ = false;
    PlayStep(NextStep(script_.OnPostPage, {TSimStep::Frame, Control(more ? kMPS | 1 : kEOP | 1)}));
  } else if (last == kMCF && incomingIndex_ >= script_.IncomingPages.size()) {
    PlayStep({TSimStep::Frame, Control(kDCN | 1)});
  } else {
    PlayStep({});
  }
}

void TSimModem::ReceiveData() {
  if (!callerRole_ || dropped_) {
    PlayStep({});
    return;
  }
  if (simTraining_ && !script_.MissedTrainings.empty()) {
    // The check is replaced by the scripted reply and the far end announces itself again.
    // simTraining_ stays set, so the following AT+FRM is still a training check.
    Reply(script_.MissedTrainings.front());
    script_.MissedTrainings.pop_front();
    pending_.push_back({TSimStep::Frame, simframe::Id(simframe::kTSI | 1, script_.RemoteId)});
    pending_.push_back({TSimStep::Frame, simframe::Dcs(script_.IncomingRate, script_.IncomingFine, false)});
    return;
  }
  if (simTraining_) {
    // The training check: 1.5 s of zeros at the chosen rate (any rate does:
    // the receiver only counts the bytes); a faulty one is noise.
    simTraining_ = false;
    const bool retrain = std::exchange(retraining_, false);
    std::string tcf(2700, '\0');
    // Each check uses up one fault at most. Those in RetrainFaults are kept for a check that
    // follows an RTN and are taken before the general ones.
    if (retrain && script_.RetrainFaults > 0) {
      --script_.RetrainFaults;
      for (size_t i = 0; i < tcf.size(); i += 3) tcf[i] = '\x55';
    } else if (script_.TrainingFaults > 0) {
      --script_.TrainingFaults;
      for (size_t i = 0; i < tcf.size(); i += 3) tcf[i] = '\x55';
    } else if (script_.TrainingSpikes > 0) {
      --script_.TrainingSpikes;
      // Touches bytes 150, 450 and so on to 2550, nine of the 2,700, against the 900 spoilt by a
      // full fault.
      for (size_t i = 150; i < tcf.size(); i += 300) tcf[i] = '\x08';
    }
    PlayStep({TSimStep::Data, tcf});
    return;
  }
  if (incomingIndex_ >= script_.IncomingPages.size()) {
    PlayStep({});
    return;
  }
  // A page: after the last frame of the far end (CFR or MCF came back).
  if (!script_.MissedPages.empty()) {
    Reply(script_.MissedPages.front());
    script_.MissedPages.pop_front();
    // The index does not move, so the same page is still next, yet the far end goes on to its
    // post-page frame as if it had been sent.
    pageSent_ = pageMissed_ = true;
    return;
  }
  Reply("CONNECT");
  DeliverPage(false);
  if (dropped_ || stalled_) return;
  ++incomingIndex_;
  pageSent_ = true;
  Reply("NO CARRIER");
  // The index has already moved on, so HangUpAfterPage counts from 1.
  if (script_.HangUpAfterPage == static_cast<int>(incomingIndex_)) hangUpIn_ = script_.HangUpAtCommand;
}

void TSimModem::PlayStep(const TSimStep& step) {
  switch (step.Kind) {
    case TSimStep::Frame: {
      // The check sequence is computed over the plain frame and then doubled along with it, since
      // one of its own bytes may equal DLE.
      std::string frame = step.Bytes + Fcs(step.Bytes);
      Reply("CONNECT");
      Write(Stuffed(frame) + std::string{static_cast<char>(DLE), static_cast<char>(ETX)});
      Reply("OK");
      break;
    }
    case TSimStep::Data:
      Reply("CONNECT");
      Write(Stuffed(step.Bytes) + std::string{static_cast<char>(DLE), static_cast<char>(ETX)});
      Reply("NO CARRIER");
      break;
    case TSimStep::Raw: Write(step.Bytes); break;
    case TSimStep::Error: Reply("ERROR"); break;
    case TSimStep::Silence: break;
    case TSimStep::DropLine: DropLine(); break;
  }
}

// --- random mode ------------------------------------------------------------

uint64_t TSimModem::NextRandom() {
  // Each draw depends on the one before, so adding or removing a draw anywhere changes all the
  // output after it for the same seed.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 7;
  random_ ^= random_ << 17;
  return random_;
}

void TSimModem::HandleRandom(const std::string&) {
  static const char* const kLines[] = {
      "OK", "CONNECT", "ERROR", "RING", "NO CARRIER", "BUSY", "VOICE", "NO DIALTONE", "NO ANSWER",
      "+FCON", "+FCO", "+FHNG:12", "+FHS:70", "+FPTS:2", "+FPTS:1", "+FPS:2", "+FET:0", "+FET:2", "+FET:9",
      "+FDCS:1,5,0,2,0,0,0,0", "+FDCS:9", "+FCS:", "+FDIS:", "+FIS:0,0", "+FTSI:\"\001\002ab\177\"",
      "+FTI:\"", "+FCSI:", "+FCI:\"\x1b[2Jx\"", "24,48,72,96,121,145", "0,1,2,2.0", ":", "="};
  // Up to three items are strung together; none at all, one case in four, leaves the command
  // unanswered.
  int items = static_cast<int>(NextRandom() % 4);
  std::string out;
  for (int i = 0; i < items; ++i) {
    switch (NextRandom() % 7) {
      case 0: {  // random bytes
        size_t n = 1 + NextRandom() % 300;
        for (size_t k = 0; k < n; ++k) out += static_cast<char>(NextRandom() & 0xFF);
        break;
      }
      case 1:
      // Two of the seven cases lead here, so result lines come up twice as often as any other
      // item.
      case 2: out += "\r\n" + std::string(kLines[NextRandom() % std::size(kLines)]) + "\r\n"; break;
      case 3: {  // an over-long line
        size_t n = 130 + NextRandom() % 2000;
        out += "\r\n" + std::string(n, static_cast<char>('A' + NextRandom() % 26)) + "\r\n";
        break;
      }
      case 4: {  // a frame: one byte, a one-octet DIS, an id with control characters, random
        std::string f;
        switch (NextRandom() % 4) {
          case 0: f = std::string(1, static_cast<char>(NextRandom() & 0xFF)); break;
          case 1: f = simframe::Make(simframe::kDIS, std::string(1, static_cast<char>(NextRandom())), true); break;
          case 2: f = simframe::Make(simframe::kTSI, "\x01\x02\x1b\x7f\x10\x0d\x0a", false); break;
          default: {
            static const uint8_t kTypes[] = {0x80, 0x82, 0x83, 0x40, 0x42, 0x84, 0x44, 0x8C,
                                             0x4C, 0xCC, 0x4E, 0x2E, 0xFA, 0xFB};
            f = simframe::Make(kTypes[NextRandom() % std::size(kTypes)], "", NextRandom() & 1);
            size_t n = NextRandom() % 30;
            for (size_t k = 0; k < n; ++k) f += static_cast<char>(NextRandom() & 0xFF);
          }
        }
        // No check sequence is added, unlike in PlayStep, and half the time the closing OK is left
        // out too.
        out += "\r\nCONNECT\r\n" + Stuffed(f) + "\x10\x03";
        if (NextRandom() & 1) out += "\r\nOK\r\n";
        break;
      }
      case 5: {  // page-like data and controls
        size_t n = NextRandom() % 3000;
        std::string d;
        for (size_t k = 0; k < n; ++k) d += static_cast<char>(NextRandom() & 0xFF);
        out += Stuffed(d);
        if (NextRandom() & 1) out += "\x10\x03";
        break;
      }
      default: {  // lone controls
        static const char kControls[] = {'\x10', '\x11', '\x12', '\x13', '\x03', '\r', '\n'};
        out += kControls[NextRandom() % std::size(kControls)];
      }
    }
  }
  if (!out.empty()) Write(out);
}
