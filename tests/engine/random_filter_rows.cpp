/*
 * Draws table rows and filter texts from the caller's generator, RandomFilter recursing until it
 * ends in the single comparisons of RandomCondition, so the order of draws decides all that
 * follows.
 */
#include "random_filter_rows.h"

#include <iterator>

std::vector<TRow> RandomRows(std::mt19937& rng, int count) {
  static const char* names[] = {"",   "abc", "Abc", "abd", "ab", "b",  "zz", "Smith", "SMITH",
                                "smyth", "a*", "Bew", "Sm",  "Smx", "Oa", "ob", "Oc"};
  std::vector<TRow> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    TRow& r = rows[size_t(i)];
    r.Id = i * 7 - 100;
    r.Deleted = rng() % 10 == 0;
    r.Name = names[rng() % std::size(names)];
    // One count in six stays null; the others run from -5 to 15.
    if (rng() % 6) r.Count = int32_t(rng() % 21) - 5;
    if (rng() % 5) r.Flag = rng() % 2 == 0;
    if (rng() % 4) r.Code = int16_t(int(rng() % 9) - 4);
  }
  return rows;
}

std::string RandomCondition(std::mt19937& rng) {
  static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
  static const char* names[] = {"''",  "'abc'", "'ab*'", "'Abc'", "'smith'", "'*'", "'zz'", "'b'",
                                "'a'", "'B'",   "'Sm'",  "'O*'",  "'o*'",    "'z'", "'Sm*'"};
  const char* op = ops[rng() % 6];
  switch (rng() % 8) {
    case 0: return std::string("Name ") + op + " " + names[rng() % std::size(names)];
    // Constants run from -7 to 17, past both ends of the stored counts, so some comparisons hold
    // for every count or for none.
    case 1: return std::string("Count ") + op + " " + std::to_string(int(rng() % 25) - 7);
    case 2: return std::string("Code ") + op + " " + std::to_string(int(rng() % 11) - 5);
    case 3: return std::string("Id ") + op + " " + std::to_string(int(rng() % 200) - 110);
    case 4: return std::string(rng() % 2 ? "Count" : "Name") + (rng() % 2 ? " = NULL" : " <> NULL");
    case 5: return rng() % 2 ? "Flag" : "NOT Flag";
    case 6: return std::to_string(int(rng() % 25) - 7) + " " + op + " Count";
    default: return std::string("Flag = ") + (rng() % 2 ? "True" : "False");
  }
}

std::string RandomFilter(std::mt19937& rng, int depth) {
  // Depth 0 ends the recursion; above it one call in three stops early, which mixes shallow and
  // deep trees.
  if (depth == 0 || rng() % 3 == 0) return RandomCondition(rng);
  const std::string left = RandomFilter(rng, depth - 1), right = RandomFilter(rng, depth - 1);
  // AND takes two of the four draws. NOT uses only the left text, though both were drawn.
  switch (rng() % 4) {
    case 0: return "(" + left + ") OR (" + right + ")";
    case 1: return "NOT (" + left + ")";
    default: return "(" + left + ") AND (" + right + ")";
  }
}
