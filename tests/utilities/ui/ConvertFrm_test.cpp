#include "utilities/ui/ConvertFrm.h"

#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace {

struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

struct ConvertForm : ::testing::Test, ApplicationFirst {
  TConvertForm form;
};

// Picks an entry as the user does, so that OnChange runs.
void Pick(TComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

}  // namespace

TEST_F(ConvertForm, OpensOnAreaWithBothListsOnTheFirstUnit) {
  EXPECT_TRUE(form.RBtnArea->isChecked());
  EXPECT_EQ(form.CmBxFromUnits->Items().Count(), 9);
  EXPECT_EQ(form.CmBxToUnits->Items().Count(), 9);
  EXPECT_EQ(form.CmBxFromUnits->Text(), "Acres");
  EXPECT_EQ(form.CmBxToUnits->Text(), "Acres");
  EXPECT_EQ(form.EditResult->Text(), "1");
  EXPECT_FALSE(form.BtnExit->icon().isNull() && form.BtnExit->CaptionText().empty());
}

TEST_F(ConvertForm, ResultFollowsTheNumberAndBothUnits) {
  Pick(form.CmBxToUnits, 2);
  EXPECT_EQ(form.EditResult->Text(), "43559.66");
  form.RBtnTemp->click();
  EXPECT_EQ(form.EditResult->Text(), "1");
  EXPECT_EQ(form.CmBxToUnits->Text(), "Celsius (Centigrade)");
  form.EditFrom->SetValue(100);
  Pick(form.CmBxToUnits, 1);
  EXPECT_EQ(form.EditResult->Text(), "212");
  Pick(form.CmBxFromUnits, 1);
  EXPECT_EQ(form.EditResult->Text(), "100");
}

TEST_F(ConvertForm, ChoosingAMeasureResetsNumberAndUnits) {
  form.RBtnDistance->click();
  form.EditFrom->SetValue(5);
  Pick(form.CmBxFromUnits, 7);
  Pick(form.CmBxToUnits, 1);
  EXPECT_EQ(form.EditResult->Text(), "15");
  form.RbTorque->click();
  EXPECT_DOUBLE_EQ(form.EditFrom->Value(), 1);
  EXPECT_EQ(form.EditResult->Text(), "1");
  EXPECT_EQ(form.CmBxFromUnits->ItemIndex(), 0);
  EXPECT_EQ(form.CmBxToUnits->ItemIndex(), 0);
  EXPECT_EQ(form.CmBxToUnits->Items().Count(), 3);
}

// The minus key makes a temperature negative; a measure without a
// negative side ignores it, and a temperature below absolute zero has no
// figure.
TEST_F(ConvertForm, TypedNegativeTemperaturesConvert) {
  struct Case { QRadioButton* measure; int from, to; const char* keys, *result; };
  const Case cases[] = {
      {form.RBtnTemp, 0, 1, "-40", "-40"},
      {form.RBtnTemp, 1, 0, "-40", "-40"},
      {form.RBtnTemp, 1, 2, "-459.67", "0"},
      {form.RBtnTemp, 0, 1, "-300", "Below absolute zero"},
      {form.RBtnTemp, 2, 0, "-5", "-268.15"},  // Kelvin has no minus: 5 K
      {form.RBtnDistance, 7, 1, "-2", "6"},     // yards to feet: no minus
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    c.measure->click();
    Pick(form.CmBxFromUnits, c.from);
    Pick(form.CmBxToUnits, c.to);
    form.EditFrom->setFocus();
    form.EditFrom->SelectAll();
    TypeKey(form.EditFrom, Qt::Key_Delete);
    for (const char* k = c.keys; *k; ++k) {
      const char text[2] = {*k, 0};
      TypeKey(form.EditFrom, *k == '-' ? Qt::Key_Minus : *k == '.' ? Qt::Key_Period : Qt::Key_0 + (*k - '0'), text);
    }
    EXPECT_EQ(form.EditResult->Text(), c.result) << form.EditFrom->Text();
  }
}

TEST_F(ConvertForm, ANumberThatIsNoNumberShowsTheErrorAndKeepsTheResult) {
  Pick(form.CmBxToUnits, 2);
  TTestPrompts prompts;
  prompts.Answer(mrOk, "is not a valid");
  form.EditFrom->SetText("");
  EXPECT_EQ(form.EditResult->Text(), "43559.66");
}

// A number whose result is past the largest number, and one too large to
// be read at all, give the same message and keep the result; never "INF".
TEST_F(ConvertForm, NumbersTooLargeGiveOneMessageAndNoInfinity) {
  Pick(form.CmBxToUnits, 1);  // acres to square centimetres
  ASSERT_EQ(form.EditResult->Text(), "40468560");
  for (size_t digits : {305u, 400u}) {
    const std::string nines(digits, '9');
    TTestPrompts prompts;
    prompts.Answer(mrOk, "'" + nines + "' is not a valid floating point value");
    form.EditFrom->SetText(nines);
    EXPECT_EQ(prompts.Unused(), 0u) << digits;
    EXPECT_EQ(form.EditResult->Text(), "40468560") << digits;
  }
}

TEST_F(ConvertForm, LooksLikeAConverter) {
  form.RBtnWeight->click();
  form.EditFrom->SetValue(2);
  Pick(form.CmBxToUnits, 4);
  const QImage image = Render(&form, "convert_form");
  ASSERT_EQ(image.size(), form.size());
  // Where a widget is in the picture, and how many dark (written) pixels
  // it shows.
  auto place = [&](QWidget* w) { return QRect(w->mapTo(&form, QPoint(0, 0)), w->size()); };
  auto inkIn = [](const QImage& picture, const QRect& r) {
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (qGray(picture.pixel(x, y)) < 96) ++dark;
    return dark;
  };
  auto ink = [&](const QRect& r) { return inkIn(image, r); };
  // Every control lies wholly in the window and none covers another.
  const std::vector<QWidget*> controls{form.RadioGroup1, form.CmBxFromUnits, form.CmBxToUnits,
                                       form.EditFrom,    form.EditResult,    form.BtnExit};
  for (size_t i = 0; i < controls.size(); ++i) {
    EXPECT_TRUE(form.rect().contains(place(controls[i]))) << controls[i]->objectName().toStdString();
    for (size_t j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(place(controls[i]).intersects(place(controls[j])))
          << controls[i]->objectName().toStdString() << " and " << controls[j]->objectName().toStdString();
  }
  // The six measures' captions, the number, both units, the result and the
  // exit button are drawn.
  for (QWidget* w : {static_cast<QWidget*>(form.RBtnArea), static_cast<QWidget*>(form.RBtnDistance),
                     static_cast<QWidget*>(form.RBtnTemp), static_cast<QWidget*>(form.RBtnVolume),
                     static_cast<QWidget*>(form.RBtnWeight), static_cast<QWidget*>(form.RbTorque),
                     static_cast<QWidget*>(form.EditFrom), static_cast<QWidget*>(form.CmBxFromUnits),
                     static_cast<QWidget*>(form.CmBxToUnits), static_cast<QWidget*>(form.EditResult),
                     static_cast<QWidget*>(form.BtnExit)})
    EXPECT_GT(ink(place(w)), 10) << w->objectName().toStdString() << " shows nothing";
  // What the result field shows is its text: emptied, it shows nothing.
  form.EditResult->SetText("");
  const QImage empty = Render(&form, "convert_form_empty");
  EXPECT_EQ(inkIn(empty, place(form.EditResult).adjusted(3, 3, -3, -3)), 0);
  // The caption band runs from one colour to another, the caption written
  // on it: without the caption the band looks otherwise.
  const int band = form.CaptionHeight();
  ASSERT_GT(band, 0);
  EXPECT_NE(image.pixel(1, band / 2), image.pixel(form.width() - 2, band / 2));
  form.SetCaption("");
  const QImage bare = Render(&form, "convert_form_bare");
  EXPECT_NE(image.copy(0, 0, form.width(), band), bare.copy(0, 0, form.width(), band)) << "no caption";
}
