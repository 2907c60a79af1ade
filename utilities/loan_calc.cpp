#include "utilities/loan_calc.h"

#include <cmath>
#include <cstdint>

#include "platform/core/datetime.h"
#include "platform/core/sysutils.h"

namespace {

// An amount past the currency range is refused with what it is, never
// wrapped around or blamed on a number the user typed.
[[noreturn]] void OutOfRange(const std::string& what, double value) {
  const Currency limit = Currency::FromRaw(value < 0 ? INT64_MIN : INT64_MAX);
  throw EConvertError(what + (value < 0 ? " is smaller than " : " is larger than ") +
                      FormatCurr("#,###,##0.00", limit) + ", the limit of an amount");
}
Currency ToCurrency(const std::string& what, double value) { return LoanAmount(what, value); }
// amount x factor rounded to the cent, halves away from zero as amounts are
// shown: a row's figures then add up as they stand on the screen.
Currency CentsOf(const std::string& what, Currency amount, double factor) {
  const double cents = std::round(amount.ToDouble() * factor * 100);
  Currency c = ToCurrency(what, cents / 100);
  // cents / 100 is not exact in binary; its four decimals are.
  c.raw = (c.raw + (c.raw < 0 ? -50 : 50)) / 100 * 100;
  return c;
}
Currency Minus(const std::string& what, Currency a, Currency b) {
  int64_t raw;
  if (__builtin_sub_overflow(a.raw, b.raw, &raw)) OutOfRange(what, a.ToDouble() - b.ToDouble());
  return Currency::FromRaw(raw);
}
Currency Plus(const std::string& what, Currency a, Currency b) {
  int64_t raw;
  if (__builtin_add_overflow(a.raw, b.raw, &raw)) OutOfRange(what, a.ToDouble() + b.ToDouble());
  return Currency::FromRaw(raw);
}
// amount as it is shown: rounded to the cent, halves away from zero.
Currency Shown(const std::string& what, Currency amount) {
  int64_t cents = amount.raw / 100;
  const int64_t rest = amount.raw % 100;
  if (rest >= 50) ++cents;
  if (rest <= -50) --cents;
  int64_t raw;
  if (__builtin_mul_overflow(cents, int64_t{100}, &raw)) OutOfRange(what, amount.ToDouble());
  return Currency::FromRaw(raw);
}

// The date `months` calendar months after `date`; the first date of a table
// is never after the 28th, so the day always exists.
TDateTime IncMonth(TDateTime date, int months) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  int index = y * 12 + (m - 1) + months;
  return EncodeDate(index / 12, index % 12 + 1, d);
}

int YearOf(TDateTime date) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  return y;
}

// The date of row `index` (0-based) from the first date.
TDateTime RowDate(TDateTime first, TPayFrequency frequency, int index) {
  switch (frequency) {
    case TPayFrequency::Monthly: return IncMonth(first, index);
    case TPayFrequency::SemiMonthly: return IncMonth(first, index / 2) + (index % 2 ? 15 : 0);
    case TPayFrequency::Quarterly: return IncMonth(first, 3 * index);
    case TPayFrequency::Yearly: break;
  }
  return IncMonth(first, 12 * index);
}

}  // namespace

Currency LoanAmount(const std::string& what, double value) {
  Currency c;
  if (!TryDoubleToCurrency(value, c)) OutOfRange(what, value);
  return c;
}

int PeriodsPerYear(TPayFrequency frequency) {
  switch (frequency) {
    case TPayFrequency::Monthly: return 12;
    case TPayFrequency::SemiMonthly: return 24;
    case TPayFrequency::Quarterly: return 4;
    case TPayFrequency::Yearly: break;
  }
  return 1;
}

TLoanUnknown SolveLoan(TLoanTerms& terms) {
  double r = terms.PeriodicRate();
  double n = terms.Periods;
  double p = terms.Principal.ToDouble();
  double a = terms.Payment.ToDouble();
  terms.ExactPrincipal = p;
  terms.ExactPayment = a;
  if (terms.Principal.raw == 0) {
    terms.ExactPrincipal = a * (1 - std::pow(1 + r, -n)) / r;
    terms.Principal = ToCurrency("The principal", terms.ExactPrincipal);
    return TLoanUnknown::Principal;
  }
  if (n == 0) {
    double rest = 1 - p * r / a;
    // A payment no larger than a period's interest leaves the balance
    // where it is or makes it grow: the loan is never paid.
    if (!(rest > 0))
      throw EInvalidOp("The payment does not cover the interest (" + FormatCurr("#,###,##0.00", ToCurrency("The interest", p * r)) +
                       " a period): the loan is never paid off");
    terms.Periods = -std::log(rest) / std::log(1 + r);
    if (!std::isfinite(terms.Periods) || !std::isfinite(rest))
      throw EInvalidOp("These terms give no number of periods");
    return TLoanUnknown::Periods;
  }
  terms.ExactPayment = p * r / (1 - std::pow(1 + r, -n));
  terms.Payment = ToCurrency("The payment", terms.ExactPayment);
  return TLoanUnknown::Payment;
}

std::vector<TAmortizationLine> AmortizationTable(const TLoanTerms& terms, Currency balance,
                                                 TDateTime firstDate) {
  if (terms.Periods > kMaxAmortizationRows)
    throw EConvertError("The table is limited to 9,999 payments");
  int y, m, d;
  DecodeDate(firstDate, y, m, d);
  if (d > 28) firstDate = EncodeDate(y, m, 28);
  double r = terms.PeriodicRate();
  std::vector<TAmortizationLine> lines;
  TAmortizationLine year, loan;
  year.Kind = TAmortizationLine::YearTotal;
  loan.Kind = TAmortizationLine::LoanTotal;
  // A total adds its rows' amounts as they are shown, in cents, so that
  // every total is the sum of the figures above it. The rows keep their
  // four decimals: the balance carries them on to the next row.
  auto add = [](TAmortizationLine& total, const TAmortizationLine& row) {
    total.Payment = Plus("The loan total", total.Payment, Shown("The loan total", row.Payment));
    total.Principal = Plus("The loan total", total.Principal, Shown("The loan total", row.Principal));
    total.Interest = Plus("The loan total", total.Interest, Shown("The loan total", row.Interest));
  };
  // The same loan unrounded, row by row beside the table.
  long double exact = std::isnan(terms.ExactPrincipal) ? balance.ToDouble() : terms.ExactPrincipal;
  const long double exactPayment = std::isnan(terms.ExactPayment) ? terms.Payment.ToDouble() : terms.ExactPayment;
  int rows = 0;
  TDateTime date = firstDate;
  for (int number = 1; number - 1 < terms.Periods; ++number) {
    TAmortizationLine row;
    row.Number = number;
    row.Date = date;
    row.Payment = terms.Payment;
    row.Interest = CentsOf("The interest", balance, r);
    row.Principal = Minus("The principal paid", terms.Payment, row.Interest);
    row.Balance = Minus("The balance", balance, row.Principal);
    lines.push_back(row);
    add(year, row);
    add(loan, row);
    balance = row.Balance;
    exact -= exactPayment - exact * static_cast<long double>(r);
    ++rows;
    // A year's totals follow its last row, and the rows past the periods'
    // whole number (with a fractional count also the one before it).
    date = RowDate(firstDate, terms.Frequency, number);
    bool lastOfYear = YearOf(date) != YearOf(row.Date);
    if (lastOfYear || number + 1 > terms.Periods) {
      year.Date = row.Date;
      lines.push_back(year);
      year = TAmortizationLine();
      year.Kind = TAmortizationLine::YearTotal;
    }
  }
  // Each row's interest is rounded to the cent, half a cent at most, and
  // the next row's interest grows it by the rate; a balance further off than
  // a cent a row comes from roundings the rate has multiplied many times
  // over, and the table would not tell the loan: a loan the terms pay off
  // would end unpaid.
  const long double off = static_cast<long double>(balance.ToDouble()) - exact;
  if (!(std::fabs(off) <= 0.01L * rows)) {
    Currency shouldBe;
    const std::string loanEnds = TryDoubleToCurrency(static_cast<double>(exact), shouldBe)
                                     ? FormatCurr("#,###,##0.00", shouldBe)
                                     : std::string("an amount past the limit");
    throw EInvalidOp("The table cannot be shown: at this interest rate its figures, rounded to the cent, would not "
                     "add up (its last balance would be " +
                     FormatCurr("#,###,##0.00", balance) + " where the loan ends at " + loanEnds + ")");
  }
  lines.push_back(loan);
  return lines;
}

std::string PadLeft(const std::string& text, const std::string& pad, int width,
                    const std::function<int(const std::string&)>& textWidth) {
  std::string result = text;
  for (int i = 0; i < 512 && textWidth(result) < width; ++i) result = pad + result;
  return result;
}
