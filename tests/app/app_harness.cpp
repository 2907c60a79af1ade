/*
 * Gives the shell's tests a temporary program folder and the program's forms working on it. The
 * tables are made, changed and read back through the qdb command line tool, and its printed text
 * is what the helpers go by. A test makes the folder first, since that points AppDir at it, then
 * writes the settings, and then makes the forms. The settings are read back from the table itself,
 * not from the forms.
 */
#include "app_harness.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/SetupLines.h"
#include "platform/core/paths.h"

namespace fs = std::filesystem;

namespace {

// The shell has no escape inside single quotes, so a quote in the text closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string Qdb(const std::string& args) {
  // Error output is joined to the answer so that Sql can find qdb's messages in it.
  return RunCommand(std::string(QN_TEST_BINARY_DIR) + "/engine/tools/qdb " + args + " 2>&1");
}

std::vector<std::string> SeedSettings() {
  std::vector<std::string> lines(150);
  lines[4] = "Times New Roman";
  lines[5] = "12";
  lines[9] = "1";
  lines[47] = "Max";
  for (int i : {6, 7, 8, 15, 16, 25, 29}) lines[static_cast<size_t>(i)] = "0";
  return lines;
}

TProgramFolder::TProgramFolder() {
  TestApplication();
  dir_ = temp_.Path() + "/";
  fs::create_directories(dir_ + "Data");
  const std::string schemaDir = std::string(QN_TEST_SOURCE_DIR) + "/app/schema/";
  for (const auto& entry : fs::directory_iterator(schemaDir)) {
    if (entry.path().extension() != ".schema") continue;
    Qdb("create " + Quote(dir_ + "Data") + " " + Quote(entry.path().string()));
    fs::path rows = entry.path();
    rows.replace_extension(".rows");
    if (fs::exists(rows))
      Qdb("load " + Quote(dir_ + "Data/" + entry.path().stem().string()) + " " + Quote(rows.string()));
  }
  AppDir = dir_;
}

void TProgramFolder::Sql(const std::string& statements) const {
  std::string out = Qdb("sql " + Quote(dir_ + "Data") + " -e " + Quote(statements));
  if (out.find("qdb:") != std::string::npos) ADD_FAILURE() << out;
}

void TProgramFolder::SetSettings(const std::vector<std::string>& lines) {
  std::string memo = JoinMemoLines(lines);
  std::string quoted;
  for (char c : memo) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // The memo's line breaks go in as they are: qdb takes the text whole.
  std::string rows = "RecordName\tMemo1\nSetupRecord\t";
  // A rows file holds one record to a line, so the memo's CR and LF are written as the letters \r
  // and \n; StoredSettings turns them back.
  for (char c : memo) rows += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  rows += "\n";
  Sql("DELETE FROM refdocs");
  const std::string file = dir_ + "settings.rows";
  // The unnamed stream closes at the end of this statement, so the file is complete before qdb
  // loads it.
  std::ofstream(file, std::ios::binary) << rows;
  Qdb("load " + Quote(dir_ + "Data/refdocs") + " " + Quote(file));
}

std::vector<std::string> TProgramFolder::StoredSettings() const {
  std::string dump = Dump("refdocs");
  size_t start = dump.find("SetupRecord\t");
  if (start == std::string::npos) return {};
  // Skips the 11 letters of SetupRecord and the tab.
  start += 12;
  size_t end = dump.find('\n', start);
  std::string memo;
  const std::string escaped = dump.substr(start, end - start);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size()) {
      char e = escaped[++i];
      memo += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else {
      memo += escaped[i];
    }
  }
  return SplitMemoLines(memo);
}

std::string TProgramFolder::Dump(const std::string& table) const {
  return Qdb("dump " + Quote(dir_ + "Data/" + table));
}

TQuillion::TQuillion(bool show) {
  main_ = std::make_unique<TMnForm>();
  data_ = std::make_unique<TDataMod>(nullptr);
  setup_ = std::make_unique<TSetupForm>(main_.get());
  findReplace_ = std::make_unique<TFindReplaceForm>(main_.get());
  main_->BindDataSources();
  if (show) {
    main_->show();
    PumpUntil([this] { return main_->isVisible(); }, 20);
  }
}

TQuillion::~TQuillion() {
  // The reverse of the order of making: the forms that were given main_ go before it does.
  findReplace_.reset();
  setup_.reset();
  data_.reset();
  main_.reset();
}

bool TQuillion::CloseMain() {
  main_->Close();
  return !main_->isVisible();
}
