// A program folder with real tables and the four long-lived forms made as
// the program makes them, for the shell's tests.
#ifndef QN_TESTS_APP_APP_HARNESS_H
#define QN_TESTS_APP_APP_HARNESS_H

#include <memory>
#include <string>
#include <vector>

#include "app/DataModu.h"
#include "app/FindReplaceFrm.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "ui_test_support.h"

// Lays out a program folder: Data with the suite's tables created by qdb
// from app/schema and the seed rows loaded. AppDir points at it.
class TProgramFolder {
 public:
  TProgramFolder();
  const std::string& Dir() const { return dir_; }  // with trailing '/'
  std::string File(const std::string& name) const { return dir_ + name; }
  // Replaces the settings memo (lines joined by CR LF) through qdb sql.
  void SetSettings(const std::vector<std::string>& lines);
  // The settings lines as stored in the table.
  std::vector<std::string> StoredSettings() const;
  // qdb dump of a table.
  std::string Dump(const std::string& table) const;
  // Runs SQL statements on the tables with qdb.
  void Sql(const std::string& statements) const;

 private:
  TTempDir temp_;
  std::string dir_;
};

// The settings record of the seed: 150 lines with its defaults.
std::vector<std::string> SeedSettings();

// The four forms as the program makes them; the window is shown (which
// runs its start-up step) unless show is false.
class TQuillion {
 public:
  explicit TQuillion(bool show = true);
  ~TQuillion();
  TMnForm* Main() const { return main_.get(); }
  TDataMod* Data() const { return data_.get(); }
  TSetupForm* Setup() const { return setup_.get(); }
  // Closes the main window as its close box would; answers whether it
  // closed (a refused close leaves it shown).
  bool CloseMain();

 private:
  std::unique_ptr<TMnForm> main_;
  std::unique_ptr<TDataMod> data_;
  std::unique_ptr<TSetupForm> setup_;
  std::unique_ptr<TFindReplaceForm> findReplace_;
};

// Runs a qdb command line; answers its output.
std::string Qdb(const std::string& args);

#endif  // QN_TESTS_APP_APP_HARNESS_H
