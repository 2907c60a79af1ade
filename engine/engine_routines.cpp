#include "engine/engine_routines.h"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/system.h"

namespace {

std::string Short(std::string text) {
  if (text.size() > kShortStringMax) text.resize(kShortStringMax);
  return text;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void WaitTicks(uint32_t milliseconds) {
  // Sleeping between looks at the tick count keeps a waiting lock attempt
  // from burning a processor core; the wait still ends only once more than
  // the given time has passed.
  uint64_t start = GetTickCount64();
  while (GetTickCount64() - start <= milliseconds) Sleep(1);
}

std::string PadLeft(std::string_view text, int length, char c) {
  std::string s(text);
  if (length > static_cast<int>(s.size())) s.insert(0, static_cast<size_t>(length) - s.size(), c);
  return Short(std::move(s));
}

std::string PadRight(std::string_view text, int length, char c) {
  std::string s(text);
  if (length > static_cast<int>(s.size())) s.append(static_cast<size_t>(length) - s.size(), c);
  return Short(std::move(s));
}

std::string RepeatText(std::string_view text, int n) {
  std::string s;
  for (int i = 0; i < n && s.size() < kShortStringMax && !text.empty(); ++i) s += text;
  return Short(std::move(s));
}

std::string LeftChars(std::string_view text, int n) {
  if (n <= 0) return {};
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

std::string RightChars(std::string_view text, int n) {
  if (n <= 0) return {};
  if (static_cast<size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<size_t>(n)));
}

int LastPos(std::string_view part, std::string_view text) {
  if (part.empty()) return 0;
  size_t pos = text.rfind(part);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::string TrimCharLeft(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return std::string(text);
}

std::string TrimCharRight(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

std::string TrimChar(std::string_view text, char c) { return TrimCharLeft(TrimCharRight(text, c), c); }

int CountChar(char c, std::string_view text) {
  int n = 0;
  for (char ch : text) n += ch == c;
  return n;
}

// The classic definition tries every run for each '%' recursively, which
// takes exponential time on patterns such as "%a%a%a%b". This walks the value
// once, keeping the set of pattern positions that the recursion could be at
// after each value byte:
//   at (i, j): a rest of pattern of exactly "%" matches; at the end of the
//   value only an empty rest matches; a '%' at j leads to (k, j + 1) for every
//   k >= i; '_' or an equal byte leads to (i + 1, j + 1).
bool LikeMatch(std::string_view value, std::string_view pattern) {
  const size_t n = value.size();
  const size_t m = pattern.size();
  const size_t lonePercent = (m > 0 && pattern[m - 1] == '%') ? m - 1 : SIZE_MAX;
  std::vector<char> current(m + 1, 0), next(m + 1, 0), held(m + 1, 0);
  current[0] = 1;
  for (size_t i = 0; i <= n; ++i) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= m; ++j) {
      if (!current[j] && !held[j]) continue;
      if (j == lonePercent) return true;
      if (i == n) {
        if (j == m) return true;
        continue;
      }
      if (j == m) continue;
      char p = pattern[j];
      if (p == '%') {
        current[j + 1] = 1;  // the run is empty here
        held[j + 1] = 1;     // or ends at any later value position
      } else if (p == '_' || p == value[i]) {
        next[j + 1] = 1;
      }
    }
    std::swap(current, next);
  }
  return false;
}

void TrimRightZ(char* text) {
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') --len;
  text[len] = '\0';
}

std::string StripLineBreaks(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') s += c;
  }
  return s;
}

std::string StripExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  size_t sep = name.find_last_of("\\/");
  if (sep != std::string_view::npos && sep > dot) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string WithBackslash(std::string_view directory) {
  while (!directory.empty() && directory.front() == ' ') directory.remove_prefix(1);
  while (!directory.empty() && directory.back() == ' ') directory.remove_suffix(1);
  std::string s(directory);
  if (!s.empty() && !IsSeparator(s.back())) {
    // A path written only with backslashes keeps them; any other takes '/'.
    bool backslashes = s.find('\\') != std::string::npos && s.find('/') == std::string::npos;
    s += backslashes ? '\\' : '/';
  }
  return s;
}

bool HasPath(std::string_view name) {
  return name.empty() || name.find_first_of(":\\/") != std::string_view::npos;
}

std::string BaseName(std::string_view path) {
  size_t sep = path.find_last_of(":\\/");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  return StripExtension(path);
}

bool IsAlpha(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsAlnum(uint8_t c) { return IsAlpha(c) || IsDigit(c); }

void AndBytes(uint8_t* dest, const uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dest[i] &= src[i];
}

void OrBytes(uint8_t* dest, const uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dest[i] |= src[i];
}

void NotBytes(uint8_t* dest, const uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dest[i] = static_cast<uint8_t>(~src[i]);
}

void FillOnes(uint8_t* dest, std::size_t n) { std::memset(dest, 0xFF, n); }
void FillZeros(void* dest, std::size_t n) { std::memset(dest, 0, n); }

void SetBit(uint8_t* bits, int32_t n) { bits[(n - 1) >> 3] |= static_cast<uint8_t>(1u << ((n - 1) & 7)); }
void ClearBit(uint8_t* bits, int32_t n) { bits[(n - 1) >> 3] &= static_cast<uint8_t>(~(1u << ((n - 1) & 7))); }
bool TestBit(const uint8_t* bits, int32_t n) { return (bits[(n - 1) >> 3] >> ((n - 1) & 7)) & 1; }

int32_t NextSetBit(const uint8_t* bits, int32_t bitCount, int32_t after) {
  int32_t n = after < 0 ? 1 : after + 1;
  while (n <= bitCount) {
    uint8_t byte = bits[(n - 1) >> 3] >> ((n - 1) & 7);
    if (byte == 0) {
      n = (((n - 1) >> 3) + 1) * 8 + 1;  // the rest of this byte is clear
      continue;
    }
    n += std::countr_zero(byte);
    return n <= bitCount ? n : 0;
  }
  return 0;
}

int32_t PrevSetBit(const uint8_t* bits, int32_t before) {
  int32_t n = before - 1;
  while (n >= 1) {
    int shift = 7 - ((n - 1) & 7);
    uint8_t byte = static_cast<uint8_t>(bits[(n - 1) >> 3] << shift);
    if (byte == 0) {
      n = ((n - 1) >> 3) * 8;  // the last bit of the previous byte
      continue;
    }
    return n - std::countl_zero(byte);
  }
  return 0;
}

int32_t CountSetBitsUpTo(const uint8_t* bits, int32_t n) {
  if (n <= 0) return 0;
  int32_t whole = n >> 3;
  int32_t count = 0;
  for (int32_t i = 0; i < whole; ++i) count += std::popcount(bits[i]);
  int rest = n & 7;
  if (rest) count += std::popcount(static_cast<uint8_t>(bits[whole] & ((1u << rest) - 1)));
  return count;
}

int32_t CountSetBitsBefore(const uint8_t* bits, int32_t n) { return CountSetBitsUpTo(bits, n - 1); }

int CompareBytes(const void* a, const void* b, std::size_t n) {
  int r = n == 0 ? 0 : std::memcmp(a, b, n);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CommonPrefix(const void* a, const void* b, int n) {
  const uint8_t* pa = static_cast<const uint8_t*>(a);
  const uint8_t* pb = static_cast<const uint8_t*>(b);
  int i = 0;
  while (i < n && pa[i] == pb[i]) ++i;
  return i;
}

int TrailingZeros(const uint8_t* lastByte, int n) {
  int count = 0;
  while (count < n && *(lastByte - count) == 0) ++count;
  return count;
}

void InvertBytes(void* buffer, std::size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

void QuickSort(void** items, int32_t first, int32_t last, TListSortCompare compare) {
  // The partition steps are the classic ones, so entries that compare equal
  // end in the same order as always; only the smaller part is sorted by
  // recursion, which bounds the stack depth.
  while (first < last) {
    int32_t i = first;
    int32_t j = last;
    void* pivot = items[(first + last) >> 1];
    do {
      while (compare(items[i], pivot) < 0) ++i;
      while (compare(items[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - first < last - i) {
      if (first < j) QuickSort(items, first, j, compare);
      first = i;
    } else {
      if (i < last) QuickSort(items, i, last, compare);
      last = j;
    }
  }
}

uint32_t CopyDiskFile(OSFile& source, std::string_view newName) {
  constexpr size_t kChunk = 65535;
  int64_t saved = 0;
  if (uint32_t error = source.Seek(0, 1, &saved)) return error;
  OSFile target;
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.share = FileShare::Exclusive;
  options.create = FileCreate::CreateAlways;
  if (uint32_t error = target.Open(newName, options)) return error;
  uint32_t error = source.Seek(0, 0, nullptr);
  std::vector<char> chunk(kChunk);
  while (error == ERROR_SUCCESS) {
    size_t read = 0;
    error = source.Read(chunk.data(), kChunk, &read);
    if (error != ERROR_SUCCESS || read == 0) break;
    size_t written = 0;
    error = target.Write(chunk.data(), read, &written);
    if (error == ERROR_SUCCESS && written < read) error = ERROR_DISK_FULL;
    if (read < kChunk) break;
  }
  source.Seek(saved, 0, nullptr);
  target.Close();
  // A partial copy is no copy: it must not be taken for a good file later.
  if (error != ERROR_SUCCESS) DeleteFileAt(newName);
  return error;
}
