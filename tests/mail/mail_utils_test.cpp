// Mail helpers: date, address and parameter tables, the line reader, the
// temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mail/mail_utils.h"
#include "mail/message.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"

namespace {

// Each row gives a date text, the expected parts and the rest that follows them. Two-digit years
// go to their century (99 to 1999, 00 to 2000), and missing seconds or a missing time count as
// zero. "25:00" is no valid time, so it stays in the rest and the date stands at midnight.
TEST(MailUtilsTest, ParseMailDateTable) {
  struct {
    const char* text;
    int y, mo, d, h, mi, s;
    const char* rest;
  } cases[] = {
      {"Mon, 5 Jun 2000 14:03:10 +0200", 2000, 6, 5, 14, 3, 10, "+0200"},
      {"5 Jun 99 14:03:10 GMT", 1999, 6, 5, 14, 3, 10, "GMT"},
      {"5 Jun 00 9:07", 2000, 6, 5, 9, 7, 0, ""},
      {"Mon, 5 Jun 2000", 2000, 6, 5, 0, 0, 0, ""},
      {"\"Tue, 29 Feb 2000 23:59:59 -0500 (EST)\"", 2000, 2, 29, 23, 59, 59, "-0500 (EST)"},
      {"Fri, 31 Dec 1999 25:00 +0000", 1999, 12, 31, 0, 0, 0, "25:00 +0000"},
  };
  for (const auto& c : cases) {
    std::string rest;
    TDateTime v = ParseMailDate(c.text, &rest);
    TDateTime expected = EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0);
    // Compared with a tolerance, since a sum of floating-point date and time may differ in its
    // last bits.
    EXPECT_NEAR(v, expected, 1e-9) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  for (const char* bad : {"", "garbage", "31 Feb 2000 10:00", "5 Foo 2000", "x, y Jun 2000"}) {
    // Starts out filled, to show that a failed parse empties it instead of leaving it alone.
    std::string rest = "x";
    EXPECT_EQ(ParseMailDate(bad, &rest), 0) << bad;
    EXPECT_EQ(rest, "") << bad;
  }
}

TEST(MailUtilsTest, AddressesParametersAndWords) {
  // The name may stand before the angle brackets or in parentheses after the address. Without the
  // closing ">" the whole text becomes the name and the address stays empty.
  struct {
    const char* text;
    const char* name;
    const char* address;
  } addresses[] = {
      {"\"Ann Smith\" <ann@x.org>", "Ann Smith", "ann@x.org"},
      {"ann@x.org (Ann)", "Ann", "ann@x.org"},
      {"<ann@x.org>", "", "ann@x.org"},
      {"ann@x.org", "", "ann@x.org"},
      {"Ann <ann@x.org", "Ann <ann@x.org", ""},
      {"\"Say \\\"Hi\\\"\" <h@x>", "Say \"Hi\"", "h@x"},
  };
  for (const auto& a : addresses) {
    TqmMailAddress m;
    ParseMailAddress(a.text, m);
    EXPECT_EQ(m.Name(), a.name) << a.text;
    EXPECT_EQ(m.Address(), a.address) << a.text;
  }
  EXPECT_EQ(GetHeaderParam("boundary", "multipart/mixed; boundary=\"1234\""), "1234");
  EXPECT_EQ(GetHeaderParam("charset", "text/plain; charset=us-ascii; format=flowed"), "us-ascii");
  EXPECT_EQ(GetHeaderParam("charset", "text/plain;charset=us-ascii;format=flowed"), "us-ascii");
  // Names must match whole: "name" is not found at the end of "filename".
  EXPECT_EQ(GetHeaderParam("name", "attachment; filename=\"a.txt\""), "");
  // The extended forms of RFC 2231 are read for every parameter, as sent.
  EXPECT_EQ(GetHeaderParam("boundary", "multipart/mixed; boundary*0=\"abc\"; boundary*1=\"def\""), "abcdef");
  // Section 0 ends in a star, so its charset and language are cut off and %3D becomes "=", giving
  // "a=b"; section 1 adds "c" as it is.
  EXPECT_EQ(GetHeaderParam("boundary", "multipart/mixed; boundary*0*=us-ascii'en'a%3Db; boundary*1=c"), "a=bc");
  EXPECT_EQ(GetHeaderParam("charset", "text/plain; charset*=''utf-8"), "utf-8");
  // The extended form wins over the plain one, though it comes later.
  EXPECT_EQ(GetHeaderParam("boundary", "multipart/mixed; boundary=plain; boundary*=us-ascii''coded"), "coded");
  EXPECT_EQ(GetHeaderParam("filename", "attachment; filename=\"a \\\"b\\\".txt\""), "a \"b\".txt");
  // Paths written unescaped keep their backslashes, so the last part can be found.
  EXPECT_EQ(GetHeaderParam("filename", "attachment; filename=\"C:\\Docs\\ann\\b.xls\""), "C:\\Docs\\ann\\b.xls");
  // As sent, the value is \\srv\a \"q\".doc. The double backslash folds into one and the quotes
  // lose theirs, but the backslash before "a" stays because it escapes nothing.
  EXPECT_EQ(GetFileNameParam("name", "x/y; name=\"\\\\srv\\a \\\"q\\\".doc\""), "\\srv\\a \"q\".doc");
  // File names also come out in the code page: the UTF-8 bytes C3 A9 become E9, and E2 82 AC
  // becomes 80. Sections are joined by number, not by position, up to the first gap: with 0, 1, 2
  // and 4 present, the text of 4 is dropped. A cut-off escape such as "%2" stays as text.
  struct {
    const char* value;
    const char* name;
  } fileNames[] = {
      {"attachment; filename=\"plain.txt\"", "plain.txt"},
      {"attachment; filename=\"caf\xE9.txt\"", "caf\xE9.txt"},  // 8-bit bytes as they came
      {"attachment; filename=\"=?iso-8859-1?Q?caf=E9?=.txt\"", "caf\xE9.txt"},
      {"attachment; filename*=utf-8''caf%C3%A9%20%E2%82%AC.txt", "caf\xE9 \x80.txt"},
      {"attachment; filename*=UTF-8'en'%E2%9C%93.txt", "?.txt"},  // no such character in the code page
      {"attachment; filename*=iso-8859-1''caf%E9%2", "caf\xE9%2"},
      {"attachment; filename=\"fallback\"; filename*=utf-8''real", "real"},
      {"attachment; filename*0*=utf-8''a%C3%A9; filename*1=\"b;c\"; filename*2*=%41; filename*4=lost",
       "a\xE9" "b;cA"},
      {"attachment; filename*1=b; filename*0=a", "ab"},
      {"attachment; filename*=no-quote-marks%41", "no-quote-marksA"},
      {"attachment; x=\"filename=no\"; filename=yes", "yes"},
      {"attachment; filename*=", ""},
      {"attachment", ""},
  };
  for (const auto& f : fileNames) EXPECT_EQ(GetFileNameParam("filename", f.value), f.name) << f.value;
  EXPECT_EQ(ExtendedParam("filename", "caf\xE9 a\"b.txt"), "filename*=iso-8859-1''caf%E9%20a%22b.txt");
  // 0x80 is the euro sign in windows-1252 and not in iso-8859-1, so the label changes with the
  // characters used.
  EXPECT_EQ(ExtendedParam("filename", "\x80"), "filename*=windows-1252''%80");
  // There and back: ";" and "%" would end or alter the value if they were not escaped.
  EXPECT_EQ(GetFileNameParam("filename", "x; " + ExtendedParam("filename", "\x80\xE9 \x01;%")), "\x80\xE9 \x01;%");
  EXPECT_EQ(FirstToken("text/plain; charset=x"), "text/plain");
  EXPECT_EQ(WordAt("+OK 1 abc123", 2, true), "abc123");
  // Words count from 0. With false, the text from that word to the end of the line comes back.
  EXPECT_EQ(WordAt("a b c d", 1, false), "b c d");
  EXPECT_EQ(WordAt("a", 1, false), "");
  EXPECT_EQ(WordAsInt("+OK 12 200", 1), 12);
  // -1 tells a word that is no number.
  EXPECT_EQ(WordAsInt("+OK x", 1), -1);
  EXPECT_EQ(Unquote("  \"\"x\"  "), "x");
  EXPECT_EQ(IncludeBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(IncludeBackslash(""), "");
  EXPECT_EQ(MimeTypeOfFile("x.nosuchext"), "application/octet-stream");
  EXPECT_EQ(MimeTypeOfFile("noext"), "application/octet-stream");
  EXPECT_EQ(MimeTypeOfFile("C:\\docs\\A.TXT"), "text/plain");
  // The parameters that go on with a part's type: every one but those the
  // reader takes apart, RFC 2231 sections and quoted ";" included.
  struct {
    const char* value;
    std::vector<std::string> kept;
  } params[] = {
      {"text/calendar; charset=\"utf-8\"; method=REQUEST", {"method=REQUEST"}},
      {"text/plain;format=flowed;  delsp=yes ;charset=us-ascii", {"format=flowed", "delsp=yes"}},
      {"application/x-y; name*0*=utf-8''a%C3%A9; name*1=b; title=\"a; b\"; Charset*=''x", {"title=\"a; b\""}},
      {"multipart/mixed; boundary=\"b; c\"; type=\"text/html\"", {"type=\"text/html\""}},
      {"text/plain; ; novalue; =x", {}},
      {"text/plain", {}},
  };
  // The listed names are left out whatever their case or RFC 2231 suffix, so "Charset*" and
  // "name*0*" go too. Pieces that are empty or lack a name or a value are dropped.
  for (const auto& p : params) EXPECT_EQ(OtherParams(p.value, {"charset", "name", "boundary"}), p.kept) << p.value;
  // Extensions for names made from a type: the suite's own, else the
  // system's list, else the subtype made safe.
  EXPECT_EQ(ExtensionOfType("text/calendar"), "ics");
  EXPECT_EQ(ExtensionOfType("TEXT/HTML"), "htm");
  EXPECT_EQ(ExtensionOfType("application/octet-stream"), "bin");
  EXPECT_EQ(ExtensionOfType("x-nosuch/we+ird.type"), "we_ird_type");
  EXPECT_EQ(ExtensionOfType("noslash"), "");
}

// Names cut for the disk keep their extension and whole characters.
TEST(MailUtilsTest, FileNamesFitTheDisk) {
  const std::string ka = "\xE3\x81\x8B";  // three bytes in UTF-8
  std::string kas;
  for (int i = 0; i < 100; ++i) kas += ka;
  // The limit is 255 bytes. ".pdf" takes 4 of them and leaves 251, room for 83 characters of three
  // bytes, which is 249. With no extension, 85 characters fill the 255 exactly.
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"short.pdf", "short.pdf"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {kas + ".pdf", kas.substr(0, 249) + ".pdf"},  // 83 whole characters
      {"x" + kas + ".pdf", "x" + kas.substr(0, 249) + ".pdf"},
      {kas, kas.substr(0, 255)},
      {std::string(300, 'a') + "." + std::string(200, 'e'), std::string(255, 'a')},  // no extension worth keeping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitUtf8FileName(c.in), c.out) << c.in.size();
    EXPECT_LE(FitUtf8FileName(c.in).size(), 255u);
  }
  // In the code page: 200 characters that take two bytes each on disk.
  std::string e200(200, '\xE9');
  // Again 251 bytes are left beside ".txt": 125 characters of two bytes take 250, and a 126th
  // would not fit.
  EXPECT_EQ(FitAnsiFileName(e200 + ".txt"), std::string(125, '\xE9') + ".txt");
  EXPECT_EQ(FitAnsiFileName("plain.txt"), "plain.txt");
  EXPECT_EQ(LastNamePart("C:\\Docs\\b.xls"), "b.xls");
  EXPECT_EQ(LastNamePart("a/b\\c"), "c");
}

// Reads data back line by line. It also checks the end: once ReadLine has returned false, the
// stream reports the end of data and the string holds the end marker.
std::vector<std::string> AllLines(const std::string& data) {
  TLineStream s;
  s.WriteText(data);
  // Back to the start, since writing leaves the position behind the text.
  s.Reset();
  std::vector<std::string> lines;
  std::string line;
  while (s.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(s.EndOfData());
  EXPECT_EQ(line, TLineStream::EndOfDataMarker);
  return lines;
}

TEST(MailUtilsTest, LineStreamKeepsEveryLineWhole) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AllLines("a\r\nb"), (V{"a", "b"}));
  EXPECT_EQ(AllLines(""), V{});
  // CR, LF and CR LF each end one line. The blank line between two CR LF pairs is kept, but the
  // last CR LF opens no further line.
  EXPECT_EQ(AllLines("a\rb\nc\r\n\r\nd\r\n"), (V{"a", "b", "c", "", "d"}));
  // A CR LF pair across the old 16384-byte chunk boundary, a 100 KB line,
  // zero bytes and a line of four 0xFF bytes.
  std::string first(16383, 'x');
  std::string big(100000, 'y');
  // The length is given because a plain C string would end at the zero byte.
  std::string zero("a\0b", 3);
  V lines = AllLines(first + "\r\n" + big + "\n" + zero + "\r\n\xFF\xFF\xFF\xFF\r\nlast");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], zero);
  // Four 0xFF bytes are a line like any other: reading goes on to "last" after them.
  EXPECT_EQ(lines[3], "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(lines[4], "last");
}

// The stream lives in an inner block, so that its destructor has run by the time the file is
// looked for. The name is copied out first, for the last check.
TEST(MailUtilsTest, TempFileIsPrivateAndErased) {
  std::string name;
  {
    TTempFileStream t;
    name = t.FileName;
    t.WriteText("secret");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // Reading and writing for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(name.find("/ms"), std::string::npos);
    t.SetPosition(0);
    EXPECT_EQ(t.ReadAllText(), "secret");
  }
  EXPECT_FALSE(FileExists(name));
}

}  // namespace
