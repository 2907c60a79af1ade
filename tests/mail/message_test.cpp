// The message model, the text it writes and the text it reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "mail/codecs.h"
#include "mail/encoder.h"
#include "mail/mail_utils.h"
#include "mail/message.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"

namespace {

// The whole message as the text SaveToStream writes; the tests look for headers and boundaries in
// it.
std::string Encode(TqmMessage& m) {
  TStringStream out;
  m.SaveToStream(out);
  return out.DataString();
}

void Decode(const std::string& text, TqmMessage& m) {
  // Tests read several texts into one message, so what the last one left has to go first.
  m.Clear();
  TStringStream in(text);
  m.LoadFromStream(in);
}

// Adds an attachment with the given name and bytes. The returned pointer is for setting more on
// the item once it is in the list; the tests do not delete it.
TqmAttItem* AddAttachment(TqmMessage& m, const std::string& name, const std::string& data) {
  auto* item = new TqmAttItem;
  item->SetFileName(name);
  item->Data().WriteText(data);
  m.Attachments.Add(item);
  return item;
}

TEST(MessageModelTest, ContentTypeAndHeaders) {
  TqmMessage m(nullptr);
  m.Body.Add("hi");
  AddAttachment(m, "a.bin", "x");
  AddAttachment(m, "b.bin", "y");
  // Body and attachments together make a multipart. One attachment without a body gives its own
  // type to the whole message.
  EXPECT_EQ(m.ContentType(), "multipart/mixed");
  m.Body.Clear();
  m.Attachments.Clear();
  AddAttachment(m, "a.bin", "x");
  EXPECT_EQ(m.ContentType(), "application/octet-stream");
  m.Encoding = meUU;
  // The type is a MIME matter, so with UU encoding it is empty.
  EXPECT_EQ(m.ContentType(), "");
  m.Encoding = meMIME;
  m.Attachments.Clear();
  m.Body.Add("x");
  m.SetContentType("Text/HTML");
  EXPECT_EQ(m.ContentType(), "text/html");

  TqmHeaders h;
  // One text with several traps: a folded subject, which must come back with a single space at the
  // fold; a comma inside quotes, which must not split an address; and a field that occurs twice.
  h.SetText("Subject: Hello\r\n world\r\nTo: a@x, \"Smith, J\" <j@x>\r\nX-Priority: 1\r\nX-Priority: 5\r\n");
  EXPECT_EQ(h.GetFieldValue("Subject"), "Hello world");
  TStringList to;
  h.GetFieldList("TO", to);
  ASSERT_EQ(to.Count(), 2);
  EXPECT_EQ(to.Get(1), "\"Smith, J\" <j@x>");
  // Removes the first of the two only, so the value 5 becomes visible.
  h.RemoveField("X-Priority");
  EXPECT_EQ(h.GetFieldValue("X-Priority"), "5");

  TqmMessage v(nullptr);
  v.Sender.SetAddress("me@x");
  // A name without an address does not count as a recipient, so Validate throws. One address under
  // CC is enough to satisfy it.
  v.Recipients.AddAddress("", "Nobody");
  EXPECT_THROW(v.Validate(), EMessageError);
  v.CC.AddAddress("c@x", "");
  EXPECT_NO_THROW(v.Validate());
}

TEST(MessageModelTest, SaveAttachmentStaysInItsFolder) {
  std::string folder = CreatePrivateTempDirectory("qnatt");
  TqmMessage m(nullptr);
  // A file of the user's already there is never replaced.
  WriteNativeFile(folder + "/x", "mine");
  for (const char* name : {"../x", "/etc/passwd", "C:\\win\\evil.exe", "..", "a\x01.txt", "ok.txt", "C:autoexec.bat",
                           "ok.txt", "."})
    AddAttachment(m, name, "data");
  std::vector<std::string> written;
  for (int i = 0; i < m.Attachments.Count(); ++i) written.push_back(m.SaveAttachment(i, folder));
  // Only the last part of each name is used, without folders or drive, and control characters are
  // dropped. "." and ".." leave nothing usable and become "attachment". A name already taken gets
  // a number before its extension: "../x" turns into "x (2)" because the user's file holds "x",
  // and the second "ok.txt" into "ok (2).txt".
  std::vector<std::string> expected = {"x (2)", "passwd",       "evil.exe",   "attachment",    "a.txt",
                                       "ok.txt", "autoexec.bat", "ok (2).txt", "attachment (2)"};
  ASSERT_EQ(written.size(), expected.size());
  // The returned path has a backslash before the name, though the file is found under a forward
  // slash.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(written[i], folder + "\\" + expected[i]);
  EXPECT_TRUE(FileExists(folder + "/ok (2).txt"));
  std::ifstream mine(folder + "/x", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
}

// Names longer than the disk allows are saved shortened: the name the mail
// gave, cut on a character boundary, the extension kept.
TEST(MessageModelTest, LongAttachmentNamesAreSavedShortened) {
  // The same 100 characters twice: ka as the UTF-8 bytes expected on disk, pct as the percent
  // escapes that go into the mail.
  std::string ka, pct;
  for (int i = 0; i < 100; ++i) {
    ka += "\xE3\x81\x8B";
    pct += "%E3%81%8B";
  }
  // The second name arrives in iso-8859-1, one byte a character, but takes two bytes each on disk.
  std::string eacute, latin;
  for (int i = 0; i < 200; ++i) {
    eacute += "\xC3\xA9";
    latin += "%E9";
  }
  TqmMessage m(nullptr);
  Decode("From: a@x\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: application/pdf\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename*=UTF-8''" + pct + ".pdf\r\n\r\n"
         "QUJD\r\n--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename*=iso-8859-1''" +
             latin + ".txt\r\n\r\nx\r\n--b--\r\n",
         m);
  ASSERT_EQ(m.Attachments.Count(), 2);
  // The code page lacks these characters, so FileName shows question marks. The saved file still
  // gets the real ones, so the name on disk is not made from FileName.
  EXPECT_EQ(m.Attachments.Items(0)->FileName(), std::string(100, '?') + ".pdf");
  std::string folder = CreatePrivateTempDirectory("qnlong");
  ASSERT_FALSE(folder.empty());
  for (int i = 0; i < 2; ++i) EXPECT_NO_THROW(m.SaveAttachment(i, folder));
  std::set<std::string> names;  // as the file system holds them (UTF-8)
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  // 83 characters of three bytes make 249, plus 4 for ".pdf" is 253; 125 of two bytes make 250,
  // plus 4 is 254. One more character would pass 255 in either name.
  EXPECT_EQ(names, (std::set<std::string>{ka.substr(0, 249) + ".pdf", eacute.substr(0, 250) + ".txt"}));
  std::ifstream saved(folder + "/" + ka.substr(0, 249) + ".pdf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "ABC");
  std::filesystem::remove_all(folder);
}

// Checks a small message byte by byte, then changes it step by step and looks for single details.
// The order matters, as sender and recipients carry over from one step to the next.
TEST(EncoderTest, PlainMessageLinesAndHeaderRules) {
  TqmMessage m(nullptr);
  m.Sender.SetName("Ann Lee");
  m.Sender.SetAddress("x");
  m.Recipients.AddAddress("y", "");
  m.Subject = "Hi";
  m.Body.Add("Hello");
  EXPECT_EQ(Encode(m),
            "From:     Ann Lee <x>\r\n"
            "To:        <y>\r\n"
            "Subject: Hi\r\n"
            "Mime-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Hello\r\n");

  // The dot makes the name need quotes; "Ann Lee" above went without.
  m.Sender.SetName("J. Smith");
  m.Recipients.AddAddress("z", "Zed");
  m.BCC.AddAddress("hidden@x", "Hidden");
  // A line break in a subject or header value must not start a header of its own. Here CR and LF
  // become two spaces, so "Bcc:" stays part of the subject.
  m.Subject = "Hi\r\nBcc: victim@x";
  m.Headers.Add("X-Note: a\r\nX-Evil: b");
  m.Body.Clear();
  // SMTP doubles leading dots only for the transfer, so the message text has them single.
  m.Body.Add(".");
  m.Body.Add(".x");
  std::string text = Encode(m);
  EXPECT_NE(text.find("From:     \"J. Smith\" <x>\r\n"), std::string::npos);
  EXPECT_NE(text.find("To:        <y>,\r\n          Zed <z>\r\n"), std::string::npos);
  // Blind copies must not show in the text that all recipients get.
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("Subject: Hi  Bcc: victim@x\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\r\nX-Evil"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n.\r\n.x\r\n"), std::string::npos);  // lines as they are

  m.Body.Clear();
  // Plain ASCII, but the length of the line alone moves the body from 7bit to quoted-printable.
  m.Body.Add(std::string(300, 'a'));
  text = Encode(m);
  EXPECT_NE(text.find("quoted-printable"), std::string::npos);
  m.Body.Clear();
  // The charset is chosen for each text by itself: 0x80 needs windows-1252 in the body, while the
  // subject fits iso-8859-1.
  m.Body.Add("Caf\xE9 \x80");
  m.Subject = "Gr\xFC\xDF";
  text = Encode(m);
  EXPECT_NE(text.find("charset=\"windows-1252\""), std::string::npos);
  EXPECT_NE(text.find("Subject: =?iso-8859-1?Q?Gr=FC=DF?="), std::string::npos);
  // Without the cast, bytes above 127 would be negative where char is signed, and would pass.
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 128) << "raw 8-bit byte in the text";
}

TEST(EncoderTest, MultipartLayoutsAndBoundaries) {
  // Repeated, so that one lucky boundary does not pass for the rule.
  for (int i = 0; i < 50; ++i) {
    std::string b = MakeBoundary();
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(b.find('9'), std::string::npos);
  }
  TqmMessage m(nullptr);
  m.Sender.SetAddress("x");
  m.Body.Add("text");
  TqmAttItem* alt = AddAttachment(m, "_alt.0", "<p>html</p>");
  alt->SetContentType("text/html");
  alt->SetEncoding(encQuotedPrintable);
  // Puts the HTML part beside the body in a nested multipart/alternative instead of among the
  // ordinary attachments.
  alt->SetAlternative(true);
  AddAttachment(m, "empty.bin", "");
  std::string text = Encode(m);
  // The two spaces after the colon are as the encoder writes them; the search depends on them.
  const std::string heading = "Content-Type:  multipart/alternative; boundary=\"";
  size_t nested = text.find(heading);
  ASSERT_NE(nested, std::string::npos);
  // Boundaries have 8 characters, as checked above, so this cuts out the inner one.
  std::string inner = text.substr(nested + heading.size(), 8);
  size_t innerEnd = text.find("--" + inner + "--");
  size_t other = text.find("name=\"empty.bin\"");
  ASSERT_NE(innerEnd, std::string::npos);
  EXPECT_LT(innerEnd, other);  // the alternatives close before the next attachment
  // An attachment without data keeps its headers, and the next boundary follows after empty lines.
  EXPECT_NE(text.find("Content-Transfer-Encoding: Base64\r\nContent-Disposition: attachment; "
                      "filename=\"empty.bin\"\r\n\r\n\r\n\r\n--"),
            std::string::npos);
}

// Writes a message full of awkward values, reads it back and compares field by field. The reading
// side must give the same text and bytes, whatever encodings the writer chose on the way.
TEST(RoundTripTest, ModelTextModel) {
  TqmMessage m(nullptr);
  m.Sender.SetName("Ann \"Q\" Lee");
  m.Sender.SetAddress("ann@x.org");
  m.Recipients.AddAddress("b@x.org", "B\xE9la");
  m.CC.AddAddress("c@x.org", "Carl, Jr.");
  // Underscores stand for spaces in encoded words, "=?x?=" looks like the start of one, and 120
  // letters without a space give no place to fold.
  m.Subject = "Gr\xFC\xDF _Gott_ =?x?= " + std::string(120, 'w');
  m.Priority = ptHigh;
  m.ReturnReceipt = true;
  m.Headers.Add("Date: Mon, 5 Jun 2000 14:03:10 +0200");
  // Lines that a careless encoder changes: single dots, blanks and tabs at the end, and "=3D",
  // which must not come back as "=".
  for (const char* line : {"first", ".", ".x", "", "..", "trailing space ", "tab\t", "=3D"}) m.Body.Add(line);
  std::string binary;
  // 57 bytes fill a base64 line of 76 characters, so the data ends exactly with its third line.
  // Multiplying by 7 wraps past 255 and brings in zero and 8-bit bytes.
  for (int i = 0; i < 57 * 3; ++i) binary += static_cast<char>(i * 7);
  AddAttachment(m, "C:\\docs\\data.bin", binary);
  AddAttachment(m, "empty.bin", "");
  // The last line has no line break, and reading must not add one.
  AddAttachment(m, "notes.txt", "line one\r\n.\r\nno end");
  const std::string eightBit = "caf\xE9 \x80 \"" + std::string(60, '\xFC') + "\".bin";
  AddAttachment(m, eightBit, "8");
  std::string text = Encode(m);
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 128) << "raw 8-bit byte in the text";

  TqmMessage r(nullptr);
  Decode(text, r);
  EXPECT_EQ(r.Sender.Name(), m.Sender.Name());
  EXPECT_EQ(r.Sender.Address(), "ann@x.org");
  ASSERT_EQ(r.Recipients.Count(), 1);
  EXPECT_EQ(r.Recipients.Items(0)->Name(), "B\xE9la");
  ASSERT_EQ(r.CC.Count(), 1);
  EXPECT_EQ(r.CC.Items(0)->Name(), "Carl, Jr.");
  EXPECT_EQ(r.Subject, m.Subject);
  EXPECT_EQ(r.Priority, ptHigh);
  EXPECT_TRUE(r.ReturnReceipt);
  EXPECT_EQ(r.Headers.GetFieldValue("Date"), "Mon, 5 Jun 2000 14:03:10 +0200");
  EXPECT_EQ(r.Body.Text(), m.Body.Text());
  ASSERT_EQ(r.Attachments.Count(), 4);
  // The folder in the sender's path does not travel with the file.
  EXPECT_EQ(r.Attachments.Items(0)->FileName(), "data.bin");
  EXPECT_EQ(r.Attachments.Items(0)->DataText(), binary);
  EXPECT_EQ(r.Attachments.Items(1)->DataText(), "");
  EXPECT_EQ(r.Attachments.Items(2)->DataText(), "line one\r\n.\r\nno end");
  EXPECT_EQ(r.Attachments.Items(2)->ContentType(), "text/plain");
  EXPECT_EQ(r.Attachments.Items(3)->FileName(), eightBit);
  EXPECT_EQ(r.Attachments.Items(3)->DataText(), "8");

  // Written again, the text is the same but for the boundaries.
  TqmMessage again(nullptr);
  Decode(Encode(r), again);
  EXPECT_EQ(again.Body.Text(), m.Body.Text());
  EXPECT_EQ(again.Attachments.Count(), 4);

  // A mail read from UU blocks goes out as MIME: its blocks are parts.
  TqmMessage uu(nullptr);
  uu.Sender.SetAddress("x");
  uu.Encoding = meUU;
  uu.Body.Add("see attached");
  AddAttachment(uu, "a.zip", binary);
  TqmMessage ru(nullptr);
  Decode(Encode(uu), ru);
  // Writing leaves the setting of the message alone; only the text that comes out is MIME.
  EXPECT_EQ(uu.Encoding, meUU);
  EXPECT_EQ(ru.Encoding, meMIME);
  EXPECT_EQ(ru.Body.Text(), "see attached\r\n");
  ASSERT_EQ(ru.Attachments.Count(), 1);
  EXPECT_EQ(ru.Attachments.Items(0)->FileName(), "a.zip");
  EXPECT_EQ(ru.Attachments.Items(0)->DataText(), binary);
}

TEST(DecoderTest, TolerantReading) {
  TqmMessage m(nullptr);
  Decode("From: a@x\r\nMime-Version: 1.0\r\n\r\nplain body\r\n.\r\n", m);
  EXPECT_EQ(m.Body.Text(), "plain body\r\n.\r\n");  // the text keeps every line
  EXPECT_EQ(m.Attachments.Count(), 0);

  // The header names a boundary that the text never uses. Reading does not fail then: the whole
  // mail becomes the attachment "original.eml", and the second body line gives the reason.
  Decode("From: a@x\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\nno parts\r\n", m);
  ASSERT_EQ(m.Attachments.Count(), 1);
  EXPECT_EQ(m.Attachments.Items(0)->FileName(), "original.eml");
  EXPECT_EQ(m.Body.Get(1), "Cannot find boundary");

  std::string mixed =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\npreamble\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\nplain text\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--inner--\r\n"
      "--outer\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
      "--outer--\r\n";
  Decode(mixed, m);
  EXPECT_EQ(m.Body.Text(), "plain text\r\n");
  ASSERT_EQ(m.Attachments.Count(), 2);
  // Parts without a name get one from their type, a number and an extension. Each main type counts
  // for itself, hence "application001" after "text001".
  EXPECT_EQ(m.Attachments.Items(0)->FileName(), "text001.htm");
  EXPECT_EQ(m.Attachments.Items(0)->ContentType(), "text/html");
  EXPECT_EQ(m.Attachments.Items(1)->FileName(), "application001.bin");
  EXPECT_EQ(m.Attachments.Items(1)->DataText(), "ABC");

  EXPECT_TRUE(m.Attachments.Items(0)->Alternative());
  EXPECT_FALSE(m.Attachments.Items(1)->Alternative());

  // A stray character in a base64 part is skipped; a letter after the
  // padding leaves the part unreadable, and the whole mail is attached.
  std::string stray = mixed;
  stray.replace(stray.find("QUJD"), 4, "QU*JD");
  Decode(stray, m);
  ASSERT_EQ(m.Attachments.Count(), 2);
  EXPECT_EQ(m.Attachments.Items(1)->DataText(), "ABC");
  std::string bad = mixed;
  bad.replace(bad.find("QUJD"), 4, "QQ=Q");
  Decode(bad, m);
  // Looked up from the end, as parts read before the bad one may still be in the list.
  EXPECT_EQ(m.Attachments.Items(m.Attachments.Count() - 1)->FileName(), "original.eml");
  EXPECT_EQ(m.Attachments.Items(m.Attachments.Count() - 1)->DataText(), bad);

  // In the UU line, "#" is 35 - 32 = 3 bytes of data, and the four characters after it decode to
  // "abc". The lone backquote is a line of length 0 and ends the data. None of the block stays in
  // the body.
  Decode("From: a@x\r\nSubject: files\r\n\r\nbefore\r\nbegin 644 a.zip\r\n#86)C\r\n`\r\nend\r\nafter\r\n", m);
  EXPECT_EQ(m.Encoding, meUU);
  EXPECT_EQ(m.Body.Text(), "before\r\nafter\r\n");
  ASSERT_EQ(m.Attachments.Count(), 1);
  EXPECT_EQ(m.Attachments.Items(0)->FileName(), "a.zip");
  EXPECT_EQ(m.Attachments.Items(0)->DataText(), "abc");

  // The subject ends with the text, without a line break, and its 0xFF bytes must not pass for the
  // end of the data.
  Decode("From: a@x\r\nSubject: \xFF\xFF\xFF\xFF", m);  // headers to the end: no body
  EXPECT_EQ(m.Subject, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(m.Attachments.Count(), 0);

  Decode("", m);
  // Even an empty text gives a message with one attachment and a reason, not an exception.
  ASSERT_EQ(m.Attachments.Count(), 1);
  EXPECT_EQ(m.Body.Get(1), "Unable to retrieve headers");
}

}  // namespace
