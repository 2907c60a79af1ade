// The payment amortization window: solves a fixed-rate loan for the one of
// principal, number of periods and payment left blank, lists its table
// with yearly and loan totals, and prints it.
#ifndef QN_UTILITIES_UI_LOANCALCFRM_H
#define QN_UTILITIES_UI_LOANCALCFRM_H

#include <QIcon>

#include "controls/ui/QnNumericEdit.h"
#include "controls/ui/qnRich.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"
#include "utilities/loan_calc.h"

class TLoanCalcForm : public TGradientForm {
 public:
  // exitGlyph, printGlyph: the main window's exit and print glyphs.
  explicit TLoanCalcForm(QWidget* owner = nullptr, const QIcon& exitGlyph = {},
                         const QIcon& printGlyph = {});
  std::string ClassName() const override { return "TLoanCalcForm"; }

  TLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
  TQnNumericEdit* PrinEd;
  TQnNumericEdit* PmtEd;
  TQnNumericEdit* IntRateEd;
  TQnNumericEdit* NoPeriodsEd;
  TDateEdit* DateEdit1;  // the first payment date
  TDateEdit* DateEdit2;  // hidden: the running payment date
  TComboBox* ComboBox1;
  TButton* BtnCalc;
  TButton* BtnTableCalc;
  TButton* BtnTablePrint;
  TButton* BtnExit;
  THeaderControl* HeaderControl1;
  TqnRichEdit* richedit;

  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void BtnCalcClick(TObject* Sender);
  void BtnTableCalcClick(TObject* Sender);
  void BtnTablePrintClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  void PrinEdChange(TObject* Sender);

  std::string FormatLines(int number, const std::string& date, Currency payment,
                          Currency principal, Currency interest, Currency balance);
  std::string FormatTotals(const std::string& label, Currency payment, Currency principal,
                           Currency interest);

  // The working values of the last calculation.
  const TLoanTerms& Terms() const { return terms_; }

 private:
  // The edit's number; an emptied edit reads 0 so that "leave blank" works.
  static double ValueOf(const TQnNumericEdit* edit);
  int TextWidth(const std::string& text) const;
  // After a table is shown: tells the user where it differs from the terms
  // in the fields, a count it does not keep or a last payment far from the
  // others.
  void TellWhereTheTableDiffers(const std::vector<TAmortizationLine>& lines);
  // Spaces (or `pad`) in front until the width reaches `width`.
  std::string Pad(const std::string& text, int width, const std::string& pad = " ") const;

  TLoanTerms terms_;
  TLoanUnknown solved_ = TLoanUnknown::Payment;  // what the last calculation solved
  QIcon exitGlyph_, printGlyph_;
};

#endif  // QN_UTILITIES_UI_LOANCALCFRM_H
