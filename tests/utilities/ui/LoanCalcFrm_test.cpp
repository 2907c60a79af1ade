#include "utilities/ui/LoanCalcFrm.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "platform/core/datetime.h"
#include "platform/core/sysutils.h"
#include "platform/ui/printer.h"
#include "ui_test_support.h"

namespace {

struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

struct LoanCalcForm : ::testing::Test, ApplicationFirst {
  // Values as the user types them; a negative one empties the edit.
  void Fill(double principal, double rate, double periods, double payment) {
    int i = 0;
    for (TQnNumericEdit* e : {form.PrinEd, form.IntRateEd, form.NoPeriodsEd, form.PmtEd}) {
      double v = (i == 0 ? principal : i == 1 ? rate : i == 2 ? periods : payment);
      if (v < 0) e->SetText("");
      else e->SetValue(v);
      ++i;
    }
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (int i = 0; i < form.richedit->Lines().Count(); ++i) out.push_back(form.richedit->Lines()[i]);
    return out;
  }
  TTempDir dir;
  TTestPrompts prompts;
  TLoanCalcForm form;
};

std::string Squeezed(const std::string& line) {
  std::string out;
  for (char c : line)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

TEST_F(LoanCalcForm, SolvesThePaymentAndListsTheTableWithTotals) {
  form.DateEdit1->SetDate(EncodeDate(2026, 11, 30));
  Fill(10000, 12, 12, 0);
  form.BtnCalc->click();
  EXPECT_EQ(form.PmtEd->Text(), "888.49");
  EXPECT_EQ(form.PmtEd->Color(), clInfoBk);
  EXPECT_TRUE(form.BtnTableCalc->isEnabled());
  form.BtnTableCalc->click();
  EXPECT_FALSE(form.BtnTableCalc->isEnabled());
  EXPECT_TRUE(form.BtnTablePrint->isEnabled());
  std::vector<std::string> lines = Lines();
  // 12 rows, totals after December 2026 and after the last row, loan totals.
  ASSERT_EQ(lines.size(), 12u + 3 + 3 + 2);
  EXPECT_EQ(Squeezed(lines[0]), "1\t" + DateToStr(EncodeDate(2026, 11, 28)) + "\t888.49\t788.49\t100.00\t9,211.51");
  EXPECT_EQ(Squeezed(lines[3]), "\t2026\t1,776.98\t1,584.86\t192.12");
  EXPECT_EQ(Squeezed(lines[5]).substr(0, 3), "3\t" + DateToStr(EncodeDate(2027, 1, 28)).substr(0, 1));
  // Each interest is rounded to the cent; each total is the sum of its
  // column as shown (11 x 888.49 and a last payment of 888.47 that takes
  // up the cents, paying the loan to 0.00).
  EXPECT_EQ(Squeezed(lines.back()), "\tLoanTotals:\t10,661.86\t10,000.00\t661.86");
  EXPECT_EQ(Squeezed(lines[lines.size() - 6]).substr(Squeezed(lines[lines.size() - 6]).find('\t', 3)),
            "\t888.47\t879.67\t8.80\t0.00")
      << lines[lines.size() - 6];
  form.grab().save(QString::fromStdString(dir.File("loancalc.png")));
  if (const char* keep = getenv("QN_KEEP_PNG")) form.grab().save(QString::fromStdString(keep));

  // Any change voids the table.
  form.ComboBox1->setCurrentIndex(1);
  emit form.ComboBox1->activated(1);
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(form.BtnTableCalc->isEnabled());
  EXPECT_FALSE(form.BtnTablePrint->isEnabled());
}

// Each value of the table, rows and totals alike, is drawn under its
// column's title: read back from where the rich edit lays the text out.
TEST_F(LoanCalcForm, EachValueStandsUnderItsTitle) {
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
  form.DateEdit1->SetDate(EncodeDate(2026, 11, 30));
  Fill(10000, 12, 12, 0);
  form.BtnCalc->click();
  form.BtnTableCalc->click();
  QTextDocument* doc = form.richedit->document();
  doc->documentLayout()->documentSize();  // lays every line out
  std::vector<int> edges{0};
  for (int c = 0; c < 6; ++c) edges.push_back(edges.back() + form.HeaderControl1->Sections(c).Width);
  const int headerX = form.HeaderControl1->mapTo(&form, QPoint(0, 0)).x();
  int rows = 0, fields = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    const std::string text = block.text().toStdString();
    if (text.find_first_not_of(" ") == std::string::npos) continue;
    QTextLayout* layout = block.layout();
    ASSERT_GT(layout->lineCount(), 0) << text;
    const QTextLine line = layout->lineAt(0);
    ++rows;
    size_t start = 0;
    for (int column = 0; start <= text.size(); ++column) {
      size_t end = text.find('\t', start);
      if (end == std::string::npos) end = text.size();
      const size_t first = text.find_first_not_of(' ', start);
      if (first < end) {
        ASSERT_LT(column, 6) << text;
        const auto at = [&](size_t i) {
          const int x = static_cast<int>(layout->position().x() + line.cursorToX(static_cast<int>(i)));
          return form.richedit->viewport()->mapTo(&form, QPoint(x, 0)).x() - headerX;
        };
        const int left = at(first), right = at(end);
        const size_t c = static_cast<size_t>(column);
        EXPECT_GE(left, edges[c]) << "\"" << text.substr(first, end - first) << "\" of " << text;
        EXPECT_LE(right, edges[c + 1]) << "\"" << text.substr(first, end - first) << "\" of " << text;
        ++fields;
      }
      start = end + 1;
    }
  }
  // 12 rows of six values, two years' totals and the loan's of four.
  EXPECT_EQ(rows, 15);
  EXPECT_EQ(fields, 12 * 6 + 3 * 4);
}

TEST_F(LoanCalcForm, SolvesPrincipalAndPeriodsWithEmptiedEditsAsBlank) {
  Fill(-1, 12, 12, 888.49);  // the principal emptied, not 0
  form.BtnCalc->click();
  EXPECT_EQ(form.PrinEd->Text(), "10000.02");  // 888.49 is a rounded payment
  EXPECT_EQ(form.PrinEd->Color(), static_cast<TColor>(14352126));
  form.PrinEd->SetValue(0);  // clearing the computed value restores the colour
  EXPECT_EQ(form.PrinEd->Color(), clWindow);

  Fill(10000, 12, 0, 900);
  form.BtnCalc->click();
  EXPECT_EQ(form.NoPeriodsEd->Text(), "12");
  EXPECT_EQ(form.Terms().Periods, 12);
}

// A solved count that is no whole number of payments: the field says how
// many payments the table lists (22 for 10,000 at 6 % paying 500, the last
// 62.52), and each year is totalled once. A rate under 1 % is a rate.
TEST_F(LoanCalcForm, ASolvedCountAgreesWithTheTableAndARateUnderOnePercentIsTaken) {
  form.DateEdit1->SetDate(EncodeDate(2026, 1, 15));
  Fill(10000, 6, 0, 500);
  form.BtnCalc->click();
  EXPECT_EQ(form.NoPeriodsEd->Text(), "22");
  form.BtnTableCalc->click();
  int rows = 0;
  std::vector<std::string> totals;
  for (const std::string& line : Lines()) {
    const std::string s = Squeezed(line);
    if (s.empty()) continue;
    if (s[0] == '\t') totals.push_back(s);
    else ++rows;
  }
  EXPECT_EQ(rows, 22);
  EXPECT_EQ(totals, (std::vector<std::string>{"\t2026\t6,000.00\t5,551.00\t449.00",
                                              "\t2027\t4,562.52\t4,449.00\t113.52",
                                              "\tLoanTotals:\t10,562.52\t10,000.00\t562.52"}));
  const std::vector<std::string> lines = Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return Squeezed(line).rfind("22\t", 0) == 0 && Squeezed(line).find("\t62.52\t62.21\t0.31\t0.00") != std::string::npos;
  }));
  form.resize(form.width(), form.height());
  if (const char* keep = getenv("QN_KEEP_PNG")) form.grab().save(QString::fromStdString(std::string(keep) + "-loan-fractional.png"));

  Fill(10000, 0.5, 12, 0);
  form.BtnCalc->click();
  EXPECT_EQ(form.PmtEd->Text(), "835.59");
  EXPECT_TRUE(form.BtnTableCalc->isEnabled());
}

TEST_F(LoanCalcForm, RefusesIncompleteOrOverfullTerms) {
  struct Case { double p, rate, n, a; const char* message; QWidget* focus; };
  const Case cases[] = {
      {10000, 0, 12, 0, "Must fill in the interest rate!", form.IntRateEd},
      {10000, 12, 0, 0, "Must fill in 2 of:\r\nPrincipal, # Periods, or Payment", form.NoPeriodsEd},
      {0, 12, 12, 0, "Must fill in 2 of:\r\nPrincipal, # Periods, or Payment", form.PrinEd},
      {10000, 12, 12, 900, "Must leave blank, one of :  \r\nPrincipal, # Periods, or Payment", nullptr},
  };
  form.show();
  for (const Case& c : cases) {
    Fill(c.p, c.rate, c.n, c.a);
    prompts.Answer(mrOk, c.message);
    form.BtnCalc->click();
    EXPECT_FALSE(form.BtnTableCalc->isEnabled()) << c.message;
    if (c.focus) {
      EXPECT_TRUE(PumpUntil([&] { return c.focus->hasFocus(); })) << c.message;
    }
  }
}

TEST_F(LoanCalcForm, APaymentBelowTheInterestSaysSo) {
  Fill(10000, 12, 0, 50);
  prompts.Answer(mrOk, "The payment does not cover the interest (100.00 a period)");
  form.BtnCalc->click();
  EXPECT_FALSE(form.BtnTableCalc->isEnabled());
}

// An amount past the currency range is named with the limit, never blamed
// on the number typed; where no payment in cents pays the loan off over
// the count, or the count is more than the table lists, Calculate says so
// itself, fills in nothing and leaves Table off: it never fills in terms
// the table would refuse.
TEST_F(LoanCalcForm, AmountsPastTheLimitAndLoansNeverPaidOffAreNamed) {
  struct Case { double p, rate, n, a; const char* message; };
  const Case cases[] = {
      {1000000000000000.0, 12, 12, 0, "The principal is larger than 922,337,203,685,477.58, the limit of an amount"},
      {0, 12, 12, 1000000000000000.0, "The payment is larger than 922,337,203,685,477.58, the limit of an amount"},
      {10000, 5000, 12, 0, "No payment in cents pays 10,000.00 off over 12 payments at this rate: 41,666.67 pays no more than a period's interest, 41,666.67, and 41,666.68 pays it off in"},
      {100000, 99, 600, 0, "No payment in cents pays 100,000.00 off over 600 payments at this rate: 8,250.00 pays no more than a period's interest, 8,250.00, and 8,250.01 pays it off in 173 payments"},
      {100000, 36, 480, 0, "No payment in cents pays 100,000.00 off over 480 payments at this rate: 3,000.00 pays no more than a period's interest, 3,000.00, and 3,000.01 pays it off in 429 payments"},
      {0, 5000, 12, 41666.67, "The loan is never paid off: the payment rounded to the cent, 41,666.67, pays no more than a period's interest, 41,666.67"},
      {100000, 28.75, 600, 0, "No payment in cents pays 100,000.00 off over 600 payments at this rate: 2,395.83 pays no more than a period's interest, 2,395.83, and 2,395.84 pays it off in 540 payments"},
      {100000, 34.5, 468, 0, "No payment in cents pays 100,000.00 off over 468 payments at this rate: 2,875.00 pays no more than a period's interest, 2,875.00, and 2,875.01 pays it off in 446 payments"},
      {100000, 34.75, 504, 0, "No payment in cents pays 100,000.00 off over 504 payments at this rate: 2,895.83 pays no more than a period's interest, 2,895.83, and 2,895.84 pays it off in 455 payments"},
      // Counts the table cannot list: typed, whichever value is solved, or solved.
      {100000, 5, 20000, 0, "The table is limited to 9,999 payments, and 20,000 were entered"},
      {100000, 5, 10000, 0, "The table is limited to 9,999 payments, and 10,000 were entered"},
      {0, 5, 12000, 416.67, "The table is limited to 9,999 payments, and 12,000 were entered"},
      {100000, 1, 0, 83.34, "The table is limited to 9,999 payments, and these terms take 11,"},
  };
  for (const Case& c : cases) {
    Fill(c.p, c.rate, c.n, c.a);
    prompts.Answer(mrOk, c.message);
    form.BtnCalc->click();
    EXPECT_FALSE(form.BtnTableCalc->isEnabled()) << c.message;
    if (c.a == 0) EXPECT_EQ(form.PmtEd->Text(), "0.00") << c.message;
    if (c.p == 0) EXPECT_EQ(form.PrinEd->Text(), "0.00") << c.message;
  }
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_TRUE(prompts.Failures().empty());
}

namespace {

// What Calculate fills in and what Table then tells, read back from the
// window: the solved field, the count of rows, and the last row's payment.
struct TShown {
  std::string solved;
  int rows = 0;
  std::string last;
};

}  // namespace

// Every typed amount counts, whatever its size: a principal or payment
// under 1 is filled, so 0.42 a month on 5.00 solves the count, and a
// payment typed beside the three others is refused, never replaced. The
// table then tells where it differs from the fields, its counts grouped:
// a count it does not keep (1,234.56 a month at 12.25 % over 1,200 months
// pays the principal solved, 120,935.87, off in 1,198 payments), a last
// payment far from the others (30 % over 480 months at 2,500.01 ends with
// 50,933.06, 25 % over 588 months with
// 43,014.57 against 2,083.34; 1,000 at 6 % twice a month over 1,200 with
// 14.66 against 2.63). A table that keeps the fields (a 6 % loan whose last
// payment is 69 cents above the others, a solved count whose last payment
// pays what is left) tells nothing.
TEST_F(LoanCalcForm, EveryAmountCountsAndTheTableTellsWhereItDiffers) {
  struct Case {
    double p, rate, n, a;
    int frequency;
    const char* calculate;  // what Calculate says, or null
    TShown shown;
    const char* table;      // what Table tells, or null
  };
  const Case cases[] = {
      {5, 5, -1, 0.42, 0, nullptr, {"13", 13, "0.10"}, nullptr},
      {0.75, 5, 12, -1, 0, nullptr, {"0.06", 12, "0.09"}, "The last payment is 0.09, the others 0.06"},
      {100, 5, 12, 0.50, 0, "Must leave blank, one of :", {"0.50", 0, ""}, nullptr},
      {0.75, 5, -1, -1, 0, "Must fill in 2 of:", {"", 0, ""}, nullptr},
      {100000, 30, 480, -1, 0, nullptr, {"2500.01", 480, "50,933.06"},
       "The last payment is 50,933.06, the others 2,500.01: in whole cents the payments do not share this loan "
       "evenly over 480 payments."},
      {-1, 12.25, 1200, 1234.56, 0, nullptr, {"120935.87", 1198, "219.34"},
       "The table has 1,198 payments, not the 1,200 asked for: payments of 1,234.56 pay the loan off sooner, the "
       "last of them 219.34."},
      {100000, 25, 588, -1, 0, nullptr, {"2083.34", 588, "43,014.57"},
       "The last payment is 43,014.57, the others 2,083.34: in whole cents the payments do not share this loan "
       "evenly over 588 payments."},
      {1000, 6, 1200, -1, 1, nullptr, {"2.63", 1200, "14.66"}, "The last payment is 14.66, the others 2.63"},
      {100000, 6, 108, -1, 0, nullptr, {"1200.57", 108, "1,201.26"}, nullptr},
      {10000, 6, -1, 500, 0, nullptr, {"22", 22, "62.52"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << " at " << c.rate << " % for " << c.n << " paying " << c.a);
    form.ComboBox1->SetItemIndex(c.frequency);
    Fill(c.p, c.rate, c.n, c.a);
    if (c.calculate) prompts.Answer(mrOk, c.calculate);
    form.BtnCalc->click();
    EXPECT_EQ(prompts.Unused(), 0u);
    if (c.calculate) {
      EXPECT_FALSE(form.BtnTableCalc->isEnabled());
      if (c.a > 0) EXPECT_EQ(form.PmtEd->Value(), c.a);
      continue;
    }
    ASSERT_TRUE(form.BtnTableCalc->isEnabled());
    EXPECT_EQ((c.n < 0 ? form.NoPeriodsEd : c.a < 0 ? form.PmtEd : form.PrinEd)->Text(), c.shown.solved);
    if (c.table) prompts.Answer(mrOk, c.table);
    form.BtnTableCalc->click();
    EXPECT_EQ(prompts.Unused(), 0u);
    int rows = 0;
    std::string last;
    for (const std::string& line : Lines()) {
      const std::string s = Squeezed(line);
      if (s.empty() || s[0] == '\t') continue;
      ++rows;
      const size_t payment = s.find('\t', s.find('\t') + 1) + 1;
      last = s.substr(payment, s.find('\t', payment) - payment);
    }
    EXPECT_EQ(rows, c.shown.rows);
    EXPECT_EQ(last, c.shown.last);
  }
  EXPECT_TRUE(prompts.Failures().empty()) << prompts.Failures().front();
}

// A solved amount of 14 or more digits shows the cents computed, not those
// of the nearest double.
TEST_F(LoanCalcForm, ALargeSolvedAmountShowsItsOwnCents) {
  Fill(900000000000000.0, 5, 12, 0);
  form.BtnCalc->click();
  TLoanTerms terms;
  terms.Principal = DoubleToCurrency(900000000000000.0);
  terms.AnnualRate = 0.05;
  terms.Periods = 12;
  SolveLoan(terms);
  EXPECT_EQ(form.PmtEd->Text(), FormatCurr("0.00", terms.Payment));
}

TEST_F(LoanCalcForm, PrintsWithHeadingsAndPutsTheTableBack) {
  Fill(10000, 12, 12, 0);
  form.BtnCalc->click();
  form.BtnTableCalc->click();
  const std::vector<std::string> before = Lines();
  const std::string pdf = dir.File("table.pdf");
  Printer().SetOutputFile(pdf);
  form.BtnTablePrint->click();
  Printer().SetOutputFile("");
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form.richedit->Font().Name(), "MS Sans Serif");
  EXPECT_EQ(form.richedit->Font().Size(), 8);
  EXPECT_FALSE(form.richedit->isHidden());
  if (RunCommand("command -v pdftotext").empty()) GTEST_SKIP() << "poppler-utils (pdftotext) is not installed";
  std::string text = RunCommand("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("Quillion Amortization Table"), std::string::npos);
  EXPECT_NE(text.find("Loan Totals:"), std::string::npos);

  // A print that fails still puts the font and the table back.
  Printer().SetOutputFile(dir.File("missing/table.pdf"));
  prompts.Answer(mrOk);
  form.BtnTablePrint->click();
  Printer().SetOutputFile("");
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form.richedit->Font().Name(), "MS Sans Serif");
  EXPECT_FALSE(form.richedit->isHidden());
}
