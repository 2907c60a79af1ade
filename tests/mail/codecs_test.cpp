// Codecs: the edge cases as one table, and random data against Python's
// binascii.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "mail/codecs.h"
#include "python_peer.h"

namespace {

// Output of coreutils base64 with the arguments, run on a file.
std::string Coreutils(const std::string& args, const std::string& path) {
  // The command goes through the shell, so the path stands in single quotes and must hold none
  // itself.
  FILE* pipe = popen(("base64 " + args + " '" + path + "'").c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Feeds text to the coder in blocks of the given size; what the buffer
// held before stays.
template <typename Coder>
std::string InBlocks(Coder& coder, std::string_view text, size_t block) {
  // The four characters put in first must come out untouched, which shows that the coder only
  // appends. They are cut off again before the result is returned.
  std::string out = "kept";
  // A block size of 0 would never end this loop. For empty text it runs no round, and Finish alone
  // makes the output.
  for (size_t i = 0; i < text.size(); i += block) coder.Add(text.substr(i, block), out);
  coder.Finish(out);
  EXPECT_EQ(out.substr(0, 4), "kept");
  return out.substr(4);
}

// The streaming coders against coreutils base64 at the sizes where lines
// and groups end (wrapped at 76 with LF, and unwrapped), with the data
// handed over in blocks that split groups, lines and line ends.
TEST(CodecsTest, StreamingBase64MatchesCoreutils) {
  if (access("/usr/bin/base64", X_OK) != 0) GTEST_SKIP() << "coreutils base64 is not installed";
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(19);
  // 57 bytes make 19 groups of 4 characters, one full line of 76. So 56 to 58 and 113 to 115 lie
  // around the first and second line ends, and 57 * 1024 + 1 leaves a single byte on the last
  // line.
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 56u, 57u, 58u, 113u, 114u, 115u, 57u * 1024 + 1, 70000u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::string path = WriteTempFile("b64_" + std::to_string(size), data);
    std::string wrapped = Coreutils("", path), flat = Coreutils("-w 0", path);
    ASSERT_EQ(Base64Encode(data), flat) << size;
    for (size_t block : {1u, 2u, 3u, 7u, 57u, 4096u, 1u << 20}) {
      // Without arguments the encoder writes one unbroken line, like "-w 0". Both encoders are new
      // for each block size.
      TBase64Encoder lines(76, "\n"), one;
      EXPECT_EQ(InBlocks(lines, data, block), wrapped) << size << " in blocks of " << block;
      EXPECT_EQ(InBlocks(one, data, block), flat) << size << " in blocks of " << block;
      TBase64Decoder decoder;
      EXPECT_EQ(InBlocks(decoder, wrapped, block), data) << size << " in blocks of " << block;
      std::string crlf;
      // In blocks of 1 the CR and its LF arrive in separate calls. The decoder is the one used
      // just before, so Finish must have left it ready for a new text.
      for (char c : wrapped) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      EXPECT_EQ(InBlocks(decoder, crlf, block), data) << size << " in blocks of " << block;
    }
    // Checks the reference itself: the wrapped text that all block sizes were compared with does
    // stand for data.
    EXPECT_EQ(Coreutils("-d", WriteTempFile("b64_text", wrapped)), data);
  }
}

// Each line decodes as Base64Decode decodes it alone, however the text is
// split; a mail's attachment lines end in CR LF with an empty last line.
TEST(CodecsTest, StreamingBase64Lines) {
  // Every line starts afresh. "QUI" is followed by the line "Q"; a decoder that carried letters
  // over the line end would join them into the group "QUIQ" and give three bytes instead of two.
  const char* lines[] = {"QUJD", "QUI=", "QQ==", "QUI", "Q", "QUJDQ", "  QUJD \t", "QQ== ", "==", "=", "QUJD==",
                         "QUJ==", "", " ", "QUJDRUZH", "QQ"};
  std::string text, expected;
  for (const char* l : lines) {
    text += std::string(l) + "\r\n";
    expected += Base64Decode(l);
    TBase64Decoder one;
    std::string out;
    // The output is compared without a call to Finish, so AddLine must write out a short last
    // group by itself.
    one.AddLine(l, out);
    EXPECT_EQ(out, Base64Decode(l)) << l;
  }
  // The text is 91 characters long, so the block of 1000 hands it over whole, while the small ones
  // cut through groups, padding and CR LF.
  for (size_t block : {1u, 2u, 3u, 5u, 1000u}) {
    TBase64Decoder decoder;
    EXPECT_EQ(InBlocks(decoder, text, block), expected) << block;
  }
  // Padding of three or more signs, or a letter after padding, is an error even for the streaming
  // decoder. Up to two signs where none are needed, as in "QUJD==" above, are not.
  for (const char* bad : {"Q===", "QQ=Q", "===", "QUI=QUJD"}) {
    EXPECT_THROW(Base64Decode(bad), EMessageParserError) << bad;
    for (size_t block : {1u, 3u, 100u}) {
      TBase64Decoder decoder;
      EXPECT_THROW(InBlocks(decoder, bad, block), EMessageParserError) << bad << " in blocks of " << block;
    }
  }
  // A part's lines skip what lies outside the alphabet (RFC 2045 6.8);
  // the short texts of headers stay strict.
  struct {
    const char* in;
    const char* bytes;
  } stray[] = {{"QU*JD", "ABC"}, {"QUJD QUJD", "ABCABC"}, {"Q Q", "A"}, {"QQ =", "A"}, {"QQ= =", "A"},
               {"QQ==\xFF", "A"}, {"\xA0QUJD!REVG.", "ABCDEF"}, {"*", ""}};
  for (const auto& c : stray) {
    // The same text must fail here and pass below. "Q Q" shows the difference: the streaming
    // decoder drops the blank and reads "QQ", which is "A".
    EXPECT_THROW(Base64Decode(c.in), EMessageParserError) << c.in;
    for (size_t block : {1u, 3u, 100u}) {
      TBase64Decoder decoder;
      EXPECT_EQ(InBlocks(decoder, c.in, block), c.bytes) << c.in << " in blocks of " << block;
    }
  }
  std::string attachment;
  TBase64Encoder mail(76);
  // 57 bytes fill the line exactly, the case where a line end could be written twice or not at
  // all.
  mail.Add(std::string(57, 'x'), attachment);
  mail.Finish(attachment, true);
  // 76 characters, the end of their line, then the empty line that true asks for. The line end
  // defaults to CR LF.
  EXPECT_EQ(attachment, Base64Encode(std::string(57, 'x')) + "\r\n\r\n");
  std::string empty;
  // Nothing was added since the last Finish, so only the empty line comes out; no length of the
  // former line is left over.
  mail.Finish(empty, true);
  EXPECT_EQ(empty, "\r\n");
}

TEST(CodecsTest, EdgeCases) {
  EXPECT_EQ(Base64Decode("QUJD"), "ABC");
  EXPECT_EQ(Base64Decode("QUI="), "AB");
  EXPECT_EQ(Base64Decode("QQ=="), "A");
  EXPECT_EQ(Base64Decode("QUI"), "AB");  // a short last group stays inside its result
  EXPECT_EQ(Base64Encode("A"), "QQ==");
  // 190 bytes are 63 full groups and one byte more, so 64 groups of 4 characters.
  EXPECT_EQ(Base64Encode(std::string(190, 'x')).size(), 256u);  // no cut at 255
  EXPECT_THROW(Base64Decode("QU*D"), EMessageParserError);
  EXPECT_THROW(Base64Value('*'), EMessageParserError);
  // Real values go from 0 to 63, so 255 can't be mistaken for a letter's value.
  EXPECT_EQ(Base64Value('='), 255);

  // In Q text "_" is a blank. White space between two encoded words vanishes, also across a line
  // end, but stays before plain text. In "=?x?Q?=3F?=" the "?" before "=3F" already looks like the
  // closing "?=", so the search for the end must start behind it. Unfinished words stay as they
  // are.
  struct {
    const char* in;
    std::string out;
  } words[] = {
      {"=?iso-8859-1?Q?Caf=E9_au_lait?=", "Caf\xE9 au lait"},
      {"=?us-ascii?B?SGVsbG8=?= World", "Hello World"},
      {"=?x?Q?a?= =?x?Q?b?=", "ab"},
      {"=?x?Q?a?=\r\n =?x?B?Yg==?= c", "ab c"},
      {"john_smith@x", "john_smith@x"},
      {"Price =? ask", "Price =? ask"},
      {"=?x?Q?broken", "=?x?Q?broken"},
      {"a =?x?Q?=3F?= b", "a ? b"},
  };
  for (const auto& w : words) EXPECT_EQ(DecodeWords(w.in), w.out) << w.in;

  EXPECT_EQ(QPEncodeText("a\tb\xE9="), "a=09b=E9=3D\r\n");
  // A blank at the end of a line is written as =20, since mail transport may strip it.
  EXPECT_EQ(QPEncodeText("end "), "end=20\r\n");
  EXPECT_EQ(QPDecodeText("a=3D\r\n"), "a=\r\n");
  // "=" at the end of a line is a soft break: it goes away together with the line end.
  EXPECT_EQ(QPDecodeText("a=\r\nb\r\n"), "ab\r\n");
  EXPECT_EQ(QPEncodeText("a\n\nb\r\rc"), "a\r\n\r\nb\r\n\r\nc\r\n");  // each end one line end

  // The length letter is 32 + 45 = 77, "M", and 45 bytes make 60 letters, so 61 in all.
  std::string m = UUEncodeLine(std::string(45, 'q'));
  EXPECT_EQ(m[0], 'M');
  EXPECT_EQ(m.size(), 61u);
  EXPECT_EQ(UUEncodeLine(""), "`");
  // "#" is 35 - 32 = 3 bytes. The letters "86)C" have the values 24, 22, 9 and 35, whose 24 bits
  // are 97, 98 and 99.
  EXPECT_EQ(UUDecodeLine("#86)C"), "abc");
  EXPECT_EQ(UUDecodeLine("M"), std::string(45, '\0'));  // announced bytes missing: zeros, no overrun
  EXPECT_TRUE(IsUUBegin("begin 644 a.zip"));
  EXPECT_FALSE(IsUUBegin("beginning of it"));
  EXPECT_FALSE(IsUUBegin("begin 999 x")) << "a mode is octal";
  EXPECT_FALSE(IsUUBegin("begin 644")) << "a name follows the mode";
  EXPECT_TRUE(IsUUBegin("begin 0644 a.zip"));
  EXPECT_EQ(UUFileName("begin 0644 a.zip"), "a.zip");
  // Data lines: as many letters as the length letter announces.
  EXPECT_TRUE(IsUULine("#86)C"));
  EXPECT_TRUE(IsUULine("`"));
  EXPECT_FALSE(IsUULine("bring shoes")) << "lower-case letters are no UU letters";
  EXPECT_FALSE(IsUULine("M86)C")) << "45 bytes announced, 3 there";
  EXPECT_EQ(UUFileName("begin 644 a.zip"), "a.zip");
  // Quotes enclose a name with blanks, and what follows the closing quote is dropped.
  EXPECT_EQ(UUFileName("begin 644 \"my file.txt\" x"), "my file.txt");
  EXPECT_EQ(JisHeaderText("\x1b$B"), "=?ISO-2022-JP?B?GyRC?=");
}

TEST(CodecsTest, EncodedWordsGiveBackEveryByte) {
  std::string all;
  // Starts at 1, so NUL is left out, but CR, LF and the other control characters must survive too.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (const std::string& text : {all, std::string("Gr\xFC\xDF Gott"), std::string("\x80uro 5")}) {
    std::string encoded = EncodeWords(text);
    // The cast matters where char is signed: a byte from 128 up would be negative there and pass
    // the comparison.
    for (char c : encoded) EXPECT_LT(static_cast<unsigned char>(c), 128);
    // getline cuts at LF and leaves the CR on the line, hence 77 for a line of 76.
    std::istringstream lines(encoded);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 77u);
    EXPECT_EQ(DecodeWords(encoded), text);
  }
  // The character set follows the bytes: 0x80 has a printable meaning in windows-1252, while 0xE9
  // fits iso-8859-1.
  EXPECT_NE(EncodeWords("\x80").find("windows-1252"), std::string::npos);
  EXPECT_NE(EncodeWords("\xE9").find("iso-8859-1"), std::string::npos);
  EXPECT_EQ(EncodeWords("plain text"), "plain text");
}

// Line ends as the quoted-printable text gives them back: each end is CR LF.
std::string CanonicalLineEnds(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    // Steps onto the LF of a pair, so that CR LF gives one line end while "\r\r" gives two.
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    if (data[i] == '\r' || data[i] == '\n') {
      out += "\r\n";
    } else {
      out += data[i];
    }
  }
  return out;
}

TEST(CodecsTest, AgreesWithPythonOnRandomData) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::mt19937 random(20261214);
  std::vector<std::string> samples;
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  samples.push_back(all);
  samples.push_back("");
  // Lengths around nothing, a full quoted-printable line of 76, a mail line of 998, and far
  // beyond. The second sample of each has blanks and tabs before line ends.
  for (size_t len : {0u, 76u, 998u, 20000u}) {
    samples.push_back(std::string(len, 'a') + "\r\n" + std::string(len, 'b'));
    samples.push_back(std::string(len, ' ') + "x  \r\n  \ty\t");
  }
  samples.push_back("lone\rCR\nand LF\r\n\n.\r\n..\r\n=\r\n");
  for (int i = 0; i < 30; ++i) {
    std::string s(random() % 3000, '\0');
    // About a quarter of the characters are arbitrary bytes, the rest printable ASCII from 32 to
    // 126.
    for (char& c : s) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 32 + random() % 95);
    samples.push_back(s);
  }

  // All requests go into one file, so Python starts only once. Each sample takes five lines, whose
  // order the reading loop below relies on.
  std::string requests;
  for (const auto& s : samples) {
    requests += "b64enc " + HexOf(s) + "\n";
    requests += "b64dec " + HexOf(Base64Encode(s)) + "\n";
    // With true the encoder adds no line end that decoding would give back, so the result can be
    // compared with the sample's own line ends.
    requests += "qpdec " + HexOf(QPEncodeText(s, true)) + "\n";
    // A UU line carries at most 45 bytes.
    std::string block = s.substr(0, 45);
    requests += "uuenc " + HexOf(block) + "\n";
    requests += "uudec " + HexOf(UUEncodeLine(block)) + "\n";
  }
  std::string file = WriteTempFile("codec_requests.txt", requests);
  std::istringstream answers(RunPython(QN_TEST_SOURCE_DIR "/tests/mail/codecs.py", {file}));
  for (const auto& s : samples) {
    std::string b64, b64dec, qpdec, uuenc, uudec;
    // Must name the answers in the order the requests were written; one line too many or too few
    // would shift all later samples.
    for (std::string* a : {&b64, &b64dec, &qpdec, &uuenc, &uudec}) std::getline(answers, *a);
    ASSERT_EQ(Base64Encode(s), FromHex(b64));
    EXPECT_EQ(Base64Decode(FromHex(b64)), s);
    EXPECT_EQ(FromHex(b64dec), s);
    std::string qp = QPEncodeText(s, true);
    std::string expected = CanonicalLineEnds(s);
    EXPECT_EQ(FromHex(qpdec), expected) << "python reads our quoted-printable";
    EXPECT_EQ(QPDecodeText(qp), expected);
    std::istringstream lines(qp);
    std::string line;
    while (std::getline(lines, line)) ASSERT_LE(line.size(), 77u) << "76 characters and the CR";
    std::string block = s.substr(0, 45);
    // Python pads the last group to four characters; ours ends with it.
    EXPECT_EQ(FromHex(uuenc).substr(0, UUEncodeLine(block).size()), UUEncodeLine(block));
    EXPECT_EQ(FromHex(uudec), block);
    // The decoder must also take Python's padded form: the length letter, not the number of
    // letters, decides how many bytes come out.
    EXPECT_EQ(UUDecodeLine(FromHex(uuenc)), block);
  }
}

}  // namespace
