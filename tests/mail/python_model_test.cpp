// Differential tests against Python's email package: our text read by
// Python, and Python's text read by us, give the same model.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "mail/codecs.h"
#include "mail/message.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "mail_models.h"
#include "python_peer.h"

namespace {

const char* const kScript = QN_TEST_SOURCE_DIR "/tests/mail/pymodel.py";

TqmAttItem* Attach(TqmMessage& m, const std::string& name, const std::string& type, const std::string& data) {
  auto* item = new TqmAttItem;
  item->SetFileName(name);
  if (!type.empty()) item->SetContentType(type);
  item->Data().WriteText(data);
  m.Attachments.Add(item);
  return item;
}

TEST(PythonModelTest, PythonReadsWhatWeWrite) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 13);
  struct TCase {
    const char* name;
    std::function<void(TqmMessage&)> fill;
  } cases[] = {
      {"plain", [](TqmMessage& m) { m.Body.SetText("Hello\r\n.\r\n.x\r\n"); }},
      {"8bit", [](TqmMessage& m) {
         m.Subject = "Caf\xE9 \x80 5";
         m.Sender.SetName("J\xFCrgen");
         m.Body.SetText("Gr\xFC\xDF Gott\r\ntrailing  \r\n");
       }},
      {"longline", [](TqmMessage& m) { m.Body.Add(std::string(300, 'a') + " " + std::string(300, '=')); }},
      {"html", [](TqmMessage& m) { Attach(m, "_htmbody.htm", "text/html", "<p>x</p>\r\n"); }},
      {"one attachment", [&](TqmMessage& m) { Attach(m, "data.bin", "", binary); }},
      {"mixed", [&](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "data.bin", "", binary);
         Attach(m, "notes.txt", "", "one\r\ntwo\r\n");
       }},
      {"8-bit file names", [&](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "caf\xE9 \xFC.bin", "", binary);
         Attach(m, std::string(20, '\xE9') + " \"q\"; x=y.bin", "", "x");
       }},
      {"nested alternative", [&](TqmMessage& m) {
         m.Body.Add("plain version");
         TqmAttItem* alt = Attach(m, "_alt.0", "text/html", "<p>html version</p>\r\n");
         alt->SetEncoding(encQuotedPrintable);
         alt->SetAlternative(true);
         Attach(m, "data.bin", "", binary);
       }},
      {"alternative", [](TqmMessage& m) {
         m.Body.Add("plain version");
         TqmAttItem* alt = Attach(m, "_alt.0", "text/html", "<p>html</p>\r\n");
         alt->SetEncoding(encQuotedPrintable);
         alt->SetAlternative(true);
       }},
      {"jis subject", [](TqmMessage& m) {
         m.CharSet = csISO2022jp;
         m.Subject = "\x1b$B$3$s$K$A$O\x1b(B";
         m.Body.Add("x");
       }},
  };
  int n = 0;
  for (auto& c : cases) {
    TqmMessage m(nullptr);
    m.Sender.SetName("Ann Lee");
    m.Sender.SetAddress("ann@example.org");
    m.Recipients.AddAddress("bob@example.org", "Bob");
    m.Recipients.AddAddress("j@example.org", "Smith, J.");
    m.CC.AddAddress("c@example.org", "");
    m.BCC.AddAddress("secret@example.org", "Secret");
    if (m.Subject.empty()) m.Subject = "Subject";
    c.fill(m);
    std::string file = WriteTempFile("ours" + IntToStr(n++) + ".eml", "");
    m.SaveToFile(file);
    std::vector<std::string> expected = OurModel(m);
    // A JIS subject is shown as the suite's text: no character of it is in
    // the code page.
    if (m.CharSet == csISO2022jp) expected[4] = "subject " + HexOf("?????");
    EXPECT_EQ(PythonModel(kScript, file), expected) << c.name;
  }
}

TEST(PythonModelTest, WeReadWhatPythonWrites) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::string folder = WriteTempFile("corpus.keep", "");
  folder = folder.substr(0, folder.rfind('/'));
  std::istringstream names(RunPython(kScript, {"corpus", folder}));
  std::string name;
  int count = 0;
  while (std::getline(names, name)) {
    ++count;
    std::string file = folder + "/" + name + ".eml";
    TqmMessage m(nullptr);
    m.LoadFromFile(file);
    EXPECT_EQ(OurModel(m), PythonModel(kScript, file)) << name;
    // Written again and read by Python, the model stands.
    std::string again = folder + "/" + name + ".again.eml";
    m.SaveToFile(again);
    EXPECT_EQ(PythonModel(kScript, again), OurModel(m)) << name << " written again";
  }
  EXPECT_GT(count, 0);
}

// Mails as other programs write them, through decoding, the view and
// forwarding: what the suite shows and sends on is what Python's email
// package reads in the same text.
TEST(PythonModelTest, MailsFromOutsideShownAndForwarded) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string tokyo40 = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "\xE6\x9D\xB1\xE4\xBA\xAC";  // 40 characters, 120 bytes of UTF-8
    return s;
  }();
  const std::string head =
      "From: Ann Lee <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n";
  const std::string mixed = head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                                   "Content-Type: text/plain\r\n\r\nsee the part\r\n--b1\r\n";
  struct TCase {
    const char* name;
    std::string mail;
    std::string subject;  // as the view shows it (empty: not checked)
    std::string body;     // the view's body text
    std::string fileName;  // the first part's name as shown (empty: none checked)
  } cases[] = {
      {"utf-8 subject, name and body",
       "From: =?UTF-8?Q?Jos=C3=A9_M=C3=BCller?= <jm@example.org>\r\nTo: Ann <ann@example.org>\r\n"
       // One character's bytes split between two words, as some writers do.
       "Subject: =?UTF-8?Q?Caf=C3=A9_cr=C3=A8me_br=C3=BBl=C3=A9e_=E2=80=93_=E6=9D?=\r\n =?UTF-8?Q?=B1=E4=BA=AC?=\r\n"
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Caf=C3=A9 cr=C3=A8me br=C3=BBl=C3=A9e =E2=82=AC5 =E6=9D=B1=E4=BA=AC\r\nsecond line\r\n",
       "Caf\xE9 cr\xE8me br\xFBl\xE9\x65 \x96 ??", "Caf\xE9 cr\xE8me br\xFBl\xE9\x65 \x80" "5 ??\r\nsecond line\r\n", ""},
      {"iso-8859-15 subject, name and 8-bit body",
       "From: =?iso-8859-15?q?=A8ipek?= <s@example.org>\r\nTo: <ann@example.org>\r\n"
       "Subject: =?ISO-8859-15?Q?Pr=A4is_=A6?=\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text/plain; charset=iso-8859-15\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "\xA4 100 \xBD\r\n",
       "Pr\x80is \x8A", "\x80 100 \x9C\r\n", ""},
      {"quoted name with backslashes",
       mixed + "Content-Type: application/vnd.ms-excel;\r\n name=\"C:\\Documents and Settings\\ann\\My "
               "Documents\\budget.xls\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;"
               " filename=\"C:\\Documents and Settings\\ann\\My Documents\\budget.xls\"\r\n\r\nQUJD\r\n--b1--\r\n",
       "", "see the part\r\n", "budget.xls"},
      {"long Japanese name",
       mixed + "Content-Type: application/pdf; name=\"=?UTF-8?B?" + Base64Encode(tokyo40 + ".pdf") +
           "?=\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n\r\nJVBERg==\r\n--b1--\r\n",
       "", "see the part\r\n", std::string(40, '?') + ".pdf"},
      {"body line that begins with the boundary",
       head + "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
              "first\r\n--b1 is how this mail's parts begin\r\n--b1-- too\r\nlast\r\n--b1\r\n"
              "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
              "QUJD\r\n--b1--\r\n",
       "", "first\r\n--b1 is how this mail's parts begin\r\n--b1-- too\r\nlast\r\n", "a.bin"},
      {"stray base64 characters",
       mixed + "Content-Type: application/octet-stream; name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "QUJD*REVG\r\nR0hJ!\r\n--b1--\r\n",
       "", "see the part\r\n", "data.bin"},
      {"_alt.txt attachment in its own charset",
       mixed + "Content-Type: text/plain; charset=utf-8; name=\"_alt.txt\"\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: attachment; filename=\"_alt.txt\"\r\n"
               "\r\nd=C3=A9j=C3=A0 vu\r\n\r\n--b1--\r\n",
       "", "see the part\r\n", "_alt.txt"},
      {"utf-8 alternatives",
       head + "Content-Type: multipart/alternative; boundary=a1\r\n\r\n--a1\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nna\xC3\xAFve\r\n--a1\r\n"
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>na\xC3\xAFve</p>\r\n\r\n--a1--\r\n",
       "", "na\xEFve\r\n", ""},
  };
  // The lines of a model that the forwarded copy must carry unchanged.
  auto sentOn = [](const std::vector<std::string>& model) {
    std::vector<std::string> kept;
    for (const auto& line : model)
      if (line.rfind("part ", 0) == 0 || line.rfind("source ", 0) == 0 || line.rfind("body ", 0) == 0)
        kept.push_back(line);
    return kept;
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("outside" + IntToStr(n++) + ".eml", c.mail);
    TqmMessage m(nullptr);
    m.LoadFromFile(file);
    std::vector<std::string> python = PythonModel(kScript, file);
    EXPECT_EQ(OurModel(m), python);
    if (!c.subject.empty()) {
      EXPECT_EQ(m.Headers.GetFieldValue("Subject"), c.subject);
    }
    EXPECT_EQ(m.Body.Text(), c.body);
    for (int i = 0; i < m.Attachments.Count(); ++i)
      EXPECT_NE(m.Attachments.Items(i)->FileName(), "original.eml") << "the mail was read whole";
    if (!c.fileName.empty()) {
      ASSERT_GE(m.Attachments.Count(), 1);
      TqmAttItem* item = m.Attachments.Items(0);
      EXPECT_EQ(item->FileName(), c.fileName);
      EXPECT_FALSE(item->Alternative());
      // Saved under the name the mail gave, every character kept.
      std::string folder = CreatePrivateTempDirectory("qnsaved");
      ASSERT_FALSE(folder.empty());
      m.SaveAttachment(0, folder);
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
      std::filesystem::remove_all(folder);
      std::string onDisk = item->SystemName().empty() ? c.fileName : item->SystemName();
      EXPECT_EQ(names, std::vector<std::string>{onDisk});
    }
    // Forwarded: new sender, recipient and subject; the body and the parts
    // go on with their own charsets, bytes and names.
    m.Sender.SetAddress("me@example.org");
    m.Recipients.Clear();
    m.Recipients.AddAddress("friend@example.org", "");
    m.Subject = "FWD:  " + m.Subject;
    std::string forwarded = WriteTempFile("forwarded" + IntToStr(n) + ".eml", "");
    m.SaveToFile(forwarded);
    EXPECT_EQ(sentOn(PythonModel(kScript, forwarded)), sentOn(python));
  }
}

}  // namespace
