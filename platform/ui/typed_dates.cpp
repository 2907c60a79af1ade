#include "platform/ui/typed_dates.h"

#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "platform/core/format_settings.h"
#include "platform/ui/qt_text.h"

namespace {

struct TToken {
  QString text;
  bool digits;
};

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Runs of digits and runs of letters; everything else separates them. A
// dot that ends a run of letters belongs to it ("févr.", "a.m.").
bool Tokenize(const QString& text, std::vector<TToken>& tokens) {
  int i = 0;
  const int n = static_cast<int>(text.size());
  while (i < n) {
    const QChar c = text[i];
    if (IsDigit(c)) {
      int j = i;
      while (j < n && IsDigit(text[j])) ++j;
      tokens.push_back({text.mid(i, j - i), true});
      i = j;
    } else if (c.isLetter()) {
      int j = i;
      while (j < n && (text[j].isLetter() || (text[j] == QLatin1Char('.') && j + 1 < n && text[j + 1].isLetter())))
        ++j;
      tokens.push_back({text.mid(i, j - i), false});
      i = j;
    } else if (c.isSpace() || QStringLiteral("/-.,").contains(c)) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

QString Bare(QString name) {
  name = name.toLower();
  name.remove(QLatin1Char('.'));
  return name;
}

// The month a name means, 1-12, or 0: a whole name or a prefix of at
// least three letters of one, in the locale's or English names.
int MonthOfName(const QString& typed, const QLocale& locale) {
  const QString t = Bare(typed);
  if (t.size() < 3) return 0;
  const QLocale english(QLocale::English);
  for (const QLocale* l : {&locale, &english}) {
    for (int m = 1; m <= 12; ++m) {
      for (QLocale::FormatType f : {QLocale::LongFormat, QLocale::ShortFormat}) {
        for (const QString& name : {l->monthName(m, f), l->standaloneMonthName(m, f)}) {
          const QString b = Bare(name);
          if (b == t || (f == QLocale::LongFormat && b.startsWith(t))) return m;
        }
      }
    }
  }
  return 0;
}

bool IsDayName(const QString& typed, const QLocale& locale) {
  const QString t = Bare(typed);
  const QLocale english(QLocale::English);
  for (const QLocale* l : {&locale, &english})
    for (int d = 1; d <= 7; ++d)
      for (QLocale::FormatType f : {QLocale::LongFormat, QLocale::ShortFormat})
        if (Bare(l->dayName(d, f)) == t) return true;
  return false;
}

bool ToYear(const QString& digits, int twoDigitYearStart, int& year) {
  if (digits.size() == 4) {
    year = digits.toInt();
    return year >= 1;
  }
  if (digits.size() > 2) return false;  // "202": no year anyone means
  const int yy = digits.toInt();
  const int start = twoDigitYearStart;
  year = start + ((yy - start % 100) % 100 + 100) % 100;
  return true;
}

// Where day, month and year stand in the date format (a month as "M" in
// Qt's formats, "m" or "M" in the suite's).
void OrderOf(const QString& format, int& dayAt, int& monthAt, int& yearAt) {
  const QString f = format.toLower();
  const qsizetype d = f.indexOf(QLatin1Char('d')), m = f.indexOf(QLatin1Char('m')),
                  y = f.indexOf(QLatin1Char('y'));
  if (d < 0 || m < 0 || y < 0) {
    dayAt = 1, monthAt = 0, yearAt = 2;  // month, day, year
    return;
  }
  dayAt = (d > m) + (d > y);
  monthAt = (m > d) + (m > y);
  yearAt = (y > d) + (y > m);
}

}  // namespace

bool ReadTypedDate(const QString& text, const QString& order, const QLocale& locale, int twoDigitYearStart,
                   QDate& date) {
  std::vector<TToken> tokens;
  if (!Tokenize(text.trimmed(), tokens)) return false;
  if (tokens.size() == 4 && !tokens[0].digits && IsDayName(tokens[0].text, locale)) tokens.erase(tokens.begin());
  if (tokens.size() != 3) return false;
  int day = 0, month = 0, year = 0;
  int names = 0;
  for (const TToken& t : tokens) names += !t.digits;
  if (names > 1) return false;
  if (names == 1) {
    std::vector<QString> numbers;
    for (const TToken& t : tokens) {
      if (t.digits) numbers.push_back(t.text);
      else month = MonthOfName(t.text, locale);
    }
    if (month == 0) return false;
    // "31 Dec 2026", "Dec 31, 2026", "2026 Dec 31": the number with more
    // than two digits, when it comes first, is the year.
    const bool yearFirst = numbers[0].size() > 2;
    const QString& dayText = yearFirst ? numbers[1] : numbers[0];
    if (dayText.size() > 2 || !ToYear(yearFirst ? numbers[0] : numbers[1], twoDigitYearStart, year)) return false;
    day = dayText.toInt();
  } else {
    int dayAt = 0, monthAt = 0, yearAt = 0;
    if (tokens[0].text.size() == 4) {
      yearAt = 0, monthAt = 1, dayAt = 2;
    } else {
      OrderOf(order, dayAt, monthAt, yearAt);
    }
    if (tokens[dayAt].text.size() > 2 || tokens[monthAt].text.size() > 2) return false;
    if (!ToYear(tokens[yearAt].text, twoDigitYearStart, year)) return false;
    day = tokens[dayAt].text.toInt();
    month = tokens[monthAt].text.toInt();
  }
  const QDate read(year, month, day);
  // QDate refuses a day the month does not have; it is not moved.
  if (!read.isValid() || read.day() != day || read.month() != month) return false;
  date = read;
  return true;
}

bool ReadTypedTime(const QString& text, const QLocale& locale, QTime& time) {
  QString t = text.trimmed().toLower();
  // The marker: longest texts first, so that "a.m." is not read as "a".
  QStringList am{locale.amText().toLower(), QStringLiteral("a.m."), QStringLiteral("am"), QStringLiteral("a")};
  QStringList pm{locale.pmText().toLower(), QStringLiteral("p.m."), QStringLiteral("pm"), QStringLiteral("p")};
  int half = 0;  // 0 none, 1 AM, 2 PM
  for (int which = 1; which <= 2 && half == 0; ++which) {
    for (const QString& marker : which == 1 ? am : pm) {
      if (marker.isEmpty()) continue;
      if (t.endsWith(marker)) {
        t.chop(marker.size());
      } else if (t.startsWith(marker)) {
        t.remove(0, marker.size());
      } else {
        continue;
      }
      half = which;
      break;
    }
  }
  // A marker of the other half left behind ("2 am pm") leaves letters.
  static const QRegularExpression clock(
      QStringLiteral("^\\s*([0-9]{1,2})(?:[:.]([0-9]{2})(?:[:.]([0-9]{2}))?)?\\s*$"));
  const QRegularExpressionMatch m = clock.match(t);
  if (!m.hasMatch()) return false;
  int hour = m.captured(1).toInt();
  const int minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
  const int second = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
  if (half != 0) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (half == 2 ? 12 : 0);
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  time = QTime(hour, minute, second);
  return true;
}

QString WithFourDigitYear(QString format) {
  static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
  format.replace(twoDigitYear, QStringLiteral("yyyy"));
  return format;
}

QString SuiteShortDateFormat() {
  // The suite's pictures: d, m or M, y; "/" stands for the date separator;
  // text in quotes is shown as it is. Qt's: d, M, y, with literal text in
  // single quotes.
  const std::string& picture = FormatSettings.ShortDateFormat;
  QString format;
  auto literal = [&](const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    format += QLatin1Char('\'') + quoted + QLatin1Char('\'');
  };
  for (size_t i = 0; i < picture.size(); ++i) {
    const char c = picture[i];
    if (c == 'd' || c == 'D') {
      format += QLatin1Char('d');
    } else if (c == 'm' || c == 'M') {
      format += QLatin1Char('M');
    } else if (c == 'y' || c == 'Y') {
      format += QLatin1Char('y');
    } else if (c == '/') {
      literal(ToQString(std::string(1, FormatSettings.DateSeparator)));
    } else if (c == '"' || c == '\'') {
      const size_t end = picture.find(c, i + 1);
      literal(ToQString(picture.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1)));
      if (end == std::string::npos) break;
      i = end;
    } else {
      literal(ToQString(std::string(1, c)));
    }
  }
  return WithFourDigitYear(format);
}
