// Differential tests against Python's email package: our text read by
// Python, and Python's text read by us, give the same model.
#include <gtest/gtest.h>

#include <sstream>

#include "mail/message.h"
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
         Attach(m, "_alt.0", "text/html", "<p>html version</p>\r\n")->SetEncoding(encQuotedPrintable);
         Attach(m, "data.bin", "", binary);
       }},
      {"alternative", [](TqmMessage& m) {
         m.Body.Add("plain version");
         Attach(m, "_alt.0", "text/html", "<p>html</p>\r\n")->SetEncoding(encQuotedPrintable);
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

}  // namespace
