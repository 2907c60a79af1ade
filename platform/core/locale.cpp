#include "platform/core/locale.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/locale_tables.h"
#include "platform/core/strings.h"

namespace {

const TLocaleRecord* FindRecord(LCID lcid) {
  for (int i = 0; i < kLocaleRecordCount; ++i)
    if (kLocaleRecords[i].Id == lcid) return &kLocaleRecords[i];
  return nullptr;
}

const TCollationData& CollationOf(LCID lcid) {
  const TLocaleRecord* r = FindRecord(lcid);
  if (!r) r = FindRecord(kLocaleEnglishUS);
  return *r->Collation;
}

std::vector<TLocaleInfo> BuildInfos() {
  std::vector<TLocaleInfo> infos;
  for (int i = 0; i < kLocaleRecordCount; ++i) {
    const TLocaleRecord& r = kLocaleRecords[i];
    TLocaleInfo info;
    info.Id = r.Id;
    info.Name = r.Name;
    info.CurrencySymbol = r.CurrencySymbol;
    info.PositiveCurrencyMode = r.PositiveCurrencyMode;
    info.NegativeCurrencyMode = r.NegativeCurrencyMode;
    info.ThousandSeparator = r.ThousandSeparator;
    info.DecimalSeparator = r.DecimalSeparator;
    info.CurrencyDigits = r.CurrencyDigits;
    info.DateSeparator = r.DateSeparator;
    info.ShortDatePicture = r.ShortDatePicture;
    info.LongDatePicture = r.LongDatePicture;
    info.TimeSeparator = r.TimeSeparator;
    info.AMDesignator = r.AMDesignator;
    info.PMDesignator = r.PMDesignator;
    info.LeadingZeroHours = r.LeadingZeroHours;
    info.TwentyFourHourClock = r.TwentyFourHourClock;
    for (int m = 0; m < 12; ++m) {
      info.ShortMonthNames[m] = r.ShortMonthNames[m];
      info.LongMonthNames[m] = r.LongMonthNames[m];
    }
    for (int d = 0; d < 7; ++d) {
      info.ShortDayNames[d] = r.ShortDayNames[d];
      info.LongDayNames[d] = r.LongDayNames[d];
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

const std::vector<TLocaleInfo>& Infos() {
  static const std::vector<TLocaleInfo> infos = BuildInfos();
  return infos;
}

// Walks the weights of one level of a string, skipping zero weights.
class WeightIterator {
 public:
  WeightIterator(const TCollationData& c, std::string_view s, bool wordSort)
      : c_(c), s_(s), wordSort_(wordSort) {}

  // The next non-zero weight of the level (1 primary, 2 secondary,
  // 3 tertiary), 0 at the end.
  unsigned Next(int level) {
    for (;;) {
      while (next_ == end_) {
        if (pos_ >= s_.size()) return 0;
        LoadRun();
      }
      const TCollationElement& e = c_.Elements[next_++];
      unsigned w = level == 1 ? e.Primary : level == 2 ? e.Secondary : e.Tertiary;
      if (w != 0) return w;
    }
  }

  // The next byte that carries weight, or -1 at the end.
  int NextByte() {
    while (pos_ < s_.size()) {
      uint8_t b = static_cast<uint8_t>(s_[pos_++]);
      if (IsWordSortIgnored(b)) continue;
      if (c_.Start[b] != c_.Start[b + 1]) return b;
    }
    return -1;
  }

 private:
  bool IsWordSortIgnored(uint8_t b) const { return wordSort_ && (b == '-' || b == '\''); }

  void LoadRun() {
    uint8_t b = static_cast<uint8_t>(s_[pos_]);
    if (pos_ + 1 < s_.size()) {
      uint8_t b2 = static_cast<uint8_t>(s_[pos_ + 1]);
      for (int i = 0; i < c_.ContractionCount; ++i) {
        const TContraction& k = c_.Contractions[i];
        if (k.First == b && k.Second == b2) {
          next_ = k.Start;
          end_ = k.Start + k.Count;
          pos_ += 2;
          return;
        }
      }
    }
    ++pos_;
    if (IsWordSortIgnored(b)) {
      next_ = end_ = 0;
      return;
    }
    next_ = c_.Start[b];
    end_ = c_.Start[b + 1];
  }

  const TCollationData& c_;
  std::string_view s_;
  bool wordSort_;
  size_t pos_ = 0;
  unsigned next_ = 0, end_ = 0;
};

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int CompareWeighted(const TCollationData& c, std::string_view a, std::string_view b, bool wordSort) {
  // The same bytes have the same weights at every level: equal without the
  // four passes below (an index lookup ends on such a comparison).
  if (a == b) return 0;
  for (int level = 1; level <= 3; ++level) {
    WeightIterator x(c, a, wordSort), y(c, b, wordSort);
    for (;;) {
      unsigned wa = x.Next(level), wb = y.Next(level);
      if (wa != wb) return wa < wb ? -1 : 1;
      if (wa == 0) break;
    }
  }
  // Equal weights: the bytes decide, so that only equal texts are equal;
  // in word sort the hyphens and apostrophes count here.
  WeightIterator x(c, a, false), y(c, b, false);
  for (;;) {
    int ba = x.NextByte(), bb = y.NextByte();
    if (ba != bb) return ba < bb ? -1 : 1;
    if (ba < 0) return 0;
  }
}

}  // namespace

bool IsValidLocale(LCID lcid) { return FindRecord(lcid) != nullptr; }

const TLocaleInfo* FindLocaleInfo(LCID lcid) {
  for (const TLocaleInfo& info : Infos())
    if (info.Id == lcid) return &info;
  return nullptr;
}

bool GetLocaleFormatSettings(LCID lcid, TFormatSettings& settings) {
  const TLocaleInfo* info = FindLocaleInfo(lcid);
  if (!info) return false;
  const TFormatSettings& us = UnitedStatesFormatSettings();
  auto first = [](const std::string& s, char fallback) { return s.empty() ? fallback : s[0]; };
  auto text = [](const std::string& s, const std::string& fallback) { return s.empty() ? fallback : s; };
  TFormatSettings fs = settings;
  fs.CurrencyString = text(info->CurrencySymbol, us.CurrencyString);
  fs.CurrencyFormat = info->PositiveCurrencyMode;
  fs.NegCurrFormat = info->NegativeCurrencyMode;
  fs.ThousandSeparator = first(info->ThousandSeparator, us.ThousandSeparator);
  fs.DecimalSeparator = first(info->DecimalSeparator, us.DecimalSeparator);
  fs.CurrencyDecimals = info->CurrencyDigits;
  fs.DateSeparator = first(info->DateSeparator, us.DateSeparator);
  fs.ShortDateFormat = text(info->ShortDatePicture, us.ShortDateFormat);
  fs.LongDateFormat = text(info->LongDatePicture, us.LongDateFormat);
  fs.TimeSeparator = first(info->TimeSeparator, us.TimeSeparator);
  fs.TimeAMString = info->AMDesignator;
  fs.TimePMString = info->PMDesignator;
  std::string hour = info->LeadingZeroHours ? "hh" : "h";
  std::string half = info->TwentyFourHourClock ? "" : " AMPM";
  fs.ShortTimeFormat = hour + ":mm" + half;
  fs.LongTimeFormat = hour + ":mm:ss" + half;
  for (int m = 0; m < 12; ++m) {
    fs.ShortMonthNames[m] = text(info->ShortMonthNames[m], us.ShortMonthNames[m]);
    fs.LongMonthNames[m] = text(info->LongMonthNames[m], us.LongMonthNames[m]);
  }
  for (int d = 0; d < 7; ++d) {
    fs.ShortDayNames[d] = text(info->ShortDayNames[d], us.ShortDayNames[d]);
    fs.LongDayNames[d] = text(info->LongDayNames[d], us.LongDayNames[d]);
  }
  settings = fs;
  return true;
}

int CompareStringLocale(LCID lcid, unsigned flags, std::string_view a, std::string_view b) {
  const TCollationData& c = CollationOf(lcid);
  bool wordSort = (flags & SORT_STRINGSORT) == 0;
  if (flags & NORM_IGNORECASE) {
    std::string la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
    return Sign(CompareWeighted(c, la, lb, wordSort));
  }
  return Sign(CompareWeighted(c, a, b, wordSort));
}

int CompareCharLocale(LCID lcid, char a, char b) {
  return CompareStringLocale(lcid, SORT_STRINGSORT, std::string_view(&a, 1), std::string_view(&b, 1));
}

std::string LocaleUpperCase(LCID, std::string_view s) { return AnsiUpperCase(s); }
std::string LocaleLowerCase(LCID, std::string_view s) { return AnsiLowerCase(s); }
