// Differential tests against Python's email package: our text read by
// Python, and Python's text read by us, give the same model.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "mail/codecs.h"
#include "mail/decoder.h"
#include "mail/message.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/text_charsets.h"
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

// Sends the mail on as a forward does (a new sender, recipient and subject,
// the subject's own text too where it has one) into a file of its own.
std::string SaveForwarded(TqmMessage& m, const std::string& name, const std::string* subjectSource = nullptr) {
  m.Sender.SetAddress("me@example.org");
  m.Recipients.Clear();
  m.Recipients.AddAddress("friend@example.org", "");
  m.Subject = "FWD:  " + m.Subject;
  if (subjectSource) m.SetSubjectSource("FWD:  " + *subjectSource);
  std::string file = WriteTempFile(name, "");
  m.SaveToFile(file);
  return file;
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
    std::string forwarded = SaveForwarded(m, "forwarded" + IntToStr(n) + ".eml");
    EXPECT_EQ(sentOn(PythonModel(kScript, forwarded)), sentOn(python));
  }
}

}  // namespace

namespace {

// What a strict receiver objects to in a mail file (pymodel.py strict):
// empty for a clean one.
std::string StrictComplaints(const std::string& file) { return RunPython(kScript, {"strict", file}); }

// The subject Python reads, unfolded and decoded, in UTF-8.
std::string PythonSubject(const std::string& file) { return FromHex(Trim(RunPython(kScript, {"subject", file}))); }

// The model's part lines without their names: a part the mail gave no name
// goes on under the name the suite shows for it.
std::vector<std::string> Unnamed(const std::vector<std::string>& model) {
  std::vector<std::string> out;
  for (const auto& line : model) {
    if (line.rfind("part ", 0) == 0) {
      size_t name = line.find(' ', 5);
      out.push_back("part" + line.substr(name));
    } else if (line.rfind("source ", 0) == 0 || line.rfind("body ", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

// The part names Python reads in a mail.
std::vector<std::string> PartNames(const std::vector<std::string>& model) {
  std::vector<std::string> out;
  for (const auto& line : model)
    if (line.rfind("part ", 0) == 0) out.push_back(FromHex(line.substr(5, line.find(' ', 5) - 5)));
  return out;
}

std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Each part but the body as Python reads it in a mail file: its type and
// the parameters of the type but charset, name and boundary.
std::vector<std::string> PythonParams(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream out(RunPython(kScript, {"params", file}));
  std::string line;
  while (std::getline(out, line)) lines.push_back(line);
  return lines;
}

const char* const kHead =
    "From: Ann Lee <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n";

// Latin-1 8bit text holding a UU block, as older mail programs send a file;
// extra stands in the text before the block.
std::string UUMail(const std::string& extra) {
  return std::string(kHead) +
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Gr\xFC\xDF\x65, here is the report.\r\n" + extra + "\r\nbegin 644 report.pdf\r\n" +
         UUEncodeLine("%PDF-1.4 the report\n") + "\r\n`\r\nend\r\n\r\nBye\r\n";
}

// A text part marked as an attachment without a name before the text.
const std::string kDispositionMail = std::string(kHead) +
                                     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                                     "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\n"
                                     "LOG LINE 1\r\nLOG LINE 2\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
                                     "The real text.\r\n--b1--\r\n";

// A calendar invitation: the text and the invitation as alternatives.
const std::string kInvitationMail =
    std::string(kHead) +
    "Content-Type: multipart/alternative; boundary=\"a1\"\r\n\r\n--a1\r\n"
    "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\nMeeting at ten.\r\n--a1\r\n"
    "Content-Type: text/calendar; charset=\"utf-8\"; method=REQUEST\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
    "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n\r\n"
    "--a1--\r\n";

// A top-level multipart without a boundary.
const std::string kNoBoundaryMail = std::string(kHead) + "Content-Type: multipart/mixed\r\n\r\nthe text\r\n";

void Load(TqmMessage& m, const std::string& text) {
  m.Clear();
  TStringStream in(text);
  m.LoadFromStream(in);
}

}  // namespace

// Mails as other programs write them, each showing one way a reader can
// lose or misread what was sent, through decoding, the view, saving and
// forwarding. The model must be Python's; every part gets a file of its
// own; the forwarded copy carries the same parts and body and passes a
// strict receiver.
TEST(PythonModelTest, MailsReadWholeSavedApartAndSentOnClean) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string head =
      "From: Ann Lee <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n";
  const std::string mixed = head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                                   "Content-Type: text/plain\r\n\r\nsee the part\r\n--b1\r\n";
  // Text data ends with a line end: the suite keeps a text part as lines.
  auto part = [](const std::string& headers, const std::string& data) {
    return headers + "\r\n" + data + "\r\n--b1\r\n";
  };
  const std::string e200 = Repeat("%C3%A9", 200);
  const std::string eUtf8 = Repeat("\xC3\xA9", 200);
  const std::string longSubject = Repeat("long subject words ", 16) + "end";  // 307 characters
  struct TCase {
    const char* name;
    std::string mail;
    std::string body;                     // the view's body text
    std::vector<std::string> files = {};      // the saved files' names (UTF-8), in any order
    std::string subject = {};                 // the view's subject (empty: "parts")
    std::string subjectUtf8 = {};             // every character of it (empty: the subject)
    std::vector<std::string> addresses = {};  // "name|address" of To (empty: not checked)
    std::vector<std::string> sentNames = {};  // the part names in the forwarded copy (empty: not checked)
  } cases[] = {
      {"a text line that begins with begin",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\n\r\nPlan:\r\nbegin 100 m race at noon\r\n"
       "bring shoes\r\n",
       "Plan:\r\nbegin 100 m race at noon\r\nbring shoes\r\n", {}},
      {"a begin line in MIME text, and a block that does not decode",
       head + "Content-Type: text/plain\r\n\r\nPlan:\r\nbegin 644 list.txt\r\n#86)C\r\nno uu line here\r\nend\r\n",
       "Plan:\r\nbegin 644 list.txt\r\n#86)C\r\nno uu line here\r\nend\r\n", {}},
      {"HTML with pictures",
       head + "Content-Type: multipart/alternative; boundary=a1\r\n\r\n--a1\r\nContent-Type: text/plain\r\n\r\n"
              "plain version\r\n--a1\r\nContent-Type: multipart/related; boundary=r1\r\n\r\n--r1\r\n"
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "<p>caf=C3=A9 <img src=3D\"cid:p1\"></p>\r\n\r\n--r1\r\nContent-Type: image/png\r\nContent-ID: <p1>\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r1\r\nContent-Type: image/gif; name=logo.gif\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--r1--\r\n\r\n--a1--\r\n",
       "plain version\r\n", {"text001.htm", "image001.png", "logo.gif"}},
      {"HTML with pictures inside a mail with an attachment",
       head + "Content-Type: multipart/mixed; boundary=m1\r\n\r\n--m1\r\n"
              "Content-Type: multipart/alternative; boundary=a1\r\n\r\n--a1\r\nContent-Type: text/plain\r\n\r\n"
              "plain version\r\n--a1\r\nContent-Type: multipart/related; boundary=r1\r\n\r\n--r1\r\n"
              "Content-Type: text/html\r\n\r\n<p>x</p>\r\n\r\n--r1\r\nContent-Type: image/jpeg\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n/9j/4A==\r\n--r1--\r\n\r\n--a1--\r\n\r\n--m1\r\n"
              "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
              "JVBERg==\r\n--m1--\r\n",
       "plain version\r\n", {"text001.htm", "image001.jpg", "report.pdf"}},
      {"a comment, a group and an empty group",
       "From: a@example.org\r\nTo: ann@example.com (Lee, Ann), Team: a@x.org, \"Bee, B\" <b@y.org>;,\r\n"
       " undisclosed-recipients:;\r\nSubject: parts\r\n\r\nhi\r\n",
       "hi\r\n", {}, "", "", {"Lee, Ann|ann@example.com", "|a@x.org", "Bee, B|b@y.org"}},
      {"a subject longer than 255 characters",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + longSubject + "\r\n\r\nhi\r\n", "hi\r\n", {},
       longSubject},
      {"the closing boundary never comes",
       head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
              "first line\r\nlast line\r\n",
       "first line\r\nlast line\r\n", {}},
      {"names that meet on disk",
       mixed + part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''a%00b.txt\r\n", "1\r\n") +
           part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''a%09b.txt\r\n", "2\r\n") +
           part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*0*=utf-8''a%00;"
                " filename*1=b.txt\r\n", "3\r\n") +
           part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''%01a%7Fb.txt\r\n", "4\r\n") +
           part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''" + e200 + "a.txt\r\n",
                "5\r\n") +
           "Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''" + e200 +
           "b.txt\r\n\r\n6\r\n\r\n--b1--\r\n",
       "see the part\r\n",
       {"ab.txt", "ab (2).txt", "ab (3).txt", "ab (4).txt", eUtf8.substr(0, 250) + ".txt",
        eUtf8.substr(0, 246) + " (2).txt"}},
      {"a name holding CR LF and a drive prefix",
       mixed + part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''report%0D%0A2024.txt\r\n",
                    "r\r\n") +
           "Content-Type: application/octet-stream; name=\"C:autoexec.bat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "QUJD\r\n--b1--\r\n",
       "see the part\r\n", {"report2024.txt", "autoexec.bat"}},
      {"a subject with characters the suite's text lacks",
       "From: a@example.org\r\nTo: b@example.org\r\n"
       "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln_=E2=80=93_Caf=C3=A9_cr=C3=A8me_=E6=9D=B1=E4=BA=AC?=\r\n"
       "\r\nhi\r\n",
       "hi\r\n", {}, "Gr\xFC\xDF\x65 aus K\xF6ln \x96 Caf\xE9 cr\xE8me ??",
       "Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln \xE2\x80\x93 Caf\xC3\xA9 cr\xC3\xA8me \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"a single attachment with its own disposition",
       head + "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n",
       "", {"a.pdf"}},
      {"a 7 bit text part with a 2,000-character line",
       mixed + "Content-Type: text/plain; name=\"wide.txt\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
           std::string(2000, 'w') + "\r\n\r\n--b1--\r\n",
       "see the part\r\n", {"wide.txt"}},
      {"a 100 KB header line",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\nX-Trace: " + Repeat("hop.example.org ", 6400) +
           "\r\n\r\nhi\r\n",
       "hi\r\n", {}},
      {"a part named ..",
       mixed + "Content-Type: application/octet-stream; name=\"..\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "QUJD\r\n--b1--\r\n",
       "see the part\r\n", {"attachment"}, "", "", {}, {"attachment"}},
      {"a text part marked as an attachment before the text", kDispositionMail, "The real text.\r\n",
       {"text001.txt"}, "", "", {}, {"text001.txt"}},
      {"a calendar invitation", kInvitationMail, "Meeting at ten.\r\n", {"text001.ics"}},
      {"parts without names at the top level",
       mixed + part("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n", "iVBORw0KGgo=") +
           "Content-Type: text/html\r\n\r\n<p>x</p>\r\n\r\n--b1--\r\n",
       "see the part\r\n", {"image001.png", "text001.htm"}, "", "", {}, {"image001.png", "text001.htm"}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("whole" + IntToStr(n++) + ".eml", c.mail);
    TqmMessage m(nullptr);
    m.LoadFromFile(file);
    std::vector<std::string> python = PythonModel(kScript, file);
    EXPECT_EQ(OurModel(m), python);
    EXPECT_EQ(m.Body.Text(), c.body);
    const std::string subject = c.subject.empty() ? std::string("parts") : c.subject;
    EXPECT_EQ(m.Subject, subject);
    const std::string subjectUtf8 = c.subjectUtf8.empty() ? AnsiToUtf8(subject) : c.subjectUtf8;
    EXPECT_EQ(PythonSubject(file), subjectUtf8);
    for (int i = 0; i < m.Attachments.Count(); ++i)
      EXPECT_NE(m.Attachments.Items(i)->FileName(), "original.eml") << "the mail was read whole";
    if (!c.addresses.empty()) {
      std::vector<std::string> to;
      for (int i = 0; i < m.Recipients.Count(); ++i)
        to.push_back(m.Recipients.Items(i)->Name() + "|" + m.Recipients.Items(i)->Address());
      EXPECT_EQ(to, c.addresses);
    }
    // Saved: a file of its own for every part, in the folder.
    std::string folder = CreatePrivateTempDirectory("qnwhole");
    ASSERT_FALSE(folder.empty());
    for (int i = 0; i < m.Attachments.Count(); ++i) m.SaveAttachment(i, folder);
    std::multiset<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(names, std::multiset<std::string>(c.files.begin(), c.files.end()));
    // Forwarded: the subject with every character, the same parts and body,
    // nothing a strict receiver refuses.
    const bool kept = m.HasSubjectSource();
    const std::string source = kept ? m.SubjectSource() : AnsiToUtf8(m.Subject);
    std::string forwarded = SaveForwarded(m, "whole-forwarded" + IntToStr(n) + ".eml", kept ? &source : nullptr);
    std::vector<std::string> sent = PythonModel(kScript, forwarded);
    EXPECT_EQ(Unnamed(sent), Unnamed(python));
    EXPECT_EQ(PythonParams(forwarded), PythonParams(file)) << "the parameters of the parts' types";
    EXPECT_EQ(PythonSubject(forwarded), "FWD:  " + subjectUtf8);
    EXPECT_EQ(StrictComplaints(forwarded), "");
    if (!c.sentNames.empty()) EXPECT_EQ(PartNames(sent), c.sentNames);
  }
}

namespace {

// The data of each part of a model, in order.
std::vector<std::string> PartData(const std::vector<std::string>& model) {
  std::vector<std::string> out;
  for (const auto& line : model)
    if (line.rfind("part ", 0) == 0) out.push_back(line.substr(line.rfind(' ') + 1));
  return out;
}

// The type and charset of each part of a model, in order ("text/plain utf-8").
std::vector<std::string> PartTypes(const std::vector<std::string>& model) {
  std::vector<std::string> out;
  for (const auto& line : model) {
    if (line.rfind("part ", 0) != 0) continue;
    const size_t type = line.find(' ', 5) + 1;
    out.push_back(Trim(line.substr(type, line.rfind(' ') - type)));
  }
  return out;
}

// The body of a model: its text and, when it differs, its own bytes.
std::vector<std::string> BodyLines(const std::vector<std::string>& model) {
  std::vector<std::string> out;
  for (const auto& line : model)
    if (line.rfind("body ", 0) == 0 || line.rfind("source ", 0) == 0) out.push_back(line);
  return out;
}

}  // namespace

// Mails the suite writes, as servers and strict readers take them: no line
// over 998 octets, header lines folded, one Content-Disposition a part, no
// byte above 127 under 7bit, and every part's data, the body's lines and
// the subject read back whole.
TEST(PythonModelTest, WhatWeSendPassesAStrictReader) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  struct TCase {
    const char* name;
    std::function<void(TqmMessage&)> fill;
    std::vector<std::string> names;  // the part names Python reads (empty: not checked)
    std::vector<std::string> types = {};  // "type charset" of each part Python reads (empty: not checked)
  } cases[] = {
      {"a 7 bit text part with a 2,000-character line",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "wide.txt", "", std::string(2000, 'w') + "\r\nshort\r\n")->SetEncoding(enc7Bit);
       },
       {}},
      {"a mail attached with a 2,000-character line",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "old.eml", "", "Subject: old\r\n\r\n" + std::string(2000, 'x') + "\r\n");
       },
       {}},
      {"a single 7 bit part with a long line",
       [](TqmMessage& m) { Attach(m, "wide.txt", "", std::string(1500, 'w') + "\r\n")->SetEncoding(enc7Bit); }, {}},
      {"100 KB header lines, with and without blanks",
       [](TqmMessage& m) {
         m.Headers.Add("X-Trace: " + Repeat("hop.example.org ", 6400));
         m.Headers.Add("X-Blob: " + std::string(5000, 'z'));
         m.Body.Add("x");
       },
       {}},
      {"a long subject and long names",
       [](TqmMessage& m) {
         m.Subject = Repeat("Caf\xE9 cr\xE8me ", 30);
         m.Recipients.AddAddress("long@example.org", Repeat("Jos\xE9 Mar\xED" "a ", 20));
         m.Body.Add("x");
       },
       {}},
      {"a part written again with the mail's own disposition",
       [](TqmMessage& m) {
         m.Headers.Add("Content-Disposition: inline; filename=\"old.pdf\"");
         Attach(m, "a.pdf", "", "%PDF");
       },
       {"a.pdf"}},
      {"parts named .. and C:x.bat",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "..", "application/octet-stream", "A");
         Attach(m, "C:x.bat", "", "B");
       },
       {"attachment", "x.bat"}},
      {"a received 8bit Latin-1 text part sent on",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         TqmAttItem* item = Attach(m, "menu.txt", "text/plain", "caf\xE9 cr\xE8me\r\n");
         item->SetEncoding(enc7Bit);
         item->SetCharSet("iso-8859-1");
       },
       {"menu.txt"}, {"text/plain iso-8859-1"}},
      {"a mail attached whose body is 8-bit",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "old.eml", "", "Subject: old\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F\r\n");
       },
       {"old.eml"}, {"application/octet-stream"}},
      {"a single 8-bit mail attached",
       [](TqmMessage& m) { Attach(m, "old.eml", "", "Subject: old\r\n\r\n\xE9t\xE9\r\n"); }, {"old.eml"},
       {"application/octet-stream"}},
      {"text files without a charset: UTF-8, Latin-1, Windows-1252, ASCII",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "tokyo.txt", "", "\xE6\x9D\xB1\xE4\xBA\xAC\r\n");
         Attach(m, "latin.txt", "", "caf\xE9\r\n");
         Attach(m, "euro.txt", "", "\x80 5\r\n");
         Attach(m, "plain.txt", "", "plain\r\n");
       },
       {"tokyo.txt", "latin.txt", "euro.txt", "plain.txt"},
       {"text/plain utf-8", "text/plain iso-8859-1", "text/plain windows-1252", "text/plain"}},
      {"a 300-character attachment name",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, std::string(296, 'n') + ".pdf", "", "%PDF");
       },
       {std::string(251, 'n') + ".pdf"}, {"application/pdf"}},
      {"a paragraph of 618 characters",
       [](TqmMessage& m) { m.Body.Add(Repeat("Caf\xE9 cr\xE8me ", 50) + Repeat("x", 18)); }, {}},
      {"a UU mail with 8-bit text", [](TqmMessage& m) { Load(m, UUMail("")); }, {"report.pdf"},
       {"application/pdf"}},
      {"a UU mail with 8-bit text and a 1,500-character line",
       [](TqmMessage& m) { Load(m, UUMail(Repeat("long line ", 150) + "\r\n")); }, {"report.pdf"},
       {"application/pdf"}},
      {"a boundary-less top level forwarded", [](TqmMessage& m) { Load(m, kNoBoundaryMail); }, {"original.eml"},
       {"application/octet-stream"}},
      {"a mail attached whose inner multipart has no boundary",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "old.eml", "",
                "Subject: old\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
                "Content-Type: multipart/alternative\r\n\r\ninner text\r\n--o--\r\n");
       },
       {"old.eml"}, {"application/octet-stream"}},
      {"a mail attached in an attached mail, without its boundary",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "old.eml", "",
                "Subject: old\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
                "Content-Type: text/plain\r\n\r\nouter text\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n"
                "Subject: inner\r\nContent-Type: multipart/mixed\r\n\r\ninner text\r\n--o--\r\n");
       },
       {"old.eml"}, {"application/octet-stream"}},
      {"a mail attached whose parts are whole at every depth",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, "old.eml", "",
                "Subject: old\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
                "Content-Type: text/plain\r\n\r\nouter text\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n"
                "Subject: inner\r\nContent-Type: multipart/mixed; boundary=\"i\"\r\n\r\n--i\r\n\r\ninner text\r\n"
                "--i--\r\n\r\n--o--\r\n");
       },
       {"old.eml"}, {"message/rfc822"}},
      // Names longer than a line go in RFC 2231 sections: folded inside
      // their quotes they would arrive with a blank more.
      {"names longer than a line, with blanks and 8-bit",
       [](TqmMessage& m) {
         m.Body.Add("see attached");
         Attach(m, Repeat("quarterly report ", 8) + "final.pdf", "", "%PDF");
         Attach(m, Repeat("Caf\xE9 cr\xE8me ", 8) + "menu.txt", "", "menu\r\n");
       },
       {Repeat("quarterly report ", 8) + "final.pdf", Repeat("Caf\xE9 cr\xE8me ", 8) + "menu.txt"}},
      {"a text part marked as an attachment", [](TqmMessage& m) { Load(m, kDispositionMail); }, {"text001.txt"},
       {"text/plain"}},
      {"a calendar invitation forwarded", [](TqmMessage& m) { Load(m, kInvitationMail); }, {},
       {"text/calendar utf-8"}},
      // What a message writes depends on what it holds now: one saved with
      // an attachment, its attachments cleared and a new body given, is one
      // text part (no multipart left with an empty last part).
      {"a message reused after its attachments were cleared",
       [](TqmMessage& m) {
         m.Body.Add("first mail");
         Attach(m, "a.pdf", "", "%PDF");
         TMemoryStream first;
         m.SaveToStream(first);
         m.Attachments.Clear();
         m.Body.Clear();
         m.Body.Add("second mail");
       },
       {}, {}},
      {"a message reused after two attachments were cleared, body kept",
       [](TqmMessage& m) {
         m.Body.Add("the text");
         Attach(m, "a.pdf", "", "%PDF");
         Attach(m, "b.txt", "", "b\r\n");
         TMemoryStream first;
         m.SaveToStream(first);
         m.Attachments.Clear();
       },
       {}, {}},
      {"a long paragraph in its own charset",
       [](TqmMessage& m) {
         const std::string paragraph = Repeat("\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2 ", 100);
         m.Body.Add(CharsetToAnsi("utf-8", paragraph));
         m.SetBodySource("utf-8", paragraph + "\r\n");
       },
       {}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TqmMessage m(nullptr);
    m.Sender.SetAddress("ann@example.org");
    m.Recipients.AddAddress("bob@example.org", "Bob");
    m.Subject = "Subject";
    c.fill(m);
    std::string file = WriteTempFile("strict" + IntToStr(n++) + ".eml", "");
    m.SaveToFile(file);
    EXPECT_EQ(StrictComplaints(file), "");
    std::vector<std::string> python = PythonModel(kScript, file);
    EXPECT_EQ(PartData(python), PartData(OurModel(m)));
    EXPECT_EQ(BodyLines(python), BodyLines(OurModel(m))) << "the body's lines as the model holds them";
    EXPECT_EQ(PythonSubject(file), AnsiToUtf8(m.Subject));
    if (!c.names.empty()) EXPECT_EQ(PartNames(python), c.names);
    if (!c.types.empty()) EXPECT_EQ(PartTypes(python), c.types);
  }
}

// Files whose names the suite's text cannot hold, attached from the disk:
// the name Python's strict reader finds in the mail is the name on the
// disk, whole, in the mail with a body and alone; a long one's RFC 2231
// sections end on character boundaries, and the suite reads the name back.
TEST(PythonModelTest, NamesOutsideTheCodePageGoOutAsOnDisk) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99";  // 日本語の資料
  const std::string greek = "\xCE\x88\xCE\xBA\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7";                         // Έκθεση
  const std::string party = "\xF0\x9F\x8E\x89";                                                                 // 🎉
  const std::string names[] = {
      cjk + ".txt",
      greek + " \xCF\x80\xCF\x81\xCE\xBF\xCF\x8C\xCE\xB4\xCE\xBF\xCF\x85.pdf",
      party + " party.png",
      "caf\xC3\xA9 " + cjk + ".doc",
      Repeat(cjk, 11) + ".txt",
      Repeat(greek + " ", 15) + "final.pdf",
      Repeat(party, 40) + ".png",
  };
  int n = 0;
  for (const std::string& name : names) {
    for (bool body : {true, false}) {
      SCOPED_TRACE(HexOf(name) + (body ? " with a body" : " alone"));
      const std::string path = WriteTempFile(name, "the file\r\n");
      TqmMessage m(nullptr);
      m.Sender.SetAddress("ann@example.org");
      m.Recipients.AddAddress("bob@example.org", "Bob");
      m.Subject = "Subject";
      if (body) m.Body.Add("see attached");
      m.Attachments.AddFile(FileNameFromUtf8(path));
      const std::string file = WriteTempFile("names" + IntToStr(n++) + ".eml", "");
      m.SaveToFile(file);
      EXPECT_EQ(StrictComplaints(file), "");
      EXPECT_EQ(Trim(RunPython(kScript, {"names", file})), HexOf(name));
      TqmMessage back(nullptr);
      back.LoadFromFile(file);
      ASSERT_EQ(back.Attachments.Count(), 1);
      EXPECT_EQ(back.Attachments.Items(0)->SystemName(), name);
    }
  }
}

namespace {

// A multipart part: its type line (boundary "b" + the given mark), its
// parts, each given whole with its headers.
std::string Multipart(const std::string& type, const std::string& mark, const std::vector<std::string>& parts,
                      const std::string& params = "") {
  std::string out = "Content-Type: multipart/" + type + "; boundary=\"b" + mark + "\"" + params + "\r\n\r\n";
  for (const auto& p : parts) out += "--b" + mark + "\r\n" + p;
  return out + "--b" + mark + "--\r\n";
}

// A leaf part: headers, then its data, which ends with a line end of its
// own (the one before the next delimiter belongs to the delimiter).
std::string Leaf(const std::string& headers, const std::string& data) { return headers + "\r\n" + data + "\r\n"; }

}  // namespace

// Mails in layouts older or odder than MIME allows, loaded and saved again
// or forwarded: what goes out is MIME that Python reads as our model, each
// part labelled and encoded by its bytes, nothing a strict receiver
// refuses. A UU block is an attachment of its own; a multipart that never
// shows its boundary is explained and attached whole, as data.
TEST(PythonModelTest, OldLayoutsAndBrokenMultipartsSentOnAsMime) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  struct TCase {
    const char* name;
    std::string mail;
    std::string bodyStart;            // the body's text begins so
    std::vector<std::string> names;  // the part names Python reads in what is sent
  } cases[] = {
      {"UU block in 8-bit Latin-1 text", UUMail(""), "Gr\xFC\xDF\x65, here is the report.\r\n", {"report.pdf"}},
      {"the same with a 1,500-character line", UUMail(Repeat("long line ", 150) + "\r\n"),
       "Gr\xFC\xDF\x65, here is the report.\r\n" + Repeat("long line ", 150) + "\r\n", {"report.pdf"}},
      {"UU block in 8-bit text without MIME",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\n\r\nCaf\xE9 au lait\r\nbegin 644 data.bin\r\n" +
           UUEncodeLine("\x01\x02\xFF") + "\r\n`\r\nend\r\n",
       "Caf\xE9 au lait\r\n", {"data.bin"}},
      {"UU text in UTF-8",
       std::string(kHead) + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                            "na\xC3\xAFve \xE6\x9D\xB1\r\nbegin 644 a.bin\r\n" + UUEncodeLine("abc") + "\r\n`\r\nend\r\n",
       "na\xEFve ?\r\n", {"a.bin"}},
      // Text that declares no charset and is UTF-8 is read and sent on as
      // UTF-8: the receiver reads "Gr\xFC\xDF\x65", not "Gr\xC3\xBC...".
      {"8-bit UTF-8 text without MIME",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\n\r\nGr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln \xE6\x9D\xB1\r\n",
       "Gr\xFC\xDF\x65 aus K\xF6ln ?\r\n", {}},
      {"UU block in UTF-8 text without MIME",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\n\r\nCaf\xC3\xA9 au lait\r\nbegin 644 data.bin\r\n" +
           UUEncodeLine("\x01\x02\xFF") + "\r\n`\r\nend\r\n",
       "Caf\xE9 au lait\r\n", {"data.bin"}},
      {"MIME text without a charset in UTF-8",
       std::string(kHead) + "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nK\xC3\xB6ln\r\n",
       "K\xF6ln\r\n", {}},
      {"multipart without a boundary", kNoBoundaryMail,
       "The following error has been occured while processing the message:\r\nCannot find boundary\r\n",
       {"original.eml"}},
      {"multipart whose boundary never comes",
       std::string(kHead) + "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\nthe text\r\n--zz is not here\r\n",
       "The following error has been occured while processing the message:\r\nCannot find boundary\r\n",
       {"original.eml"}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("old" + IntToStr(n++) + ".eml", c.mail);
    TqmMessage m(nullptr);
    m.LoadFromFile(file);
    EXPECT_EQ(m.Body.Text().substr(0, c.bodyStart.size()), c.bodyStart);
    // Loaded and saved again, then forwarded.
    std::string again = WriteTempFile("old-again" + IntToStr(n) + ".eml", "");
    m.SaveToFile(again);
    std::string forwarded = SaveForwarded(m, "old-forwarded" + IntToStr(n) + ".eml");
    for (const std::string& sent : {again, forwarded}) {
      EXPECT_EQ(StrictComplaints(sent), "") << sent;
      std::vector<std::string> python = PythonModel(kScript, sent);
      EXPECT_EQ(PartData(python), PartData(OurModel(m))) << sent;
      EXPECT_EQ(BodyLines(python), BodyLines(OurModel(m))) << sent;
      EXPECT_EQ(PartNames(python), c.names) << sent;
    }
  }
}

// Multiparts of every kind, nested in the orders mail programs send them:
// the model is Python's walk of the same tree (the first text/plain part
// without a name is the body, every other leaf a part), and the forwarded
// copy carries the same parts to a strict receiver.
TEST(PythonModelTest, TreesOfPartsReadAsPythonWalksThem) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string head =
      "From: Ann Lee <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n";
  const std::string text = Leaf("Content-Type: text/plain; charset=us-ascii\r\n", "the text\r\n");
  const std::string html = Leaf("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                                "<p>the text caf=C3=A9</p>\r\n");
  const std::string png = Leaf("Content-Type: image/png\r\nContent-ID: <p1>\r\nContent-Transfer-Encoding: base64\r\n",
                               "iVBORw0KGgo=");
  const std::string pdf = Leaf(
      "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n",
      "JVBERi0xLjQ=");
  const std::string signature = Leaf("Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n",
                                     "-----BEGIN PGP SIGNATURE-----\r\n\r\niQEz\r\n-----END PGP SIGNATURE-----\r\n");
  const std::string encrypted =
      Multipart("encrypted", "e",
                {Leaf("Content-Type: application/pgp-encrypted\r\n", "Version: 1\r\n"),
                 Leaf("Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n",
                      "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEM\r\n-----END PGP MESSAGE-----\r\n")},
                "; protocol=\"application/pgp-encrypted\"");
  const std::string attached = "From: Carl <carl@example.org>\r\nSubject: first\r\n\r\nfirst mail\r\n";
  struct TCase {
    const char* name;
    std::string mail;  // after the head
    std::string body;  // the view's body text
  } cases[] = {
      {"related first in mixed",
       Multipart("mixed", "m", {Multipart("related", "r", {Multipart("alternative", "a", {text, html}), png}), pdf}),
       "the text\r\n"},
      {"signed mixed with an attachment",
       Multipart("signed", "s", {Multipart("mixed", "m", {text, pdf}), signature},
                 "; protocol=\"application/pgp-signature\"; micalg=pgp-sha256"),
       "the text\r\n"},
      {"encrypted", encrypted, ""},
      {"encrypted in mixed", Multipart("mixed", "m", {text, encrypted}), "the text\r\n"},
      {"alternative in related", Multipart("related", "r", {Multipart("alternative", "a", {text, html}), png}),
       "the text\r\n"},
      {"html side first", Multipart("alternative", "a", {html, text}), "the text\r\n"},
      {"alternative without a plain side", Multipart("mixed", "m", {Multipart("alternative", "a", {html, png}), pdf}),
       ""},
      {"delivery report",
       Multipart("report", "r",
                 {Leaf("Content-Type: text/plain\r\n", "delivery failed\r\n"),
                  Leaf("Content-Type: message/delivery-status\r\n",
                       "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: rfc822; bob@example.org\r\n"
                       "Action: failed\r\nStatus: 5.1.1\r\n"),
                  Leaf("Content-Type: message/rfc822\r\n", attached)},
                 "; report-type=delivery-status"),
       "delivery failed\r\n"},
      {"digest",
       Multipart("mixed", "m",
                 {Leaf("Content-Type: text/plain\r\n", "two mails\r\n"),
                  Multipart("digest", "d",
                            {Leaf("", attached),
                             Leaf("", "From: Dora <dora@example.org>\r\nSubject: second\r\n\r\nsecond mail\r\n"),
                             Leaf("Content-Type: text/plain\r\n", "a note in the digest\r\n")})}),
       "two mails\r\n"},
      {"unknown multipart", Multipart("x-unknown", "u", {text, png, pdf}), "the text\r\n"},
      {"a plain part after a picture", Multipart("mixed", "m", {png, text}), "the text\r\n"},
      {"a plain part in base64",
       Multipart("mixed", "m",
                 {Leaf("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n",
                       Base64Encode("na\xC3\xAFve\r\nsecond line\r\n")),
                  pdf}),
       "na\xEFve\r\nsecond line\r\n"},
      {"a text part with a name is no body",
       Multipart("mixed", "m", {Leaf("Content-Type: text/plain; name=\"notes.txt\"\r\n", "notes\r\n"), text}),
       "the text\r\n"},
      {"boundary and charset in RFC 2231 sections",
       "Content-Type: multipart/mixed;\r\n boundary*0=\"first-half\";\r\n boundary*1=\"-second-half\"\r\n\r\n"
       "--first-half-second-half\r\n"
       "Content-Type: text/plain; charset*0=\"utf\"; charset*1=\"-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "na\xC3\xAFve\r\n\r\n--first-half-second-half\r\n" +
           pdf + "--first-half-second-half--\r\n",
       "na\xEFve\r\n"},
      {"an extended boundary with a charset",
       "Content-Type: multipart/related; boundary*=us-ascii'en'x%3Dy\r\n\r\n--x=y\r\n" + text + "--x=y\r\n" + png +
           "--x=y--\r\n",
       "the text\r\n"},
      {"an inner multipart never closed",
       "Content-Type: multipart/mixed; boundary=\"bm\"\r\n\r\n--bm\r\n"
       "Content-Type: multipart/alternative; boundary=\"ba\"\r\n\r\n--ba\r\n" +
           text + "--ba\r\n" + html + "--bm\r\n" + pdf + "--bm--\r\n",
       "the text\r\n"},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("tree" + IntToStr(n++) + ".eml", head + c.mail);
    TqmMessage m(nullptr);
    m.LoadFromFile(file);
    std::vector<std::string> python = PythonModel(kScript, file);
    EXPECT_EQ(OurModel(m), python);
    EXPECT_EQ(m.Body.Text(), c.body);
    for (int i = 0; i < m.Attachments.Count(); ++i) {
      EXPECT_NE(m.Attachments.Items(i)->FileName(), "original.eml") << "the mail was read whole";
      EXPECT_NE(m.Attachments.Items(i)->ContentType().rfind("multipart/", 0), 0u) << "a part without its boundary";
    }
    // Forwarded: the same parts and body, nothing a strict receiver refuses.
    std::string forwarded = SaveForwarded(m, "tree-forwarded" + IntToStr(n) + ".eml");
    EXPECT_EQ(Unnamed(PythonModel(kScript, forwarded)), Unnamed(python));
    EXPECT_EQ(StrictComplaints(forwarded), "");
  }
}

// An HTML mail shows its pictures by their Content-ID ("cid:p1"): sent on
// (a forward, whose body is the shown mail's text), every picture keeps its
// id and stands in the multipart/related that holds the HTML part, as
// Python finds them; the parts and the body stay as they were.
TEST(PythonModelTest, AForwardedHtmlMailKeepsThePicturesItShows) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string head =
      "From: Ann Lee <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n";
  const std::string text = Leaf("Content-Type: text/plain; charset=us-ascii\r\n", "the text\r\n");
  const std::string html =
      Leaf("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
           "<p>caf=C3=A9 <img src=3D\"cid:p1@example.org\"> <img src=3D\"cid:logo\"></p>\r\n");
  const std::string png = Leaf(
      "Content-Type: image/png\r\nContent-ID: <p1@example.org>\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: inline\r\n",
      "iVBORw0KGgo=");
  const std::string gif = Leaf(
      "Content-Type: image/gif; name=\"logo.gif\"\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n",
      "R0lGODlh");
  const std::string pdf = Leaf(
      "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n",
      "JVBERi0xLjQ=");
  const std::string related = Multipart("related", "r", {html, png, gif});
  struct TCase {
    const char* name;
    std::string mail;  // after the head
  } cases[] = {
      {"related inside the alternative", Multipart("alternative", "a", {text, related})},
      {"alternative inside related", Multipart("related", "r", {Multipart("alternative", "a", {text, html}), png, gif})},
      {"with an attachment",
       Multipart("mixed", "m", {Multipart("alternative", "a", {text, related}), pdf})},
      {"an attachment first", Multipart("mixed", "m", {pdf, Multipart("alternative", "a", {text, related})})},
      {"HTML alone", related},
      {"HTML alone with an attachment", Multipart("mixed", "m", {related, pdf})},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteTempFile("cid" + IntToStr(n++) + ".eml", head + c.mail);
    const std::string shown = RunPython(kScript, {"cids", file});
    ASSERT_EQ(shown, "cid p1@example.org related\ncid logo related\n") << "the mail as it came";
    TqmMessage m(nullptr);
    m.LoadFromFile(file);
    const std::vector<std::string> python = PythonModel(kScript, file);
    // A forward's body is the text of the shown mail.
    if (m.Body.Count() == 0) m.Body.Add("Subject:\t\tparts");
    const std::string forwarded = SaveForwarded(m, "cid-forwarded" + IntToStr(n) + ".eml");
    EXPECT_EQ(RunPython(kScript, {"cids", forwarded}), shown) << forwarded;
    EXPECT_EQ(PartData(PythonModel(kScript, forwarded)), PartData(python));
    EXPECT_EQ(StrictComplaints(forwarded), "");
    // Read back, the parts keep their ids, and the pictures are parts a
    // document shows.
    TqmMessage again(nullptr);
    again.LoadFromFile(forwarded);
    ASSERT_EQ(again.Attachments.Count(), m.Attachments.Count());
    for (int i = 0; i < m.Attachments.Count(); ++i) {
      const TqmAttItem& before = *m.Attachments.Items(i);
      const TqmAttItem& after = *again.Attachments.Items(i);
      EXPECT_EQ(after.ContentId(), before.ContentId()) << i;
      EXPECT_EQ(after.Related() == rrResource, before.Related() == rrResource) << i;
    }
  }
}

// Multiparts nested deeper than the decoder reads: what lies below the
// limit is one attachment, a mail of its own that Python reads with every
// part below, and that is sent on whole.
TEST(PythonModelTest, NestingBelowTheLimitKeptAsOneMail) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const int levels = TqmCustomDecoder::kMaxNesting + 4;
  std::string tree;
  for (int k = levels - 1; k >= 0; --k) {
    std::vector<std::string> parts;
    if (k == 0) parts.push_back(Leaf("Content-Type: text/plain\r\n", "top\r\n"));
    parts.push_back(Leaf("Content-Type: application/octet-stream; name=\"l" + IntToStr(k) +
                             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n",
                         Base64Encode("level " + IntToStr(k))));
    if (!tree.empty()) parts.push_back(tree);
    tree = Multipart("mixed", IntToStr(k), parts);
  }
  std::string file = WriteTempFile("deep.eml", "From: a@example.org\r\nTo: b@example.org\r\nSubject: deep\r\n"
                                               "MIME-Version: 1.0\r\n" + tree);
  TqmMessage m(nullptr);
  m.LoadFromFile(file);
  EXPECT_EQ(m.Body.Text(), "top\r\n");
  ASSERT_EQ(m.Attachments.Count(), TqmCustomDecoder::kMaxNesting + 1);
  for (int k = 0; k < TqmCustomDecoder::kMaxNesting; ++k)
    EXPECT_EQ(m.Attachments.Items(k)->FileName(), "l" + IntToStr(k) + ".bin");
  TqmAttItem* kept = m.Attachments.Items(TqmCustomDecoder::kMaxNesting);
  EXPECT_EQ(kept->ContentType(), "message/rfc822");
  // Python reads the parts above the limit as we do, and the kept mail
  // holds the parts below.
  std::vector<std::string> ours = Unnamed(OurModel(m));
  std::vector<std::string> python = Unnamed(PythonModel(kScript, file));
  std::string keptFile = WriteTempFile("deep-kept.eml", kept->DataText());
  EXPECT_EQ(StrictComplaints(keptFile), "");
  std::vector<std::string> below = Unnamed(PythonModel(kScript, keptFile));
  ASSERT_EQ(below.back(), "body " + HexOf(""));
  std::vector<std::string> joined(ours.begin(), ours.end() - 2);  // without the kept part and the body
  joined.insert(joined.end(), below.begin(), below.end() - 1);
  joined.push_back(ours.back());
  EXPECT_EQ(joined, python);
  EXPECT_EQ(PartNames(PythonModel(kScript, keptFile)).size(), static_cast<size_t>(levels - TqmCustomDecoder::kMaxNesting));
  // Sent on: the same parts, the kept one whole and clean.
  m.Sender.SetAddress("me@example.org");
  std::string forwarded = WriteTempFile("deep-forwarded.eml", "");
  m.SaveToFile(forwarded);
  EXPECT_EQ(StrictComplaints(forwarded), "");
  std::vector<std::string> sent = Unnamed(PythonModel(kScript, forwarded));
  ASSERT_EQ(sent.size(), ours.size());
  // Python writes the kept mail again with blank lines of its own between
  // the closing delimiters: the parts before it and the body are compared
  // here, the kept mail's bytes by reading the copy back.
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.end() - 2), std::vector<std::string>(ours.begin(), ours.end() - 2));
  EXPECT_EQ(sent.back(), ours.back());
  TqmMessage again(nullptr);
  again.LoadFromFile(forwarded);
  ASSERT_EQ(again.Attachments.Count(), m.Attachments.Count());
  EXPECT_EQ(again.Attachments.Items(TqmCustomDecoder::kMaxNesting)->DataText(), kept->DataText());
}
