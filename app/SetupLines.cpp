/*
 * Treats a settings memo as a numbered list of lines: a read splits the whole text and picks one
 * line, while a write splits it, replaces one line and joins it again. The changed text goes back
 * to the caller through the memo argument, and nothing but constant tables is kept between calls.
 * Numbers pass a digit check before conversion, and small indexes then select timer intervals or
 * languages.
 */
#include "app/SetupLines.h"

#include <cstdint>

// An empty memo has no lines, but a break at the end is followed by an empty last line: "a\r\n"
// gives "a" and "". Joining the lines therefore restores every break.
std::vector<std::string> SplitMemoLines(const std::string& memo) {
  std::vector<std::string> lines;
  if (memo.empty()) return lines;
  std::string line;
  for (size_t i = 0; i < memo.size(); ++i) {
    char c = memo[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one break; without this skip each pair would add an empty line and shift every
      // later index.
      if (c == '\r' && i + 1 < memo.size() && memo[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

std::string JoinMemoLines(const std::vector<std::string>& lines) {
  std::string memo;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) memo += "\r\n";
    memo += lines[i];
  }
  return memo;
}

std::string MemoLine(const std::string& memo, int index) {
  if (index < 0) return "";
  std::vector<std::string> lines = SplitMemoLines(memo);
  return index < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(index)] : "";
}

// The whole memo is rebuilt with CR LF, whatever breaks it had. A text containing a break would
// move all following settings down, so pass a single line.
bool SetMemoLine(std::string& memo, int index, const std::string& text) {
  std::vector<std::string> lines = SplitMemoLines(memo);
  if (index < 0 || index >= static_cast<int>(lines.size())) return false;
  lines[static_cast<size_t>(index)] = text;
  memo = JoinMemoLines(lines);
  return true;
}

bool IsLineNumber(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  if (start == std::string::npos) return false;
  size_t i = start;
  if (text[i] == '-' || text[i] == '+') ++i;
  if (i > end) return false;
  for (; i <= end; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // At most 11 characters from first to last, sign included, as in "-2147483648"; this bound keeps
  // std::stoll in LineNumber from overflowing.
  return end - start < 11;
}

int LineNumber(const std::string& text, int lo, int hi, int fallback) {
  if (!IsLineNumber(text)) return fallback;
  int64_t value = std::stoll(text);
  // The range is checked in 64 bits before narrowing, so "4294967297" yields the fallback and not
  // a wrapped 1.
  return value < lo || value > hi ? fallback : static_cast<int>(value);
}

namespace {
const int kBackupMs[] = {0, 120000, 300000, 600000, 900000, 1200000};
const int kCkMailMs[] = {0, 300000, 600000, 900000, 1200000, 1800000};
// The dialog's languages in list order, as indexes of the nine.
const int kListLanguages[] = {0, 1, 2, 3, 5, 6, 7};
}  // namespace

int BackupIntervalMs(int index) { return index >= 0 && index < 6 ? kBackupMs[index] : 0; }
int CkMailIntervalMs(int index) { return index >= 0 && index < 6 ? kCkMailMs[index] : 0; }

const std::vector<std::string>& BackupIntervalItems() {
  static const std::vector<std::string> items{"none", "2", "5", "10", "15", "20"};
  return items;
}

const std::vector<std::string>& CkMailIntervalItems() {
  static const std::vector<std::string> items{"none", "5", "10", "15", "20", "30"};
  return items;
}

// The list skips language 4, so positions and indexes differ from there on: language 5 is at
// position 4, and 4 or 8 gives -1.
int LanguageListIndex(int languageIndex) {
  for (int i = 0; i < 7; ++i)
    if (kListLanguages[i] == languageIndex) return i;
  return -1;
}

int LanguageOfListIndex(int listIndex) {
  return listIndex >= 0 && listIndex < 7 ? kListLanguages[listIndex] : -1;
}

std::string SignatureSetting(const std::string& setting, const std::string& sigDir) {
  // sigDir ends in "SigFiles/"; the backslash form differs in its last byte.
  if (sigDir.empty() || setting.size() <= sigDir.size()) return setting;
  const std::string stem = sigDir.substr(0, sigDir.size() - 1);
  // With sigDir "/q/SigFiles/", the setting "/q/SigFiles\a.txt" becomes "/q/SigFiles/a.txt". The
  // size check above guarantees that the byte after the stem exists.
  if (setting.compare(0, stem.size(), stem) != 0 || setting[stem.size()] != '\\') return setting;
  const std::string name = setting.substr(sigDir.size());
  if (name.find('\\') != std::string::npos) return setting;
  return sigDir + name;
}
