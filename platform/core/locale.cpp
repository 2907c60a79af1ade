#include "platform/core/locale.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/locale_tables.h"
#include "platform/core/strings.h"

// A locale's collation data with what is worked out of it once, per byte
// as it weighs on its own (not joined to the next byte by a contraction):
// its primary weight where its elements have exactly one that is not 0
// (a letter, with or without accents), and whether they have any. Over a
// run of bytes with one primary each, the primary level of a text is
// their primaries in turn, so the first pair that differs there decides.
// Plain holds that primary, 0 for the other bytes, in string sort and
// (where the bytes word sort passes over are 0 as well) in word sort, with
// kStartsContraction added for a byte that may join the next: one look-up
// tells whether a byte carries on such a run.
constexpr uint16_t kStartsContraction = 0x8000;

struct TLocaleCollation {
  const TCollationData* Data = nullptr;
  std::array<uint16_t, 256> Primary{};
  std::array<bool, 256> HasPrimary{};
  std::array<bool, 256> StartsContraction{};
  std::array<bool, 256> EndsContraction{};
  std::array<std::array<uint16_t, 256>, 2> Plain{};  // [0] string sort, [1] word sort
};

namespace {

bool IsWordSortIgnoredByte(uint8_t b) { return b == '-' || b == '\''; }

const TLocaleRecord* FindRecord(LCID lcid) {
  for (int i = 0; i < kLocaleRecordCount; ++i)
    if (kLocaleRecords[i].Id == lcid) return &kLocaleRecords[i];
  return nullptr;
}

std::vector<TLocaleCollation> BuildCollations() {
  std::vector<TLocaleCollation> all(static_cast<size_t>(kLocaleRecordCount));
  for (int i = 0; i < kLocaleRecordCount; ++i) {
    TLocaleCollation& t = all[static_cast<size_t>(i)];
    const TCollationData& c = *kLocaleRecords[i].Collation;
    t.Data = &c;
    for (size_t b = 0; b < 256; ++b) {
      int primaries = 0;
      for (unsigned e = c.Start[b]; e < c.Start[b + 1]; ++e) {
        if (c.Elements[e].Primary == 0) continue;
        ++primaries;
        t.Primary[b] = c.Elements[e].Primary;
      }
      t.HasPrimary[b] = primaries > 0;
      if (primaries != 1) t.Primary[b] = 0;
    }
    for (int k = 0; k < c.ContractionCount; ++k) {
      t.StartsContraction[c.Contractions[k].First] = true;
      t.EndsContraction[c.Contractions[k].Second] = true;
    }
    for (size_t b = 0; b < 256; ++b) {
      // A weight that needs the flag's bit is left out of the runs.
      uint16_t plain = (t.Primary[b] & kStartsContraction) != 0 ? uint16_t{0} : t.Primary[b];
      if (plain != 0 && t.StartsContraction[b]) plain |= kStartsContraction;
      t.Plain[0][b] = plain;
      t.Plain[1][b] = IsWordSortIgnoredByte(static_cast<uint8_t>(b)) ? uint16_t{0} : plain;
    }
  }
  return all;
}

const TLocaleCollation& CollationOf(LCID lcid) {
  static const std::vector<TLocaleCollation> all = BuildCollations();
  // An index compares its keys in one locale over and over: the last one
  // found is found again without the search.
  thread_local LCID lastId = 0;
  thread_local const TLocaleCollation* last = nullptr;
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

// Whether a contraction joins s[i] to s[i + 1], where the text holds
// `length` bytes (and, bounded, ends at a NUL before).
bool Contracts(const TLocaleCollation& c, const char* s, size_t i, size_t length, bool bounded) {
  const uint8_t x = static_cast<uint8_t>(s[i]);
  if (!c.StartsContraction[x] || i + 1 >= length) return false;
  const uint8_t next = static_cast<uint8_t>(s[i + 1]);
  if (!c.EndsContraction[next] || (bounded && next == 0)) return false;
  const TCollationData& d = *c.Data;
  for (int k = 0; k < d.ContractionCount; ++k)
    if (d.Contractions[k].First == x && d.Contractions[k].Second == next) return true;
  return false;
}

// The primary level of two texts where it is decided without walking
// their elements: -1 or 1, else 0 (the full comparison decides). Each text
// holds la or lb bytes; `bounded` texts end at their first NUL as well (la
// and lb are then the same limit).
//  - The bytes both texts share at their start weigh the same in both,
//    but for a contraction that joins their last to the next byte, which
//    differs: with none there, the primaries after them are compared.
//  - From there, up to where both go on with a byte of one primary weight
//    (no contraction, no byte word sort passes over), each text's next
//    primaries are those bytes' in turn: the first that differ decide.
//  - Where one text ends there and the other goes on with a byte that has a
//    primary weight, the other has one more primary: the shorter text is
//    below (words that share long prefixes meet this most).
// `stop` is where the walk stopped; reads no byte past it and the one
// after, nor past la or lb. Texts `whole` hold la and lb bytes however
// soon they end (fields of a fixed width): their shared start is found
// eight bytes at a time, which may read past `stop` (not past la or lb).
template <bool whole = false>
[[gnu::always_inline]] inline int ComparePrimaries(const TLocaleCollation& c, const char* a, size_t la,
                                                   const char* b, size_t lb, bool bounded, bool wordSort,
                                                   size_t& stop) {
  const size_t n = std::min(la, lb);
  size_t i = 0;
  if constexpr (whole && std::endian::native == std::endian::little) {
    // The first byte that differs, or (bounded) that ends the text, in each
    // eight: the lowest bit of the bytes that differ or are 0. The walk
    // below then stops where it starts, or takes the last bytes.
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      uint64_t stops = x ^ y;
      if (bounded) stops |= (x - kOnes) & ~x & kHighs;
      if (stops != 0) {
        i += size_t(std::countr_zero(stops) / 8);
        break;
      }
    }
  }
  while (i < n && a[i] == b[i] && !(bounded && a[i] == 0)) ++i;
  if (i > 0 && c.StartsContraction[static_cast<uint8_t>(a[i - 1])] &&
      (Contracts(c, a, i - 1, la, bounded) || Contracts(c, b, i - 1, lb, bounded))) {
    stop = i - 1;
    return 0;
  }
  const std::array<uint16_t, 256>& plain = c.Plain[wordSort ? 1 : 0];
  for (; i < n; ++i) {
    unsigned px = plain[static_cast<uint8_t>(a[i])], py = plain[static_cast<uint8_t>(b[i])];
    if (px == 0 || py == 0) break;
    if (((px | py) & kStartsContraction) != 0) {
      if (Contracts(c, a, i, la, bounded) || Contracts(c, b, i, lb, bounded)) break;
      px &= ~unsigned{kStartsContraction};
      py &= ~unsigned{kStartsContraction};
    }
    if (px != py) return px < py ? -1 : 1;
  }
  stop = i;
  const bool aEnds = i == la || (bounded && a[i] == 0), bEnds = i == lb || (bounded && b[i] == 0);
  auto outweighs = [&](const char* s, size_t length) {
    const uint8_t x = static_cast<uint8_t>(s[i]);
    return c.HasPrimary[x] && !(wordSort && IsWordSortIgnoredByte(x)) && !Contracts(c, s, i, length, bounded);
  };
  if (aEnds && !bEnds && outweighs(b, lb)) return -1;
  if (bEnds && !aEnds && outweighs(a, la)) return 1;
  return 0;
}

// Every weight of both texts, level by level, then the bytes: the
// comparison itself, which the shortcuts of CompareWeighted must agree with.
int CompareAllWeights(const TLocaleCollation& collation, std::string_view a, std::string_view b, bool wordSort) {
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

int CompareWeighted(const TLocaleCollation& collation, std::string_view a, std::string_view b, bool wordSort) {
  // The same bytes have the same weights at every level: equal without the
  // four passes below (an index lookup ends on such a comparison).
  if (a == b) return 0;
  // Most keys differ in their first letters: decided without walking the
  // elements of both texts.
  size_t stop = 0;
  if (int r = ComparePrimaries(collation, a.data(), a.size(), b.data(), b.size(), false, wordSort, stop)) return r;
  return CompareAllWeights(collation, a, b, wordSort);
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

using TWeighedComparison = int (*)(const TLocaleCollation&, std::string_view, std::string_view, bool);

int CompareInCollation(const TLocaleCollation& c, unsigned flags, std::string_view a, std::string_view b,
                       TWeighedComparison compare = CompareWeighted) {
  bool wordSort = (flags & SORT_STRINGSORT) == 0;
  if (flags & NORM_IGNORECASE) {
    std::string la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
    return Sign(compare(c, la, lb, wordSort));
  }
  return Sign(compare(c, a, b, wordSort));
}

}  // namespace

int CompareStringLocale(LCID lcid, unsigned flags, std::string_view a, std::string_view b) {
  return CompareInCollation(CollationOf(lcid), flags, a, b);
}

int CompareStringLocaleByWeights(LCID lcid, unsigned flags, std::string_view a, std::string_view b) {
  return CompareInCollation(CollationOf(lcid), flags, a, b, CompareAllWeights);
}

const TLocaleCollation& LocaleCollation(LCID lcid) { return CollationOf(lcid); }

int CompareStringLocaleBounded(LCID lcid, unsigned flags, const char* a, const char* b, size_t limit) {
  return CompareCollatedBounded(CollationOf(lcid), flags, a, b, limit);
}

namespace {

// CompareCollatedBounded of the texts as a whole.
[[gnu::noinline]] int CompareBoundedTexts(const TLocaleCollation& c, unsigned flags, const char* a, const char* b,
                                          size_t limit) {
  return CompareInCollation(c, flags, std::string_view(a, strnlen(a, limit)), std::string_view(b, strnlen(b, limit)));
}

// CompareCollatedBounded, case and accents counting; `whole` as for
// ComparePrimaries.
template <bool whole>
[[gnu::always_inline]] inline int CompareCollatedCased(const TLocaleCollation& c, unsigned flags, const char* a,
                                                       const char* b, size_t limit) {
  // Decided by the first letters or by one text's end, the texts' ends
  // need not be found.
  size_t stop = 0;
  if (int r = ComparePrimaries<whole>(c, a, limit, b, limit, true, (flags & SORT_STRINGSORT) == 0, stop)) return r;
  // Both texts end at once: the same bytes (an index's equal keys) are
  // equal without the full comparison.
  if ((stop == limit || (a[stop] == 0 && b[stop] == 0)) && std::memcmp(a, b, stop) == 0) return 0;
  return CompareBoundedTexts(c, flags, a, b, limit);
}

}  // namespace

int CompareCollatedBounded(const TLocaleCollation& c, unsigned flags, const char* a, const char* b, size_t limit) {
  if ((flags & NORM_IGNORECASE) != 0) return CompareBoundedTexts(c, flags, a, b, limit);
  return CompareCollatedCased<false>(c, flags, a, b, limit);
}

int CompareCollatedFields(const TLocaleCollation& c, const char* a, const char* b, size_t width) {
  return CompareCollatedCased<true>(c, SORT_STRINGSORT, a, b, width);
}

int CompareCharLocale(LCID lcid, char a, char b) {
  return CompareStringLocale(lcid, SORT_STRINGSORT, std::string_view(&a, 1), std::string_view(&b, 1));
}

std::string LocaleUpperCase(LCID, std::string_view s) { return AnsiUpperCase(s); }
std::string LocaleLowerCase(LCID, std::string_view s) { return AnsiLowerCase(s); }
