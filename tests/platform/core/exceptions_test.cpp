/*
 * Checks that an EConvertError caught as Exception keeps its message, and that 123400 raw Currency
 * units make 12.34.
 */
#include "platform/core/exceptions.h"
#include "platform/core/types.h"

#include <gtest/gtest.h>

TEST(Exceptions, CarryTheirMessage) {
  try {
    throw EConvertError("'x' is not a valid integer value");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  EXPECT_EQ(Currency::FromRaw(123400).ToDouble(), 12.34);
}
