// The view-faxes window, headless: it lists the folder its caption names,
// opens the clicked fax, pages, zooms, rotates, sorts on a header click and
// deletes the selected fax after asking.
#include "fax/ui/ViewFaxFrm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include "fax_image_support.h"
#include "platform/core/files.h"
#include "platform/ui/qt_text.h"
#include "ui_test_support.h"

namespace {

class ViewFaxForm : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    program = folder.Path() + "/";
    CreateDirectoryAt(program + "Fax-Recv");
    CreateDirectoryAt(program + "Fax-Sent");
  }
  // Makes the window with the caption the main window gives it and shows it.
  void Open(const std::string& caption) {
    form = std::make_unique<TViewFaxForm>(nullptr, program);
    form->SetCaption(caption);
    form->show();
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < form->FaxFiles->topLevelItemCount(); ++i)
      rows.push_back(FromQString(form->FaxFiles->topLevelItem(i)->text(0)));
    return rows;
  }
  void Click(int row) {
    form->SelectIndex(row);
    emit form->FaxFiles->itemClicked(form->FaxFiles->topLevelItem(row), 0);
  }

  TTempFolder folder;
  std::string program;
  std::unique_ptr<TViewFaxForm> form;
};

TEST_F(ViewFaxForm, ShowsPagesZoomsAndRotatesTheClickedFax) {
  const std::string recv = program + "Fax-Recv/";
  MakeQfxPages(recv + "FAX0002.QFX", 2, 400);
  MakeQfxPages(recv + "FAX0001.QFX", 1, 300);
  MakeQfxPages(program + "Fax-Sent/Letter.QFX", 1, 300);
  TTestPrompts prompts;
  Open("  View Received Faxes");
  EXPECT_EQ(form->Folder(), program + "Fax-Recv/");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"FAX0001.QFX", "FAX0002.QFX"}));

  Click(1);
  EXPECT_EQ(form->StatusText(), "  Viewing page 1 of 2 in " + form->Folder() + "FAX0002.QFX");
  const int32_t width = form->FaxViewer->Engine().DisplayWidth();
  form->UpDown1Prev->click();  // on page 1: nothing
  EXPECT_EQ(form->FaxViewer->CurrentPage(), 1);
  form->UpDown1Next->click();
  EXPECT_EQ(form->StatusText(), "  Viewing page 2 of 2 in " + form->Folder() + "FAX0002.QFX");
  form->UpDown1Next->click();  // on the last page: nothing
  EXPECT_EQ(form->FaxViewer->CurrentPage(), 2);

  form->Rb200->click();
  EXPECT_EQ(form->FaxViewer->Engine().DisplayWidth(), width * 2);
  form->Rb400->click();
  EXPECT_EQ(form->FaxViewer->Engine().DisplayWidth(), width * 4);
  form->Rb100->click();
  EXPECT_FALSE(form->FaxViewer->Scaling());
  EXPECT_EQ(form->FaxViewer->Engine().DisplayWidth(), width);
  form->Rb25->click();
  EXPECT_EQ(form->ZoomPercent(), 25);
  form->Rb90->click();
  EXPECT_EQ(form->FaxViewer->Rotation(), 1);
  form->Rb270->click();
  EXPECT_EQ(form->FaxViewer->Rotation(), 3);
  form->RbNone->click();
  EXPECT_EQ(form->FaxViewer->Rotation(), 0);
  form->Rb50->click();
  form->grab().save(QString::fromStdString(folder.Path("viewfax.png")));

  // The sent caption shows the other folder.
  Open("  View Sent Faxes");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Letter.QFX"}));
}

TEST_F(ViewFaxForm, AFileThatDoesNotOpenIsReported) {
  const std::string recv = program + "Fax-Recv/";
  WriteFileBytes(recv + "BROKEN.QFX", "not a fax at all");
  TTestPrompts prompts;
  prompts.Answer(mrOk, "Error opening fax file " + program + "Fax-Recv/BROKEN.QFX");
  Open("  View Received Faxes");
  Click(0);
  EXPECT_EQ(form->StatusText(), "  No fax file selected");
  EXPECT_TRUE(form->FaxViewer->FileName().empty());
  EXPECT_EQ(form->FaxViewer->PageCount(), 0);
}

TEST_F(ViewFaxForm, HeaderClicksSortTheRows) {
  const std::string recv = program + "Fax-Recv/";
  MakeQfxPages(recv + "A.QFX", 3, 500);
  MakeQfxPages(recv + "B.QFX", 1, 100);
  MakeQfxPages(recv + "C.QFX", 2, 300);
  Open("  View Received Faxes");
  form->SelectIndex(1);
  emit form->FaxFiles->header()->sectionClicked(0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"A.QFX", "B.QFX", "C.QFX"}));
  emit form->FaxFiles->header()->sectionClicked(0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"C.QFX", "B.QFX", "A.QFX"}));
  EXPECT_EQ(form->SelectedIndex(), 1);  // the selection stays on B
  emit form->FaxFiles->header()->sectionClicked(1);  // by size text, still descending
  std::vector<std::string> bySize = Rows();
  emit form->FaxFiles->header()->sectionClicked(1);
  std::vector<std::string> reversed = Rows();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(bySize, reversed);
  EXPECT_EQ(form->List().Items.front().Size <= form->List().Items.back().Size, true);
}

TEST_F(ViewFaxForm, DeleteAsksAboutAndRemovesTheSelectedFax) {
  const std::string recv = program + "Fax-Recv/";
  for (const char* name : {"A.QFX", "B.QFX", "C.QFX"}) MakeQfxPages(recv + name, 1, 200);
  TTestPrompts prompts;
  Open("  View Received Faxes");
  Click(0);  // the viewer shows A
  form->SelectIndex(1);  // the keys moved on to B without opening it
  const std::string b = form->Folder() + "B.QFX";

  prompts.Answer(mrCancel, "delete the sent fax\r\n\" " + b + " \" ?");
  TypeKey(form->FaxFiles, Qt::Key_Delete);
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_TRUE(FileExists(recv + "B.QFX"));

  prompts.Answer(mrYes, b);
  TypeKey(form->FaxFiles, Qt::Key_Delete);
  EXPECT_FALSE(FileExists(recv + "B.QFX"));
  EXPECT_TRUE(FileExists(recv + "A.QFX"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"A.QFX", "C.QFX"}));
  EXPECT_EQ(form->SelectedIndex(), 1);  // C took B's place
  EXPECT_EQ(form->FaxViewer->FileName(), form->Folder() + "A.QFX");

  prompts.Answer(mrYes, "C.QFX");
  TypeKey(form->FaxFiles, Qt::Key_Delete);
  EXPECT_EQ(form->SelectedIndex(), 0);  // the last went: the new last
  prompts.Answer(mrYes, "A.QFX");
  TypeKey(form->FaxFiles, Qt::Key_Delete);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(form->FaxViewer->FileName().empty());
  TypeKey(form->FaxFiles, Qt::Key_Delete);  // nothing selected: no question
}

TEST_F(ViewFaxForm, AnEmptyFolderShowsNothing) {
  TTestPrompts prompts;
  Open("  View Received Faxes");
  EXPECT_TRUE(Rows().empty());
  form->UpDown1Next->click();
  form->UpDown1Prev->click();
  form->BtnPrint->Click();  // no file: nothing printed
  EXPECT_EQ(form->FaxViewer->PageCount(), 0);
}

// Relative luminance of a colour (sRGB), for the contrast of two colours.
double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The caption is read where it is drawn, on the pale start of the gradient:
// its letters stand out from the strip behind them as ordinary text does
// (a contrast of at least 4.5 to 1), in both captions and whether the
// window is active or not.
TEST_F(ViewFaxForm, TheCaptionReadsOnItsGradient) {
  TTestPrompts prompts;
  for (const char* caption : {"  View Sent Faxes", "  View Received Faxes"}) {
    SCOPED_TRACE(caption);
    Open(caption);
    form->activateWindow();
    PumpUntil([&] { return form->isActiveWindow(); });
    const QImage shot = form->grab().toImage();
    const int strip = form->CaptionHeight();
    QFont bold = form->font();
    bold.setBold(true);
    const int textRight = 4 + QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(caption));
    ASSERT_LT(textRight, shot.width());
    double best = 1;
    for (int x = 4; x < textRight; ++x) {
      const QColor behind = shot.pixelColor(x, 0);
      for (int y = 1; y < strip - 1; ++y) best = std::max(best, Contrast(shot.pixelColor(x, y), behind));
    }
    EXPECT_GE(best, 4.5) << "the caption's letters barely differ from the strip behind them";
    shot.save(QString::fromStdString(std::string(QN_TEST_BINARY_DIR) + "/tests/fax/view_faxes_caption.png"));
  }
}

}  // namespace
