// The loan and payment calculator's workings: solve a fixed-rate loan for
// the one of principal, number of periods and payment left blank, then list
// its amortization table with yearly and loan totals. Amounts are currency
// (four decimals), as the window reads and keeps them.
#ifndef QN_UTILITIES_LOAN_CALC_H
#define QN_UTILITIES_LOAN_CALC_H

#include <functional>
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
  double PeriodicRate() const { return AnnualRate / PeriodsPerYear(Frequency); }
};

// An amount typed or solved, as currency; past the currency range it raises
// EConvertError naming what it is and the limit ("The principal is larger
// than 922,337,203,685,477.58, the limit of an amount").
Currency LoanAmount(const std::string& what, double value);

enum class TLoanUnknown { Principal, Periods, Payment };

// The most rows a table may have.
inline constexpr int kMaxAmortizationRows = 9999;

// Solves the terms for the blank value: the principal when it is exactly 0,
// else the number of periods when it is 0, else the payment. A solved
// principal or payment is the exact value rounded once to the cent (halves
// away from zero), never first to a currency amount's four decimals. A
// payment not above the first period's interest leaves no number of
// periods: EInvalidOp "The payment does not cover the interest (...)". A
// solved number of periods is the count of payments the table makes
// (whole: the last one pays what is left). Solved terms are never ones
// AmortizationTable refuses: a count past 9,999, typed or solved, raises
// EConvertError "The table is limited to 9,999 payments, and ..."; a
// solved payment is one whose table has the count's payments (the last
// taking up what is left): the rounded payment when its table has them,
// else the cent on the exact payment's other side when its table has
// them, else EInvalidOp "No payment in cents pays ... off over N payments
// ..."; and a solved principal its payment never pays off raises the
// table's EInvalidOp. Results outside the currency range raise
// EConvertError "The payment is larger than ...".
TLoanUnknown SolveLoan(TLoanTerms& terms);

struct TAmortizationLine {
  enum TKind { Row, YearTotal, LoanTotal } Kind = Row;
  int Number = 0;           // Row: the payment number
  TDateTime Date = 0;       // Row: the payment date; YearTotal: a date in the year
  Currency Payment, Principal, Interest;  // the row's amounts, or the totals
  Currency Balance;         // Row: the balance after the payment
};

// The table for terms solved by SolveLoan, lending `principal` from
// `firstDate`. A first date after the 28th runs on the 28th. The dates step
// by one month (monthly), alternately to 15 days later and on to the next
// month's day (semi-monthly), by three months (quarterly) or a year
// (yearly). A year's totals follow its last row; the loan's totals close the
// table. More than 9,999 rows raise EConvertError "The table is limited to
// 9,999 payments"; an amount past the currency range raises EConvertError
// naming it ("The loan total is larger than ...").
//
// The table is worked in the cents it shows, from the principal and the
// payment as shown: each row's interest is the balance above it times the
// periodic rate rounded to the cent (halves away from zero), its principal
// part the payment less that interest, its balance the balance above it
// less that principal part; each total is the sum of its rows. The loan is
// paid in its periods (a fractional count has one more than its whole
// part): the last payment takes up what the roundings left (and a payment
// that would pay the balance earlier pays just the balance and ends the
// table), so the balance ends at 0.00 and the principal column totals the
// loan. A payment that in cents pays no more than the first period's
// interest never pays the loan off: EInvalidOp "The loan is never paid
// off: ...".
std::vector<TAmortizationLine> AmortizationTable(const TLoanTerms& terms, Currency principal,
                                                 TDateTime firstDate);

// `text` with `pad` put in front until TextWidth of the result reaches
// `width`; bounded, so a width that never grows cannot loop for ever.
std::string PadLeft(const std::string& text, const std::string& pad, int width,
                    const std::function<int(const std::string&)>& textWidth);

#endif  // QN_UTILITIES_LOAN_CALC_H
