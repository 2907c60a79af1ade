/*
 * Checks a table of numbered texts that is filled from UTF-8 lines of number, tab and text, and
 * looked up as code page 1252 bytes. Most cases parse text from memory and pass a name used only
 * in error messages; one goes through a real temporary file. A load either succeeds whole or
 * throws and leaves the table empty.
 */
#include "platform/core/string_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

TEST(StringTable, ReadsNumberedTextsWithEscapesIn1252) {
  TStringTable table;
  table.LoadFromText(
      "# a comment\n"
      "1000\t$MnForm\r\n"
      "\n"
      "1001\tM\xC3\xA4rz \\\\ tab\\there\\r\\nnext\n"
      "1002\t\n"
      "65535\tlast",
      "t.str");
  EXPECT_EQ(table.Count(), 4u);
  std::string text;
  ASSERT_TRUE(table.Find(1000, text));
  EXPECT_EQ(text, "$MnForm");
  ASSERT_TRUE(table.Find(1001, text));
  // The two bytes C3 A4 in the input become the single byte E4, and the backslash pairs become a
  // real backslash, tab and line break.
  EXPECT_EQ(text, "M\xE4rz \\ tab\there\r\nnext");
  ASSERT_TRUE(table.Find(1002, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(table.Find(65535, text));
  EXPECT_FALSE(table.Find(1003, text));
}

TEST(StringTable, BadFilesFailWholeWithFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1\tok\n2 no tab\n", "t.str:2: no tab after the number"},
      {"1\tok\nx1\tbad\n", "t.str:2: bad number"},
      {"70000\tbig\n", "t.str:1: number above 65535"},
      {"1\ta\n1\tb\n", "t.str:2: number 1 given twice"},
      {"1\tbad \\q escape\n", "t.str:1: bad escape \\q"},
      {"1\tend \\", "t.str:1: bad escape at the end of the text"},
      {"1\t\xC4\x81 outside\n", "t.str:1: character U+0101 outside code page 1252"},
      {"1\t\xC3 cut\n", "t.str:1: malformed UTF-8"},
      {"1\t\xC0\x80 overlong\n", "t.str:1: malformed UTF-8"},
  };
  for (const Case& c : cases) {
    TStringTable table;
    // Filling the table first proves that a failed load also drops the earlier entries, not just
    // the good lines read before the bad one.
    table.LoadFromText("7\tkept\n", "first");
    try {
      table.LoadFromText(c.text, "t.str");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EStringTableError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(table.Count(), 0u) << c.text;
  }
}

TEST(StringTable, LoadAnswersFalseForAMissingFile) {
  const std::string name = ::testing::TempDir() + "string_table_test.str";
  // Removes a leftover from an earlier run, which would otherwise make the missing-file check
  // fail.
  std::remove(name.c_str());
  TStringTable table;
  EXPECT_FALSE(table.Load(name));
  {
    std::ofstream out(name, std::ios::binary);
    out << "12\ttwelve\n";
  }
  ASSERT_TRUE(table.Load(name));
  std::string text;
  EXPECT_TRUE(table.Find(12, text));
  EXPECT_EQ(text, "twelve");
  std::remove(name.c_str());
}

TEST(StringTable, EscapeCellRoundTrips) {
  const std::string ansi = "a\\b\tc\r\nd \xE9\x80";
  std::string back;
  EXPECT_EQ(UnescapeCell(EscapeCell(ansi), back), "");
  EXPECT_EQ(back, ansi);
}
