#include "platform/ui/qt_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <set>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"

namespace {

// The Unicode character iconv gives for one Windows-1252 byte, or -1 when
// iconv has none for it.
long IconvCharacter(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-32LE", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return -1;
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<long>(out[3]) << 24;
}

}  // namespace

TEST(QtText, EveryByteMatchesIconvAndTheUndefinedOnesKeepTheirNumber) {
  const std::set<int> undefinedBytes = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  ASSERT_NE(IconvCharacter('A'), -2) << "iconv lacks CP1252";
  for (int b = 0; b < 256; ++b) {
    long expected = IconvCharacter(static_cast<unsigned char>(b));
    if (expected == -1) {
      EXPECT_TRUE(undefinedBytes.count(b)) << "iconv has no character for byte " << b;
      expected = b;
    }
    EXPECT_EQ(static_cast<long>(Char1252ToUnicode(static_cast<unsigned char>(b))), expected)
        << "byte " << b;
    EXPECT_EQ(UnicodeToChar1252(static_cast<char32_t>(expected)), static_cast<char>(b))
        << "character " << expected;
  }
}

TEST(QtText, AllBytesMakeTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  QString q = ToQString(all);
  ASSERT_EQ(q.size(), 256);
  EXPECT_EQ(q[0x80], QChar(0x20AC));
  EXPECT_EQ(FromQString(q), all);
}

TEST(QtText, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case { QString in; std::string out; };
  const Case cases[] = {
      {QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC" "5"), "\xE9t\xE9 \x80" "5"},
      {QString::fromUtf8("\xD0\x96"), "?"},                 // Cyrillic
      {QString::fromUtf8("a\xF0\x9F\x98\x80" "b"), "a?b"},  // one '?' for a surrogate pair
      {QString(QChar(0xD800)), "?"},                        // a lone surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(FromQString(c.in), c.out) << c.in.toStdString();
}

TEST(QtText, FileNamesShowTheirRealCharactersAndComeBackWhole) {
  struct Case { const char* name; QString shown; };
  const Case cases[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt")},
      {"\xF0\x9F\x93\x84.txt", QString::fromUtf8("\xF0\x9F\x93\x84.txt")},
      {"\xC3\x84rger.txt", QString::fromUtf8("\xC3\x84rger.txt")},
      {"caf\xE9.txt", QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt")},  // not UTF-8
  };
  for (const Case& c : cases) {
    const std::string inside = FileNameFromUtf8(c.name);
    const std::string message = "The file /tmp/" + inside + " already exists.";
    EXPECT_EQ(ToQString(message), QStringLiteral("The file /tmp/") + c.shown + QStringLiteral(" already exists."))
        << c.name;
    EXPECT_EQ(FileNameFromQString(c.shown), inside) << c.name;
    EXPECT_EQ(FileNameFromQString(ToQString(inside)), inside) << c.name;
  }
}

// Text for a table: every character the code page holds is kept as before
// (a '?' of the user's own too); decomposed text is composed; anything
// else is refused with words that show the typed line and name each
// character the table cannot hold, never stored as '?'.
TEST(QtText, TableTextKeepsTheCodePageAndRefusesTheRestWithWords) {
  struct Case {
    const char* typed;     // UTF-8
    const char* stored;    // Windows-1252, when it is stored
    const char* refusal;   // UTF-8 as the box shows it, when it is refused
  };
  const Case cases[] = {
      {"M\xC3\xBCller", "M\xFCller", nullptr},
      {"Stra\xC3\x9F" "e 5 \xE2\x82\xAC", "Stra\xDF" "e 5 \x80", nullptr},
      {"Who? \xE2\x80\x9CMe\xE2\x80\x9D", "Who? \x93Me\x94", nullptr},
      {"", "", nullptr},
      {"Mu\xCC\x88ller", "M\xFCller", nullptr},  // u + U+0308 is the u-umlaut
      {"\xC5\x81ukasz", nullptr,
       "'\xC5\x81ukasz' cannot be stored in a table's texts: a table has no character for \xC5\x81 (U+0141). "
       "Change it and try again."},
      {"Dvo\xC5\x99\xC3\xA1k", nullptr,
       "'Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's texts: a table has no character for \xC5\x99 "
       "(U+0159). Change it and try again."},
      // r + U+030C is the r with caron, which is named as such.
      {"Dvor\xCC\x8C\xC3\xA1k", nullptr,
       "'Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's texts: a table has no character for \xC5\x99 "
       "(U+0159). Change it and try again."},
      {"\xE1\xBA\x9E", nullptr,
       "'\xE1\xBA\x9E' cannot be stored in a table's texts: a table has no character for \xE1\xBA\x9E "
       "(U+1E9E). Change it and try again."},
      {"\xC5\x81ukasz Dvo\xC5\x99\xC3\xA1k", nullptr,
       "'\xC5\x81ukasz Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's texts: a table has no characters "
       "for \xC5\x81 (U+0141) and \xC5\x99 (U+0159). Change them and try again."},
      // A mark with nothing to compose with, and a space the code page
      // lacks, are named by number alone; a character beyond 16 bits is
      // one character.
      {"x\xCC\x81 a\xE2\x80\x83" "b \xF0\x9F\x98\x80", nullptr,
       "'x\xCC\x81 a\xE2\x80\x83" "b \xF0\x9F\x98\x80' cannot be stored in a table's texts: a table has no "
       "characters for U+0301, U+2003 and \xF0\x9F\x98\x80 (U+1F600). Change them and try again."},
      // Of a memo, the line that holds the first such character.
      {"first line\nsecond \xD0\x96 line\r\nthird \xD0\x96", nullptr,
       "'second \xD0\x96 line' cannot be stored in a table's texts: a table has no character for \xD0\x96 "
       "(U+0416). Change it and try again."},
      // Of a long line, the part around it.
      {"0123456789012345678901234567890123456789 \xD0\x96 0123456789012345678901234567890123456789", nullptr,
       "'...1234567890123456789 \xD0\x96 01234567890123456789012345678901234567...' cannot be "
       "stored in a table's texts: a table has no character for \xD0\x96 (U+0416). Change it and try "
       "again."},
      {"\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97\xD0\x98\xD0\x99", nullptr,
       "'\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97\xD0\x98\xD0\x99' cannot be stored in "
       "a table's texts: a table has no characters for \xD0\x90 (U+0410), \xD0\x91 (U+0411), \xD0\x92 "
       "(U+0412), \xD0\x93 (U+0413), \xD0\x94 (U+0414), \xD0\x95 (U+0415), \xD0\x96 (U+0416), \xD0\x97 "
       "(U+0417) and 2 more. Change them and try again."},
  };
  // A lone surrogate (no character at all) is refused too, by number.
  for (const QString& lone : {QString(QChar(0xD800)), QStringLiteral("ab") + QChar(0xDC00)}) {
    EXPECT_THROW(TableTextFromQString(lone), EConvertError);
    EXPECT_NE(TableTextRefusal(lone).find("cannot be stored"), std::string::npos);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString typed = QString::fromUtf8(c.typed);
    if (c.stored) {
      EXPECT_EQ(TableTextFromQString(typed), c.stored);
      EXPECT_EQ(TableTextRefusal(typed), "");
      continue;
    }
    const std::string refusal = TableTextRefusal(typed);
    EXPECT_EQ(ToQString(refusal), QString::fromUtf8(c.refusal));
    try {
      TableTextFromQString(typed);
      ADD_FAILURE() << "stored";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), refusal);
    }
  }
}
