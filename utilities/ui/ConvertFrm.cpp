/*
 * Lays out the converter window and recomputes the result when the number or a unit changes.
 * Choosing a measure goes through ChooseMeasure, which refills both unit lists and resets the
 * number; editing the number or picking a unit ends in EditFromChange, which converts and shows
 * the result. The radio buttons are the only record of the current measure, and list positions
 * serve as unit numbers, so both lists must keep the order of MeasureUnits.
 */
#include "utilities/ui/ConvertFrm.h"

#include <cmath>
#include <limits>

#include "platform/core/sysutils.h"
#include "platform/ui/application.h"

TConvertForm::TConvertForm(QWidget* owner, const QIcon& exitGlyph)
    : TGradientForm(owner), exitGlyph_(exitGlyph) {
  SetName("ConvertForm");
  SetCaption("    Qn Convert");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  int top = CaptionHeight();

  RadioGroup1 = new TGroupBox(this, "RadioGroup1", "Measure");
  RadioGroup1->setGeometry(8, top + 8, 150, 170);
  struct Button { QRadioButton** field; const char* name; const char* caption; };
  // Each row carries the address of its member pointer, so the loop can create the button and
  // store it. Tops run from 20 in steps of 24, so the sixth sits at 140 and ends at 160, inside
  // the box's 170; a seventh would not fit.
  const Button buttons[] = {{&RBtnArea, "RBtnArea", "Area"},
                            {&RBtnDistance, "RBtnDistance", "Distance"},
                            {&RBtnTemp, "RBtnTemp", "Temperature"},
                            {&RBtnVolume, "RBtnVolume", "Volume"},
                            {&RBtnWeight, "RBtnWeight", "Weight / Mass"},
                            {&RbTorque, "RbTorque", "Torque"}};
  int y = 20;
  for (const Button& b : buttons) {
    *b.field = new QRadioButton(QString::fromLatin1(b.caption), RadioGroup1);
    (*b.field)->setObjectName(QString::fromLatin1(b.name));
    (*b.field)->setGeometry(12, y, 130, 20);
    y += 24;
  }
  // FormCreate calls RBtnAreaClick without a click, and FitNumberToUnit then asks the buttons for
  // the measure, so Area has to be on already. setChecked does not emit clicked.
  RBtnArea->setChecked(true);

  CmBxFromUnits = new TComboBox(this, "CmBxFromUnits", csDropDownList);
  CmBxFromUnits->SetDropDownCount(14);
  CmBxFromUnits->setGeometry(170, top + 40, 160, 24);
  CmBxToUnits = new TComboBox(this, "CmBxToUnits", csDropDownList);
  CmBxToUnits->SetDropDownCount(14);
  CmBxToUnits->setGeometry(170, top + 110, 160, 24);
  EditFrom = new TQnNumericEdit(this, "EditFrom");
  EditFrom->SetAlignment(taCenter);
  EditFrom->setGeometry(340, top + 40, 150, 24);
  EditResult = new TEdit(this, "EditResult");
  EditResult->SetReadOnly(true);
  EditResult->setGeometry(340, top + 110, 150, 24);
  BtnExit = new TButton(this, "BtnExit", "");
  BtnExit->setToolTip("Exit");
  BtnExit->ModalResult = mrOk;
  BtnExit->SetDefault(true);
  BtnExit->setGeometry(440, top + 150, 50, 30);
  setFixedSize(500, top + 190);

  connect(RBtnArea, &QRadioButton::clicked, this, [this] { RBtnAreaClick(nullptr); });
  connect(RBtnDistance, &QRadioButton::clicked, this, [this] { RBtnDistanceClick(nullptr); });
  connect(RBtnTemp, &QRadioButton::clicked, this, [this] { RBtnTempClick(nullptr); });
  connect(RBtnVolume, &QRadioButton::clicked, this, [this] { RBtnVolumeClick(nullptr); });
  connect(RBtnWeight, &QRadioButton::clicked, this, [this] { RBtnWeightClick(nullptr); });
  connect(RbTorque, &QRadioButton::clicked, this, [this] { RbTorqueClick(nullptr); });
  CmBxFromUnits->OnChange = [this](TObject* s) { CmBxFromUnitsChange(s); };
  CmBxToUnits->OnChange = [this](TObject* s) { CmBxToUnitsChange(s); };
  EditFrom->OnChange = [this](TObject* s) { EditFromChange(s); };
  // Assigned before Created, like the other handlers, so none is missing when creation completes.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

void TConvertForm::FormCreate(TObject* Sender) {
  // The button was made with an empty caption, so without a glyph it needs the word.
  if (!exitGlyph_.isNull()) BtnExit->setIcon(exitGlyph_);
  else BtnExit->SetCaption("Exit");
  RBtnAreaClick(Sender);
}

void TConvertForm::FormShow(TObject*) { RBtnArea->setFocus(); }

void TConvertForm::ChooseMeasure(TMeasure measure) {
  CmBxFromUnits->Items().Clear();
  CmBxToUnits->Items().Clear();
  EditFrom->SetValue(1);
  // Both lists start at the same first unit, so 1 converts to 1 and needs no calculation.
  EditResult->SetText("1");
  for (const std::string& unit : MeasureUnits(measure)) CmBxFromUnits->Items().Add(unit);
  CmBxFromUnits->SetItemIndex(0);
  for (const std::string& unit : MeasureUnits(measure)) CmBxToUnits->Items().Add(unit);
  CmBxToUnits->SetItemIndex(0);
  // Comes last, because the lowest value depends on the From unit selected above.
  FitNumberToUnit();
}

void TConvertForm::FitNumberToUnit() {
  // The minus key works only while the edit's lowest value is below 0.
  const double lowest = LowestValue(SelectedMeasure(), CmBxFromUnits->ItemIndex());
  EditFrom->SetMinValue(lowest);
  // A maximum of 0 beside a negative minimum would describe a range without positive numbers, so
  // it becomes the largest double.
  EditFrom->SetMaxValue(lowest < 0 ? std::numeric_limits<double>::max() : 0);
}

void TConvertForm::RBtnAreaClick(TObject*) { ChooseMeasure(TMeasure::Area); }
void TConvertForm::RBtnDistanceClick(TObject*) { ChooseMeasure(TMeasure::Distance); }
void TConvertForm::RBtnTempClick(TObject*) { ChooseMeasure(TMeasure::Temperature); }
void TConvertForm::RBtnVolumeClick(TObject*) { ChooseMeasure(TMeasure::Volume); }
void TConvertForm::RBtnWeightClick(TObject*) { ChooseMeasure(TMeasure::Weight); }
void TConvertForm::RbTorqueClick(TObject*) { ChooseMeasure(TMeasure::Torque); }

TMeasure TConvertForm::SelectedMeasure() const {
  if (RBtnArea->isChecked()) return TMeasure::Area;
  if (RBtnDistance->isChecked()) return TMeasure::Distance;
  if (RBtnTemp->isChecked()) return TMeasure::Temperature;
  if (RBtnVolume->isChecked()) return TMeasure::Volume;
  if (RBtnWeight->isChecked()) return TMeasure::Weight;
  // Torque is what remains when no other button is on.
  return TMeasure::Torque;
}

void TConvertForm::EditFromChange(TObject*) {
  // A text that is not a number raises from Value: the error box shows it
  // and the result keeps its previous text.
  FitNumberToUnit();
  GuardedCall([this] {
    double x = EditFrom->Value();
    if (x < EditFrom->MinValue()) {
      // Too low a number is answered in the result box instead of raising an error.
      EditResult->SetText("Below absolute zero");
      return;
    }
    double result = ConvertUnits(SelectedMeasure(), CmBxFromUnits->ItemIndex(),
                                 CmBxToUnits->ItemIndex(), x);
    // A result past the largest number is no figure to show ("INF"): the
    // number gets the message of a number too large to be read at all.
    if (!std::isfinite(result))
      throw EConvertError("'" + EditFrom->Text() + "' is not a valid floating point value");
    EditResult->SetText(FloatToStr(result));
  });
}

// A new From unit may have another lowest value, so it takes the full path, which refits the
// limits before reading the number.
void TConvertForm::CmBxFromUnitsChange(TObject* Sender) { EditFromChange(Sender); }
void TConvertForm::CmBxToUnitsChange(TObject* Sender) { EditFromChange(Sender); }
