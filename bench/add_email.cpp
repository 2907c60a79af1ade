// The mail page's "Add Email" window opened over a contact book of 2,500,
// 5,000 and 10,000 contacts, each with its own address: the window made,
// its From list filled with every address (sorted) from the contacts
// table while the contacts page is bound to it, as the button does.
//
// The yardstick is the same fill as it was before the list was filled in
// one go: every address added on its own, the combo box showing its whole
// list again after each, the contacts page following the walk. At 10,000
// contacts that took well over a minute, so it runs at the two smaller
// sizes only.
//
//   bench_add_email [benchmark options]
#include <benchmark/benchmark.h>

#if QN_BENCH_WITH_QT

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/AddEmailFrm.h"
#include "app/DataModu.h"
#include "app/FindReplaceFrm.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "program_folder.h"

namespace fs = std::filesystem;

namespace {

// A program folder whose contacts are in last-name order unlike their
// addresses' order.
std::string MakeFolder(int contacts) {
  const std::string folder = MakeProgramFolder("qnaddemail");
  std::string rows = "RecordNumber\tLastName\tFirstName\tEMailAddress\n";
  for (int i = 1; i <= contacts; ++i) {
    char row[200];
    std::snprintf(row, sizeof row, "%d\tLast%05d\tFirst%d\tperson%05d@example.org\n", i, (i * 7919) % contacts, i,
                  (i * 4001) % contacts);
    rows += row;
  }
  LoadBenchRows(folder, "contacts", rows);
  return folder;
}

// The program over a folder of that many contacts, started once per size
// and kept, with the contacts page bound to the contacts table.
class TProgram {
 public:
  explicit TProgram(int contacts) : folder_(MakeFolder(contacts)) {
    AppDir = folder_;
    main_ = std::make_unique<TMnForm>();
    data_ = std::make_unique<TDataMod>(nullptr);
    setup_ = std::make_unique<TSetupForm>(main_.get());
    findReplace_ = std::make_unique<TFindReplaceForm>(main_.get());
    main_->BindDataSources();
    main_->showMaximized();
    BenchApplication().ProcessMessages();
  }
  ~TProgram() {
    findReplace_.reset();
    setup_.reset();
    data_.reset();
    main_.reset();
    BenchApplication().ProcessMessages();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  TMnForm* Main() const { return main_.get(); }

 private:
  std::string folder_;
  std::unique_ptr<TMnForm> main_;
  std::unique_ptr<TDataMod> data_;
  std::unique_ptr<TSetupForm> setup_;
  std::unique_ptr<TFindReplaceForm> findReplace_;
};

// One program at a time: the last one asked for, kept while the size holds
// and ended before the application is.
std::unique_ptr<TProgram> program;
int programSize = 0;

TProgram& ProgramOf(int contacts) {
  if (programSize != contacts) {
    program.reset();
    program = std::make_unique<TProgram>(contacts);
    programSize = contacts;
  }
  return *program;
}

void BM_AddEmailOpens(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  TProgram& program = ProgramOf(contacts);
  int listed = 0;
  for (auto _ : state) {
    TAddEmailForm form(program.Main());
    listed = form.CmBxEmlAddress->count();
  }
  if (listed != contacts) state.SkipWithError("the From list does not hold every address");
  state.counters["listed"] = listed;
}
BENCHMARK(BM_AddEmailOpens)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The fill as it was: one address at a time into the list the combo box
// shows, the contacts page following the walk.
void BM_OneAddressAtATime(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  TProgram& program = ProgramOf(contacts);
  int listed = 0;
  for (auto _ : state) {
    TComboBox combo(program.Main(), "CmBxEmlAddress", csDropDown);
    combo.SetSorted(true);
    TDataSet* table = DataMod->CbContTbl;
    for (table->First(); !table->Eof(); table->Next()) {
      const std::string address = table->FieldByName("EMailAddress")->AsString();
      if (!address.empty()) combo.Items().Add(address);
    }
    listed = combo.count();
  }
  if (listed != contacts) state.SkipWithError("the From list does not hold every address");
  state.counters["listed"] = listed;
}
BENCHMARK(BM_OneAddressAtATime)->Arg(2500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithWindows(argc, argv, [] { program.reset(); });
}

#else

#include <cstdio>

int main() {
  std::puts("bench_add_email needs the windows (a build with Qt)");
  return 0;
}

#endif
