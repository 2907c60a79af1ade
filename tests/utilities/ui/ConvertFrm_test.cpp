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
  form.grab().save(QString::fromLatin1(QN_TEST_BINARY_DIR) + "/convert_form.png");
}
