// The word processor's open, save and insert with names that a lossy
// conversion or a case-blind match would confuse: each acts on exactly the
// file named, the file beside it keeps its bytes, and an absent name is
// "the file does not exist".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/WpDocuments.h"
#include "app_harness.h"
#include "platform/core/exceptions.h"
#include "tests/common/file_name_cases.h"

namespace fs = std::filesystem;

namespace {

class FileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<TQuillion>();
    m = q->Main();
  }
  void TearDown() override {
    for (int i = 0; i < m->DocumentCount(); ++i) m->DocumentEditor(i)->SetModified(false);
    q.reset();
  }

  TProgramFolder folder;
  TTestPrompts prompts;
  std::unique_ptr<TQuillion> q;
  TMnForm* m = nullptr;
};

}  // namespace

TEST_F(FileNamesTest, WordProcessorOpensSavesAndInsertsExactlyTheNamedFile) {
  int n = 0;
  for (const TFileNameCase& c : kFileNameCases) {
    const std::string dir = folder.File("Docs/" + std::to_string(++n));
    fs::create_directories(dir);
    TFileNameLayout files(dir, c);
    const std::string name = files.Inside();
    const std::string missing = "Cannot open \"" + name + "\": the file does not exist";

    prompts.AnswerOpen(name);
    if (!c.present) {
      try {
        m->WpBtnFileOpenClick(nullptr);
        ADD_FAILURE() << c.name << " opened";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), missing);
      }
      prompts.AnswerOpen(name, "Select File to Insert");
      EXPECT_THROW(q->Data()->InsertFile1Click(nullptr), EInOutError) << c.name;
    } else {
      m->WpBtnFileOpenClick(nullptr);
      EXPECT_EQ(m->TabSheet->Caption(), FileNameFromUtf8(c.name));
      EXPECT_NE(m->RichEdit->Text().find("named "), std::string::npos) << c.name;
      m->RichEdit->SetText("");
      prompts.AnswerOpen(name, "Select File to Insert");
      q->Data()->InsertFile1Click(nullptr);
      EXPECT_NE(m->RichEdit->Text().find("named "), std::string::npos) << c.name;
    }
    // Saving writes the named file (made anew when absent), nothing else.
    m->RichEdit->SetText("saved text");
    m->RichEdit->SetModified(true);
    prompts.AnswerSave(name);
    m->WpBtnFileSaveClick(nullptr);
    EXPECT_NE(ReadFileBytes(files.name).find("saved text"), std::string::npos) << c.name;
    EXPECT_TRUE(files.OtherKept()) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << c.name;
  }
}
