#include "platform/ui/qt_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <set>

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
