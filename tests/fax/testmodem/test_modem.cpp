/*
 * Emulates one or two fax modems behind pseudo-terminals with spandsp, so that a program can dial
 * and answer in-process, with either an emulated far fax or the second modem at the other end. One
 * thread steps every 20 ms: it feeds the terminal's bytes to the modems, turns the call requests
 * noted by their callbacks into call events, and moves one block of audio each way. The calls that
 * set up the scenario or fetch results share the thread's lock, and the waiting ones sleep on a
 * condition variable. The far fax's settings should be in place before the call starts. Without
 * spandsp, stubs take over and Available gives the reason.
 */
#include "test_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#if QN_HAVE_SPANDSP
extern "C" {
#include <spandsp.h>
}
#endif

namespace {

constexpr int kBlock = 160;  // 20 ms at 8,000 samples a second

// One pseudo-terminal: the modem works on the master, the program under test opens the slave by
// its path. The slave is also held open here, because on Linux reads on the master fail with EIO
// once the last slave descriptor is closed.
struct TPty {
  int master = -1, slave = -1;
  std::string path;
  int port = 0;
  bool Open(int number) {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    path = name;
    termios t;
    tcgetattr(slave, &t);
    // In raw mode the terminal layer neither echoes the modem's output back to it nor translates
    // CR and LF, either of which would corrupt commands and page data.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // Reads must return at once when the terminal is quiet, or the audio thread would stall.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    port = number;
    // Port 7, for example, is published as QN_COM7 holding the slave's path. A number of 0 or less
    // publishes nothing, and Close removes the variable again.
    if (number > 0) setenv(("QN_COM" + std::to_string(number)).c_str(), path.c_str(), 1);
    return true;
  }
  void Close() {
    if (port > 0) unsetenv(("QN_COM" + std::to_string(port)).c_str());
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = -1;
  }
  // Waits up to 10 ms whenever the pty is full and gives up after 200 waits in a row without
  // progress, about 2 s, dropping the rest. Any progress resets the count. The audio thread comes
  // through here with the lock held, so a terminal that doesn't read delays everything.
  void Write(const uint8_t* data, size_t length) {
    size_t done = 0;
    int spins = 0;
    while (done < length && master >= 0 && spins < 200) {
      ssize_t n = write(master, data + done, length - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        spins = 0;
      } else {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 10);
        ++spins;
      }
    }
  }
};

}  // namespace

#if QN_HAVE_SPANDSP

// The modem emulator's library keeps two queues of each emulated modem
// after the modem is freed; that is the library's, not ours, so the leak
// checker of the sanitizer builds is told to pass it over.
extern "C" const char* __lsan_default_suppressions() { return "leak:libspandsp.so\n"; }

// Once the thread runs, only it touches the emulated modems, until the destructor has joined it.
// Everything else shared with the callers is guarded by lock, except the two atomics.
struct TTestModem::TImpl {
  // The pending flags are set by Control, which the emulator calls from inside its own functions.
  // HandleEvents acts on them later, so no call event is raised while the emulator is still in
  // such a call.
  struct TLine {
    TImpl* owner = nullptr;
    int index = 0;
    TPty pty;
    t31_state_t* t31 = nullptr;
    bool cts = true;
    bool dialPending = false;
    bool answerPending = false;
    bool hangupPending = false;
  };

  // The emulator's callbacks keep pointers to these elements, so they must not move while the
  // modems exist.
  TLine lines[2];
  int lineCount = 1;
  // Recursive: the far terminal's end-of-call handler runs inside the
  // audio step, which already holds it.
  mutable std::recursive_mutex lock;
  // The plain condition_variable accepts only std::mutex; a recursive one needs the _any form.
  mutable std::condition_variable_any changed;
  std::atomic<bool> stop{false};
  std::thread thread;

  TFarFax far;
  fax_state_t* fax = nullptr;
  awgn_state_t* noise = nullptr;  // the line's noise while a far call runs (none on a clean line)
  awgn_state_t* drown = nullptr;  // the noise that buries the drowned page
  int confirmed = 0;              // the far sender's pages confirmed (MCF) in this call
  int drownBlocks = -1;           // the drowned page's signal blocks so far (-1: not begun)
  int silentBlocks = -1;          // the silent page's signal blocks so far (-1: not begun)
  int postPages = 0;              // the far sender's post-page commands in this call
  bool holdArmed = false;         // the terminal's next AT+FTH is held
  int holdBlocks = 0;             // audio blocks the terminal's bytes still wait
  std::string held;               // the terminal's bytes held back
  std::vector<TDialOutcome> outcomes;
  size_t dialCount = 0;
  std::vector<std::string> dials;
  TFarResult result;
  bool callActive = false;   // audio flows between line 0 and the far end
  bool ringing = false;      // an incoming call is offered on line 0
  bool ringingB = false;     // line 0 dialled line 1, which rings
  bool rangB = false;        // line 1 has been told RING
  bool ringingFromB = false; // line 1 dialled line 0, which rings
  int ringTicks = 0;
  std::atomic<bool> dropPending{false};

  static bool Tracing() { return std::getenv("QN_TESTMODEM_TRACE") != nullptr; }
  // Shows at most the first 200 bytes, with unprintable ones in hex, so a CR appears as <0D>; the
  // length printed is the full one. Times count from the first traced block.
  static void Trace(int line, const char* dir, const uint8_t* buf, size_t len) {
    if (!Tracing()) return;
    std::string s;
    for (size_t i = 0; i < len && i < 200; ++i) {
      char c = static_cast<char>(buf[i]);
      if (c >= 32 && c < 127) {
        s += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02X>", buf[i]);
        s += hex;
      }
    }
    static const auto start = std::chrono::steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "[modem %d %s %zu %lld ms] %s\n", line, dir, len, static_cast<long long>(ms), s.c_str());
  }

  static int AtTx(at_state_t*, void* user, const uint8_t* buf, size_t len) {
    Trace(static_cast<TLine*>(user)->index, "->DTE", buf, len);
    static_cast<TLine*>(user)->pty.Write(buf, len);
    return static_cast<int>(len);
  }

  static int Control(t31_state_t*, void* user, int op, const char* num) {
    auto* line = static_cast<TLine*>(user);
    switch (op) {
      case AT_MODEM_CONTROL_CALL:
        // Dials of both lines go into this one list, in the order they happen.
        line->owner->dials.push_back(num ? num : "");
        line->dialPending = true;
        break;
      case AT_MODEM_CONTROL_ANSWER:
        line->answerPending = true;
        break;
      case AT_MODEM_CONTROL_HANGUP:
        line->hangupPending = true;
        break;
      case AT_MODEM_CONTROL_CTS:
        // For this request num serves as a flag: non-null means the modem takes more data. ReadDte
        // stops reading while it is false.
        line->cts = num != nullptr;
        break;
      default:
        break;
    }
    return 0;
  }

  static int T38Tx(t38_core_state_t*, void*, const uint8_t*, int, int) { return 0; }

  static void PhaseE(t30_state_t* t30, void* user, int completion) {
    auto* self = static_cast<TImpl*>(user);
    t30_stats_t stats;
    t30_get_transfer_statistics(t30, &stats);
    const char* ident = t30_get_rx_ident(t30);
    // Done is set before the other fields, but a waiter can't see it until the lock is released,
    // so it finds the result complete.
    std::lock_guard<std::recursive_mutex> g(self->lock);
    self->result.Done = true;
    self->result.Completion = completion;
    self->result.PagesReceived = stats.pages_rx;
    self->result.PagesSent = stats.pages_tx;
    self->result.BitRate = stats.bit_rate;
    self->result.RemoteIdent = ident ? ident : "";
    self->changed.notify_all();
  }

  static void Frame(t30_state_t*, void* user, int incoming, const uint8_t* msg, int len) {
    auto* self = static_cast<TImpl*>(user);
    if (len < 1) return;
    // A full frame starts with address 0xFF and a control byte, so its type is byte 2: FF 13 8C
    // gives 8C. Otherwise the type is taken from byte 0. The low bit is masked off below because
    // it only tells which side sent the frame.
    const uint8_t fcf = len >= 3 && msg[0] == 0xFF ? msg[2] : msg[0];
    if (!incoming) {
      // MPS, EOP or EOM of the far sender.
      const uint8_t post = fcf & 0xFE;
      // The count goes up only for MPS, EOP and EOM, thanks to the short-circuit. Arming makes
      // ReadDte look for the terminal's next AT+FTH, the command that would carry the answer.
      if ((post == 0x4E || post == 0x2E || post == 0x8E) && ++self->postPages == self->far.HeldAnswerPage) {
        if (Tracing()) std::fprintf(stderr, "[far] post-page %d: its answer is held\n", self->postPages);
        self->holdArmed = true;
        self->far.HeldAnswerPage = 0;  // a repeated command is not held again
      }
      return;
    }
    // The first page follows the CFR, each later one the MCF of the one before.
    if ((fcf & 0xFE) == 0x84 && self->confirmed == 0 && self->far.SilentPage == 1 && self->silentBlocks < 0)
      self->silentBlocks = 0;
    if ((fcf & 0xFE) != 0x8C) return;  // MCF
    if (Tracing()) std::fprintf(stderr, "[far] MCF %d\n", self->confirmed + 1);
    // With DrownedPage 3, the second MCF starts it, since the page sent next is the third. Page 1
    // can't be drowned, as no MCF comes before it.
    if (++self->confirmed == self->far.DrownedPage - 1) self->drownBlocks = 0;
    if (self->confirmed == self->far.SilentPage - 1 && self->silentBlocks < 0) self->silentBlocks = 0;
  }

  // The drowned page's signal: clean for its first 0.3 s (the modem
  // trains on it and connects), then under noise at -6 dBm0 until the
  // first block of silence, which ends it.
  static constexpr int kDrownAfter = 15;
  void Drown(int16_t* samples) {
    if (drownBlocks < 0 || !drown) return;
    // Silence ends the drowning only after noise has begun. The gap before the page, or a pause in
    // its clean start, leaves the count alone.
    if (std::all_of(samples, samples + kBlock, [](int16_t v) { return v == 0; })) {
      if (drownBlocks > kDrownAfter) drownBlocks = -1;
      return;
    }
    // Blocks 1 to 15 pass clean, which is 15 x 20 ms = 0.3 s; noise starts with block 16.
    if (++drownBlocks <= kDrownAfter) return;
    for (int i = 0; i < kBlock; ++i)
      samples[i] = static_cast<int16_t>(std::clamp(samples[i] + awgn(drown), -32768, 32767));
  }

  // The silent page: its signal blocks pass until SilentAfterMs have, then
  // every block from the far end is silence.
  void Silence(int16_t* samples) {
    // Only blocks with signal are counted, so the pause before the page doesn't use up the time.
    // With SilentAfterMs 100, five blocks pass and everything later is zeroed, frames included,
    // until StartFar resets the count.
    if (silentBlocks < 0) return;
    if (silentBlocks * 20 < far.SilentAfterMs) {
      if (!std::all_of(samples, samples + kBlock, [](int16_t v) { return v == 0; })) ++silentBlocks;
      return;
    }
    std::fill(samples, samples + kBlock, 0);
  }

  // Prepares a fresh far fax and clears what the last call left in the counters and the hold.
  // calling says who placed the call, while far.Sends says who sends the document; the two are
  // independent.
  void StartFar(bool calling) {
    if (drown) awgn_free(drown);
    // The fixed seed gives the same noise on each run.
    drown = far.DrownedPage > 1 ? awgn_init_dbm0(nullptr, 7654321, -6.0f) : nullptr;
    confirmed = 0;
    drownBlocks = -1;
    silentBlocks = -1;
    postPages = 0;
    holdArmed = false;
    holdBlocks = 0;
    held.clear();
    if (noise) awgn_free(noise);
    noise = far.NoiseDbm0 != 0 ? awgn_init_dbm0(nullptr, far.NoiseSeed, static_cast<float>(far.NoiseDbm0)) : nullptr;
    // The last call's fax is freed only here or in the destructor. Its end-of-call handler runs
    // inside fax_rx or fax_tx, where freeing it would pull the state from under its caller.
    if (fax) fax_free(fax);
    fax = fax_init(nullptr, calling ? 1 : 0);
    fax_set_transmit_on_idle(fax, 1);
    t30_state_t* t30 = fax_get_t30_state(fax);
    t30_set_tx_ident(t30, far.Ident.c_str());
    t30_set_supported_modems(t30, far.Modems);
    // Error correction is off, so damage on the line reaches the page instead of being repaired by
    // resending blocks.
    t30_set_ecm_capability(t30, 0);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
    t30_set_supported_resolutions(t30, T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_FINE_RESOLUTION |
                                           T30_SUPPORT_SUPERFINE_RESOLUTION | T30_SUPPORT_R8_RESOLUTION);
    if (far.Sends)
      t30_set_tx_file(t30, far.TiffFile.c_str(), -1, -1);
    else
      t30_set_rx_file(t30, far.TiffFile.c_str(), -1);
    t30_set_phase_e_handler(t30, PhaseE, this);
    if (far.DrownedPage > 1 || far.HeldAnswerPage > 0 || far.SilentPage > 0)
      t30_set_real_time_frame_handler(t30, Frame, this);
    if (Tracing()) {
      span_log_set_level(t30_get_logging_state(t30), SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_FLOW);
      span_log_set_tag(t30_get_logging_state(t30), "FAR");
    }
  }

  void HandleEvents() {
    TLine& a = lines[0];
    // The exchange comes first and clears the request even when no call is active, so an early
    // DropCall is forgotten rather than ending a later call.
    if (dropPending.exchange(false) && callActive) {
      callActive = false;
      t31_call_event(a.t31, AT_CALL_EVENT_HANGUP);
    }
    if (a.dialPending) {
      a.dialPending = false;
      // The last outcome repeats. With busy then answer, the first dial is busy and all later ones
      // are answered; an empty list means answer.
      TDialOutcome o = outcomes.empty() ? doAnswer : outcomes[std::min(dialCount, outcomes.size() - 1)];
      ++dialCount;
      switch (o) {
        case doAnswer:
          // With two lines the caller isn't connected yet. The second line only starts to ring,
          // and both get their events when it answers.
          if (lineCount == 2) {
            ringingB = true;
            ringTicks = 0;
          } else {
            // The far fax must exist before the call counts as active, since Audio uses it without
            // a null check.
            StartFar(false);
            callActive = true;
            t31_call_event(a.t31, AT_CALL_EVENT_CONNECTED);
          }
          break;
        case doBusy: t31_call_event(a.t31, AT_CALL_EVENT_BUSY); break;
        case doNoDialTone: t31_call_event(a.t31, AT_CALL_EVENT_NO_DIALTONE); break;
        case doNoAnswer: t31_call_event(a.t31, AT_CALL_EVENT_NO_ANSWER); break;
        case doVoice: {
          static const char kVoice[] = "\r\nVOICE\r\n";
          // The result word goes straight to the terminal, and the hang-up event then ends the
          // modem's dial attempt. The -1 leaves out the terminating zero.
          a.pty.Write(reinterpret_cast<const uint8_t*>(kVoice), sizeof kVoice - 1);
          t31_call_event(a.t31, AT_CALL_EVENT_HANGUP);
          break;
        }
      }
    }
    if (a.answerPending) {
      a.answerPending = false;
      // An answer command with nothing ringing is simply dropped.
      if (ringing) {
        ringing = false;
        callActive = true;
        if (ringingFromB) {
          ringingFromB = false;
          t31_call_event(lines[1].t31, AT_CALL_EVENT_CONNECTED);
        } else {
          StartFar(true);
        }
        t31_call_event(a.t31, AT_CALL_EVENT_ANSWERED);
      }
    }
    if (lineCount == 2) {
      TLine& b = lines[1];
      if (b.dialPending) {
        // The second line calls the first, which rings until it answers.
        b.dialPending = false;
        ringing = ringingFromB = true;
        ringTicks = 0;
      }
      if (b.answerPending) {
        b.answerPending = false;
        if (ringingB) {
          ringingB = false;
          callActive = true;
          t31_call_event(a.t31, AT_CALL_EVENT_CONNECTED);
          t31_call_event(b.t31, AT_CALL_EVENT_ANSWERED);
        }
      }
      // Rings at once and then every 150 steps: 150 x 20 ms = 3 s. The tick advances only while
      // ringing, because of the short-circuit, and is shared with the other direction's ringing.
      if (ringingB && ringTicks++ % 150 == 0) {
        t31_call_event(b.t31, AT_CALL_EVENT_ALERTING);
        rangB = true;
        changed.notify_all();
      }
      if (b.hangupPending) {
        b.hangupPending = false;
        if (callActive) {
          callActive = false;
          t31_call_event(a.t31, AT_CALL_EVENT_HANGUP);
        }
      }
    }
    if (ringing && ringTicks++ % 150 == 0) t31_call_event(a.t31, AT_CALL_EVENT_ALERTING);
    if (a.hangupPending) {
      a.hangupPending = false;
      // The peer is told before callActive is cleared, as that flag shows whether there is a call
      // to end. A far fax gets no event: it just receives no more audio and stands still until the
      // next StartFar.
      if (callActive && lineCount == 2) t31_call_event(lines[1].t31, AT_CALL_EVENT_HANGUP);
      callActive = false;
    }
  }

  void ReadDte(TLine& line) {
    // A held answer waits (the first line's), then goes first.
    if (line.index == 0 && holdBlocks > 0) {
      // Nothing is read during the hold, so later bytes wait in the pty and keep their order
      // behind the held ones.
      if (--holdBlocks > 0) return;
      if (!held.empty()) t31_at_rx(line.t31, held.data(), static_cast<int>(held.size()));
      held.clear();
    }
    // The emulator's CTS says whether it takes more data now.
    for (int round = 0; round < 8 && line.cts; ++round) {
      // At most 8 x 128 = 1024 bytes are taken per step, so a busy terminal can't keep the audio
      // waiting. That is ample: 20 ms at 14400 bit/s is 36 bytes.
      char buffer[128];
      ssize_t n = read(line.pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      if (line.index == 0 && holdArmed) {
        held.append(buffer, static_cast<size_t>(n));
        const size_t at = held.find("AT+FTH");
        if (at == std::string::npos) {
          // Not the answer yet: on to the modem, but for what may begin it.
          static const std::string kAnswer = "AT+FTH";
          // The command may be split between two reads, so the longest tail that could begin it
          // stays back. From "ATZ\rAT+F" the modem gets "ATZ\r" and "AT+F" is kept; a following
          // "TH=3" then completes the match.
          size_t keep = std::min(held.size(), kAnswer.size() - 1);
          while (keep > 0 && held.compare(held.size() - keep, keep, kAnswer, 0, keep) != 0) --keep;
          t31_at_rx(line.t31, held.data(), static_cast<int>(held.size() - keep));
          held.erase(0, held.size() - keep);
          continue;
        }
        t31_at_rx(line.t31, held.data(), static_cast<int>(at));
        held.erase(0, at);
        holdArmed = false;
        // 500 ms gives 25 blocks. The minimum of 1 matters: held bytes are released only when this
        // count runs down, so 0 would leave them stuck.
        holdBlocks = std::max(1, far.HeldAnswerMs / 20);
        return;
      }
      Trace(line.index, "<-DTE", reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
      if (const char* dump = std::getenv("QN_TESTMODEM_DUMP")) {
        if (FILE* f = std::fopen(dump, "ab")) {
          std::fwrite(buffer, 1, static_cast<size_t>(n), f);
          std::fclose(f);
        }
      }
      t31_at_rx(line.t31, buffer, static_cast<int>(n));
    }
  }

  void Audio() {
    int16_t a[kBlock], b[kBlock];
    TLine& la = lines[0];
    int n = t31_tx(la.t31, a, kBlock);
    // The emulator may deliver fewer samples than asked, and the rest of the array is
    // uninitialised.
    std::fill(a + n, a + kBlock, 0);
    if (!callActive) {
      std::fill(b, b + kBlock, 0);
      // Without a call the modems are still fed silence and their output is discarded. Their
      // timers advance with the samples they receive, so they must not be starved.
      t31_rx(la.t31, b, kBlock);
      if (lineCount == 2) {
        int m = t31_tx(lines[1].t31, b, kBlock);
        (void)m;
        std::fill(a, a + kBlock, 0);
        t31_rx(lines[1].t31, a, kBlock);
      }
      return;
    }
    if (lineCount == 2) {
      TLine& lb = lines[1];
      // Both blocks are generated before either is delivered, so both modems work on the same
      // step.
      int m = t31_tx(lb.t31, b, kBlock);
      std::fill(b + m, b + kBlock, 0);
      t31_rx(lb.t31, a, kBlock);
      t31_rx(la.t31, b, kBlock);
      return;
    }
    AddNoise(a);
    fax_rx(fax, a, kBlock);
    int m = fax_tx(fax, b, kBlock);
    std::fill(b + m, b + kBlock, 0);
    // Silence comes after Drown, so it wins when both apply, and AddNoise leaves a zeroed block as
    // it is.
    Drown(b);
    Silence(b);
    AddNoise(b);
    t31_rx(la.t31, b, kBlock);
  }

  // Noise rides on the signal: a block of silence stays silent, or the
  // modems' carrier detectors would never see a carrier end and every
  // frame would run on into the next signal.
  void AddNoise(int16_t* samples) {
    if (!noise || std::all_of(samples, samples + kBlock, [](int16_t v) { return v == 0; })) return;
    for (int i = 0; i < kBlock; ++i) {
      // Summed as int and clamped, since an overflow in 16 bits would flip a loud peak to the
      // opposite sign.
      const int sum = samples[i] + awgn(noise);
      samples[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
    }
  }

  void Run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      {
        // The lock is released before the sleep, which is when callers get their turn. Reading
        // before handling events lets a dial command take effect in the same step.
        std::lock_guard<std::recursive_mutex> g(lock);
        for (int i = 0; i < lineCount; ++i) ReadDte(lines[i]);
        HandleEvents();
        Audio();
      }
      // Adding to the planned time instead of the current one keeps the rate from drifting. A
      // delay of up to 200 ms is made up by steps without sleep.
      next += std::chrono::milliseconds(20);
      auto now = std::chrono::steady_clock::now();
      if (next < now - std::chrono::milliseconds(200)) next = now;  // far behind: no burst
      std::this_thread::sleep_until(next);
    }
  }
};

bool TTestModem::Available(std::string& why) {
  why.clear();
  return true;
}

TTestModem::TTestModem(int port, int secondPort) : impl_(std::make_unique<TImpl>()) {
  TImpl& m = *impl_;
  m.lineCount = secondPort > 0 ? 2 : 1;
  int ports[2] = {port, secondPort};
  for (int i = 0; i < m.lineCount; ++i) {
    TImpl::TLine& line = m.lines[i];
    line.owner = &m;
    line.index = i;
    // An early return leaves the thread unstarted, which is how Ok reports failure. The destructor
    // copes with the half-built state.
    if (!line.pty.Open(ports[i])) return;
    line.t31 = t31_init(nullptr, TImpl::AtTx, &line, TImpl::Control, &line, TImpl::T38Tx, nullptr);
    if (!line.t31) return;
    t31_set_transmit_on_idle(line.t31, 1);
    if (TImpl::Tracing()) {
      span_log_set_level(t31_get_logging_state(line.t31), SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_FLOW);
      span_log_set_tag(t31_get_logging_state(line.t31), "T31");
    }
  }
  // Started last, when every line is ready, because Run uses them without checks.
  m.thread = std::thread([&m] { m.Run(); });
}

TTestModem::~TTestModem() {
  TImpl& m = *impl_;
  m.stop = true;
  // The thread must be finished before anything it uses is freed. It sees stop once per step.
  if (m.thread.joinable()) m.thread.join();
  for (int i = 0; i < m.lineCount; ++i) {
    if (m.lines[i].t31) t31_free(m.lines[i].t31);
    m.lines[i].pty.Close();
  }
  if (m.fax) fax_free(m.fax);
  if (m.noise) awgn_free(m.noise);
  if (m.drown) awgn_free(m.drown);
}

bool TTestModem::Ok() const {
  return impl_->thread.joinable();
}

// Needs no lock, as the path is set before the thread starts and then stays unchanged. line must
// be 0 or 1; the second path is empty when there is one line.
std::string TTestModem::SlavePath(int line) const { return impl_->lines[line].pty.path; }

void TTestModem::SetFarFax(const TFarFax& far) {
  // The settings are copied. Most are read when a call starts, but the hold and silence values are
  // also read during it, so a change in mid-call takes partial effect.
  std::lock_guard<std::recursive_mutex> g(impl_->lock);
  impl_->far = far;
}

void TTestModem::SetOutcomes(const std::vector<TDialOutcome>& outcomes) {
  std::lock_guard<std::recursive_mutex> g(impl_->lock);
  impl_->outcomes = outcomes;
}

void TTestModem::Ring() {
  std::lock_guard<std::recursive_mutex> g(impl_->lock);
  // Ringing goes on every 3 s until the terminal answers; there is no limit to it.
  impl_->ringing = true;
  impl_->ringTicks = 0;
}

std::vector<std::string> TTestModem::DialStrings() const {
  std::lock_guard<std::recursive_mutex> g(impl_->lock);
  return impl_->dials;
}

TFarResult TTestModem::FarResult() const {
  std::lock_guard<std::recursive_mutex> g(impl_->lock);
  return impl_->result;
}

bool TTestModem::WaitFarDone(int timeoutMs) const {
  // The wait gives up one level of the recursive lock, so a caller that already held it would
  // block the thread. Done is not reset between calls, so after one finished call this returns at
  // once.
  std::unique_lock<std::recursive_mutex> g(impl_->lock);
  return impl_->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return impl_->result.Done; });
}

bool TTestModem::WaitSecondLineRang(int timeoutMs) const {
  std::unique_lock<std::recursive_mutex> g(impl_->lock);
  return impl_->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return impl_->rangB; });
}

// Takes no lock; the thread acts on it in its next step.
void TTestModem::DropCall() { impl_->dropPending = true; }

#else  // no spandsp

// The empty definition is still needed: make_unique and the destructor of the owning pointer
// require a complete type.
struct TTestModem::TImpl {};

bool TTestModem::Available(std::string& why) {
  why = "spandsp (libspandsp-dev) was not found when the tests were built";
  return false;
}
TTestModem::TTestModem(int, int) : impl_(std::make_unique<TImpl>()) {}
TTestModem::~TTestModem() = default;
bool TTestModem::Ok() const { return false; }
std::string TTestModem::SlavePath(int) const { return std::string(); }
void TTestModem::SetFarFax(const TFarFax&) {}
void TTestModem::SetOutcomes(const std::vector<TDialOutcome>&) {}
void TTestModem::Ring() {}
std::vector<std::string> TTestModem::DialStrings() const { return {}; }
TFarResult TTestModem::FarResult() const { return {}; }
// Returns at once without using up the timeout, since no call can take place.
bool TTestModem::WaitFarDone(int) const { return false; }
bool TTestModem::WaitSecondLineRang(int) const { return false; }
void TTestModem::DropCall() {}

#endif
