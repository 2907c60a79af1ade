// The unit converter window: pick a measure, a unit to convert from and one
// to convert to; the result follows every change of the number or a unit.
#ifndef QN_UTILITIES_UI_CONVERTFRM_H
#define QN_UTILITIES_UI_CONVERTFRM_H

#include <QIcon>
#include <QRadioButton>

#include "controls/ui/QnNumericEdit.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "utilities/unit_convert.h"

class TConvertForm : public TGradientForm {
 public:
  // exitGlyph: the main window's exit-button glyph, copied onto BtnExit.
  explicit TConvertForm(QWidget* owner = nullptr, const QIcon& exitGlyph = {});
  std::string ClassName() const override { return "TConvertForm"; }

  TGroupBox* RadioGroup1;
  QRadioButton* RBtnArea;
  QRadioButton* RBtnDistance;
  QRadioButton* RBtnTemp;
  QRadioButton* RBtnVolume;
  QRadioButton* RBtnWeight;
  QRadioButton* RbTorque;
  TComboBox* CmBxFromUnits;
  TComboBox* CmBxToUnits;
  TQnNumericEdit* EditFrom;
  TEdit* EditResult;
  TButton* BtnExit;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void RBtnAreaClick(TObject* Sender);
  void RBtnDistanceClick(TObject* Sender);
  void RBtnTempClick(TObject* Sender);
  void RBtnVolumeClick(TObject* Sender);
  void RBtnWeightClick(TObject* Sender);
  void RbTorqueClick(TObject* Sender);
  void EditFromChange(TObject* Sender);
  void CmBxFromUnitsChange(TObject* Sender);
  void CmBxToUnitsChange(TObject* Sender);

 private:
  // Both lists filled with the measure's units, the first selected; the
  // number back to 1.
  void ChooseMeasure(TMeasure measure);
  // Lets the number go below 0 where the From unit has figures there.
  void FitNumberToUnit();
  // The first measure whose button is on.
  TMeasure SelectedMeasure() const;

  QIcon exitGlyph_;
};

#endif  // QN_UTILITIES_UI_CONVERTFRM_H
