// Small routines shared by the engine: short-string helpers, the SQL LIKE
// test, file-name helpers, byte arrays, bit sets over record numbers, byte
// comparison for key compression, sorting and file copying.
//
// Short strings hold at most 255 characters: routines that build a longer
// text cut it there.
#ifndef QN_ENGINE_ENGINE_ROUTINES_H
#define QN_ENGINE_ENGINE_ROUTINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/system_list.h"

class OSFile;

constexpr std::size_t kShortStringMax = 255;

// Waits until more than the given milliseconds have passed on the tick
// count, sleeping briefly between checks. Used between lock attempts.
void WaitTicks(uint32_t milliseconds);

// Prefix or append c until the text has the length; a longer text is
// unchanged.
std::string PadLeft(std::string_view text, int length, char c);
std::string PadRight(std::string_view text, int length, char c);
// The text n times.
std::string RepeatText(std::string_view text, int n);
// The first or last n characters (the whole text when it is shorter).
std::string LeftChars(std::string_view text, int n);
std::string RightChars(std::string_view text, int n);
// 1-based position of the last occurrence of part in text; 0 when none.
int LastPos(std::string_view part, std::string_view text);
// Remove c from both ends, the end, the start.
std::string TrimChar(std::string_view text, char c);
std::string TrimCharRight(std::string_view text, char c);
std::string TrimCharLeft(std::string_view text, char c);
int CountChar(char c, std::string_view text);

// SQL LIKE, byte for byte: '%' matches any run, '_' one byte, every other
// pattern byte itself. "%" alone matches everything; at the end of the value
// only an empty rest of pattern or a rest of exactly "%" matches (so "%%"
// does not match the empty value). Case folding is the caller's business.
// Time grows with value length times pattern length, never exponentially.
bool LikeMatch(std::string_view value, std::string_view pattern);

// On a zero-terminated string: cut trailing blanks in place.
void TrimRightZ(char* text);
// Delete every carriage return and line feed.
std::string StripLineBreaks(std::string_view text);
// Cut at the last '.' when it lies after the last '\' (or '/').
std::string StripExtension(std::string_view name);
// Trim blanks at both ends; a non-empty result gets a trailing '\' unless it
// already ends in a separator.
std::string WithBackslash(std::string_view directory);
// True when the name is empty or contains ':' or '\' (or '/').
bool HasPath(std::string_view name);
// The file name without directory and extension.
std::string BaseName(std::string_view path);

// Letters are A-Z, a-z and every byte from 129 to 254; digits 0-9.
bool IsAlpha(uint8_t c);
bool IsDigit(uint8_t c);
bool IsAlnum(uint8_t c);

// Byte arrays of n bytes: dest := dest AND src, dest OR src, NOT src.
void AndBytes(uint8_t* dest, const uint8_t* src, std::size_t n);
void OrBytes(uint8_t* dest, const uint8_t* src, std::size_t n);
void NotBytes(uint8_t* dest, const uint8_t* src, std::size_t n);
void FillOnes(uint8_t* dest, std::size_t n);
void FillZeros(void* dest, std::size_t n);

// Bit sets over record numbers: bits count from 1, bit n is bit (n-1) mod 8
// (least significant first) of byte (n-1) div 8. REQUIRES: n >= 1 and the set
// holds bit n.
void SetBit(uint8_t* bits, int32_t n);
void ClearBit(uint8_t* bits, int32_t n);
bool TestBit(const uint8_t* bits, int32_t n);
// The first set bit above after (0 = from the start) among bits 1..bitCount;
// 0 when none.
int32_t NextSetBit(const uint8_t* bits, int32_t bitCount, int32_t after);
// The last set bit below before (bitCount + 1 = from the end); 0 when none.
int32_t PrevSetBit(const uint8_t* bits, int32_t before);
// Set bits among 1..n, and among 1..n-1.
int32_t CountSetBitsUpTo(const uint8_t* bits, int32_t n);
int32_t CountSetBitsBefore(const uint8_t* bits, int32_t n);

// Unsigned comparison of n bytes: -1, 0 or 1.
int CompareBytes(const void* a, const void* b, std::size_t n);
// Number of equal leading bytes, at most n.
int CommonPrefix(const void* a, const void* b, int n);
// Number of zero bytes at the end of the n bytes that end at lastByte.
int TrailingZeros(const uint8_t* lastByte, int n);
// One's complement of n bytes.
void InvertBytes(void* buffer, std::size_t n);

// Sorts items[first..last] with the middle element of each range as pivot.
void QuickSort(void** items, int32_t first, int32_t last, TListSortCompare compare);

// Creates newName (or empties it) and copies the open file into it from its
// start in chunks of 65,535 bytes; the source keeps its position. Returns 0 or
// the Windows error of the create, read or write that failed.
uint32_t CopyDiskFile(OSFile& source, std::string_view newName);

template <typename T>
constexpr T MinOf(T a, T b) { return b < a ? b : a; }
template <typename T>
constexpr T MaxOf(T a, T b) { return a < b ? b : a; }

#endif  // QN_ENGINE_ENGINE_ROUTINES_H
