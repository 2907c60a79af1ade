#include "utilities/loan_calc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>

#include "platform/core/datetime.h"
#include "platform/core/sysutils.h"

namespace {

Currency C(double v) { return DoubleToCurrency(v); }

TLoanTerms Terms(double principal, double rate, double periods, double payment,
                 TPayFrequency frequency = TPayFrequency::Monthly) {
  TLoanTerms t;
  t.Principal = C(principal);
  t.Payment = C(payment);
  t.AnnualRate = rate * 0.01;
  t.Periods = periods;
  t.Frequency = frequency;
  return t;
}

std::string Money(Currency c) { return FormatCurr("#,###,##0.00", c); }

// The terms as a case's trace names them.
testing::Message Named(double principal, double rate, double periods, double payment) {
  return testing::Message() << principal << " at " << rate << " % for " << periods << " paying " << payment;
}

std::vector<TAmortizationLine> Rows(const std::vector<TAmortizationLine>& lines) {
  std::vector<TAmortizationLine> rows;
  for (const auto& l : lines)
    if (l.Kind == TAmortizationLine::Row) rows.push_back(l);
  return rows;
}

}  // namespace

TEST(LoanCalc, SolvesWhicheverValueIsBlank) {
  TLoanTerms payment = Terms(10000, 12, 12, 0);
  EXPECT_EQ(SolveLoan(payment), TLoanUnknown::Payment);
  EXPECT_EQ(Money(payment.Payment), "888.49");

  TLoanTerms principal = Terms(0, 12, 12, 888.49);
  EXPECT_EQ(SolveLoan(principal), TLoanUnknown::Principal);
  EXPECT_EQ(Money(principal.Principal), "10,000.02");

  TLoanTerms periods = Terms(10000, 12, 0, 888.49);
  EXPECT_EQ(SolveLoan(periods), TLoanUnknown::Periods);
  EXPECT_NEAR(periods.Periods, 12, 1e-3);

  // A payment not above the first period's interest never pays the loan;
  // a solved amount past the currency range is named.
  struct Refused { TLoanTerms terms; const char* message; };
  const Refused refused[] = {
      {Terms(10000, 12, 0, 100), "The payment does not cover the interest (100.00 a period)"},
      {Terms(10000, 12, 0, 50), "The payment does not cover the interest (100.00 a period)"},
      {Terms(900000000000000.0, 2400, 12, 0), "The payment is larger than 922,337,203,685,477.58"},
  };
  for (const Refused& r : refused) {
    TLoanTerms t = r.terms;
    try {
      SolveLoan(t);
      ADD_FAILURE() << r.message;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
}

TEST(LoanCalc, TwelveMonthlyPaymentsWithYearAndLoanTotals) {
  TLoanTerms t = Terms(10000, 12, 12, 0);
  SolveLoan(t);
  auto lines = AmortizationTable(t, t.Principal, EncodeDate(2024, 6, 15));
  auto rows = Rows(lines);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0].Number, 1);
  EXPECT_EQ(Money(rows[0].Interest), "100.00");
  EXPECT_EQ(Money(rows[0].Principal), "788.49");
  EXPECT_EQ(Money(rows[0].Balance), "9,211.51");
  EXPECT_LT(std::abs(rows[11].Balance.ToDouble()), 0.01);
  // Totals after the December row (row 7) and after the last row, then the
  // loan's totals.
  ASSERT_EQ(lines.size(), 12u + 3u);
  EXPECT_EQ(lines[7].Kind, TAmortizationLine::YearTotal);
  // The payments as shown (888.49 each), not their four decimals; the
  // last takes up the cents.
  EXPECT_EQ(lines[7].Payment, C(888.49 * 7));
  EXPECT_EQ(lines[13].Kind, TAmortizationLine::YearTotal);
  EXPECT_EQ(lines[14].Kind, TAmortizationLine::LoanTotal);
  EXPECT_EQ(lines[14].Payment, C(888.49 * 11 + 888.47));
  Currency interest = Currency::FromRaw(lines[7].Interest.raw + lines[13].Interest.raw);
  EXPECT_EQ(lines[14].Interest, interest);
}

TEST(LoanCalc, DatesOfEachFrequency) {
  struct Case { TPayFrequency frequency; int day; std::vector<std::string> dates; };
  const Case cases[] = {
      {TPayFrequency::Monthly, 31, {"2024-01-28", "2024-02-28", "2024-03-28", "2024-04-28"}},
      {TPayFrequency::SemiMonthly, 20, {"2024-01-20", "2024-02-04", "2024-02-20", "2024-03-06"}},
      {TPayFrequency::Quarterly, 5, {"2024-01-05", "2024-04-05", "2024-07-05", "2024-10-05"}},
      {TPayFrequency::Yearly, 5, {"2024-01-05", "2025-01-05", "2026-01-05", "2027-01-05"}},
  };
  for (const Case& c : cases) {
    TLoanTerms t = Terms(1000, 6, 4, 0, c.frequency);
    SolveLoan(t);
    auto rows = Rows(AmortizationTable(t, t.Principal, EncodeDate(2024, 1, c.day)));
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd", rows[i].Date), c.dates[i])
          << static_cast<int>(c.frequency) << " row " << i;
  }
}

// A solved number of periods is the count of the table's payments, the
// last the smaller one that pays what is left: 10,000 at 6 % paying 500 a
// month takes 21.1 periods, 22 payments, the last 62.52; each year is
// totalled once, after its last row.
TEST(LoanCalc, ASolvedCountIsTheTablesPaymentsWithOneTotalAYear) {
  TLoanTerms t = Terms(10000, 6, 0, 500);
  EXPECT_EQ(SolveLoan(t), TLoanUnknown::Periods);
  EXPECT_EQ(t.Periods, 22);
  const auto lines = AmortizationTable(t, t.Principal, EncodeDate(2024, 1, 1));
  const auto rows = Rows(lines);
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(Money(rows[20].Payment), "500.00");
  EXPECT_EQ(Money(rows.back().Payment), "62.52");
  EXPECT_EQ(Money(rows.back().Balance), "0.00");
  std::vector<std::string> years;
  for (const TAmortizationLine& l : lines)
    if (l.Kind == TAmortizationLine::YearTotal) years.push_back(FormatDateTime("yyyy", l.Date) + " " + Money(l.Payment));
  EXPECT_EQ(years, (std::vector<std::string>{"2024 6,000.00", "2025 4,562.52"}));
  EXPECT_EQ(Money(lines.back().Principal), "10,000.00");
}

// Too many rows, or totals past the currency range (about 922 trillion):
// the error names the total, never a wrapped-around total nor a number the
// user typed. A count past the table's rows is refused by solving already,
// typed (whichever value is solved) or solved, so that Calculate never
// fills in terms the table refuses; 9,999 payments are listed.
TEST(LoanCalc, TablesPastTheLimitsAreRefused) {
  struct Case { double principal, rate, periods, payment; const char* message; };
  const Case cases[] = {
      {1000, 1, 10000, 0, "The table is limited to 9,999 payments, and 10,000 were entered"},
      {100000, 5, 20000, 0, "The table is limited to 9,999 payments, and 20,000 were entered"},
      {0, 5, 12000, 416.67, "The table is limited to 9,999 payments, and 12,000 were entered"},
      {100000, 1, 0, 83.34, "The table is limited to 9,999 payments, and these terms take 11,"},
      {100000, 1, 9999, 0, nullptr},
      {0, 0.1, 9999, 500, nullptr},
      {900000000000000.0, 5, 12, 0, "The loan total is larger than 922,337,203,685,477.58"},
      {-900000000000000.0, 5, 12, 0, "The loan total is smaller than -922,337,203,685,477.58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.principal, c.rate, c.periods, c.payment));
    TLoanTerms t = Terms(c.principal, c.rate, c.periods, c.payment);
    try {
      SolveLoan(t);
      auto lines = AmortizationTable(t, t.Principal, EncodeDate(2024, 1, 1));
      EXPECT_EQ(c.message, nullptr) << "loan totals " << Money(lines.back().Payment);
      if (!c.message) EXPECT_EQ(Rows(lines).size(), 9999u);
    } catch (const EConvertError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Terms worked out elsewhere are refused by the table itself.
  TLoanTerms typed = Terms(1000, 1, 10000, 1);
  EXPECT_THROW(AmortizationTable(typed, typed.Principal, EncodeDate(2024, 1, 1)), EConvertError);
}

// A table worked in cents always adds up, the last payment taking up what
// the roundings left: high rates over long terms are shown, the balance
// ending at 0.00 and the principal column totalling the loan. Calculate
// fills in only a payment whose table has the count's payments, by one
// rule: the exact payment rounded to the cent, else the cent on the exact
// payment's other side. Where the rounded payment pays no more than a
// period's interest and the next cent pays the loan off before the count's
// end (28.75 % over 600, 34.5 % over 468, 34.75 % over 504), no payment in
// cents pays it off over the count, and solving says so with what the two
// do; where the rounded payment pays it off before the count's end and the
// cent below needs every payment (30 % over 480), the cent below is taken.
// A solved principal whose payment never pays it off is refused alike.
TEST(LoanCalc, OnlyALoanItsPaymentNeverPaysOffIsRefused) {
  struct Case {
    double principal, rate, periods, payment;
    const char* refused;  // the message's start, or null when shown
  };
  const Case cases[] = {
      {100000, 99, 600, 0,
       "No payment in cents pays 100,000.00 off over 600 payments at this rate: 8,250.00 pays no more than a "
       "period's interest, 8,250.00, and 8,250.01 pays it off in 173 payments"},
      {100000, 36, 480, 0,
       "No payment in cents pays 100,000.00 off over 480 payments at this rate: 3,000.00 pays no more than a "
       "period's interest, 3,000.00, and 3,000.01 pays it off in 429 payments"},
      {100000, 28.75, 600, 0,
       "No payment in cents pays 100,000.00 off over 600 payments at this rate: 2,395.83 pays no more than a "
       "period's interest, 2,395.83, and 2,395.84 pays it off in 540 payments"},
      {100000, 34.5, 468, 0,
       "No payment in cents pays 100,000.00 off over 468 payments at this rate: 2,875.00 pays no more than a "
       "period's interest, 2,875.00, and 2,875.01 pays it off in 446 payments"},
      {100000, 34.75, 504, 0,
       "No payment in cents pays 100,000.00 off over 504 payments at this rate: 2,895.83 pays no more than a "
       "period's interest, 2,895.83, and 2,895.84 pays it off in 455 payments"},
      {100000, 30, 480, 0, nullptr},
      {10000, 5000, 12, 0, "No payment in cents pays 10,000.00 off over 12 payments at this rate: 41,666.67 pays"},
      {10000, 10000, 12, 0, "No payment in cents pays 10,000.00 off over 12 payments at this rate: 83,333.33 pays"},
      {1000, 24, 9999, 0, "No payment in cents pays 1,000.00 off over 9,999 payments at this rate: 20.00 pays"},
      {0, 5000, 12, 41666.67, "The loan is never paid off: the payment rounded to the cent, 41,666.67,"},
      {100000, 17.5, 360, 0, nullptr},
      {100000, 24, 360, 0, nullptr},
      {100000, 20, 480, 0, nullptr},
      {10000, 12, 12, 0, nullptr},
      {200000, 6, 360, 0, nullptr},
      {250000, 7.125, 360, 0, nullptr},
      {0, 6, 360, 1199.10, nullptr},
      {10000, 12, 0, 1000, nullptr},
      {10000, 5000, 0, 50000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.principal, c.rate, c.periods, c.payment));
    TLoanTerms t = Terms(c.principal, c.rate, c.periods, c.payment);
    try {
      SolveLoan(t);
      auto lines = AmortizationTable(t, t.Principal, EncodeDate(2024, 1, 1));
      EXPECT_EQ(c.refused, nullptr);
      auto rows = Rows(lines);
      EXPECT_EQ(rows.size(), static_cast<size_t>(t.Periods));
      EXPECT_EQ(rows.back().Balance.raw, 0);
      EXPECT_EQ(Money(lines.back().Principal), Money(t.Principal));
    } catch (const EInvalidOp& e) {
      ASSERT_NE(c.refused, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.refused, 0), 0u) << e.what();
    }
  }
  // The table itself refuses a payment that never pays the loan off,
  // whoever worked the terms out.
  TLoanTerms typed = Terms(100000, 99, 600, 8250);
  try {
    AmortizationTable(typed, typed.Principal, EncodeDate(2024, 1, 1));
    ADD_FAILURE() << "8,250.00 a month on 100,000.00 at 99 %";
  } catch (const EInvalidOp& e) {
    EXPECT_EQ(std::string(e.what()),
              "The loan is never paid off: the payment rounded to the cent, 8,250.00, pays no more than a period's "
              "interest, 8,250.00, so the balance never goes down");
  }
}

// The figures as shown, to the cent: each row's interest is rounded to the
// cent and its principal part is the payment less it, so every row shows
// payment = principal + interest, and each year's and the loan's totals are
// the sums of their rows as shown, column by column. Slow rates, rates below
// 1 %, semi-monthly and yearly payments, a solved principal, and a solved
// count whose last payment is the smaller one. The expected figures were worked
// out apart from this code, with decimal arithmetic rounding halves up.
TEST(LoanCalc, EveryShownRowAndTotalAddsUp) {
  auto cents = [](Currency c) { return (c.raw + (c.raw < 0 ? -50 : 50)) / 100; };
  struct Case {
    double principal, rate, periods, payment;
    TPayFrequency frequency;
    // Row 1 and the last row as shown (payment, principal, interest,
    // balance), the loan's totals and the totals of one year (payment,
    // principal, interest).
    std::vector<std::string> first, last, totals;
    int year;
    std::vector<std::string> yearTotals;
  };
  const Case cases[] = {
      {200000, 6.5, 360, 0, TPayFrequency::Monthly,
       {"1,264.14", "180.81", "1,083.33", "199,819.19"},
       {"1,259.56", "1,252.77", "6.79", "0.00"},
       {"455,085.82", "200,000.00", "255,085.82"},
       2025,
       {"15,169.68", "2,359.60", "12,810.08"}},
      {1234.56, 18, 7, 0, TPayFrequency::Monthly,
       {"187.11", "168.59", "18.52", "1,065.97"},
       {"187.07", "184.31", "2.76", "0.00"},
       {"1,309.73", "1,234.56", "75.17"},
       2024,
       {"1,309.73", "1,234.56", "75.17"}},
      {10000, 12, 12, 0, TPayFrequency::Monthly,
       {"888.49", "788.49", "100.00", "9,211.51"},
       {"888.47", "879.67", "8.80", "0.00"},
       {"10,661.86", "10,000.00", "661.86"},
       2025,
       {"1,776.96", "1,750.65", "26.31"}},
      {50000, 0.75, 120, 0, TPayFrequency::Monthly, {}, {}, {}, 0, {}},
      {30000, 4.25, 48, 0, TPayFrequency::SemiMonthly, {}, {}, {}, 0, {}},
      {100000, 9, 25, 0, TPayFrequency::Yearly, {}, {}, {}, 0, {}},
      {0, 6, 360, 1199.10, TPayFrequency::Monthly, {}, {}, {}, 0, {}},
      {10000, 12, 0, 1000, TPayFrequency::Monthly, {}, {}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.principal, c.rate, c.periods, c.payment));
    TLoanTerms t = Terms(c.principal, c.rate, c.periods, c.payment, c.frequency);
    SolveLoan(t);
    const auto lines = AmortizationTable(t, t.Principal, EncodeDate(2024, 3, 1));
    const auto rows = Rows(lines);
    // The shown cents of the rows since the last year total, and of all rows.
    int64_t year[3] = {0, 0, 0}, loan[3] = {0, 0, 0};
    std::vector<std::string> yearTotals;
    int years = 0;
    for (const TAmortizationLine& l : lines) {
      const int64_t shown[3] = {cents(l.Payment), cents(l.Principal), cents(l.Interest)};
      EXPECT_EQ(shown[0], shown[1] + shown[2]) << (l.Kind == TAmortizationLine::Row ? "row " : "totals after ")
                                               << l.Number << " " << l.Date;
      if (l.Kind == TAmortizationLine::Row) {
        EXPECT_EQ(l.Interest.raw % 100, 0) << l.Number;
        for (int i = 0; i < 3; ++i) {
          year[i] += shown[i];
          loan[i] += shown[i];
        }
        continue;
      }
      const int64_t* sums = l.Kind == TAmortizationLine::YearTotal ? year : loan;
      // Whole cents, each the sum of the cents above it.
      for (Currency total : {l.Payment, l.Principal, l.Interest}) EXPECT_EQ(total.raw % 100, 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i], sums[i]) << "column " << i << ", totals after " << l.Date;
      if (l.Kind == TAmortizationLine::YearTotal) {
        ++years;
        int y, m, d;
        DecodeDate(l.Date, y, m, d);
        if (y == c.year) yearTotals = {Money(l.Payment), Money(l.Principal), Money(l.Interest)};
        for (int64_t& sum : year) sum = 0;
      }
    }
    EXPECT_GT(years, 0);
    EXPECT_EQ(lines.back().Kind, TAmortizationLine::LoanTotal);
    EXPECT_EQ(rows.back().Balance.raw, 0);
    if (c.first.empty()) continue;
    const std::vector<std::string> first = {Money(rows[0].Payment), Money(rows[0].Principal), Money(rows[0].Interest),
                                            Money(rows[0].Balance)};
    const std::vector<std::string> last = {Money(rows.back().Payment), Money(rows.back().Principal),
                                           Money(rows.back().Interest), Money(rows.back().Balance)};
    const std::vector<std::string> totals = {Money(lines.back().Payment), Money(lines.back().Principal),
                                             Money(lines.back().Interest)};
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(totals, c.totals);
    EXPECT_EQ(yearTotals, c.yearTotals);
  }
}

namespace {

// A table row in whole cents.
struct TCents {
  int64_t payment, principal, interest, balance;
  bool operator==(const TCents&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TCents& c) {
  return out << c.payment << " = " << c.principal << " + " << c.interest << ", leaving " << c.balance;
}

// The table worked apart from the calculator, in integer cents: the annual
// rate in thousandths of a percent, each interest the balance times the
// rate rounded half up by integer division; the last payment (the
// periods' last, or the first that would pay the balance) pays the balance
// and its interest. Given no periods, it runs until the loan is paid. For
// loans above 0.
std::vector<TCents> WorkedInCents(int64_t principal, int64_t rateThousandths, int periodsPerYear, int64_t payment,
                                  int periods) {
  const int64_t denominator = int64_t{100000} * periodsPerYear;
  std::vector<TCents> rows;
  int64_t balance = principal;
  for (int number = 1; balance > 0; ++number) {
    TCents row;
    row.interest = (2 * balance * rateThousandths + denominator) / (2 * denominator);
    row.payment = payment;
    row.principal = payment - row.interest;
    if (number == periods || row.principal >= balance) {
      row.principal = balance;
      row.payment = balance + row.interest;
    }
    row.balance = balance - row.principal;
    rows.push_back(row);
    balance = row.balance;
  }
  return rows;
}

int64_t CentsOf(Currency c) {
  EXPECT_EQ(c.raw % 100, 0) << "an amount of fractions of a cent: " << c.raw;
  return c.raw / 100;
}

}  // namespace

// The table is worked in the cents it shows: every row's figures are those
// of an integer computation in cents, so each balance is the one above it
// less the principal beside it; the table ends at 0.00 with the principal
// column totalling the loan (its last payment taking up the cents), a
// solved count being as many payments as pay the loan off at the payment
// given; every total is the sum of its rows. Rates that make exact half
// cents (12 % and 18 % a year), rates under 1 %, and high rates over long
// terms, whose roundings the rate multiplies many times over, among them.
TEST(LoanCalc, TheRowsAreWorkedInTheCentsTheyShow) {
  struct Case {
    double principal;
    int64_t rateThousandths;  // of a percent
    double periods, payment;
    TPayFrequency frequency;
    const char* shownPayment;  // the payment the rows use, as shown
    size_t rows;
  };
  const Case cases[] = {
      {200000, 6500, 360, 0, TPayFrequency::Monthly, "1,264.14", 360},
      {1234.56, 18000, 7, 0, TPayFrequency::Monthly, "187.11", 7},
      {10000, 12000, 12, 0, TPayFrequency::Monthly, "888.49", 12},
      // 1,004.00 x 10.5 % / 12 is 8.785 to the cent, 8.78499... in binary.
      {1004, 10500, 6, 0, TPayFrequency::Monthly, "172.50", 6},
      {250000, 7125, 360, 0, TPayFrequency::Monthly, "1,684.30", 360},
      {50000, 750, 120, 0, TPayFrequency::Monthly, "432.62", 120},
      {30000, 4250, 48, 0, TPayFrequency::SemiMonthly, "652.49", 48},
      {100000, 9000, 25, 0, TPayFrequency::Yearly, "10,180.63", 25},
      {0, 6000, 360, 1199.10, TPayFrequency::Monthly, "1,199.10", 360},
      {10000, 12000, 0, 1000, TPayFrequency::Monthly, "1,000.00", 11},
      {200000, 6500, 0, 1500, TPayFrequency::Monthly, "1,500.00", 238},
      {1234.56, 18000, 0, 100, TPayFrequency::Quarterly, "100.00", 19},
      {10000, 6000, 0, 500, TPayFrequency::Monthly, "500.00", 22},
      {10000, 500, 12, 0, TPayFrequency::Monthly, "835.59", 12},
      {100000, 17500, 360, 0, TPayFrequency::Monthly, "1,466.33", 360},
      {100000, 24000, 360, 0, TPayFrequency::Monthly, "2,001.60", 360},
      {100000, 20000, 480, 0, TPayFrequency::Monthly, "1,667.26", 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.principal, c.rateThousandths / 1000.0, c.periods, c.payment));
    TLoanTerms t = Terms(c.principal, static_cast<double>(c.rateThousandths) / 1000, c.periods, c.payment, c.frequency);
    SolveLoan(t);
    EXPECT_EQ(Money(t.Payment), c.shownPayment);
    const auto lines = AmortizationTable(t, t.Principal, EncodeDate(2024, 3, 1));
    const auto rows = Rows(lines);
    const int64_t loan = (t.Principal.raw + 50) / 100;
    const std::vector<TCents> expected = WorkedInCents(loan, c.rateThousandths, PeriodsPerYear(c.frequency),
                                                       (t.Payment.raw + 50) / 100, static_cast<int>(c.periods));
    ASSERT_EQ(expected.size(), c.rows);
    std::vector<TCents> shown;
    for (const TAmortizationLine& row : rows)
      shown.push_back({CentsOf(row.Payment), CentsOf(row.Principal), CentsOf(row.Interest), CentsOf(row.Balance)});
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << "row " << i + 1;
    int64_t principalPaid = 0, paid = 0, interest = 0;
    for (const TCents& row : expected) {
      principalPaid += row.principal;
      paid += row.payment;
      interest += row.interest;
    }
    EXPECT_EQ(shown.back().balance, 0);
    EXPECT_EQ(principalPaid, loan);
    EXPECT_EQ(t.Periods, static_cast<double>(c.rows));
    const TAmortizationLine& totals = lines.back();
    ASSERT_EQ(totals.Kind, TAmortizationLine::LoanTotal);
    EXPECT_EQ((TCents{CentsOf(totals.Payment), CentsOf(totals.Principal), CentsOf(totals.Interest), 0}),
              (TCents{paid, principalPaid, interest, 0}));
  }
}

// A solved payment is the exact one rounded once to the cent, halves up,
// never rounded first to four decimals: 100,000 at 6 % over 108 months is
// 1,200.574963..., so 1,200.57. The payments below were worked apart from
// this code with 90-digit decimal arithmetic, and the rows are those of the
// table in integer cents at that payment: the count typed, ending at 0.00,
// the last payment taking up what the cent's rounding left (on 25 % over
// 588 months that is 43,014.57). Where the rounded payment would pay the
// loan off sooner (30 % over 480: 2,500.02 in 476 payments), the cent
// below, which needs every payment, is the payment (2,500.01, the last
// 50,933.06). The principal solved from a payment is rounded once alike.
TEST(LoanCalc, ThePaymentIsTheExactOneRoundedOnceToTheCent) {
  struct Case {
    double principal;
    int64_t rateThousandths;
    int periods;
    TPayFrequency frequency;
    int64_t payment, rows, last;  // cents, as decimal arithmetic gives them
  };
  const Case cases[] = {
      {100000, 6000, 108, TPayFrequency::Monthly, 120057, 108, 120126},
      {100000, 1500, 120, TPayFrequency::Monthly, 89791, 120, 89858},
      {100000, 2250, 144, TPayFrequency::Monthly, 79305, 144, 79386},
      {100000, 6000, 372, TPayFrequency::Monthly, 59269, 372, 59821},
      {100000, 17500, 360, TPayFrequency::Monthly, 146633, 360, 141201},
      {100000, 20000, 480, TPayFrequency::Monthly, 166726, 480, 234719},
      {100000, 24000, 360, TPayFrequency::Monthly, 200160, 360, 230046},
      {100000, 25000, 588, TPayFrequency::Monthly, 208334, 588, 4301457},
      {100000, 30000, 480, TPayFrequency::Monthly, 250001, 480, 5093306},
      {1000, 6000, 1200, TPayFrequency::SemiMonthly, 263, 1200, 1466},
      {5, 5000, 13, TPayFrequency::Monthly, 40, 13, 34},
      {0.75, 500, 12, TPayFrequency::Monthly, 6, 12, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.principal << " at " << c.rateThousandths / 1000.0 << " % for " << c.periods);
    TLoanTerms t = Terms(c.principal, static_cast<double>(c.rateThousandths) / 1000, c.periods, 0, c.frequency);
    EXPECT_EQ(SolveLoan(t), TLoanUnknown::Payment);
    EXPECT_EQ(t.Payment.raw, c.payment * 100);
    const auto rows = Rows(AmortizationTable(t, t.Principal, EncodeDate(2024, 3, 1)));
    const std::vector<TCents> expected =
        WorkedInCents(static_cast<int64_t>(std::llround(c.principal * 100)), c.rateThousandths,
                      PeriodsPerYear(c.frequency), c.payment, c.periods);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows));
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ((TCents{CentsOf(rows[i].Payment), CentsOf(rows[i].Principal), CentsOf(rows[i].Interest),
                        CentsOf(rows[i].Balance)}),
                expected[i])
          << "row " << i + 1;
    EXPECT_EQ(CentsOf(rows.back().Payment), c.last);
  }
  // 1,200.57 over 108 months at 6 % is worth 99,999.586607... today: the
  // principal of that payment, rounded once.
  TLoanTerms principal = Terms(0, 6, 108, 1200.57);
  EXPECT_EQ(SolveLoan(principal), TLoanUnknown::Principal);
  EXPECT_EQ(Money(principal.Principal), "99,999.59");
}

TEST(LoanCalc, PaddingStopsWhenTheWidthNeverGrows) {
  auto width = [](const std::string& s) { return static_cast<int>(s.size()) * 5; };
  EXPECT_EQ(PadLeft("12", " ", 20, width), "  12");
  EXPECT_EQ(PadLeft("12", "  ", 21, width), "    12");
  std::string padded = PadLeft("1", " ", 100, [](const std::string&) { return 0; });
  EXPECT_LE(padded.size(), 600u);
}
