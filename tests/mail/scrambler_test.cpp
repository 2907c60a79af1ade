/*
 * These tests drive the scrambler through its component interface, where Execute turns Input into
 * Output as Action and Key direct, and through two free functions that take the first byte as an
 * argument. Together they cover round trips, varying output and refused input.
 */
#include <gtest/gtest.h>

#include "mail/scrambler.h"
#include "platform/core/exceptions.h"

namespace {

// Output is read only after Execute returns, so an exception from bad input reaches the test.
std::string Scramble(TqnScrambler& s, TActionType action, const std::string& input) {
  s.Action = action;
  s.Input = input;
  s.Execute();
  return s.Output;
}

TEST(ScramblerTest, EveryByteValueRoundTripsUnderBothKeys) {
  std::string all;
  for (int c = 1; c <= 255; ++c) all += static_cast<char>(c);
  for (const char* key : {"7193", ""}) {
    TqnScrambler s(nullptr);
    s.Key = key;
    std::string hex = Scramble(s, atEncryption, all);
    // Two hex digits per byte plus one extra byte: 255 characters give 512 digits.
    EXPECT_EQ(hex.size(), 2 * (all.size() + 1));
    EXPECT_EQ(Scramble(s, atDecryption, hex), all) << "key '" << key << "'";
  }
}

TEST(ScramblerTest, ByteAfterA255IsRestored) {
  // Every first byte r: the character 255 after a scrambled byte 255 is the
  // case that used to come back as 0.
  for (int r = 0; r < 256; ++r)
    for (const std::string& text : {std::string("\xFF\xFF\xFF"), std::string("a\xFF" "b\xFF")}) {
      std::string hex = ScrambleText(text, "7193", r);
      ASSERT_EQ(UnscrambleText(hex, "7193"), text) << r;
    }
}

TEST(ScramblerTest, FreshOutputsLowerCaseAndBadInput) {
  TqnScrambler s(nullptr);
  s.Key = "7193";
  std::string a = Scramble(s, atEncryption, "abcde");
  EXPECT_EQ(a.size(), 12u);
  bool differs = false;
  // A fresh result may equal the first by chance, so one difference within eight tries is enough.
  for (int i = 0; i < 8 && !differs; ++i) differs = Scramble(s, atEncryption, "abcde") != a;
  EXPECT_TRUE(differs);
  std::string lower;
  for (char c : a) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Scramble(s, atDecryption, lower), "abcde");
  EXPECT_EQ(Scramble(s, atDecryption, ""), "");
  EXPECT_EQ(Scramble(s, atEncryption, ""), "");
  // Empty input passes, but a lone byte, an odd digit count or a non-hex digit throws.
  for (const char* bad : {"zz41", "4A", "4A4", "4AG1"}) {
    s.Action = atDecryption;
    s.Input = bad;
    EXPECT_THROW(s.Execute(), EConvertError) << bad;
  }
}

}  // namespace
