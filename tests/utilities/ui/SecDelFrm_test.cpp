#include "utilities/ui/SecDelFrm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>
#include <filesystem>
#include <fstream>

#include "tests/common/file_name_cases.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

struct SecDelForm : ::testing::Test, ApplicationFirst {
  void Write(const std::string& name, size_t size) { std::ofstream(name, std::ios::binary) << std::string(size, 'S'); }
  TTempDir dir;
  TTestPrompts prompts;
  TSecDelForm form;
};

}  // namespace

TEST_F(SecDelForm, WipesTheChosenFileAndSaysSo) {
  EXPECT_EQ(form.SpinEdit->Value(), 10);
  EXPECT_FALSE(form.BtnCancel->isEnabled());
  form.grab().save(QString::fromStdString(dir.File("secdel.png")));
  const std::string name = dir.File("secret.txt");
  Write(name, 3000);
  form.SpinEdit->SetValue(2);
  prompts.AnswerOpen(name, "Select file to Securely Delete")
      .Answer(mrOk, "The file\r\n" + name + "\r\nhas been Securely Deleted !");
  form.BtnChooseFile->click();
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(form.LblFileName->Caption(), "");
  EXPECT_EQ(form.LblStatusDisplay->Caption(), "");
  EXPECT_FALSE(form.BtnCancel->isEnabled());
}

// Cancel, read at the first kilobyte, leaves the file and the labels as
// they stood, with no message.
TEST_F(SecDelForm, CancelLeavesTheFileAndNoMessage) {
  const std::string name = dir.File("secret.txt");
  Write(name, 3000);
  prompts.AnswerOpen(name);
  QTimer::singleShot(0, &form, [this] { form.BtnCancel->click(); });
  form.BtnChooseFile->click();
  EXPECT_EQ(fs::file_size(name), 3000u);
  EXPECT_EQ(form.LblFileName->Caption(), "  " + name);
  EXPECT_EQ(form.LblStatusDisplay->Caption(), "  Pass 1,   1 K   processed");
  EXPECT_FALSE(form.BtnCancel->isEnabled());
}

// A name that is not a regular file is refused in the error box; nothing
// is written and no success is claimed.
TEST_F(SecDelForm, APipeIsRefused) {
  const std::string name = dir.File("pipe");
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  prompts.AnswerOpen(name).Answer(mrOk, "not a regular file");
  form.BtnChooseFile->click();
  EXPECT_TRUE(fs::exists(name));
  EXPECT_FALSE(form.BtnCancel->isEnabled());
}

// Each name wipes exactly its own file; a name that is absent wipes nothing,
// whatever lies beside it in another case.
TEST_F(SecDelForm, WipesExactlyTheNamedFile) {
  form.SpinEdit->SetValue(1);
  int n = 0;
  for (const TFileNameCase& c : kFileNameCases) {
    const std::string folder = dir.File(std::to_string(++n));
    fs::create_directory(folder);
    TFileNameLayout files(folder, c);
    const std::string name = files.Inside();
    prompts.AnswerOpen(name);
    if (c.present)
      prompts.Answer(mrOk, "The file\r\n" + name + "\r\nhas been Securely Deleted !");
    else
      prompts.Answer(mrOk, "Cannot open " + name + ": No such file or directory");
    form.BtnChooseFile->click();
    EXPECT_FALSE(fs::exists(files.name)) << c.name;
    EXPECT_TRUE(files.OtherKept()) << c.name;
  }
}
