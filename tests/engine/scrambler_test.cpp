/*
 * Checks the XOR scrambler against hand-worked bytes, then that a second pass restores the text.
 */
#include "engine/scrambler.h"

#include <gtest/gtest.h>

#include <string>

TEST(Scrambler, CountersRunFromTheSeedsAndUndoThemselves) {
  // lo counts up from 1, hi down from 0: XOR masks 1^0, 2^255, 3^254.
  uint8_t bytes[3] = {0, 0, 0};
  Scramble(bytes, 3, 1, 0);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0xFD);
  EXPECT_EQ(bytes[2], 0xFD);

  // 600 bytes exceed a byte's 256 values, so the round trip also covers counters that wrap.
  std::string text(600, 'x');
  text[299] = 'y';
  const std::string original = text;
  Scramble(text.data(), text.size(), kContentSeeds);
  EXPECT_NE(text, original);
  Scramble(text.data(), text.size(), kContentSeeds);
  EXPECT_EQ(text, original);
}
