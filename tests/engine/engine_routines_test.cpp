/*
 * Tests the engine's small helpers: LIKE matching, text and file name handling, bit sets numbered
 * from 1, byte operations for keys, and waiting. Most checks compare with fixed results. LIKE and
 * the bit sets are also run on random input against a slow, simple reference, with fixed seeds so
 * that a failing input comes back on the next run.
 */
#include "engine/engine_routines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The recursive definition of the engine's LIKE, kept here as the oracle.
bool LikeByRecursion(std::string_view v, std::string_view p) {
  // This must come before the test for an empty value: "" matches "%" but not "%%", because an
  // empty value otherwise matches only an empty pattern.
  if (p == "%") return true;
  if (v.empty()) return p.empty();
  if (p.empty()) return false;
  if (p[0] == '%') {
    for (size_t k = 0; k <= v.size(); ++k) {
      if (LikeByRecursion(v.substr(k), p.substr(1))) return true;
    }
    return false;
  }
  // Both texts are non-empty here, so the first characters can be read. An underscore uses up
  // exactly one character.
  if (p[0] == '_' || p[0] == v[0]) return LikeByRecursion(v.substr(1), p.substr(1));
  return false;
}

}  // namespace

TEST(LikeMatch, MatchesLikeTheRecursiveDefinition) {
  struct Case { const char* value; const char* pattern; bool match; };
  const Case cases[] = {
      {"abc", "a%", true},   {"abc", "_b_", true},  {"abc", "abc", true}, {"", "%", true},
      {"abc", "ab", false},  {"", "%%", false},     {"a", "a%", true},    {"a", "a%%", false},
      {"ab", "a%%", true},   {"abc", "%c", true},   {"abc", "%b", false}, {"abc", "___", true},
      {"abc", "____", false}, {"ABC", "abc", false}, {"a%c", "a%c", true}, {"", "", true},
      {"x", "", false},      {"abc", "%%%", true},  {"ab", "_%_", true},  {"a", "_%_", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatch(c.value, c.pattern), c.match) << c.value << " LIKE " << c.pattern;
  }
  std::mt19937 random(42);
  // With so few letters and at most six characters, random pairs match often enough to exercise
  // both answers.
  const char valueChars[] = "ab";
  const char patternChars[] = "ab%_";
  for (int i = 0; i < 20000; ++i) {
    std::string v, p;
    for (int n = random() % 7; n > 0; --n) v += valueChars[random() % 2];
    for (int n = random() % 7; n > 0; --n) p += patternChars[random() % 4];
    ASSERT_EQ(LikeMatch(v, p), LikeByRecursion(v, p)) << v << " LIKE " << p;
  }
}

TEST(LikeMatch, ManyPercentSignsStayTractable) {
  // The value has no b, so a matcher that retried each way of sharing out the a's among the
  // percent signs would practically never finish.
  std::string value(5000, 'a');
  EXPECT_FALSE(LikeMatch(value, "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
  EXPECT_TRUE(LikeMatch(value + "b", "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
}

TEST(EngineRoutines, ShortStringHelpers) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadLeft("long", 2, '0'), "long");
  // Padding stops at 255 characters even though 300 are asked for.
  EXPECT_EQ(PadRight("", 300, 'x').size(), 255u);
  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", 0), "");
  EXPECT_EQ(LeftChars("abcdef", 2), "ab");
  EXPECT_EQ(RightChars("abcdef", 2), "ef");
  EXPECT_EQ(RightChars("ab", 5), "ab");
  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(LastPos("ab", "xabyab"), 5);
  EXPECT_EQ(LastPos("q", "xabyab"), 0);
  EXPECT_EQ(TrimChar("--a-b--", '-'), "a-b");
  EXPECT_EQ(TrimCharLeft("--a-", '-'), "a-");
  EXPECT_EQ(TrimCharRight("--a-", '-'), "--a");
  EXPECT_EQ(CountChar('a', "banana"), 3);
  EXPECT_EQ(StripLineBreaks("a\r\nb\nc"), "abc");
  // Trimming ends at the first zero byte, so the junk behind it plays no part.
  char z[] = "name   \0junk";
  TrimRightZ(z);
  EXPECT_STREQ(z, "name");
}

TEST(EngineRoutines, FileNameHelpers) {
  struct Case { const char* path; const char* base; const char* stripped; bool hasPath; };
  // A dot in a folder name starts no extension: "q.dir\name" is left whole. An empty path counts
  // as having a path.
  const Case cases[] = {
      {"C:\\Data\\contacts.DAT", "contacts", "C:\\Data\\contacts", true},
      {"/opt/q.dir/Data/contacts.dat", "contacts", "/opt/q.dir/Data/contacts", true},
      {"q.dir\\name", "name", "q.dir\\name", true},
      {"contacts.DAT", "contacts", "contacts", false},
      {"", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(StripExtension(c.path), c.stripped) << c.path;
    EXPECT_EQ(HasPath(c.path), c.hasPath) << c.path;
  }
  EXPECT_EQ(WithBackslash("  C:\\Temp  "), "C:\\Temp\\");
  EXPECT_EQ(WithBackslash("C:\\Temp\\"), "C:\\Temp\\");
  // The separator added follows the one already in the path.
  EXPECT_EQ(WithBackslash("/tmp/q"), "/tmp/q/");
  EXPECT_EQ(WithBackslash("   "), "");
  // A bare folder name takes the system's separator: "d/t.DAT", never "d\t.DAT".
  EXPECT_EQ(WithBackslash("d"), "d/");
  EXPECT_TRUE(IsAlpha(0xE9));
  EXPECT_FALSE(IsAlpha(0xFF));
  EXPECT_FALSE(IsAlpha(128));
  EXPECT_TRUE(IsAlnum('7'));
  EXPECT_FALSE(IsAlnum('_'));
}

TEST(EngineRoutines, BitSetsAgreeWithABitByBitWalk) {
  std::mt19937 random(3);
  for (int round = 0; round < 50; ++round) {
    const int32_t bitCount = 1 + static_cast<int32_t>(random() % 200);
    // Rounds up to whole bytes: 9 bits need (9 + 7) / 8 = 2.
    std::vector<uint8_t> bits((bitCount + 7) / 8, 0);
    for (int32_t n = 1; n <= bitCount; ++n) {
      if (random() % 13 == 0) SetBit(bits.data(), n);
    }
    // Starts before the first bit and ends one past the last, so searches from outside the set are
    // covered too.
    for (int32_t pos = 0; pos <= bitCount + 1; ++pos) {
      int32_t next = 0, prev = 0, upTo = 0;
      for (int32_t n = pos + 1; n <= bitCount && next == 0; ++n) {
        if (TestBit(bits.data(), n)) next = n;
      }
      for (int32_t n = pos - 1; n >= 1 && prev == 0; --n) {
        if (TestBit(bits.data(), n)) prev = n;
      }
      for (int32_t n = 1; n <= pos && n <= bitCount; ++n) upTo += TestBit(bits.data(), n);
      ASSERT_EQ(NextSetBit(bits.data(), bitCount, pos), next) << pos;
      ASSERT_EQ(PrevSetBit(bits.data(), pos), prev) << pos;
      // The counting functions are only asked about positions inside the buffer, unlike the
      // searches above.
      if (pos <= bitCount) {
        ASSERT_EQ(CountSetBitsUpTo(bits.data(), pos), upTo) << pos;
        ASSERT_EQ(CountSetBitsBefore(bits.data(), pos + 1), upTo) << pos;
      }
    }
  }
  uint8_t one[2] = {0, 0};
  SetBit(one, 9);
  // Bit 9 is the lowest bit of the second byte, since bits count from 1 and fill each byte from
  // its low end.
  EXPECT_EQ(one[1], 1);
  ClearBit(one, 9);
  EXPECT_EQ(one[1], 0);
}

TEST(EngineRoutines, ByteHelpersForKeys) {
  const uint8_t a[] = {1, 2, 3, 0, 0};
  const uint8_t b[] = {1, 2, 4, 0, 0};
  EXPECT_EQ(CompareBytes(a, b, 5), -1);
  EXPECT_EQ(CompareBytes(b, a, 5), 1);
  EXPECT_EQ(CompareBytes(a, b, 2), 0);
  const uint8_t high[] = {0x80};
  const uint8_t low[] = {0x7F};
  EXPECT_EQ(CompareBytes(high, low, 1), 1);  // unsigned
  EXPECT_EQ(CommonPrefix(a, b, 5), 2);
  EXPECT_EQ(CommonPrefix(a, a, 3), 3);
  // The pointer names the last byte and the walk goes backwards, over at most the given number of
  // bytes.
  EXPECT_EQ(TrailingZeros(a + 4, 5), 2);
  EXPECT_EQ(TrailingZeros(a + 4, 1), 1);
  uint8_t c[] = {0x0F, 0xF0};
  InvertBytes(c, 2);
  EXPECT_EQ(c[0], 0xF0);
  EXPECT_EQ(c[1], 0x0F);
  uint8_t d[] = {0xFF, 0x0F};
  AndBytes(d, c, 2);
  EXPECT_EQ(d[0], 0xF0);
  EXPECT_EQ(d[1], 0x0F);
  OrBytes(d, c, 2);
  // Source and target may be the same buffer. The OR before it left 0xF0 in place, which inverts
  // to 0x0F.
  NotBytes(d, d, 2);
  EXPECT_EQ(d[0], 0x0F);
  EXPECT_EQ(MinOf<int16_t>(-3, 2), -3);
  // The larger number has its top bit set and would lose if it were compared as signed.
  EXPECT_EQ(MaxOf<uint32_t>(3u, 4000000000u), 4000000000u);
}

TEST(EngineRoutines, WaitTicksWaitsAtLeastTheTime) {
  // Only the lower bound is a property; the upper one depends on the machine.
  auto start = std::chrono::steady_clock::now();
  WaitTicks(5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}
