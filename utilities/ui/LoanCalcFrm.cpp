#include "utilities/ui/LoanCalcFrm.h"

#include <QFontMetrics>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <cmath>

#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

constexpr TColor kSolvedColor = static_cast<TColor>(14352126);  // light yellow, DAFEFE
constexpr int kHeadingLines = 8;

struct Column { const char* caption; int width; };
constexpr Column kColumns[] = {{"  Pmt #   ", 60},         {"Pmt Date    ", 70},
                               {"Payment       ", 100},    {"Principal       ", 100},
                               {"Interest        ", 100},  {"Balance         ", 110}};

std::string Money(Currency amount) { return FormatCurr("#,###,##0.00", amount); }

// A field is filled when it holds a number other than the 0 of a blank,
// whatever its size: 0.42 is a payment, 0.75 a principal. (The solver
// takes a 0 as the value to find, so a filled field is never solved over.)
bool Filled(double value) { return value != 0; }

}  // namespace

TLoanCalcForm::TLoanCalcForm(QWidget* owner, const QIcon& exitGlyph, const QIcon& printGlyph)
    : TGradientForm(owner), exitGlyph_(exitGlyph), printGlyph_(printGlyph) {
  SetName("LoanCalcForm");
  SetCaption("    Payment Amortization");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  int top = CaptionHeight() + 8;

  auto label = [this](const char* name, const char* caption, int x, int y) {
    TLabel* l = new TLabel(this, name, caption);
    l->setGeometry(x, y, 96, 18);
    return l;
  };
  auto edit = [this](const char* name, int x, int y) {
    TQnNumericEdit* e = new TQnNumericEdit(this, name);
    e->SetAlignment(taRightJustify);
    e->setGeometry(x, y, 110, 24);
    return e;
  };
  Label1 = label("Label1", "Principal", 12, top);
  PrinEd = edit("PrinEd", 12, top + 18);
  Label2 = label("Label2", "Interest Rate", 132, top);
  IntRateEd = edit("IntRateEd", 132, top + 18);
  Label3 = label("Label3", "No of Periods", 252, top);
  NoPeriodsEd = edit("NoPeriodsEd", 252, top + 18);
  Label4 = label("Label4", "Payment", 372, top);
  PmtEd = edit("PmtEd", 372, top + 18);
  Label5 = label("Label5", "1st Pmt Date", 12, top + 50);
  DateEdit1 = new TDateEdit(this, "DateEdit1");
  DateEdit1->setGeometry(12, top + 68, 110, 24);
  DateEdit1->SetDate(Date());
  DateEdit2 = new TDateEdit(this, "DateEdit2");
  DateEdit2->setVisible(false);
  Label6 = label("Label6", "Periods are:", 132, top + 50);
  ComboBox1 = new TComboBox(this, "ComboBox1", csDropDownList);
  for (const char* item : {"Monthly", "Semi-Monthly", "Quarterly", "Yearly"}) ComboBox1->Items().Add(item);
  ComboBox1->setGeometry(132, top + 68, 110, 24);

  BtnCalc = new TButton(this, "BtnCalc", "Calculate");
  BtnCalc->setToolTip("Calculate the payment");
  BtnCalc->setGeometry(252, top + 66, 80, 28);
  BtnTableCalc = new TButton(this, "BtnTableCalc", "Table");
  BtnTableCalc->setToolTip("Display amortization table");
  BtnTableCalc->setGeometry(340, top + 66, 70, 28);
  BtnTableCalc->setEnabled(false);
  BtnTablePrint = new TButton(this, "BtnTablePrint", "");
  BtnTablePrint->setToolTip("Print amortization table");
  BtnTablePrint->setGeometry(418, top + 66, 40, 28);
  BtnTablePrint->setEnabled(false);
  BtnExit = new TButton(this, "BtnExit", "");
  BtnExit->setToolTip("Exit");
  BtnExit->setGeometry(540, top + 66, 40, 28);

  HeaderControl1 = new THeaderControl(this, "HeaderControl1");
  for (const Column& c : kColumns) HeaderControl1->AddSection(c.caption, c.width);
  HeaderControl1->setGeometry(8, top + 104, 600, 20);
  richedit = new TqnRichEdit(this, "richedit");
  richedit->SetReadOnly(true);
  richedit->SetWordWrap(false);
  richedit->SetPlainText(true);
  richedit->Margins().SetLeft(900);
  richedit->Margins().SetTop(900);
  richedit->Margins().SetRight(900);
  richedit->Margins().SetBottom(900);
  richedit->setGeometry(8, top + 124, 600, 260);
  setFixedSize(616, top + 392);

  BtnCalc->OnClick = [this](TObject* s) { BtnCalcClick(s); };
  BtnTableCalc->OnClick = [this](TObject* s) { BtnTableCalcClick(s); };
  BtnTablePrint->OnClick = [this](TObject* s) { BtnTablePrintClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  for (TQnNumericEdit* e : {PrinEd, PmtEd, IntRateEd, NoPeriodsEd})
    e->OnChange = [this](TObject* s) { PrinEdChange(s); };
  DateEdit1->OnChange = [this](TObject* s) { PrinEdChange(s); };
  ComboBox1->OnChange = [this](TObject* s) { PrinEdChange(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  Created();
}

void TLoanCalcForm::FormCreate(TObject*) {
  if (!exitGlyph_.isNull()) BtnExit->setIcon(exitGlyph_);
  else BtnExit->SetCaption("Exit");
  if (!printGlyph_.isNull()) BtnTablePrint->setIcon(printGlyph_);
  else BtnTablePrint->SetCaption("Print");
  IntRateEd->SetDecimals(3);
  NoPeriodsEd->SetDecimals(0);
  ComboBox1->SetItemIndex(0);
}

void TLoanCalcForm::FormActivate(TObject*) {
  // Each value after the first ends at a right-aligned tab stop 8 pixels
  // short of its column's right edge, counted from where the rich edit's
  // text starts below the header: it stands under its title whatever the
  // width of the font's digits. (Left stops at two thirds of the columns'
  // left edges let a date or amount a little wider than its room push it
  // and every later value one column to the right.)
  const int textLeft = richedit->x() + richedit->viewport()->x() +
                       static_cast<int>(richedit->document()->documentMargin()) - HeaderControl1->x();
  QList<QTextOption::Tab> tabs;
  int right = kColumns[0].width;
  for (int i = 1; i < 6; ++i) {
    right += kColumns[i].width;
    tabs.append(QTextOption::Tab(right - 8 - textLeft, QTextOption::RightTab));
  }
  QTextCursor all(richedit->document());
  all.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setTabPositions(tabs);
  all.mergeBlockFormat(format);
}

double TLoanCalcForm::ValueOf(const TQnNumericEdit* edit) {
  if (Trim(edit->Text()).empty()) return 0;
  return edit->Value();
}

void TLoanCalcForm::PrinEdChange(TObject*) {
  richedit->Clear();
  BtnTableCalc->setEnabled(false);
  BtnTablePrint->setEnabled(false);
  // Reading never raises here: a text that is no number is left for
  // Calculate to report.
  double value;
  for (TQnNumericEdit* e : {PrinEd, PmtEd})
    if (Trim(e->Text()).empty() || (TryStrToFloat(e->Text(), value) && value == 0))
      e->SetColor(clWindow);
}

void TLoanCalcForm::BtnCalcClick(TObject*) {
  double principal = ValueOf(PrinEd), rate = ValueOf(IntRateEd);
  double periods = ValueOf(NoPeriodsEd), payment = ValueOf(PmtEd);
  // A rate is filled when above 0, a fraction of a percent too: its whole
  // part alone would refuse every rate below 1 %.
  if (!(rate > 0)) {
    MessageDlg("Must fill in the interest rate!", mtInformation, {mbOK});
    IntRateEd->setFocus();
    return;
  }
  int filled = Filled(principal) + 1 + Filled(periods) + Filled(payment);
  if (filled < 3) {
    MessageDlg("Must fill in 2 of:\r\nPrincipal, # Periods, or Payment", mtInformation, {mbOK});
    if (!Filled(principal)) PrinEd->setFocus();
    else if (!Filled(periods)) NoPeriodsEd->setFocus();
    else PmtEd->setFocus();
    return;
  }
  if (filled == 4) {
    MessageDlg("Must leave blank, one of :  \r\nPrincipal, # Periods, or Payment", mtInformation, {mbOK});
    return;
  }
  TLoanTerms terms;
  terms.Principal = LoanAmount("The principal", principal);
  terms.Payment = LoanAmount("The payment", payment);
  terms.AnnualRate = rate * 0.01;
  terms.Periods = std::trunc(periods);
  terms.Frequency = static_cast<TPayFrequency>(std::max(0, ComboBox1->ItemIndex()));
  solved_ = SolveLoan(terms);
  switch (solved_) {
    case TLoanUnknown::Principal:
      // As currency: a double of that size would show other cents.
      PrinEd->SetAsCurrency(terms.Principal);
      PrinEd->SetColor(kSolvedColor);
      break;
    case TLoanUnknown::Periods:
      // The count of the table's payments, the last the smaller one.
      NoPeriodsEd->SetValue(terms.Periods);
      break;
    case TLoanUnknown::Payment:
      PmtEd->SetAsCurrency(terms.Payment);
      PmtEd->SetColor(clInfoBk);
      break;
  }
  // Showing a solved value changed an edit, which voided any table.
  terms_ = terms;
  BtnTableCalc->setEnabled(true);
}

int TLoanCalcForm::TextWidth(const std::string& text) const {
  return QFontMetrics(font()).horizontalAdvance(ToQString(text));
}

std::string TLoanCalcForm::Pad(const std::string& text, int width, const std::string& pad) const {
  return PadLeft(text, pad, width, [this](const std::string& s) { return TextWidth(s); });
}

std::string TLoanCalcForm::FormatLines(int number, const std::string& date, Currency payment,
                                       Currency principal, Currency interest, Currency balance) {
  return Pad(std::to_string(number), (kColumns[0].width - 8) / 2, "  ") + "\t" +
         Pad(date, kColumns[1].width - 8) + "\t" + Pad(Money(payment), kColumns[2].width / 2 + 16) +
         "\t" + Pad(Money(principal), kColumns[3].width / 2 + 16) + "\t" +
         Pad(Money(interest), kColumns[4].width / 2 + 16) + "\t" +
         Pad(Money(balance), kColumns[5].width / 2 + 24);
}

std::string TLoanCalcForm::FormatTotals(const std::string& label, Currency payment,
                                        Currency principal, Currency interest) {
  return "\t" + Pad(label, kColumns[1].width - 8) + "\t" +
         Pad(Money(payment), kColumns[2].width / 2 + 16) + "\t" +
         Pad(Money(principal), kColumns[3].width / 2 + 16) + "\t" +
         Pad(Money(interest), kColumns[4].width / 2 + 16);
}

void TLoanCalcForm::BtnTableCalcClick(TObject*) {
  // A first payment date typed and not yet read is read now.
  if (!DateEdit1->ValidateEdit()) return;
  THourglass hourglass;
  richedit->Clear();
  Currency balance = Trim(PrinEd->Text()).empty() ? Currency() : PrinEd->AsCurrency();
  std::vector<TAmortizationLine> lines = AmortizationTable(terms_, balance, DateEdit1->Date());
  TStrings& out = richedit->Lines();
  for (const TAmortizationLine& line : lines) {
    switch (line.Kind) {
      case TAmortizationLine::Row:
        DateEdit2->SetDate(line.Date);
        out.Add(FormatLines(line.Number, DateToStr(line.Date), line.Payment, line.Principal,
                            line.Interest, line.Balance));
        break;
      case TAmortizationLine::YearTotal:
        out.Add("");
        out.Add(FormatTotals(FormatDateTime("yyyy", line.Date), line.Payment, line.Principal,
                             line.Interest));
        out.Add("");
        break;
      case TAmortizationLine::LoanTotal:
        out.Add("");
        out.Add(FormatTotals("Loan Totals:", line.Payment, line.Principal, line.Interest));
        break;
    }
  }
  FormActivate(this);
  BtnTableCalc->setEnabled(false);
  BtnTablePrint->setEnabled(true);
  TellWhereTheTableDiffers(lines);
}

void TLoanCalcForm::TellWhereTheTableDiffers(const std::vector<TAmortizationLine>& lines) {
  // Counts are grouped as Calculate's words group them ("1,200").
  const auto grouped = [](int n) { return FormatFloat("#,##0", n); };
  int rows = 0;
  Currency last;
  for (const TAmortizationLine& line : lines)
    if (line.Kind == TAmortizationLine::Row) {
      ++rows;
      last = line.Payment;
    }
  const auto count = static_cast<int>(std::ceil(terms_.Periods));
  if (rows == 0) return;
  const Currency payment = lines.front().Payment;
  std::string told;
  if (rows < count) {
    told = "The table has " + grouped(rows) + " payments, not the " + grouped(count) +
           " asked for: payments of " + Money(payment) + " pay the loan off sooner, the last of them " +
           Money(last) + ".";
  } else if (solved_ != TLoanUnknown::Periods && rows > 1 &&
             std::fabs(last.ToDouble() - payment.ToDouble()) > std::fabs(payment.ToDouble()) / 100) {
    // A solved count's last payment is the smaller one that pays what is
    // left, as the count says; a count asked for is told where its last
    // payment is more than 1 % away from the others'.
    told = "The last payment is " + Money(last) + ", the others " + Money(payment) +
           ": in whole cents the payments do not share this loan evenly over " + grouped(count) +
           " payments.";
  }
  if (!told.empty()) MessageDlg(told, mtInformation, {mbOK});
}

void TLoanCalcForm::BtnTablePrintClick(TObject*) {
  // A first payment date typed since the table was made is read now; a
  // new date clears the table, which then is not printed.
  if (!DateEdit1->ValidateEdit() || !BtnTablePrint->isEnabled()) return;
  TStrings& lines = richedit->Lines();
  const std::string heading[kHeadingLines] = {
      "\t\t\t\tQuillion Amortization Table",
      "",
      "\tPrincipal:\t\t" + Format("%12.2m", terms_.Principal) + "\t\t" + "1st Payment Date:  " +
          "\t" + DateToStr(DateEdit1->Date()),
      "\tInterest Rate:  \t\t" + Format("%10.3f", ValueOf(IntRateEd)) + " %" + "\t\t" +
          "Payments are:  " + "\t" + ComboBox1->Text(),
      "\tNo. of payments:  \t" + Format("%10d", static_cast<int>(std::trunc(ValueOf(NoPeriodsEd)))),
      "",
      "    Pmt #    Pmt Date\t     Payment\t     Principal\t     Interest\t        Balance",
      ""};
  richedit->setVisible(false);
  richedit->Font().SetName("Times New Roman");
  richedit->Font().SetSize(12);
  bool inserted = false;
  auto restore = [&] {
    if (inserted)
      for (int i = 0; i < kHeadingLines; ++i) lines.Delete(0);
    richedit->Font().SetName("MS Sans Serif");
    richedit->Font().SetSize(8);
    richedit->setVisible(true);
  };
  try {
    for (int i = kHeadingLines - 1; i >= 0; --i) lines.Insert(0, heading[i]);
    inserted = true;
    richedit->Print("Qn Amort Table");
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TLoanCalcForm::BtnExitClick(TObject*) { Close(); }
