// Writes platform/core/locale_data.cpp: the locale records of the supported
// locales, taken from ICU once so that the running program never depends on
// the ICU version (an index's order must not change with a library upgrade).
//
// Build and run (only when the tables are to be remade; the output is
// committed):
//   g++ -std=c++20 -O1 -o gen_locale_tables gen_locale_tables.cpp
//       $(pkg-config --cflags --libs icu-i18n icu-uc)
//   ./gen_locale_tables > ../locale_data.cpp
//
// Collation: for each byte of code page 1252 the collation elements of its
// character under the locale's ICU collator (tertiary strength, punctuation
// not ignored), and every byte pair whose elements differ from those of its
// two bytes (contractions). Primary, secondary and tertiary weights are
// replaced by dense ranks per locale; case bits are dropped from the
// tertiary weight (ICU orders lower case first through the tertiary weight
// itself). Format items: ICU's symbols and patterns turned into the Windows
// notation; English (US) takes the fixed United States items of the system.
#include <unicode/dtfmtsym.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/ucurr.h>
#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToUnicode(int b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char16_t>(b); }

// Windows-1252 bytes of a UTF-16 text; spaces of other widths become the
// no-break space, the minus sign a hyphen; anything else unmappable is fatal.
std::string ToAnsi(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c == 0x202F || c == 0x2009) c = 0xA0;
    if (c == 0x2212) c = '-';
    if (c == 0x200E || c == 0x200F) continue;  // direction marks
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    for (int i = 0; i < 32; ++i)
      if (kHigh[i] == c) {
        out += static_cast<char>(0x80 + i);
        found = true;
      }
    if (!found) {
      std::fprintf(stderr, "character U+%04X has no byte in code page 1252\n", c);
      std::exit(1);
    }
  }
  return out;
}

void Check(UErrorCode e, const char* what) {
  if (U_FAILURE(e)) {
    std::fprintf(stderr, "%s: %s\n", what, u_errorName(e));
    std::exit(1);
  }
}

struct Locale {
  unsigned id;
  const char* name;       // tag shown in the record
  const char* icu;        // ICU locale for the format items
  const char* collation;  // ICU locale for the collation
};

const Locale kLocales[] = {
    {0x0409, "en-US", "en_US", "en_US"},
    {0x0809, "en-GB", "en_GB", "en_GB"},
    {0x0413, "nl-NL", "nl_NL", "nl_NL"},
    {0x040C, "fr-FR", "fr_FR", "fr_FR"},
    {0x0407, "de-DE", "de_DE", "de_DE"},
    {0x0421, "id-ID", "id_ID", "id_ID"},
    {0x0410, "it-IT", "it_IT", "it_IT"},
    {0x0414, "nb-NO", "nb_NO", "nb_NO"},
    {0x040A, "es-ES_tradnl", "es_ES", "es_ES@collation=traditional"},
    {0x0C0A, "es-ES", "es_ES", "es_ES"},
    {0x041D, "sv-SE", "sv_SE", "sv_SE"},
};

// --- Collation ---

struct Element {
  uint32_t p, s, t;
  bool operator==(const Element&) const = default;
};

std::vector<Element> Elements(UCollator* coll, const std::u16string& text) {
  UErrorCode e = U_ZERO_ERROR;
  UCollationElements* it = ucol_openElements(coll, reinterpret_cast<const UChar*>(text.data()),
                                             static_cast<int32_t>(text.size()), &e);
  Check(e, "ucol_openElements");
  std::vector<Element> out;
  int32_t ce;
  while ((ce = ucol_next(it, &e)) != UCOL_NULLORDER) {
    Check(e, "ucol_next");
    uint32_t p = ucol_primaryOrder(ce), s = ucol_secondaryOrder(ce), t = ucol_tertiaryOrder(ce);
    bool continuation = (t & 0xC0) == 0xC0;
    t &= 0x3F;
    if (continuation && !out.empty()) {
      out.back().p |= p;
      out.back().s |= s;
      out.back().t |= t;
      continue;
    }
    if (p == 0 && s == 0 && t == 0) continue;
    // Left-align so that continued and single weights compare as numbers.
    out.push_back(Element{p << 16, s << 8, t << 8});
  }
  ucol_closeElements(it);
  return out;
}

struct Collation {
  std::vector<std::vector<Element>> bytes;  // 256
  std::map<std::pair<int, int>, std::vector<Element>> contractions;
};

Collation MakeCollation(const char* icuName) {
  UErrorCode e = U_ZERO_ERROR;
  UCollator* coll = ucol_open(icuName, &e);
  Check(e, icuName);
  ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &e);
  ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_TERTIARY, &e);
  ucol_setAttribute(coll, UCOL_NORMALIZATION_MODE, UCOL_ON, &e);
  Check(e, "ucol_setAttribute");
  Collation c;
  c.bytes.resize(256);
  for (int b = 1; b < 256; ++b) c.bytes[b] = Elements(coll, std::u16string(1, ToUnicode(b)));
  for (int x = 1; x < 256; ++x) {
    if (c.bytes[x].empty()) continue;
    for (int y = 1; y < 256; ++y) {
      std::u16string pair{ToUnicode(x), ToUnicode(y)};
      std::vector<Element> joined = c.bytes[x];
      joined.insert(joined.end(), c.bytes[y].begin(), c.bytes[y].end());
      std::vector<Element> both = Elements(coll, pair);
      if (both != joined) c.contractions[{x, y}] = both;
    }
  }
  ucol_close(coll);
  return c;
}

struct Ranked {
  std::vector<uint16_t> start;
  std::vector<std::tuple<unsigned, unsigned, unsigned>> elements;
  std::vector<std::tuple<int, int, int, int>> contractions;  // first, second, start, count
  bool operator==(const Ranked&) const = default;
};

Ranked Rank(const Collation& c) {
  std::set<uint32_t> ps, ss, ts;
  auto collect = [&](const std::vector<Element>& v) {
    for (const Element& el : v) {
      if (el.p) ps.insert(el.p);
      if (el.s) ss.insert(el.s);
      if (el.t) ts.insert(el.t);
    }
  };
  for (const auto& v : c.bytes) collect(v);
  for (const auto& [k, v] : c.contractions) collect(v);
  auto rankOf = [](const std::set<uint32_t>& set, uint32_t w) -> unsigned {
    if (w == 0) return 0;
    return static_cast<unsigned>(std::distance(set.begin(), set.find(w))) + 1;
  };
  if (ps.size() > 65535 || ss.size() > 255 || ts.size() > 255) {
    std::fprintf(stderr, "too many distinct weights\n");
    std::exit(1);
  }
  Ranked r;
  auto add = [&](const std::vector<Element>& v) {
    for (const Element& el : v) r.elements.emplace_back(rankOf(ps, el.p), rankOf(ss, el.s), rankOf(ts, el.t));
  };
  for (int b = 0; b < 256; ++b) {
    r.start.push_back(static_cast<uint16_t>(r.elements.size()));
    add(c.bytes[b]);
  }
  r.start.push_back(static_cast<uint16_t>(r.elements.size()));
  for (const auto& [k, v] : c.contractions) {
    int start = static_cast<int>(r.elements.size());
    add(v);
    r.contractions.emplace_back(k.first, k.second, start, static_cast<int>(v.size()));
  }
  return r;
}

// --- Format items ---

std::u16string U(const char16_t* s, int32_t n) { return n < 0 ? std::u16string(s) : std::u16string(s, n); }

std::u16string Pattern(UDateFormat* f) {
  UErrorCode e = U_ZERO_ERROR;
  char16_t buf[256];
  int32_t n = udat_toPattern(f, false, reinterpret_cast<UChar*>(buf), 256, &e);
  Check(e, "udat_toPattern");
  return U(buf, n);
}

UDateFormat* OpenDate(UDateFormatStyle time, UDateFormatStyle date, const char* locale) {
  UErrorCode e = U_ZERO_ERROR;
  UDateFormat* f = udat_open(time, date, locale, u"UTC", -1, nullptr, 0, &e);
  Check(e, "udat_open");
  return f;
}

// An ICU date pattern in the class library's picture notation: y.. -> yyyy, M/L kept
// (up to MMMM), d/dd, E/c -> ddd or dddd; quoted and other text kept, with
// letters the picture would read quoted.
std::string ToPicture(const std::u16string& p) {
  std::string out;
  std::string literal;
  auto flushLiteral = [&]() {
    if (literal.empty()) return;
    bool hasLetter = std::any_of(literal.begin(), literal.end(),
                                 [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
    out += hasLetter ? "'" + literal + "'" : literal;
    literal.clear();
  };
  for (size_t i = 0; i < p.size();) {
    char16_t c = p[i];
    if (c == '\'') {
      size_t end = p.find('\'', i + 1);
      if (end == i + 1) {
        literal += '\'';
        i += 2;
        continue;
      }
      literal += ToAnsi(p.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t n = 1;
      while (i + n < p.size() && p[i + n] == c) ++n;
      flushLiteral();
      switch (c) {
        case 'y': case 'Y': case 'u': out += "yyyy"; break;
        case 'M': case 'L': out += std::string(std::min<size_t>(n, 4), 'M'); break;
        case 'd': out += std::string(std::min<size_t>(n, 2), 'd'); break;
        case 'E': case 'c': case 'e': out += n >= 4 ? "dddd" : "ddd"; break;
        default:
          std::fprintf(stderr, "date pattern letter %c not handled\n", static_cast<char>(c));
          std::exit(1);
      }
      i += n;
      continue;
    }
    literal += ToAnsi(std::u16string(1, c));
    ++i;
  }
  flushLiteral();
  return out;
}

// The first separator character between two fields of a pattern.
std::string SeparatorAfter(const std::u16string& p, const std::u16string& letters) {
  size_t i = p.find_first_of(letters);
  while (i < p.size() && letters.find(p[i]) != std::u16string::npos) ++i;
  if (i < p.size()) return ToAnsi(p.substr(i, 1));
  return "";
}

std::vector<std::string> Symbols(UDateFormat* f, UDateFormatSymbolType type, int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) {
    UErrorCode e = U_ZERO_ERROR;
    char16_t buf[128];
    int32_t n = udat_getSymbols(f, type, i, reinterpret_cast<UChar*>(buf), 128, &e);
    Check(e, "udat_getSymbols");
    out.push_back(ToAnsi(U(buf, n)));
  }
  return out;
}

std::string NumberSymbol(UNumberFormat* f, UNumberFormatSymbol s) {
  UErrorCode e = U_ZERO_ERROR;
  char16_t buf[64];
  int32_t n = unum_getSymbol(f, s, reinterpret_cast<UChar*>(buf), 64, &e);
  Check(e, "unum_getSymbol");
  return ToAnsi(U(buf, n));
}

// The currency mode whose template ("$" for the symbol, "1" for the number)
// the formatted text matches.
int CurrencyMode(const std::string& text, const std::string& symbol, bool negative) {
  static const char* kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* kNegative[] = {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
                                    "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  std::string t = text;
  for (char& c : t)
    if (static_cast<unsigned char>(c) == 0xA0) c = ' ';
  size_t at = t.find(symbol);
  if (at != std::string::npos) t.replace(at, symbol.size(), "$");
  size_t d = t.find_first_of("0123456789");
  size_t e = t.find_last_of("0123456789");
  if (d != std::string::npos) t.replace(d, e - d + 1, "1");
  const char** table = negative ? kNegative : kPositive;
  int n = negative ? 16 : 4;
  for (int i = 0; i < n; ++i)
    if (t == table[i]) return i;
  std::fprintf(stderr, "currency text '%s' (%s) matches no mode\n", text.c_str(), t.c_str());
  std::exit(1);
}

struct Items {
  std::string currency;
  int posMode = 0, negMode = 0, digits = 2;
  std::string thousand, decimal, dateSep, shortDate, longDate, timeSep, am, pm;
  bool leadingZero = false, h24 = false;
  std::vector<std::string> shortMonths, longMonths, shortDays, longDays;
};

Items MakeItems(const Locale& l) {
  Items it;
  if (l.id == 0x0409) {
    // The system's fixed United States items.
    it.currency = "$";
    it.thousand = ",";
    it.decimal = ".";
    it.dateSep = "/";
    it.shortDate = "M/d/yyyy";
    it.longDate = "dddd, MMMM dd, yyyy";
    it.timeSep = ":";
    it.am = "AM";
    it.pm = "PM";
    it.shortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    it.longMonths = {"January", "February", "March", "April", "May", "June", "July",
                     "August", "September", "October", "November", "December"};
    it.shortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    it.longDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return it;
  }
  UErrorCode e = U_ZERO_ERROR;
  UNumberFormat* money = unum_open(UNUM_CURRENCY, nullptr, 0, l.icu, nullptr, &e);
  Check(e, "unum_open");
  it.currency = NumberSymbol(money, UNUM_CURRENCY_SYMBOL);
  it.thousand = NumberSymbol(money, UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL);
  it.decimal = NumberSymbol(money, UNUM_MONETARY_SEPARATOR_SYMBOL);
  it.digits = unum_getAttribute(money, UNUM_FRACTION_DIGITS);
  char16_t buf[128];
  int32_t n = unum_formatDouble(money, 1.0, reinterpret_cast<UChar*>(buf), 128, nullptr, &e);
  Check(e, "unum_formatDouble");
  it.posMode = CurrencyMode(ToAnsi(U(buf, n)), it.currency, false);
  n = unum_formatDouble(money, -1.0, reinterpret_cast<UChar*>(buf), 128, nullptr, &e);
  Check(e, "unum_formatDouble");
  it.negMode = CurrencyMode(ToAnsi(U(buf, n)), it.currency, true);
  unum_close(money);
  UNumberFormat* number = unum_open(UNUM_DECIMAL, nullptr, 0, l.icu, nullptr, &e);
  Check(e, "unum_open");
  it.thousand = NumberSymbol(number, UNUM_GROUPING_SEPARATOR_SYMBOL);
  it.decimal = NumberSymbol(number, UNUM_DECIMAL_SEPARATOR_SYMBOL);
  unum_close(number);

  UDateFormat* shortDate = OpenDate(UDAT_NONE, UDAT_SHORT, l.icu);
  UDateFormat* fullDate = OpenDate(UDAT_NONE, UDAT_FULL, l.icu);
  UDateFormat* shortTime = OpenDate(UDAT_SHORT, UDAT_NONE, l.icu);
  std::u16string sd = Pattern(shortDate), fd = Pattern(fullDate), st = Pattern(shortTime);
  it.shortDate = ToPicture(sd);
  it.longDate = ToPicture(fd);
  it.dateSep = SeparatorAfter(sd, u"dMy");
  it.timeSep = SeparatorAfter(st, u"hHkK");
  size_t hour = st.find_first_of(u"hHkK");
  it.h24 = st[hour] == 'H' || st[hour] == 'k';
  it.leadingZero = hour + 1 < st.size() && st[hour + 1] == st[hour];
  if (!it.h24) {
    auto ampm = Symbols(shortDate, UDAT_AM_PMS, 0, 2);
    it.am = ampm[0];
    it.pm = ampm[1];
  }
  it.shortMonths = Symbols(shortDate, UDAT_STANDALONE_SHORT_MONTHS, 0, 12);
  it.longMonths = Symbols(shortDate, UDAT_MONTHS, 0, 12);
  it.shortDays = Symbols(shortDate, UDAT_STANDALONE_SHORT_WEEKDAYS, 1, 7);
  it.longDays = Symbols(shortDate, UDAT_WEEKDAYS, 1, 7);
  udat_close(shortDate);
  udat_close(fullDate);
  udat_close(shortTime);
  return it;
}

// --- Output ---

std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string List(const std::vector<std::string>& v) {
  std::string out = "{";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Literal(v[i]);
  return out + "}";
}

}  // namespace

int main() {
  std::printf(
      "// Generated by tools/gen_locale_tables.cpp from ICU %s. Do not edit: the\n"
      "// collation ranks decide the order of stored index keys.\n"
      "#include \"platform/core/locale_tables.h\"\n\nnamespace {\n\n",
      U_ICU_VERSION);
  std::vector<Ranked> tables;
  std::vector<int> tableOf;
  for (const Locale& l : kLocales) {
    Ranked r = Rank(MakeCollation(l.collation));
    auto found = std::find(tables.begin(), tables.end(), r);
    if (found != tables.end()) {
      tableOf.push_back(static_cast<int>(found - tables.begin()));
      continue;
    }
    tableOf.push_back(static_cast<int>(tables.size()));
    tables.push_back(r);
  }
  for (size_t t = 0; t < tables.size(); ++t) {
    const Ranked& r = tables[t];
    std::printf("const uint16_t kStart%zu[257] = {", t);
    for (size_t i = 0; i < r.start.size(); ++i) std::printf("%s%u", i == 0 ? "\n    " : i % 16 ? ", " : ",\n    ", r.start[i]);
    std::printf("};\n\nconst TCollationElement kElements%zu[] = {", t);
    for (size_t i = 0; i < r.elements.size(); ++i) {
      auto [p, s, w] = r.elements[i];
      std::printf("%s{%u, %u, %u}", i == 0 ? "\n    " : i % 6 ? ", " : ",\n    ", p, s, w);
    }
    std::printf("};\n\n");
    if (!r.contractions.empty()) {
      std::printf("const TContraction kContractions%zu[] = {", t);
      for (size_t i = 0; i < r.contractions.size(); ++i) {
        auto [a, b, start, count] = r.contractions[i];
        std::printf("%s{0x%02X, 0x%02X, %d, %d}", i == 0 ? "\n    " : i % 4 ? ", " : ",\n    ", a, b, start, count);
      }
      std::printf("};\n\n");
    }
    std::printf("const TCollationData kCollation%zu = {kStart%zu, kElements%zu, %s, %zu};\n\n", t, t, t,
                r.contractions.empty() ? "nullptr" : ("kContractions" + std::to_string(t)).c_str(),
                r.contractions.size());
  }
  std::printf("}  // namespace\n\nconst TLocaleRecord kLocaleRecords[] = {\n");
  size_t index = 0;
  for (const Locale& l : kLocales) {
    Items it = MakeItems(l);
    std::printf("    {0x%04X, %s,\n", l.id, Literal(l.name).c_str());
    std::printf("     %s, %d, %d, %s, %s, %d,\n", Literal(it.currency).c_str(), it.posMode, it.negMode,
                Literal(it.thousand).c_str(), Literal(it.decimal).c_str(), it.digits);
    std::printf("     %s, %s, %s,\n", Literal(it.dateSep).c_str(), Literal(it.shortDate).c_str(),
                Literal(it.longDate).c_str());
    std::printf("     %s, %s, %s, %s, %s,\n", Literal(it.timeSep).c_str(), Literal(it.am).c_str(),
                Literal(it.pm).c_str(), it.leadingZero ? "true" : "false", it.h24 ? "true" : "false");
    std::printf("     %s,\n     %s,\n     %s,\n     %s,\n", List(it.shortMonths).c_str(),
                List(it.longMonths).c_str(), List(it.shortDays).c_str(), List(it.longDays).c_str());
    std::printf("     &kCollation%d},\n", tableOf[index++]);
  }
  std::printf("};\n\nconst int kLocaleRecordCount = %zu;\n", sizeof kLocales / sizeof kLocales[0]);
  return 0;
}
