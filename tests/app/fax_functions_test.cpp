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
  // Without a log: before any fax the button says so; a log gone from
  // beside its faxes is named.
  struct Case {
    const char* handler;
    const char* log;
    const char* noFaxes;
  };
  const Case cases[] = {{"BtnSentFaxLogClick", "Fax-Sent/QnFaxSnd.LOG", "No fax has been sent yet."},
                        {"BtnRecvFaxLogClick", "Fax-Recv/QnFaxRcv.LOG", "No fax has been received yet."}};
  // Each pass takes one folder through two states: no fax at all, then a fax with no log beside
  // it. The handler must give a different message for each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    // The answer is queued before the handler runs, because the prompt comes up inside that call.
    prompts.Answer(mrOk, c.noFaxes);
    q.Main()->RunHandler(c.handler, nullptr);
    EXPECT_EQ(prompts.Shown().back().Text, c.noFaxes);
    // The first 9 characters are the folder with its slash: "Fax-Sent/QnFaxSnd.LOG" gives
    // "Fax-Sent/". A folder name of another length would need another count.
    const std::string fax = folder.File(std::string(c.log).substr(0, 9) + "FAX0001.QFX");
    WriteText(fax, "fax");
    prompts.Answer(mrOk, "Can not find the fax log file\r\n\" " + AppDir + c.log + " \"");
    q.Main()->RunHandler(c.handler, nullptr);
    DeleteFileAt(fax);
  }

  // The loop deleted its fax, so this log stands alone in the folder and must still open.
  WriteText(folder.File("Fax-Recv/QnFaxRcv.LOG"), "Receive FAX0001.QFX from REMOTE started at now\r\n");
  std::string caption, text;
  bool readOnly = false;
  // Registered before RunHandler, which returns only once the window is closed. The callback
  // therefore copies out what the checks below need and closes the window itself.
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
    // Fresh on each pass, so a caption left from the first window cannot pass for the second.
    std::string caption;
    WhenModalOpens([&](QWidget* modal) {
      ASSERT_NE(modal, nullptr);
      caption = static_cast<TForm*>(static_cast<QDialog*>(modal))->Caption();
      modal->close();
    });
    q.Main()->RunHandler(handler, nullptr);
    // The std::string makes this compare characters, where two const char pointers would compare
    // addresses.
    EXPECT_EQ(caption, std::string(handler) == "BtnViewSentFaxesClick" ? "  View Sent Faxes" : "  View Received Faxes");
  }
}

}  // namespace
