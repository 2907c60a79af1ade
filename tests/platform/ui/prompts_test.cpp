#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/exceptions.h"
#include "platform/ui/printer.h"
#include "platform/ui/qt_prompts.h"
#include "ui_test_support.h"

namespace {

// A small dialog of the kind the program has: its button asks for a name,
// refuses an empty one, and confirms before it accepts.
class RenameDialog : public QDialog {
 public:
  RenameDialog() {
    ok_ = new QPushButton("OK", this);
    Bind(ok_, &QPushButton::clicked, [this] { OkClick(); });
  }
  void OkClick() {
    std::string value = name;
    if (!InputQuery("Rename", "New name:", value)) return;
    if (value.empty()) {
      InformationBox("Nothing was entered!");
      return;
    }
    if (MessageDlg("Rename to " + value + "?", mtConfirmation, mbYesNoCancel) != mrYes) return;
    name = value;
    accept();
  }
  QPushButton* ok_;
  std::string name = "old";
};

}  // namespace

class PromptsTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
};

TEST_F(PromptsTest, ScriptedAnswersDriveTheDialogInOrder) {
  TTestPrompts prompts;
  prompts.AnswerInput("", "New name")
      .Answer(mrOk, "Nothing was entered")
      .AnswerInput("fresh")
      .Answer(mrNo, "Rename to fresh?")
      .AnswerInput("final")
      .Answer(mrYes);
  RenameDialog dialog;
  dialog.ok_->click();
  dialog.ok_->click();
  EXPECT_EQ(dialog.name, "old");
  dialog.ok_->click();
  EXPECT_EQ(dialog.name, "final");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(prompts.Shown().size(), 6u);
  EXPECT_EQ(prompts.Shown()[1].Type, mtInformation);
  EXPECT_EQ(prompts.Shown()[3].Buttons, mbYesNoCancel);
}

TEST_F(PromptsTest, AnUnexpectedOrMismatchedPromptFailsTheTest) {
  // Each case runs the dialog's button once against a faulty script.
  struct Case {
    const char* what;
    std::function<void(TScriptedPrompts&)> script;
    const char* failure;
  };
  const Case cases[] = {
      {"no answer queued", [](TScriptedPrompts&) {}, "unexpected input query"},
      {"answer of another kind", [](TScriptedPrompts& p) { p.Answer(mrOk); },
       "next answer is for a message box"},
      {"wrong text", [](TScriptedPrompts& p) { p.AnswerInput("", "Old name").Answer(mrOk); },
       "does not contain"},
      {"answer with a button the box lacks",
       [](TScriptedPrompts& p) { p.AnswerInput("x").Answer(mrOk); }, "has no button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NONFATAL_FAILURE(
        {
          TTestPrompts prompts;
          c.script(prompts);
          RenameDialog dialog;
          dialog.ok_->click();
          // Closed by "the user": the dialog did not rename.
          EXPECT_EQ(dialog.name, "old");
        },
        c.failure);
  }
}

TEST_F(PromptsTest, QtMessageBoxAnswersTheButtonClicked) {
  struct Case { TMsgDlgButtons buttons; const char* click; TModalResult result; };
  const Case cases[] = {
      {mbYesNoCancel, "&No", mrNo},
      {mbYesNoCancel, "Cancel", mrCancel},
      {mbAbortRetryIgnore, "&Retry", mrRetry},
      {mbAbortRetryIgnore, "&Ignore", mrIgnore},
      {mbOKCancel, "OK", mrOk},
      {TMsgDlgButtons{mbYes, mbYesToAll}, "Yes to &All", mrYesToAll},
  };
  TQtPrompts qt;
  for (const Case& c : cases) {
    std::string seenTitle;
    WhenModalOpens([&](QWidget* modal) {
      ASSERT_NE(modal, nullptr);
      seenTitle = modal->windowTitle().toStdString();
      for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
        if (b->text() == c.click) {
          b->click();
          return;
        }
      ADD_FAILURE() << "no button " << c.click;
      static_cast<QDialog*>(modal)->reject();
    });
    EXPECT_EQ(qt.Message({"", "Go on?", mtConfirmation, c.buttons}), c.result) << c.click;
    EXPECT_EQ(seenTitle, "Confirmation");
  }
}

// A box with a short text is still wide enough for its caption in the
// title bar, beside the window manager's buttons ("Information", not
// "Info… tion").
TEST_F(PromptsTest, AShortMessageKeepsItsCaptionWhole) {
  TQtPrompts qt;
  for (const char* caption : {"", "A caption of some length for a short text"}) {
    int width = 0;
    std::string title;
    WhenModalOpens([&](QWidget* modal) {
      ASSERT_NE(modal, nullptr);
      title = modal->windowTitle().toStdString();
      width = modal->width();
      // On a display with a window manager, a look at the title bar.
      if (const char* keep = std::getenv("QN_KEEP_PNG")) {
        PumpUntil([] { return false; }, 25);
        RunCommand("import -window root '" + std::string(keep) + "/message-box" + std::to_string(title.size()) +
                   ".png'");
      }
      static_cast<QDialog*>(modal)->reject();
    });
    qt.Message({caption, "    Email sent!    ", mtInformation, mbOK});
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The caption, the window's icon and three buttons of a title bar.
    const int needed = QFontMetrics(bold).horizontalAdvance(QString::fromStdString(title)) + 4 * 20;
    EXPECT_GE(width, needed) << title;
  }
}

// A text shows as it is, never as markup: a server's reply with angle
// brackets keeps them (rich text would drop "<address>" as a tag).
TEST_F(PromptsTest, AMessageShowsItsTextAsPlainText) {
  TQtPrompts qt;
  const std::string reply = "501 Syntax: RCPT TO: <address> [SP <mail-parameters>]";
  std::string shown;
  bool plain = false;
  WhenModalOpens([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    for (QLabel* label : modal->findChildren<QLabel*>())
      if (label->text().toStdString() == reply) {
        shown = reply;
        plain = label->textFormat() == Qt::PlainText;
      }
    // A look at the box: the reply whole, its angle brackets shown.
    if (const char* keep = std::getenv("QN_KEEP_PNG")) modal->grab().save(QString(keep) + "/plain-reply-box.png");
    static_cast<QDialog*>(modal)->reject();
  });
  qt.Message({"", reply, mtError, mbOK});
  EXPECT_EQ(shown, reply);
  EXPECT_TRUE(plain) << "the label reads its text as markup";
}

TEST_F(PromptsTest, ClassicFiltersBecomeQtFilters) {
  struct Case { const char* classic; const char* qt; };
  const Case cases[] = {
      {"Quillion files (*.qnd)|*.qnd|Text files (*.txt)|*.txt",
       "Quillion files (*.qnd);;Text files (*.txt)"},
      {"Pictures|*.bmp;*.jpg|All Files (*.*)|*.*", "Pictures (*.bmp *.jpg);;All Files (*.*)"},
      {"Broken|", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QtFilter(c.classic).toStdString(), c.qt) << c.classic;
}

// The file typed into the print dialog's "print to file" is where the
// program's printer then prints.
TEST_F(PromptsTest, QtPrintDialogSendsThePrinterToTheFileTypedThere) {
  TQtPrompts qt;
  TPromptsScope scope(qt);
  TTempDir dir;
  const std::string pdf = dir.File("typed.pdf");
  QPrinter* q = Printer().QtPrinter();
  Printer().SetOutputFile("");
  q->setOutputFormat(QPrinter::PdfFormat);  // as the dialog offers when there is no printer
  q->setOutputFileName(QString::fromStdString(dir.File("proposed.pdf")));
  WhenModalOpens([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    QLineEdit* name = modal->findChild<QLineEdit*>("filename");
    if (!name) {
      ADD_FAILURE() << "the print dialog shows no file name";
      static_cast<QDialog*>(modal)->reject();
      return;
    }
    name->setText(QString::fromStdString(pdf));
    static_cast<QDialog*>(modal)->accept();
  });
  TPrintDialogRequest request;
  ASSERT_TRUE(ExecutePrintDialog(request));
  EXPECT_EQ(request.OutputFile, pdf);
  EXPECT_EQ(Printer().OutputFile(), pdf);
  Printer().BeginDoc();
  Printer().Canvas().TextOut(100, 100, "Printed here");
  Printer().EndDoc();
  Printer().SetOutputFile("");
  EXPECT_TRUE(std::filesystem::exists(pdf));
  EXPECT_FALSE(std::filesystem::exists(dir.File("proposed.pdf")));
}

// Printing to a file that exists asks once whether to replace it: the
// print dialog's own question, not ours after it.
TEST_F(PromptsTest, QtPrintDialogToAnExistingFileAsksOnce) {
  TQtPrompts qt;
  TPromptsScope scope(qt);
  TTempDir dir;
  const std::string pdf = dir.File("taken.pdf");
  { std::ofstream(pdf) << "old"; }
  QPrinter* q = Printer().QtPrinter();
  Printer().SetOutputFile("");
  q->setOutputFormat(QPrinter::PdfFormat);
  q->setOutputFileName(QString::fromStdString(pdf));
  // Plays the user: types the file into the print dialog and prints, and
  // answers Yes to every question that comes.
  std::vector<std::string> questions;
  bool printed = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (!box->isVisible() || box->property("answered").toBool()) return;
      box->setProperty("answered", true);
      questions.push_back(box->text().toStdString());
      for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::YesRole)
          QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
    } else if (auto* dialog = qobject_cast<QPrintDialog*>(modal); dialog && !printed) {
      printed = true;
      if (auto* name = dialog->findChild<QLineEdit*>("filename")) name->setText(QString::fromStdString(pdf));
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      ASSERT_NE(buttons, nullptr);
      for (QAbstractButton* b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
          QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
    }
  });
  user.start(10);
  TPrintDialogRequest request;
  const bool chosen = ExecutePrintDialog(request);
  user.stop();
  EXPECT_TRUE(chosen);
  EXPECT_EQ(request.OutputFile, pdf);
  ASSERT_EQ(questions.size(), 1u) << (questions.empty() ? std::string() : questions.back());
  EXPECT_NE(questions[0].find("taken.pdf"), std::string::npos) << questions[0];
  Printer().SetOutputFile("");
}
