// The loan and payment calculator's workings: solve a fixed-rate loan for
// the one of principal, number of periods and payment left blank, then list
// its amortization table with yearly and loan totals. Amounts are currency
// (four decimals), as the window reads and keeps them.
#ifndef QN_UTILITIES_LOAN_CALC_H
#define QN_UTILITIES_LOAN_CALC_H

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/types.h"

// A calculation that has no answer in floating point (the logarithm of a
// number not above 0).
QN_DECLARE_EXCEPTION(EInvalidOp, Exception);

// In the order of the window's "Periods are:" list.
enum class TPayFrequency { Monthly, SemiMonthly, Quarterly, Yearly };

// 12, 24, 4 or 1.
int PeriodsPerYear(TPayFrequency frequency);

struct TLoanTerms {
  Currency Principal;
  Currency Payment;
  double AnnualRate = 0;  // the percentage times 0.01
  double Periods = 0;     // whole from the edit, real when solved
  TPayFrequency Frequency = TPayFrequency::Monthly;
  // The principal and the payment before rounding to currency, as given or
  // solved (SolveLoan sets them; NaN: take Principal and Payment). The
  // table is checked against the loan they make.
  double ExactPrincipal = std::numeric_limits<double>::quiet_NaN();
  double ExactPayment = std::numeric_limits<double>::quiet_NaN();
  double PeriodicRate() const { return AnnualRate / PeriodsPerYear(Frequency); }
};

// An amount typed or solved, as currency; past the currency range it raises
// EConvertError naming what it is and the limit ("The principal is larger
// than 922,337,203,685,477.58, the limit of an amount").
Currency LoanAmount(const std::string& what, double value);

enum class TLoanUnknown { Principal, Periods, Payment };

// Solves the terms for the blank value: the principal when it is exactly 0,
// else the number of periods when it is 0, else the payment. A payment not
// above the first period's interest leaves no number of periods: EInvalidOp
// "The payment does not cover the interest (...)". Results outside the
// currency range raise EConvertError "The payment is larger than ...".
TLoanUnknown SolveLoan(TLoanTerms& terms);

// The most rows a table may have.
inline constexpr int kMaxAmortizationRows = 9999;

struct TAmortizationLine {
  enum TKind { Row, YearTotal, LoanTotal } Kind = Row;
  int Number = 0;           // Row: the payment number
  TDateTime Date = 0;       // Row: the payment date; YearTotal: a date in the year
  Currency Payment, Principal, Interest;  // the row's amounts, or the totals
  Currency Balance;         // Row: the balance after the payment
};

// The table for terms solved by SolveLoan, starting from `balance` on
// `firstDate`. A first date after the 28th runs on the 28th. The dates step
// by one month (monthly), alternately to 15 days later and on to the next
// month's day (semi-monthly), by three months (quarterly) or a year
// (yearly). A year's totals follow its last row; the loan's totals close the
// table. More than 9,999 rows raise EConvertError "The table is limited to
// 9,999 payments"; an amount past the currency range raises EConvertError
// naming it ("The loan total is larger than ..."). Each row's interest is
// rounded to the cent (halves away from zero, as amounts are shown) and its
// principal part is the payment less that interest, so that every row shows
// payment = principal + interest. Each total is the sum of its rows' amounts
// as shown (each rounded to the cent), so a column adds up as it stands and
// the totals show payment = principal + interest too; the rows' four
// decimals stay in the balance, which keeps what the roundings leave. The rate multiplies each rounding again in each later
// row: where that has moved the last balance more than a cent a row away
// from the loan's own (as the terms make it unrounded), the figures
// would not add up and EInvalidOp "The table cannot be shown: ..." is raised
// instead.
std::vector<TAmortizationLine> AmortizationTable(const TLoanTerms& terms, Currency balance,
                                                 TDateTime firstDate);

// `text` with `pad` put in front until TextWidth of the result reaches
// `width`; bounded, so a width that never grows cannot loop for ever.
std::string PadLeft(const std::string& text, const std::string& pad, int width,
                    const std::function<int(const std::string&)>& textWidth);

#endif  // QN_UTILITIES_LOAN_CALC_H
