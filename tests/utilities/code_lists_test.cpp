/*
 * Checks the two built-in code lists, internet domains and phone prefixes, and the column sort
 * used on them. The rows are read by const reference to check stored order, counts and chosen
 * entries. For sorting they are first copied, because a column click reorders the vector it is
 * given, while the sort object keeps the last column and direction from one click to the next.
 */
#include "utilities/code_lists.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/strings.h"

namespace {

std::vector<std::string> Column(const std::vector<TCodeRow>& rows, int column, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size() && i < count; ++i)
    out.push_back(column == 0 ? rows[i].Code : rows[i].Name);
  return out;
}

}  // namespace

TEST(CodeLists, RowsInStoredOrder) {
  const auto& domains = DomainRows();
  ASSERT_EQ(domains.size(), 251u);
  EXPECT_EQ(Column(domains, 0, 10),
            (std::vector<std::string>{"arpa", "com", "edu", "gov", "int", "mil", "nato", "net", "org", "ad"}));
  EXPECT_EQ(domains.back().Code, "zw");
  struct Given { const char* code; const char* name; };
  // Codes are compared exactly, case included, so Colombia is found only as "Co".
  for (const Given& g : {Given{"arpa", "Old-style Arpanet"}, Given{"org", "Non-profit organizations"},
                         Given{"cs", "Former Czechoslovakia"}, Given{"uk", "United Kingdom"},
                         Given{"zr", "Zaire"}, Given{"Co", "Colombia"}}) {
    auto it = std::find_if(domains.begin(), domains.end(), [&](const TCodeRow& r) { return r.Code == g.code; });
    ASSERT_NE(it, domains.end()) << g.code;
    EXPECT_EQ(it->Name, g.name);
  }
  for (const TCodeRow& r : domains) EXPECT_FALSE(r.Name.empty()) << r.Code;
  // Names are Windows-1252 inside.
  auto ci = std::find_if(domains.begin(), domains.end(), [](const TCodeRow& r) { return r.Code == "ci"; });
  // 0xF4 is o with circumflex in Windows-1252; as UTF-8 it would be the two bytes C3 B4, and this
  // search would fail.
  EXPECT_NE(ci->Name.find('\xF4'), std::string::npos);

  const auto& phones = PhoneCodeRows();
  ASSERT_EQ(phones.size(), 151u);
  EXPECT_EQ(phones[0].Code, "       1");
  EXPECT_EQ(phones[0].Name, "United States");
  EXPECT_EQ(phones[1].Name, "Georgia");
  EXPECT_EQ(phones.back().Code, "1-876");
}

TEST(CodeLists, PhoneCodesArePaddedForTextOrder) {
  struct Case { const char* code; const char* padded; };
  // Each further digit takes two spaces away: one digit gets seven, two get five, three get three,
  // four get one. A space sorts below the digits, so shorter codes come first in text order.
  for (const Case& c : {Case{"1", "       1"}, Case{"44", "     44"}, Case{"212", "   212"},
                        Case{"4175", " 4175"}, Case{"1-242", "1-242"}})
    EXPECT_EQ(PadPhoneCode(c.code), c.padded);
}

TEST(CodeLists, ColumnClicksSortAndTurnTheOrderRound) {
  std::vector<TCodeRow> rows = DomainRows();
  TCodeListSort sort;
  // "Code" is already the sorted column: the first click turns it round.
  sort.ColumnClick(0, rows);
  EXPECT_FALSE(sort.Ascending());
  EXPECT_EQ(rows.front().Code, "zw");
  sort.ColumnClick(0, rows);
  EXPECT_TRUE(sort.Ascending());
  // Sorting does not bring back the stored order, which began with "arpa": by text "ad" comes
  // before it.
  EXPECT_EQ(rows.front().Code, "ad");
  // Another column sorts ascending first.
  sort.ColumnClick(1, rows);
  EXPECT_TRUE(sort.Ascending());
  EXPECT_EQ(sort.LastColumn(), 1);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(AnsiCompareStr(rows[i - 1].Name, rows[i].Name), 0);

  std::vector<TCodeRow> phones = PhoneCodeRows();
  TCodeListSort phoneSort;
  // Two clicks, since the first one on column 0 sorts descending.
  phoneSort.ColumnClick(0, phones);
  phoneSort.ColumnClick(0, phones);
  auto pos = [&](const char* code) {
    return std::find_if(phones.begin(), phones.end(), [&](const TCodeRow& r) { return r.Code == code; }) - phones.begin();
  };
  EXPECT_LT(pos(" 4175"), pos("1-242"));
  EXPECT_LT(pos("     98"), pos("   212"));
}
