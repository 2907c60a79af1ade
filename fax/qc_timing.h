// The tick clock of the serial and fax layers, timers built on it, a wait
// that keeps the user interface alive, routines for file names and a byte
// inverter.
//
// A tick is 55 ms: the tick count is the millisecond clock (top bit
// cleared) divided by 55. Its largest value is kMaxTicks, after which it
// starts again at 0; the timer routines compare across that wrap. The
// millisecond clock can be replaced (tests run it past the wrap).
#ifndef QN_FAX_QC_TIMING_H
#define QN_FAX_QC_TIMING_H

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int32_t kMaxTicks = 39045157;  // 7FFFFFFFh div 55
inline constexpr int32_t kNotFound = 0x7FFFFFFF;

struct TTickTimer {
  int32_t StartTicks = 0;
  int32_t ExpireTicks = 0;
};

// The source of the millisecond clock: nullptr puts the system's back.
using TClockSource = uint32_t (*)();
void SetMillisecondClockSource(TClockSource source);

// The system's millisecond count with the top bit cleared.
int32_t MillisecondClock();
int32_t CurrentTicks();
// Seconds to ticks by the ratio 1675/92 (truncating); ticks to seconds adds
// 9 ticks first, rounding to about the nearest second.
int32_t SecondsToTicks(int32_t seconds);
int32_t TicksToSeconds(int32_t ticks);

void StartTickTimer(TTickTimer& timer, int32_t ticks);
void StartTickTimerSecs(TTickTimer& timer, int32_t seconds);
bool TickTimerExpired(const TTickTimer& timer);
int32_t TickTimerElapsed(const TTickTimer& timer);
int32_t TickTimerElapsedSecs(const TTickTimer& timer);
int32_t TickTimerRemaining(const TTickTimer& timer);
int32_t TickTimerRemainingSecs(const TTickTimer& timer);

// Handles one message of the calling thread's queue. 0 when none waited;
// WM_QUIT (18) is queued again, so that the main loop still sees it, and
// answered as exactly 18; any other message is dispatched and answered as
// its number in the low word and the low word of its window in the high.
uint32_t PumpOneMessage();
// Waits the ticks (0 or less: none), pumping messages when pump is set and
// ending early on a quit message. 18 after a quit message, otherwise the
// last PumpOneMessage result (0 without pumping).
uint32_t WaitTicks(int32_t ticks, bool pump);

// File names with ":" and "\" as delimiters.
std::string DirectoryPart(const std::string& name);
std::string FileNamePart(const std::string& name);
// True when name has a "." not followed by a "\"; dot gets the position of
// the last ".", kNotFound when there is none.
bool FindExtension(const std::string& name, int32_t& dot);
std::string ReplaceExtension(const std::string& name, const std::string& extension);
std::string SupplyExtension(const std::string& name, const std::string& extension);
std::string AppendBackslash(const std::string& name);
std::string CopySubstring(const std::string& text, int32_t start, int32_t count);
int32_t CharIndex(const std::string& text, char c);
// True for an existing file that is neither a directory nor a system file
// (here: a regular file, not a device, socket or pipe).
bool PlainFileExists(const std::string& name);

// Complements count bytes.
void InvertBytes(void* buffer, int32_t count);

#endif  // QN_FAX_QC_TIMING_H
