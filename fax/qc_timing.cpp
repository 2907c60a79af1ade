/*
 * Derives a coarse tick count from a millisecond clock and builds timers and a waiting loop on it,
 * next to small helpers for file names and bytes. A timer is only a pair of tick values, so
 * checking it means reading the clock again and comparing, with a correction when the count has
 * restarted. The replaceable clock source is the one piece of shared state.
 */
#include "fax/qc_timing.h"

#include <algorithm>
#include <atomic>

#include "platform/core/messages.h"
#include "platform/core/system.h"
#include "platform/os/file_kinds.h"

namespace {

std::atomic<TClockSource> clockSource{nullptr};

bool IsDelimiter(char c) { return c == ':' || c == '\\'; }

}  // namespace

void SetMillisecondClockSource(TClockSource source) { clockSource.store(source); }

int32_t MillisecondClock() {
  // Loaded once, so that a source put back to nullptr between the test and the call cannot lead to
  // a call through null.
  TClockSource source = clockSource.load();
  uint32_t ms = source ? source() : GetTickCount();
  return static_cast<int32_t>(ms & 0x7FFFFFFFu);
}

int32_t CurrentTicks() { return MillisecondClock() / 55; }

int32_t SecondsToTicks(int32_t seconds) {
  // The product is formed in 64 bits so that large values do not overflow. 10 seconds give 16750 /
  // 92 = 182 ticks, which TicksToSeconds turns back into 191 * 92 / 1675 = 10.
  return static_cast<int32_t>(static_cast<int64_t>(seconds) * 1675 / 92);
}

int32_t TicksToSeconds(int32_t ticks) {
  return static_cast<int32_t>((static_cast<int64_t>(ticks) + 9) * 92 / 1675);
}

void StartTickTimer(TTickTimer& timer, int32_t ticks) {
  // The limit keeps a timer within one restart of the count, and the sum below within 32 bits.
  ticks = std::min(ticks, kMaxTicks);
  timer.StartTicks = CurrentTicks();
  timer.ExpireTicks = timer.StartTicks + ticks;
}

void StartTickTimerSecs(TTickTimer& timer, int32_t seconds) {
  StartTickTimer(timer, SecondsToTicks(seconds));
}

// Expiry needs the clock to pass ExpireTicks, not just reach it. A 10-tick timer started at
// 39045152 expires at 39045162; after the restart a count of 4 stands for 39045161 and is too
// early, while 6 stands for 39045163 and has expired.
bool TickTimerExpired(const TTickTimer& timer) {
  int32_t now = CurrentTicks();
  if (now > timer.ExpireTicks) return true;
  // The count started again since the timer was started.
  return now < timer.StartTicks && now + kMaxTicks > timer.ExpireTicks;
}

int32_t TickTimerElapsed(const TTickTimer& timer) {
  int32_t now = CurrentTicks();
  return now >= timer.StartTicks ? now - timer.StartTicks : now + (kMaxTicks - timer.StartTicks);
}

int32_t TickTimerElapsedSecs(const TTickTimer& timer) { return TicksToSeconds(TickTimerElapsed(timer)); }

int32_t TickTimerRemaining(const TTickTimer& timer) {
  int32_t now = CurrentTicks();
  // After a restart the expiry is moved down by kMaxTicks: with expiry 39045162 and a count of 4,
  // one tick is left.
  int32_t left = now >= timer.StartTicks ? timer.ExpireTicks - now : timer.ExpireTicks - kMaxTicks - now;
  return left < 0 ? 0 : left;
}

int32_t TickTimerRemainingSecs(const TTickTimer& timer) {
  return TicksToSeconds(TickTimerRemaining(timer));
}

uint32_t PumpOneMessage() {
  TMsg msg;
  if (!PeekMessage(msg, true)) return 0;
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return WM_QUIT;
  }
  DispatchMessage(msg);
  return (msg.message & 0xFFFFu) | ((static_cast<uint32_t>(msg.hwnd) & 0xFFFFu) << 16);
}

uint32_t WaitTicks(int32_t ticks, bool pump) {
  if (ticks <= 0) return 0;
  TTickTimer timer;
  StartTickTimer(timer, ticks);
  uint32_t result = 0;
  while (!TickTimerExpired(timer)) {
    if (pump) {
      result = PumpOneMessage();
      if (result == WM_QUIT) break;
      // Nothing to handle: wait briefly for the next message instead of
      // spinning; the timer is read again either way.
      if (result == 0) WaitMessage(5);
    } else {
      Sleep(5);
    }
  }
  return result;
}

// A trailing backslash is kept only for a root: C:\fax\a.qfx gives C:\fax, C:\a.qfx gives C:\,
// C:a.qfx gives C: and a plain a.qfx gives an empty string.
std::string DirectoryPart(const std::string& name) {
  int32_t i = static_cast<int32_t>(name.size()) - 1;
  while (i >= 0 && !IsDelimiter(name[static_cast<size_t>(i)])) --i;
  if (i < 0) return {};
  if (name[static_cast<size_t>(i)] == ':') return name.substr(0, static_cast<size_t>(i) + 1);
  if (i == 0) return "\\";
  if (name[static_cast<size_t>(i) - 1] == ':') return name.substr(0, static_cast<size_t>(i) + 1);
  return name.substr(0, static_cast<size_t>(i));
}

std::string FileNamePart(const std::string& name) {
  size_t i = name.size();
  while (i > 0 && !IsDelimiter(name[i - 1])) --i;
  return name.substr(i, 255);
}

bool FindExtension(const std::string& name, int32_t& dot) {
  size_t p = name.rfind('.');
  if (p == std::string::npos) {
    dot = kNotFound;
    return false;
  }
  dot = static_cast<int32_t>(p);
  // For a.b\c the result is false although dot is 1, so callers must test the result before using
  // dot.
  return name.find('\\', p) == std::string::npos;
}

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
  if (name.empty()) return {};
  int32_t dot;
  // The dot itself is kept, so the extension is passed without one.
  if (FindExtension(name, dot)) return name.substr(0, static_cast<size_t>(dot) + 1) + extension;
  return name + "." + extension;
}

std::string SupplyExtension(const std::string& name, const std::string& extension) {
  if (name.empty()) return {};
  int32_t dot;
  if (FindExtension(name, dot)) return name;
  return name + "." + extension;
}

std::string AppendBackslash(const std::string& name) {
  if (name.empty() || name.back() == ':' || name.back() == '\\') return name;
  return name + "\\";
}

std::string CopySubstring(const std::string& text, int32_t start, int32_t count) {
  // start counts from 0; a count reaching past the end is cut to what is there.
  if (start < 0 || count <= 0 || static_cast<size_t>(start) >= text.size()) return {};
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

int32_t CharIndex(const std::string& text, char c) {
  size_t p = text.find(c);
  return p == std::string::npos ? kNotFound : static_cast<int32_t>(p);
}

bool PlainFileExists(const std::string& name) { return !name.empty() && RegularFileExists(name); }

void InvertBytes(void* buffer, int32_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0; i < count; ++i) p[i] = static_cast<unsigned char>(~p[i]);
}
