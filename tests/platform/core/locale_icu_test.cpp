// Cross-checks the compiled-in collation against ICU's collators on random
// short texts. Built with ICU only where ICU is installed; elsewhere the
// test reports itself skipped.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/core/locale.h"
#include "platform/core/strings.h"

#ifdef QN_WITH_ICU
#include <unicode/ucol.h>
#endif

TEST(LocaleIcu, RunTimeOrderAgreesWithIcu) {
#ifndef QN_WITH_ICU
  GTEST_SKIP() << "ICU is not installed";
#else
  struct Pair { LCID id; const char* icu; };
  const Pair locales[] = {{0x0409, "en_US"}, {0x0407, "de_DE"}, {0x040C, "fr_FR"},
                          {0x0414, "nb_NO"}, {0x040A, "es_ES@collation=traditional"},
                          {0x0C0A, "es_ES"}, {0x041D, "sv_SE"}};
  // Letters with and without accents and case, ligatures, digits,
  // punctuation, and the letters of the contractions.
  const std::string alphabet = "aAbcChHlLnNoOsSyYzZ-' .0129\xE4\xC4\xE5\xC5\xE6\xC6\xF6\xF8\xE9\xC9\xF1\xDF\x9C\xFC\xB2";
  std::mt19937 random(12345);
  auto word = [&]() {
    std::string w;
    int n = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < n; ++i) w += alphabet[random() % alphabet.size()];
    return w;
  };
  for (const Pair& l : locales) {
    UErrorCode e = U_ZERO_ERROR;
    UCollator* coll = ucol_open(l.icu, &e);
    ASSERT_TRUE(U_SUCCESS(e)) << l.icu;
    ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &e);
    ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_TERTIARY, &e);
    ucol_setAttribute(coll, UCOL_NORMALIZATION_MODE, UCOL_ON, &e);
    int mismatches = 0;
    for (int i = 0; i < 20000 && mismatches < 5; ++i) {
      std::string a = word(), b = word();
      std::string ua = AnsiToUtf8(a), ub = AnsiToUtf8(b);
      UCollationResult r = ucol_strcollUTF8(coll, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                            static_cast<int32_t>(ub.size()), &e);
      if (r == UCOL_EQUAL) continue;  // the run-time order then compares bytes
      int expected = r == UCOL_LESS ? -1 : 1;
      int actual = CompareStringLocale(l.id, SORT_STRINGSORT, a, b);
      if (actual != expected) {
        ++mismatches;
        ADD_FAILURE() << l.icu << ": '" << ua << "' vs '" << ub << "' ICU " << expected << ", run time "
                      << actual;
      }
    }
    ucol_close(coll);
  }
#endif
}
