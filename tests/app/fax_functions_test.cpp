// The suite's fax functions on the main window, with scripted prompts: the
// log windows and the view-faxes windows of both folders.
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "app/MainFrm.h"
#include "app_harness.h"
#include "platform/core/files.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt_text.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  lines.SaveToFile(path);
}

TEST(FaxFunctions, LogWindowsShowTheLogReadOnly) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  const std::string sentLog = AppDir + "Fax-Sent/QnFaxSnd.LOG";
  prompts.Answer(mrOk, "Can not find the fax log file\r\n\" " + sentLog + " \"");
  q.Main()->RunHandler("BtnSentFaxLogClick", nullptr);

  WriteText(folder.File("Fax-Recv/QnFaxRcv.LOG"), "Receive FAX0001.QFX from REMOTE started at now\r\n");
  std::string caption, text;
  bool readOnly = false;
  WhenModalOpens([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    auto* form = static_cast<TForm*>(static_cast<QDialog*>(modal));
    caption = form->Caption();
    auto* memo = modal->findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);
    text = FromQString(memo->toPlainText());
    readOnly = memo->isReadOnly();
    modal->close();
  });
  q.Main()->RunHandler("BtnRecvFaxLogClick", nullptr);
  EXPECT_EQ(caption, "View Received Fax Log");
  EXPECT_NE(text.find("Receive FAX0001.QFX from REMOTE started at now"), std::string::npos) << text;
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(q.Data()->FaxLog->FaxHistoryName(), AppDir + "Fax-Recv/QnFaxRcv.LOG");
}

TEST(FaxFunctions, ViewFaxesOpensOnEitherFolder) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  for (const char* handler : {"BtnViewSentFaxesClick", "BtnViewRecvFaxesClick"}) {
    std::string caption;
    WhenModalOpens([&](QWidget* modal) {
      ASSERT_NE(modal, nullptr);
      caption = static_cast<TForm*>(static_cast<QDialog*>(modal))->Caption();
      modal->close();
    });
    q.Main()->RunHandler(handler, nullptr);
    EXPECT_EQ(caption, std::string(handler) == "BtnViewSentFaxesClick" ? "  View Sent Faxes" : "  View Received Faxes");
  }
}

}  // namespace
