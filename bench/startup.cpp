// Start-up of the program over a full program folder: 50,000 mails (half of
// them in the InBox) and 10,000 contacts, laid out by qdb as `make layout`
// does; and over an empty one and one of 10,000 contacts and 20,000
// appointments, which is to start within 1.1 times the empty one. Measured from nothing to the main window shown with its start-up
// step done: the four forms made, the nine tables opened, the mail folder
// filtered and its mails counted, the first screenful of every list read.
//
// The yardstick is SQLite opening the same rows from one database file and
// answering what the window needs at start: the InBox count, and the first
// screenful of contacts by last name and of mails by date, newest first.
//
//   bench_startup [benchmark options]
#include <benchmark/benchmark.h>

#if QN_BENCH_WITH_QT

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/DataModu.h"
#include "app/FindReplaceFrm.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "platform/ui/application.h"
#include "program_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMails = 50000;
constexpr int kContacts = 10000;

// The program folders made by this run, removed at its end.
std::vector<std::string>& MadeFolders() {
  static std::vector<std::string> folders;
  return folders;
}

std::string MailRow(int i) {
  static const char* folders[] = {"InBox", "InBox", "Sent", "Trash"};
  char row[200];
  std::snprintf(row, sizeof row, "%d\t%s\tSender %d\tsender%d@example.org\t%04d-%02d-%02d\t%02d:%02d:00\tSubject %d\n",
                i, folders[i % 4], i, i % 997, 2000 + i % 20, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i);
  return row;
}

std::string ContactRow(int i) {
  char row[200];
  std::snprintf(row, sizeof row, "%d\tLast%05d\tCompany %d\tFirst%d\tPersonal\n", i, (i * 7919) % kContacts, i % 300,
                i);
  return row;
}

// The program folder: the suite's tables with their seeds, the mails and
// contacts loaded. Made once per run.
const std::string& ProgramFolder() {
  static const std::string dir = [] {
    std::string folder = MakeProgramFolder("qnstartup");
    MadeFolders().push_back(folder);
    std::string mails = "RecordNum\tMailCategory\tSenderName\tSenderAddress\tMailDate\tMailTime\tSubject\n";
    for (int i = 1; i <= kMails; ++i) mails += MailRow(i);
    LoadBenchRows(folder, "email", mails);
    std::string contacts = "RecordNumber\tLastName\tCompanyName\tFirstName\tCategory\n";
    for (int i = 1; i <= kContacts; ++i) contacts += ContactRow(i);
    LoadBenchRows(folder, "contacts", contacts);
    return folder;
  }();
  return dir;
}

// A folder with the tables as the suite makes them and nothing in them, and
// one with 10,000 contacts and 20,000 appointments over twelve years around
// today: start-up over the second is to take no longer than over the first
// (within a tenth) as nothing at start walks the rows.
constexpr int kAppointments = 20000;

std::string AppointmentRow(int i) {
  char row[160];
  std::snprintf(row, sizeof row, "%d\t%04d-%02d-%02d\t%02d:%02d:00\tAppointment %d\n", i, 2020 + i % 12,
                1 + (i / 12) % 12, 1 + (i / 144) % 28, 8 + i % 10, (i % 4) * 15, i);
  return row;
}

const std::string& EmptyFolder() {
  static const std::string dir = [] {
    std::string folder = MakeProgramFolder("qnstartupempty");
    MadeFolders().push_back(folder);
    return folder;
  }();
  return dir;
}

const std::string& OrganiserFolder() {
  static const std::string dir = [] {
    std::string folder = MakeProgramFolder("qnstartuporg");
    MadeFolders().push_back(folder);
    std::string contacts = "RecordNumber\tLastName\tCompanyName\tFirstName\tCategory\n";
    for (int i = 1; i <= kContacts; ++i) contacts += ContactRow(i);
    LoadBenchRows(folder, "contacts", contacts);
    std::string appointments = "RecordNumber\tCalDate\tCalTime\tAppt\n";
    for (int i = 1; i <= kAppointments; ++i) appointments += AppointmentRow(i);
    LoadBenchRows(folder, "calappts", appointments);
    return folder;
  }();
  return dir;
}

// The same rows in one SQLite database, indexed as the tables are.
const std::string& SqliteFile() {
  static const std::string file = [] {
    const std::string name = ProgramFolder() + "peer.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(name.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE email (RecordNum INTEGER, MailCategory TEXT, SenderName TEXT, SenderAddress TEXT,"
                 " MailDate TEXT, MailTime TEXT, Subject TEXT);"
                 "CREATE INDEX mltime ON email (MailDate DESC, MailTime DESC);"
                 "CREATE INDEX mlcat ON email (MailCategory);"
                 "CREATE TABLE contacts (RecordNumber INTEGER UNIQUE, LastName TEXT, CompanyName TEXT,"
                 " FirstName TEXT, Category TEXT);"
                 "CREATE INDEX lastname ON contacts (LastName COLLATE NOCASE, FirstName COLLATE NOCASE);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* mail = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO email VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &mail, nullptr);
    auto bindRow = [](sqlite3_stmt* statement, const std::string& row) {
      int column = 1;
      size_t start = 0;
      while (start < row.size()) {
        size_t end = row.find_first_of("\t\n", start);
        sqlite3_bind_text(statement, column++, row.c_str() + start, static_cast<int>(end - start),
                          SQLITE_TRANSIENT);
        start = end + 1;
      }
      sqlite3_step(statement);
      sqlite3_reset(statement);
    };
    for (int i = 1; i <= kMails; ++i) bindRow(mail, MailRow(i));
    sqlite3_finalize(mail);
    sqlite3_stmt* contact = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES (?1, ?2, ?3, ?4, ?5)", -1, &contact, nullptr);
    for (int i = 1; i <= kContacts; ++i) bindRow(contact, ContactRow(i));
    sqlite3_finalize(contact);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return name;
  }();
  return file;
}

// Arguments: 0 the mails and contacts, 1 the empty tables, 2 the contacts
// and appointments.
void BM_StartupToShownWindow(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string folder = kind == 0 ? ProgramFolder() : kind == 1 ? EmptyFolder() : OrganiserFolder();
  const long long expectedInbox = kind == 0 ? kMails / 2 : 0;
  TApplication& app = BenchApplication();
  long long inbox = 0;
  for (auto _ : state) {
    AppDir = folder;
    auto main = std::make_unique<TMnForm>();
    auto data = std::make_unique<TDataMod>(nullptr);
    auto setup = std::make_unique<TSetupForm>(main.get());
    auto findReplace = std::make_unique<TFindReplaceForm>(main.get());
    main->BindDataSources();
    main->showMaximized();
    app.ProcessMessages();
    inbox = main->MlLblEmailsNum->text().toLongLong();
    state.PauseTiming();
    findReplace.reset();
    setup.reset();
    data.reset();
    main.reset();
    app.ProcessMessages();
    state.ResumeTiming();
  }
  if (inbox != expectedInbox) state.SkipWithError("the InBox count is wrong");
  state.counters["inbox"] = static_cast<double>(inbox);
}
BENCHMARK(BM_StartupToShownWindow)
    ->ArgName("folder")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_SqliteOpensTheSameRows(benchmark::State& state) {
  const std::string file = SqliteFile();
  long long inbox = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM email WHERE MailCategory = 'InBox'", -1, &s, nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) inbox = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    const char* screens[] = {
        "SELECT * FROM contacts ORDER BY LastName COLLATE NOCASE, FirstName COLLATE NOCASE LIMIT 40",
        "SELECT * FROM email WHERE MailCategory = 'InBox' ORDER BY MailDate DESC, MailTime DESC LIMIT 40"};
    for (const char* sql : screens) {
      sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
      while (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
  }
  if (inbox != kMails / 2) state.SkipWithError("the InBox count is wrong");
  state.counters["inbox"] = static_cast<double>(inbox);
}
BENCHMARK(BM_SqliteOpensTheSameRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int code = RunBenchmarksWithWindows(argc, argv);
  std::error_code ignored;
  for (const std::string& folder : MadeFolders()) fs::remove_all(fs::path(folder).parent_path(), ignored);
  return code;
}

#else

#include <cstdio>

int main() {
  std::puts("bench_startup needs the windows (a build with Qt)");
  return 0;
}

#endif
