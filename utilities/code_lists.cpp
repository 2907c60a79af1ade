/*
 * Turns embedded tab-separated text into code and name rows, converting the names from UTF-8. Each
 * table is parsed on its first request and then shared read-only. Column clicks reorder rows in
 * place, so sorting needs a copy.
 */
#include "utilities/code_lists.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "code_lists_data.inc"
#include "platform/core/strings.h"

namespace {

std::vector<TCodeRow> ReadRows(std::string_view tsv, bool phoneCodes) {
  std::vector<TCodeRow> rows;
  while (!tsv.empty()) {
    size_t end = tsv.find('\n');
    std::string_view line = tsv.substr(0, end);
    // Without a final newline, end + 1 would wrap to 0 and the loop would never finish.
    tsv = end == std::string_view::npos ? std::string_view() : tsv.substr(end + 1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string code(line.substr(0, tab));
    rows.push_back({phoneCodes ? PadPhoneCode(code) : code, Utf8ToAnsi(line.substr(tab + 1))});
  }
  return rows;
}

}  // namespace

const std::vector<TCodeRow>& DomainRows() {
  static const std::vector<TCodeRow> rows = ReadRows(k_domains, false);
  return rows;
}

const std::vector<TCodeRow>& PhoneCodeRows() {
  static const std::vector<TCodeRow> rows = ReadRows(k_phonecodes, true);
  return rows;
}

std::string PadPhoneCode(const std::string& code) {
  if (code.empty() || code.size() > 4 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return code;
  // "44" gets 2 x 2 + 1 = 5 spaces, a four-digit code just one.
  return std::string(2 * (4 - code.size()) + 1, ' ') + code;
}

void TCodeListSort::ColumnClick(int column, std::vector<TCodeRow>& rows) {
  if (column == lastColumn_) ascending_ = !ascending_;
  lastColumn_ = column;
  auto text = [column](const TCodeRow& r) -> const std::string& { return column == 0 ? r.Code : r.Name; };
  bool ascending = ascending_;
  // Flipping the test, not the sorted result, keeps rows with equal text in their earlier order in
  // both directions.
  std::stable_sort(rows.begin(), rows.end(), [&](const TCodeRow& a, const TCodeRow& b) {
    int c = AnsiCompareStr(text(a), text(b));
    return ascending ? c < 0 : c > 0;
  });
}
