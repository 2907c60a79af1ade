// The version record of version.h built at compile time, so that a program
// can carry it in its ELF section ".qnversion":
//
//   constexpr TVersionString kStrings[] = {{"ProductName", "Quillion"}, ...};
//   [[gnu::section(".qnversion"), gnu::used]] const auto qnVersion =
//       MakeVersionSection<VersionSectionSize(kStrings)>(1, 7, 0, 0, kStrings);
//
// The bytes are those EncodeVersionRecord writes for file and product
// version a.b.c.d, file OS 4 (32-bit Windows), type 1 (application),
// translation 0x0409/1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct TVersionString {
  std::string_view name, value;
};

template <size_t N>
struct TVersionSection {
  char bytes[N];
};

template <size_t K>
constexpr size_t VersionSectionSize(const TVersionString (&strings)[K]) {
  size_t size = 38;
  for (const TVersionString& s : strings) size += 4 + s.name.size() + s.value.size();
  return size;
}

template <size_t N, size_t K>
constexpr TVersionSection<N> MakeVersionSection(uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                                                const TVersionString (&strings)[K]) {
  TVersionSection<N> out{};
  size_t at = 0;
  auto put = [&](uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out.bytes[at++] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto text = [&](std::string_view s) {
    put(static_cast<uint32_t>(s.size()), 2);
    for (char ch : s) out.bytes[at++] = ch;
  };
  for (char ch : std::string_view("QNVI")) out.bytes[at++] = ch;
  const uint32_t ms = uint32_t{a} << 16 | b, ls = uint32_t{c} << 16 | d;
  for (uint32_t v : {ms, ls, ms, ls, uint32_t{4}, uint32_t{1}, uint32_t{0}}) put(v, 4);
  put(0x0409, 2);
  put(1252, 2);
  put(K, 2);
  for (const TVersionString& s : strings) {
    text(s.name);
    text(s.value);
  }
  return out;
}
