/*
 * Tests the font dialog by filling its edits from code, as a caller would, and then either showing
 * it or painting its preview. Showing it matches the name and size texts against the lists, while
 * the preview turns the texts and colours into a font and a picture. The dialog is never run
 * modally, so each test can go on to inspect its controls.
 */
#include "app/Fontdlg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <memory>

#include "platform/ui/screen.h"
#include "ui_test_support.h"

namespace {

class FontFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    // Each test gets a new form, so a size or style kept by one preview cannot reach another test.
    form = std::make_unique<TFontForm>();
  }
  // Shows the dialog (FormShow runs) without entering its modal loop.
  void Show() {
    form->show();
    PumpUntil([&] { return form->isVisible(); });
  }
  // Paints the preview and answers it.
  QImage Preview(const char* name) { return Render(form->SampleText, name); }

  std::unique_ptr<TFontForm> form;
};

TEST_F(FontFormTest, AnInstalledNameIsSelectedAndAMissingOneKeepsItsText) {
  form->FontName->SetText("Arial");
  form->FontSize->SetText("12");
  Show();
  int i = form->FontNameList->ItemIndex();
  ASSERT_GE(i, 0);
  EXPECT_EQ(form->FontNameList->Items().Get(i), "Arial");
  EXPECT_EQ(form->FontSizeList->Items().Get(form->FontSizeList->ItemIndex()), "12");
  // The form is hidden so that the second Show really shows it again and the lists are matched
  // anew.
  form->hide();
  form->FontName->SetText("arial");  // the exact text, case included
  form->FontSize->SetText("13");
  Show();
  // An index of -1 means that no entry is selected. The typed text stays, so a font that is not
  // installed here is not lost.
  EXPECT_EQ(form->FontNameList->ItemIndex(), -1);
  EXPECT_EQ(form->FontSizeList->ItemIndex(), -1);
  EXPECT_EQ(form->FontName->Text(), "arial");
  // Clicking an entry copies it into its edit.
  form->FontStyleList->SetItemIndex(3);
  form->FontStyleListClick(form->FontStyleList);
  EXPECT_EQ(form->FontStyle->Text(), "Bold Italic");
}

TEST_F(FontFormTest, TheNameListHoldsOnlyWindows1252Names) {
  std::vector<std::string> names = ScreenFontNames();
  ASSERT_FALSE(names.empty());
  // A question mark is the usual replacement for a character that a code page cannot hold, so a
  // name containing one could not be used to find its font.
  for (const std::string& name : names) EXPECT_EQ(name.find('?'), std::string::npos) << name;
  EXPECT_NE(std::find(names.begin(), names.end(), "MS Sans Serif"), names.end());
}

TEST_F(FontFormTest, TheStyleTextMustMatchInCase) {
  form->FontName->SetText("Arial");
  form->FontSize->SetText("14");
  const struct {
    const char* text;
    bool bold, italic;
  } cases[] = {{"Bold Italic", true, true}, {"bold italic", false, false}, {"Italic", false, true},
               {"Bold", true, false}, {"Regular", false, false}, {"BOLD", false, false}};
  // Styles that match alternate with some that do not, so a bold or italic left over from the case
  // before would show up.
  for (const auto& c : cases) {
    form->FontStyle->SetText(c.text);
    // The preview is painted before the font is read, so each case checks the font as it was
    // drawn.
    Preview("fontdlg_style");
    EXPECT_EQ(form->PreviewFont().Has(fsBold), c.bold) << c.text;
    EXPECT_EQ(form->PreviewFont().Has(fsItalic), c.italic) << c.text;
  }
}

TEST_F(FontFormTest, ASizeThatCannotBeShownKeepsThePreviousOne) {
  form->FontName->SetText("Arial");
  // The order matters, because each refused text must leave the size of the case before it. The
  // six texts after "20" all keep 20; 1638 is the largest size taken and 1639 is refused. Blanks
  // around a number do no harm.
  const struct {
    const char* text;
    int size;
  } cases[] = {{"20", 20}, {"", 20}, {"abc", 20}, {"12.5", 20}, {"0", 20},
               {"1639", 20}, {"1638", 1638}, {"1", 1}, {" 9 ", 9}};
  for (const auto& c : cases) {
    form->FontSize->SetText(c.text);
    Preview("fontdlg_size");
    EXPECT_EQ(form->PreviewFont().Size(), c.size) << "'" << c.text << "'";
  }
}

TEST_F(FontFormTest, ThePreviewShowsTheChosenColoursAndText) {
  form->FontName->SetText("Times New Roman");
  form->FontSize->SetText("18");
  form->FontStyle->SetText("Bold");
  form->FontColor->PickColor(clRed);
  form->BackgroundColor->PickColor(clYellow);
  QImage image = Preview("fontdlg_preview");
  EXPECT_EQ(form->PreviewText(), "This is sample text.");
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::yellow));
  // Only pure red is counted. Smoothed edges mix red with yellow, so the limit is kept low.
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == QColor(Qt::red)) ++red;
  EXPECT_GT(red, 30);
  // The text is centred: as much room on the left as on the right.
  int left = image.width(), right = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != QColor(Qt::yellow)) {
        // The outermost pixels that are not background give the text's edges. In an image 200
        // wide, edges at 40 and 158 leave 40 on the left and 199 - 158 = 41 on the right.
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_NEAR(left, image.width() - 1 - right, 6);
}

TEST_F(FontFormTest, TheSettingsDialogsUseLeavesNameAndSizeOnly) {
  // What the settings dialog puts in before showing the form.
  form->FontName->SetText("Courier New");
  form->FontSize->SetText("10");
  form->FontStyle->SetText("Regular");
  for (QWidget* w : std::initializer_list<QWidget*>{form->FontStyle, form->FontStyleList,
                                                    form->FontColor, form->BackgroundColor})
    w->setEnabled(false);
  // Showing the form must not enable again what the caller has disabled.
  Show();
  Render(form.get(), "fontdlg_settings");
  EXPECT_FALSE(form->FontStyleList->isEnabled());
  EXPECT_FALSE(form->BackgroundColor->isEnabled());
  EXPECT_TRUE(form->FontNameList->isEnabled());
  EXPECT_EQ(form->FontNameList->Items().Get(form->FontNameList->ItemIndex()), "Courier New");
  EXPECT_EQ(form->Caption(), "  Fonts");
  // These results are what a caller running the dialog modally uses to tell OK from Cancel.
  EXPECT_EQ(form->OKBtn->ModalResult, mrOk);
  EXPECT_EQ(form->CancelBtn->ModalResult, mrCancel);
}

}  // namespace
