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
// The periodic rate. An annual percentage with at most six decimals (as
// rates are typed) is kept as the fraction it is, so that a
// balance's interest is rounded to the cent as decimal arithmetic rounds
// it: a product that is half a cent is taken as half a cent, never as a
// binary hair below it (at 1.5 % a period one balance in 200 gives one).
// Other rates are used as the double they are.
class TPeriodicRate {
 public:
  explicit TPeriodicRate(const TLoanTerms& terms) : rate_(terms.PeriodicRate()) {
    const double microPercent = terms.AnnualRate * 1e8;
    const double whole = std::round(microPercent);
    if (std::fabs(whole) < 1e15 && std::fabs(microPercent - whole) < 1e-3) {
      numerator_ = static_cast<int64_t>(whole);
      denominator_ = int64_t{100000000} * PeriodsPerYear(terms.Frequency);
    }
  }
  // The rate to the precision solved amounts are worked in (113 bits).
  __float128 Exact() const {
    return denominator_ != 0 ? static_cast<__float128>(numerator_) / static_cast<__float128>(denominator_)
                             : static_cast<__float128>(rate_);
  }
  // balance x the rate rounded to the cent, halves away from zero, as
  // amounts are shown: a row's figures then add up as they stand.
  // REQUIRES: balance in whole cents.
  Currency InterestOn(Currency balance) const {
    const int64_t cents = balance.raw / 100;
    if (denominator_ != 0) {
      const __int128 product = static_cast<__int128>(cents) * numerator_;
      const __int128 magnitude = product < 0 ? -product : product;
      const __int128 rounded = (2 * magnitude + denominator_) / (2 * static_cast<__int128>(denominator_));
      if (rounded <= INT64_MAX / 100) {
        const auto c = static_cast<int64_t>(rounded);
        return Currency::FromRaw((product < 0 ? -c : c) * 100);
      }
    } else {
      const double rounded = std::round(static_cast<double>(cents) * rate_);
      if (std::fabs(rounded) < static_cast<double>(INT64_MAX / 100))
        return Currency::FromRaw(static_cast<int64_t>(rounded) * 100);
    }
    OutOfRange("The interest", balance.ToDouble() * rate_);
  }

 private:
  double rate_;
  int64_t numerator_ = 0, denominator_ = 0;  // the rate is numerator_ / denominator_ when the latter is not 0
};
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

// Refuses a loan whose payment, in cents, pays no more than the interest on
// balance: the balance would never go down, and no count of such payments
// pays the loan off.
void CheckPaysOff(Currency balance, Currency payment, const TPeriodicRate& rate) {
  if (balance.raw == 0) return;
  const Currency interest = rate.InterestOn(balance);
  const bool negative = balance.raw < 0;
  const Currency principal = Minus("The principal paid", payment, interest);
  if (principal.raw == 0 || (principal.raw < 0) != negative)
    throw EInvalidOp("The loan is never paid off: the payment rounded to the cent, " +
                     FormatCurr("#,###,##0.00", payment) + ", pays no more than a period's interest, " +
                     FormatCurr("#,###,##0.00", interest) + ", so the balance never goes down");
}

// How many payments of `payment`, worked in cents as the table works them,
// take `balance` to nothing or past it, the last one paying what is left;
// `limit` when that many do not. REQUIRES: balance and payment in whole
// cents, the payment paying more than the first period's interest.
int PayOffCount(Currency balance, Currency payment, const TPeriodicRate& rate, int limit) {
  const bool negative = balance.raw < 0;
  int count = 0;
  while (balance.raw != 0 && (balance.raw < 0) == negative && count < limit) {
    balance = Minus("The balance", balance, Minus("The principal paid", payment, rate.InterestOn(balance)));
    ++count;
  }
  return count;
}

// How many payments of the terms' payment pay the principal off; past the
// table's limit, one more than the limit.
double PaymentsToPayOff(const TLoanTerms& terms) {
  const TPeriodicRate rate(terms);
  const Currency balance = Shown("The principal", terms.Principal);
  const Currency payment = Shown("The payment", terms.Payment);
  CheckPaysOff(balance, payment, rate);
  return PayOffCount(balance, payment, rate, kMaxAmortizationRows + 1);
}

// base to the power n, by squaring: a count of payments is whole, and a
// product of at most 2 x 14 factors keeps the 113 bits of the quotient
// type to within about 1e-31 of the exact power.
__float128 Power(__float128 base, double n) {
  if (!std::isfinite(n) || std::fabs(n) > 1e15) return std::pow(static_cast<double>(base), n);
  const bool invert = n < 0;
  double k = std::floor(std::fabs(n));
  __float128 result = std::pow(static_cast<double>(base), std::fabs(n) - k);
  while (k >= 1) {
    if (std::fmod(k, 2) != 0) result *= base;
    base *= base;
    k = std::floor(k / 2);
  }
  return invert ? 1 / result : result;
}

// A solved amount rounded once, to the cent, from its value worked to 113
// bits; halves away from zero, as amounts are shown. A value within a
// hair of a half cent (1e-24 of it, far below what the 113 bits can tell
// from an exact half) is the half it stands for. `fallback` is the value
// in doubles, named when the amount is past the currency range.
Currency RoundedToCent(const std::string& what, __float128 value, double fallback) {
  const __float128 cents = (value < 0 ? -value : value) * 100;
  if (!(cents < static_cast<__float128>(INT64_MAX / 100))) OutOfRange(what, fallback);
  auto whole = static_cast<int64_t>(cents);
  if (cents - whole + cents * static_cast<__float128>(1e-24) >= static_cast<__float128>(0.5)) ++whole;
  return Currency::FromRaw((value < 0 ? -whole : whole) * 100);
}

std::string CurrencyText(Currency amount) { return FormatCurr("#,###,##0.00", amount); }

std::string CountText(double count) { return FormatFloat("#,##0", count); }

// The payment in cents for a principal over a whole count of payments, as
// the table then works it: one whose table has the count's payments, the
// last taking up what the roundings left, however far that is from the
// others. Of the two cents either side of the exact payment, it is the one
// rounding gives when its table has them, else the other one when its
// table has them: the cent above where the rounded payment pays no more
// than a period's interest (the exact payment then is less than half a cent
// above it), the cent below where the rounded payment pays the loan off
// before the count's end. Where neither does, no payment in cents pays the
// loan off over the count: EInvalidOp saying what the two do.
Currency PaymentOverTheCount(const TLoanTerms& terms, Currency rounded) {
  const TPeriodicRate rate(terms);
  const Currency balance = Shown("The principal", terms.Principal);
  if (balance.raw == 0 || terms.Periods < 1 || terms.Periods > kMaxAmortizationRows) return rounded;
  const Currency interest = rate.InterestOn(balance);
  const bool negative = balance.raw < 0;
  const int count = static_cast<int>(std::ceil(terms.Periods));
  // How many payments of `payment` the table lists: 0 for one that pays
  // no more than a period's interest, the count when the loan needs every
  // one of them.
  auto paidIn = [&](Currency payment) {
    const Currency principalPaid = Minus("The principal paid", payment, interest);
    if (principalPaid.raw == 0 || (principalPaid.raw < 0) != negative) return 0;
    return PayOffCount(balance, payment, rate, count);
  };
  const int roundedIn = paidIn(rounded);
  if (roundedIn >= count) return rounded;
  // A cent further from zero where the rounded payment pays too little,
  // nearer where it pays the loan off too soon.
  const int64_t cent = (negative ? -100 : 100) * (roundedIn == 0 ? 1 : -1);
  const Currency other = Plus("The payment", rounded, Currency::FromRaw(cent));
  const int otherIn = paidIn(other);
  if (otherIn >= count) return other;
  auto does = [&](Currency payment, int in) {
    return CurrencyText(payment) + (in == 0 ? " pays no more than a period's interest, " + CurrencyText(interest)
                                            : " pays it off in " + CountText(in) + (in == 1 ? " payment" : " payments"));
  };
  const bool roundedFirst = roundedIn == 0;
  throw EInvalidOp("No payment in cents pays " + CurrencyText(balance) + " off over " + CountText(count) +
                   " payments at this rate: " + (roundedFirst ? does(rounded, roundedIn) : does(other, otherIn)) +
                   ", and " + (roundedFirst ? does(other, otherIn) : does(rounded, roundedIn)));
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
  // Calculate fills in nothing the table then refuses: a count past the
  // table's rows is refused here, typed or solved.
  if (terms.Periods > kMaxAmortizationRows)
    throw EConvertError("The table is limited to 9,999 payments, and " + CountText(terms.Periods) + " were entered");
  double r = terms.PeriodicRate();
  double n = terms.Periods;
  double p = terms.Principal.ToDouble();
  double a = terms.Payment.ToDouble();
  // A solved amount is worked well past the cent and rounded to the cent
  // once: rounding it first to the four decimals of a currency amount
  // would make a payment of 1,200.574963 into 1,200.5750 and then 1,200.58.
  const __float128 rate = TPeriodicRate(terms).Exact();
  const __float128 discount = 1 - Power(1 + rate, -n);  // 1 - (1 + r)^-n
  if (terms.Principal.raw == 0) {
    const __float128 exact = static_cast<__float128>(terms.Payment.raw) / 10000 * discount / rate;
    terms.Principal = RoundedToCent("The principal", exact, a * (1 - std::pow(1 + r, -n)) / r);
    // The table refuses a loan its payment never pays off; Calculate says
    // so itself, rather than fill in an amount no table follows.
    if (terms.Periods >= 1)
      CheckPaysOff(terms.Principal, Shown("The payment", terms.Payment), TPeriodicRate(terms));
    return TLoanUnknown::Principal;
  }
  if (n == 0) {
    double rest = 1 - p * r / a;
    // A payment no larger than a period's interest leaves the balance
    // where it is or makes it grow: the loan is never paid.
    if (!(rest > 0))
      throw EInvalidOp("The payment does not cover the interest (" + FormatCurr("#,###,##0.00", ToCurrency("The interest", p * r)) +
                       " a period): the loan is never paid off");
    const double periods = -std::log(rest) / std::log(1 + r);
    if (!std::isfinite(periods) || !std::isfinite(rest))
      throw EInvalidOp("These terms give no number of periods");
    // The count the window shows and the table lists is that of the
    // payments in cents, the last of them the smaller one that pays what
    // is left.
    const double count = periods > kMaxAmortizationRows ? std::ceil(periods) : PaymentsToPayOff(terms);
    if (count > kMaxAmortizationRows)
      throw EConvertError("The table is limited to 9,999 payments, and these terms take " +
                          (periods > kMaxAmortizationRows ? CountText(count) : "more than that"));
    terms.Periods = count;
    return TLoanUnknown::Periods;
  }
  const __float128 exact = static_cast<__float128>(terms.Principal.raw) / 10000 * rate / discount;
  terms.Payment = PaymentOverTheCount(terms, RoundedToCent("The payment", exact, p * r / (1 - std::pow(1 + r, -n))));
  return TLoanUnknown::Payment;
}

std::vector<TAmortizationLine> AmortizationTable(const TLoanTerms& terms, Currency principal,
                                                 TDateTime firstDate) {
  if (terms.Periods > kMaxAmortizationRows)
    throw EConvertError("The table is limited to 9,999 payments");
  int y, m, d;
  DecodeDate(firstDate, y, m, d);
  if (d > 28) firstDate = EncodeDate(y, m, 28);
  const TPeriodicRate rate(terms);
  // The table is worked in the cents it shows: it starts from the loan and
  // the payment as shown, and every figure of a row is whole cents, so each
  // balance is the one above it less the principal beside it and each total
  // is the sum of the figures above it.
  Currency balance = Shown("The principal", principal);
  const Currency payment = Shown("The payment", terms.Payment);
  CheckPaysOff(balance, payment, rate);
  // A count given as a fraction has one more payment than its whole part.
  const double count = std::ceil(terms.Periods);
  std::vector<TAmortizationLine> lines;
  TAmortizationLine year, loan;
  year.Kind = TAmortizationLine::YearTotal;
  loan.Kind = TAmortizationLine::LoanTotal;
  auto add = [](TAmortizationLine& total, const TAmortizationLine& row) {
    total.Payment = Plus("The loan total", total.Payment, row.Payment);
    total.Principal = Plus("The loan total", total.Principal, row.Principal);
    total.Interest = Plus("The loan total", total.Interest, row.Interest);
  };
  TDateTime date = firstDate;
  for (int number = 1; number <= count; ++number) {
    TAmortizationLine row;
    row.Number = number;
    row.Date = date;
    row.Payment = payment;
    row.Interest = rate.InterestOn(balance);
    row.Principal = Minus("The principal paid", payment, row.Interest);
    row.Balance = Minus("The balance", balance, row.Principal);
    // The loan is paid in its periods: the last payment takes up what the
    // roundings left, and a payment that would take the balance to nothing
    // or past it before then pays just the balance and ends the table. The
    // balance ends at 0.00 and the principal column totals the loan.
    const bool paidOff =
        number >= count || row.Balance.raw == 0 || (row.Balance.raw < 0) != (balance.raw < 0);
    if (paidOff) {
      row.Principal = balance;
      row.Payment = Plus("The payment", balance, row.Interest);
      row.Balance = Currency();
    }
    lines.push_back(row);
    add(year, row);
    add(loan, row);
    balance = row.Balance;
    // A year's totals follow its last row, once.
    date = RowDate(firstDate, terms.Frequency, number);
    if (YearOf(date) != YearOf(row.Date) || paidOff) {
      year.Date = row.Date;
      lines.push_back(year);
      year = TAmortizationLine();
      year.Kind = TAmortizationLine::YearTotal;
    }
    if (paidOff) break;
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
