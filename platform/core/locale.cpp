#include "platform/core/locale.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// A locale's collation data with what is worked out of it once: for each
// byte, its primary weight where the byte weighs as one element of its own
// (one element, with a primary weight, starting no contraction), else 0.
// Over a run of such bytes the primary level of a text is the bytes'
// primaries in turn, so the first pair that differs there decides.
struct TCollation {
  const TCollationData* Data = nullptr;
  std::array<uint16_t, 256> SinglePrimary{};
};

std::vector<TCollation> BuildCollations() {
  std::vector<TCollation> all(static_cast<size_t>(kLocaleRecordCount));
  for (int i = 0; i < kLocaleRecordCount; ++i) {
    TCollation& t = all[static_cast<size_t>(i)];
    const TCollationData& c = *kLocaleRecords[i].Collation;
    t.Data = &c;
    for (int b = 0; b < 256; ++b) {
      if (c.Start[b + 1] - c.Start[b] == 1) t.SinglePrimary[static_cast<size_t>(b)] = c.Elements[c.Start[b]].Primary;
    }
    for (int k = 0; k < c.ContractionCount; ++k) t.SinglePrimary[c.Contractions[k].First] = 0;
    t.SinglePrimary[0] = 0;  // a NUL ends a bounded text
  }
  return all;
}

const TCollation& CollationOf(LCID lcid) {
  static const std::vector<TCollation> all = BuildCollations();
  // An index compares its keys in one locale over and over: the last one
  // found is found again without the search.
  thread_local LCID lastId = 0;
  thread_local const TCollation* last = nullptr;
  if (last && lastId == lcid) return *last;
  const TLocaleRecord* r = FindRecord(lcid);
  if (!r) r = FindRecord(kLocaleEnglishUS);
  last = &all[static_cast<size_t>(r - kLocaleRecords)];
  lastId = lcid;
  return *last;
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

bool IsWordSortIgnoredByte(uint8_t b) { return b == '-' || b == '\''; }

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
  bool IsWordSortIgnored(uint8_t b) const { return wordSort_ && IsWordSortIgnoredByte(b); }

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

// The first difference of primary weights where every byte up to it, on
// both sides, weighs as one element of its own; 0 where that does not
// decide (the full comparison does). Reads no byte past the first on either
// side that is not such a byte (a NUL is none), nor past n bytes.
int CompareSinglePrimaries(const TCollation& c, const char* a, const char* b, size_t n, bool wordSort) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    const unsigned px = c.SinglePrimary[x], py = c.SinglePrimary[y];
    if (px == 0 || py == 0) return 0;
    if (wordSort && (IsWordSortIgnoredByte(x) || IsWordSortIgnoredByte(y))) return 0;
    if (px != py) return px < py ? -1 : 1;
  }
  return 0;
}

int CompareWeighted(const TCollation& collation, std::string_view a, std::string_view b, bool wordSort) {
  // The same bytes have the same weights at every level: equal without the
  // four passes below (an index lookup ends on such a comparison).
  if (a == b) return 0;
  // Most keys differ in their first letters: decided without walking the
  // elements of both texts.
  if (int r = CompareSinglePrimaries(collation, a.data(), b.data(), std::min(a.size(), b.size()), wordSort))
    return r;
  const TCollationData& c = *collation.Data;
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

namespace {

int CompareInCollation(const TCollation& c, unsigned flags, std::string_view a, std::string_view b) {
  bool wordSort = (flags & SORT_STRINGSORT) == 0;
  if (flags & NORM_IGNORECASE) {
    std::string la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
    return Sign(CompareWeighted(c, la, lb, wordSort));
  }
  return Sign(CompareWeighted(c, a, b, wordSort));
}

}  // namespace

int CompareStringLocale(LCID lcid, unsigned flags, std::string_view a, std::string_view b) {
  return CompareInCollation(CollationOf(lcid), flags, a, b);
}

int CompareStringLocaleBounded(LCID lcid, unsigned flags, const char* a, const char* b, size_t limit) {
  const TCollation& c = CollationOf(lcid);
  if ((flags & NORM_IGNORECASE) == 0) {
    // Decided by the first letters, the texts' ends need not be found.
    if (int r = CompareSinglePrimaries(c, a, b, limit, (flags & SORT_STRINGSORT) == 0)) return r;
  }
  return CompareInCollation(c, flags, std::string_view(a, strnlen(a, limit)), std::string_view(b, strnlen(b, limit)));
}

int CompareCharLocale(LCID lcid, char a, char b) {
  return CompareStringLocale(lcid, SORT_STRINGSORT, std::string_view(&a, 1), std::string_view(&b, 1));
}

std::string LocaleUpperCase(LCID, std::string_view s) { return AnsiUpperCase(s); }
std::string LocaleLowerCase(LCID, std::string_view s) { return AnsiLowerCase(s); }
