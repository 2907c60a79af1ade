/*
 * Checks how variants convert, fail, compare and index arrays, each test building its values in
 * place. ErrorOf turns a thrown Exception into its message, so that exact texts can be compared.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/exceptions.h"
#include "platform/data/variants.h"

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(Variant, UnassignedReadsEmptyAndNullRefusesConversions) {
  Variant u;
  EXPECT_TRUE(VarIsEmpty(u));
  EXPECT_EQ(u.AsInteger(), 0);
  EXPECT_EQ(u.AsString(), "");
  Variant n = Variant::Null();
  EXPECT_TRUE(VarIsNull(n));
  // VarToStr accepts null, while AsString on the same value throws.
  EXPECT_EQ(VarToStr(n), "");
  EXPECT_EQ(ErrorOf([&] { n.AsString(); }), "Invalid variant type conversion");
  EXPECT_THROW(n.AsFloat(), EVariantError);
  EXPECT_TRUE(n == Variant::Null());
  EXPECT_FALSE(n == Variant(0));
}

TEST(Variant, ConvertsBetweenTypes) {
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant(" 2.5 ").AsFloat(), 2.5);
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_EQ(Variant(true).AsString(), "True");
  // True converts to -1, not 1.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_EQ(Variant(Currency::FromRaw(12345)).AsString(), "1.2345");
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);  // half to even
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  EXPECT_EQ(Variant::FromDateTime(36526).AsString(), "1/1/2000");
  EXPECT_EQ(Variant("1/2/2000").AsDateTime(), 36527.0);
  // 5000000000 exceeds the 32-bit maximum of 2147483647, so AsInteger throws instead of cutting
  // it.
  EXPECT_EQ(Variant(int64_t{5000000000}).VarType(), varInt64);
  EXPECT_THROW(Variant(int64_t{5000000000}).AsInteger(), EVariantError);
  EXPECT_EQ(ErrorOf([] { Variant("abc").AsInteger(); }), "'abc' is not a valid integer value");
  EXPECT_THROW(Variant("abc").AsBoolean(), EConvertError);
}

TEST(Variant, ComparesNumbersByValueAndArraysByElement) {
  EXPECT_TRUE(Variant(int16_t{3}) == Variant(3.0));
  // Text is not converted for comparison, so "3" and 3 differ.
  EXPECT_FALSE(Variant("3") == Variant(3));
  // With case ignored, "c" sorts before "d"; the next line respects case, and lower-case letters
  // sort after capitals.
  EXPECT_EQ(VarCompare(Variant("abc"), Variant("ABD"), true), -1);
  EXPECT_EQ(VarCompare(Variant("abc"), Variant("ABC"), false), 1);
  EXPECT_EQ(VarCompare(Variant::Null(), Variant(0)), -1);
  Variant a = VarArrayOf({Variant("x"), Variant(1)});
  EXPECT_TRUE(VarIsArray(a));
  EXPECT_EQ(a.ArrayHighBound(), 1);
  EXPECT_EQ(a[1].AsInteger(), 1);
  // The high bound 1 is itself the last valid index.
  EXPECT_THROW(a[2], EVariantError);
  EXPECT_THROW(Variant(1)[0], EVariantError);
}

}  // namespace
