/*
 * Copies the text by index in one pass, and each branch moves past what it has handled. The tests
 * run from quoted run to opening quote, plain character, doubled colon and lone colon, so what is
 * left is a marker.
 */
#include "engine/sql_params.h"

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"'; }

bool IsDelimiter(char c) {
  return c == '\r' || c == '\n' || c == ' ' || c == ')' || c == ',' || c == ';';
}

}  // namespace

std::string ConvertParamMarkers(std::string_view sql, std::vector<std::string>* names) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;  // the quote character of the run we are in, 0 outside
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
      ++i;
      continue;
    }
    if (IsQuote(c)) {
      quote = c;
      out += c;
      ++i;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      out += ':';
      i += 2;
      continue;
    }
    if (i + 1 >= sql.size() || IsDelimiter(sql[i + 1])) {
      out += ':';
      ++i;
      continue;
    }
    // A marker: the name runs to the first delimiter outside quotes.
    std::size_t end = i + 1;
    char nameQuote = 0;
    while (end < sql.size()) {
      const char d = sql[end];
      if (nameQuote != 0) {
        if (d == nameQuote) nameQuote = 0;
      } else if (IsQuote(d)) {
        nameQuote = d;
      } else if (IsDelimiter(d)) {
        break;
      }
      ++end;
    }
    std::string name(sql.substr(i + 1, end - i - 1));
    // front() needs a non-empty name: a colon at the end or before a delimiter has already been
    // handled above.
    if (IsQuote(name.front())) {
      const char q = name.front();
      name.erase(0, 1);
      // In :" with nothing after it the name is empty by now, and back() must not be called.
      if (!name.empty() && name.back() == q) name.pop_back();
    }
    if (names != nullptr) names->push_back(std::move(name));
    out += '?';
    i = end;
  }
  return out;
}
