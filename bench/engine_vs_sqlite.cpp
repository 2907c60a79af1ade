// The table engine against SQLite on the same contacts table: one row per
// workload with both times, their ratio (ours / SQLite) and the peak memory
// of each side. Both sides get the same records (generated from a fixed
// seed), fresh files in one temporary folder, and every workload checks that
// both answer the same (counts and sums) before its row is printed.
//
// Each side of each workload runs in a child process of its own, so that
// the peak resident memory the child reports is that workload's alone; the
// files carry the table from one workload to the next.
//
//   bench_engine_vs_sqlite [--n N] [--rows K] [--from J] [--dir D]
//
// N records (default 100,000); --rows stops after the first K workloads,
// --from skips the workloads before the J-th (1 = the first), and --dir
// keeps the files in folder D, which is left in place: for profiling one
// workload over the files an earlier run left.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_random.h"
#include "engine/QdbTb.h"
#include "engine/data_file.h"
#include "engine/engine_globals.h"
#include "engine/index_file.h"
#include "engine/sql_query.h"
#include "engine_table_defs.h"
#include "platform/core/datetime.h"
#include "platform/os/large_pages.h"

namespace {

// ------------------------------------------------------------- the records

constexpr uint64_t kSeed = 20261214;
constexpr int kFirstDay = 711858;  // 1 January 1950 as a day number (1 = 1 January 0001)
constexpr int kDaySpan = 36500;
constexpr int kCityCount = 100;

using bench::Mix;
using bench::TRandom;

const std::vector<std::string>& Cities() {
  static const std::vector<std::string> cities = [] {
    TRandom r(kSeed ^ 0xC17E5);
    std::vector<std::string> v;
    for (int i = 0; i < kCityCount; ++i) v.push_back(r.Text(10, 60));
    return v;
  }();
  return cities;
}

// Contact number i (1, 2, ...): the same values on every call.
struct TContact {
  std::string LastName, FirstName, Company, Street, City, Email;
  int32_t Age = 0;
  int32_t Birthday = 0;  // day number
  double Balance = 0;    // whole cents, so that sums agree exactly
  std::string Notes;     // 0 to 2,048 characters
};

TContact MakeContact(int64_t i) {
  TRandom r(Mix(kSeed + static_cast<uint64_t>(i)));
  TContact c;
  c.LastName = r.Text(10, 60);
  c.FirstName = r.Text(10, 60);
  c.Company = r.Text(10, 60);
  c.Street = r.Text(10, 60);
  c.City = Cities()[static_cast<size_t>(r.Below(kCityCount))];
  c.Email = r.Text(10, 60);
  c.Age = r.Below(100);
  c.Birthday = kFirstDay + r.Below(kDaySpan);
  c.Balance = r.Below(10'000'000) / 100.0;
  c.Notes = r.Text(0, 2048);
  return c;
}

// ----------------------------------------------------------- the harness

// Elapsed time and the processor time the process spent meanwhile (its
// own and the system's on its behalf): the second barely moves when other
// programs load the machine.
struct TTimes {
  double Wall = 0;
  double Cpu = 0;
};

struct TAnswer {
  double Seconds = 0;
  double Cpu = 0;
  void Set(TTimes t) {
    Seconds = t.Wall;
    Cpu = t.Cpu;
  }
  int64_t Count = 0;  // what both sides must agree on
  int64_t Sum = 0;
};

struct TOutcome {
  TAnswer Answer;
  long PeakKb = 0;
};

// Runs fn in a child process: its answer comes back through a pipe, its
// peak resident memory from the system's accounting of the child. The
// child takes the tag as its process name, which tells profiles apart.
TOutcome RunChild(const std::string& tag, const std::function<TAnswer()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_NAME, tag.substr(0, 15).c_str(), 0, 0, 0);
    int status = 0;
    try {
      TAnswer answer = fn();
      if (write(fds[1], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) status = 3;
    } catch (const std::exception& e) {
      fprintf(stderr, "workload failed: %s\n", e.what());
      status = 2;
    } catch (...) {
      fprintf(stderr, "workload failed\n");
      status = 2;
    }
    close(fds[1]);
    _exit(status);
  }
  close(fds[1]);
  TOutcome outcome;
  ssize_t got = read(fds[0], &outcome.Answer, sizeof outcome.Answer);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (got != static_cast<ssize_t>(sizeof outcome.Answer) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("a workload's child process failed");
  outcome.PeakKb = usage.ru_maxrss;
  return outcome;
}

double ProcessCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class TTimer {
 public:
  TTimer() : start_(std::chrono::steady_clock::now()), cpu_(ProcessCpuSeconds()) {}
  TTimes Times() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
            ProcessCpuSeconds() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point start_;
  double cpu_;
};

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

bool gFailed = false;
int gRowsLeft = 1 << 30;
int gRowsToSkip = 0;

struct TStop {};

void PrintHeader() {
  printf("%-31s %8s %8s %6s %8s %8s %6s %8s %8s\n", "workload", "ours s", "sqlite s", "ratio", "ours cpu",
         "sqlt cpu", "ratio", "ours MB", "sqlt MB");
}

void Row(const char* name, const std::function<TAnswer()>& ours, const std::function<TAnswer()>& theirs) {
  if (gRowsLeft-- <= 0) throw TStop{};
  if (gRowsToSkip > 0) {
    --gRowsToSkip;
    return;
  }
  std::string tag;
  for (const char* c = name; *c && tag.size() < 13; ++c) {
    if (*c != ' ' && *c != ',' && *c != '\'') tag += *c;
  }
  TOutcome a = RunChild("o-" + tag, ours);
  TOutcome b = RunChild("s-" + tag, theirs);
  auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  printf("%-31s %8.3f %8.3f %6.2f %8.3f %8.3f %6.2f %8.1f %8.1f\n", name, a.Answer.Seconds, b.Answer.Seconds,
         ratio(a.Answer.Seconds, b.Answer.Seconds), a.Answer.Cpu, b.Answer.Cpu, ratio(a.Answer.Cpu, b.Answer.Cpu),
         a.PeakKb / 1024.0, b.PeakKb / 1024.0);
  if (a.Answer.Count != b.Answer.Count || a.Answer.Sum != b.Answer.Sum) {
    printf("  MISMATCH in %s: ours count %" PRId64 " sum %" PRId64 ", sqlite count %" PRId64 " sum %" PRId64 "\n",
           name, a.Answer.Count, a.Answer.Sum, b.Answer.Count, b.Answer.Sum);
    gFailed = true;
  }
  fflush(stdout);
}

// ------------------------------------------------------------ our side

enum : int {
  kId = 1, kLastName, kFirstName, kCompany, kStreet, kCity, kEmail, kAge, kBirthday, kBalance, kNotes
};

// Removes what an earlier run left under this name (with --dir).
void RemoveFiles(const std::string& path, std::initializer_list<const char*> extensions) {
  std::string stem = path.substr(0, path.rfind('.'));
  std::error_code ec;
  for (const char* extension : extensions) std::filesystem::remove(stem + extension, ec);
}

// Creates the table def at path, over what an earlier run left there.
void CreateFreshTable(const std::string& path, const TDataFile::TTableDefinition& def) {
  RemoveFiles(path, {".DAT", ".IDX", ".BLB", ".JNL"});
  TQdbSessionLock lock(Session());
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(def);
}

void CreateOurTable(const std::string& path) {
  TDataFile::TTableDefinition def;
  def.Fields = {Field(kId, "Id", fldInteger, 0, fldstAutoInc), Field(kLastName, "LastName", fldString, 60),
                Field(kFirstName, "FirstName", fldString, 60),  Field(kCompany, "Company", fldString, 60),
                Field(kStreet, "Street", fldString, 60),        Field(kCity, "City", fldString, 60),
                Field(kEmail, "Email", fldString, 60),          Field(kAge, "Age", fldInteger),
                Field(kBirthday, "Birthday", fldDate),          Field(kBalance, "Balance", fldFloat),
                Field(kNotes, "Notes", fldBlob, 0, fldstMemo)};
  def.PrimaryIndex = IndexDef("", kId, true);
  def.SecondaryIndexes = {IndexDef("ByLastName", kLastName, false), IndexDef("ByBirthday", kBirthday, false)};
  CreateFreshTable(path, def);
}

// Inserts contacts first..last through the data file (the dataset has no
// blob streams, and the memo belongs to every record).
void InsertOurs(TDataFile& file, int64_t first, int64_t last) {
  std::vector<uint8_t> buffer(static_cast<size_t>(file.RecordBufferSize()));
  for (int64_t i = first; i <= last; ++i) {
    TContact c = MakeContact(i);
    file.InitRecordBuffer(buffer.data());
    file.SetField(kLastName, buffer.data(), c.LastName.c_str());
    file.SetField(kFirstName, buffer.data(), c.FirstName.c_str());
    file.SetField(kCompany, buffer.data(), c.Company.c_str());
    file.SetField(kStreet, buffer.data(), c.Street.c_str());
    file.SetField(kCity, buffer.data(), c.City.c_str());
    file.SetField(kEmail, buffer.data(), c.Email.c_str());
    file.SetField(kAge, buffer.data(), &c.Age);
    file.SetField(kBirthday, buffer.data(), &c.Birthday);
    file.SetField(kBalance, buffer.data(), &c.Balance);
    if (!c.Notes.empty()) {
      if (file.OpenBlob(buffer.data(), kNotes) != 0) throw std::runtime_error("memo not opened");
      if (file.WriteBlob(buffer.data(), kNotes, 0, static_cast<uint32_t>(c.Notes.size()), c.Notes.data()) != 0)
        throw std::runtime_error("memo not written");
    }
    file.InsertRecord(buffer.data(), true);
    file.CloseAllBlobs();
  }
}

void OpenOurFile(TDataFile& file, const std::string& path, bool exclusive) {
  file.SetFileName(path);
  file.SetExclusive(exclusive);
  file.OpenFile();
}

// The count and sum of ages of the records an open table shows, from its
// first to its last (under its index, range and filter).
TAnswer SumAges(TQdbTable& table) {
  TField* age = table.FieldByName("Age");
  TAnswer answer;
  for (table.First(); !table.Eof(); table.Next()) {
    ++answer.Count;
    answer.Sum += age->AsInteger();
  }
  return answer;
}

// The table's count and sum of ages, walked in the primary order.
TAnswer CountOurs(const std::string& path) {
  TQdbTable table(nullptr);
  table.SetTableName(path);
  table.Open();
  return SumAges(table);
}

// A table of its own for the SQL update: row i lives in Berlin for 15 in
// 100 of the rows, scattered, else in one of the hundred cities; City is
// indexed.
std::string CityOf(int64_t i) {
  const uint64_t mixed = Mix(kSeed ^ 0xB311 ^ static_cast<uint64_t>(i));
  return mixed % 100 < 15 ? std::string("Berlin") : Cities()[static_cast<size_t>((mixed >> 8) % kCityCount)];
}

void CreateCityTable(const std::string& path) {
  TDataFile::TTableDefinition def;
  def.Fields = {Field(1, "Id", fldInteger, 0, fldstAutoInc), Field(2, "LastName", fldString, 60),
                Field(3, "City", fldString, 60), Field(4, "Age", fldInteger)};
  def.PrimaryIndex = IndexDef("", 1, true);
  def.SecondaryIndexes = {IndexDef("ByCity", 3, false)};
  CreateFreshTable(path, def);
}

void InsertCityRows(TDataFile& file, int64_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(file.RecordBufferSize()));
  for (int64_t i = 1; i <= count; ++i) {
    TContact c = MakeContact(i);
    const std::string city = CityOf(i);
    file.InitRecordBuffer(buffer.data());
    file.SetField(2, buffer.data(), c.LastName.c_str());
    file.SetField(3, buffer.data(), city.c_str());
    file.SetField(4, buffer.data(), &c.Age);
    file.InsertRecord(buffer.data(), true);
  }
}

// ------------------------------------------------------------ SQLite's side

class TSqlite {
 public:
  explicit TSqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
  }
  ~TSqlite() { sqlite3_close(db_); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* Db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class TStatement {
 public:
  TStatement(TSqlite& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.Db(), sql, -1, &stmt_, nullptr) != SQLITE_OK) db.Fail(sql);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return stmt_; }
  // One step; true while it gives a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) db_.Fail(sqlite3_sql(stmt_));
    return false;
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  void Text(int n, const std::string& s) { sqlite3_bind_text(stmt_, n, s.data(), static_cast<int>(s.size()), SQLITE_STATIC); }
  void Int(int n, int64_t v) { sqlite3_bind_int64(stmt_, n, v); }

 private:
  TSqlite& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void CreateSqliteTable(const std::string& path) {
  RemoveFiles(path, {".db", ".db-journal"});
  TSqlite db(path);
  db.Exec(
      "CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, lastname TEXT, firstname TEXT, "
      "company TEXT, street TEXT, city TEXT, email TEXT, age INTEGER, birthday INTEGER, balance REAL, notes TEXT);"
      "CREATE INDEX bylastname ON contacts(lastname);"
      "CREATE INDEX bybirthday ON contacts(birthday);");
}

void InsertSqlite(TSqlite& db, int64_t first, int64_t last) {
  TStatement insert(db,
                    "INSERT INTO contacts (lastname, firstname, company, street, city, email, age, birthday, "
                    "balance, notes) VALUES (?,?,?,?,?,?,?,?,?,?)");
  for (int64_t i = first; i <= last; ++i) {
    TContact c = MakeContact(i);
    insert.Text(1, c.LastName);
    insert.Text(2, c.FirstName);
    insert.Text(3, c.Company);
    insert.Text(4, c.Street);
    insert.Text(5, c.City);
    insert.Text(6, c.Email);
    insert.Int(7, c.Age);
    insert.Int(8, c.Birthday);
    sqlite3_bind_double(*insert, 9, c.Balance);
    if (c.Notes.empty()) sqlite3_bind_null(*insert, 10);
    else insert.Text(10, c.Notes);
    insert.Step();
    insert.Reset();
  }
}

void CreateSqliteCityTable(const std::string& path, int64_t count) {
  RemoveFiles(path, {".db", ".db-journal"});
  TSqlite db(path);
  db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
          "CREATE TABLE cityrows (id INTEGER PRIMARY KEY AUTOINCREMENT, lastname TEXT, city TEXT, age INTEGER);"
          "CREATE INDEX bycity ON cityrows(city);");
  TStatement insert(db, "INSERT INTO cityrows (lastname, city, age) VALUES (?,?,?)");
  for (int64_t i = 1; i <= count; ++i) {
    TContact c = MakeContact(i);
    const std::string city = CityOf(i);
    insert.Text(1, c.LastName);
    insert.Text(2, city);
    insert.Int(3, c.Age);
    insert.Step();
    insert.Reset();
  }
  db.Exec("COMMIT");
}

// The count of a statement's rows and the sum of their first column.
TAnswer SumFirstColumn(TStatement& statement) {
  TAnswer answer;
  while (statement.Step()) {
    ++answer.Count;
    answer.Sum += sqlite3_column_int64(*statement, 0);
  }
  return answer;
}

TAnswer CountSqlite(TSqlite& db) {
  TStatement count(db, "SELECT COUNT(*), TOTAL(age) FROM contacts");
  count.Step();
  TAnswer answer;
  answer.Count = sqlite3_column_int64(*count, 0);
  answer.Sum = static_cast<int64_t>(sqlite3_column_double(*count, 1));
  return answer;
}

// ------------------------------------------------------------ the workloads

struct TSetup {
  int64_t N = 100'000;
  std::string Folder;
  std::string Ours() const { return Folder + "/contacts.DAT"; }
  std::string OursShared() const { return Folder + "/shared.DAT"; }
  std::string Sqlite() const { return Folder + "/contacts.db"; }
  std::string SqliteShared() const { return Folder + "/shared.db"; }
};

int64_t OurFilesSize(const std::string& dat) {
  std::string stem = dat.substr(0, dat.size() - 4);
  return FileSize(stem + ".DAT") + FileSize(stem + ".IDX") + FileSize(stem + ".BLB");
}

// Random record numbers 1..N, the same for both sides.
std::vector<int64_t> RandomKeys(int64_t n, int64_t count, uint64_t salt) {
  TRandom r(kSeed ^ salt);
  std::vector<int64_t> keys(static_cast<size_t>(count));
  for (int64_t& k : keys) k = 1 + static_cast<int64_t>(r.Next() % static_cast<uint64_t>(n));
  return keys;
}

void RunAll(const TSetup& s) {
  const int64_t n = s.N;
  PrintHeader();

  Row(
      "bulk insert",
      [&] {
        CreateOurTable(s.Ours());
        TTimer t;
        {
          TDataFile file;
          OpenOurFile(file, s.Ours(), true);
          InsertOurs(file, 1, n);
          file.CloseFile();
        }
        TTimes seconds = t.Times();
        TAnswer a = CountOurs(s.Ours());
        a.Set(seconds);
        return a;
      },
      [&] {
        CreateSqliteTable(s.Sqlite());
        TTimer t;
        TSqlite db(s.Sqlite());
        db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
        InsertSqlite(db, 1, n);
        db.Exec("COMMIT");
        TTimes seconds = t.Times();
        TAnswer a = CountSqlite(db);
        a.Set(seconds);
        return a;
      });
  printf("  files after bulk insert: ours %.1f MB, sqlite %.1f MB\n", OurFilesSize(s.Ours()) / 1048576.0,
         FileSize(s.Sqlite()) / 1048576.0);

  Row(
      "insert, shared, post by post",
      [&] {
        CreateOurTable(s.OursShared());
        TTimer t;
        TDataFile file;
        OpenOurFile(file, s.OursShared(), false);
        InsertOurs(file, 1, n);
        file.CloseFile();
        TTimes seconds = t.Times();
        TAnswer a = CountOurs(s.OursShared());
        a.Set(seconds);
        return a;
      },
      [&] {
        CreateSqliteTable(s.SqliteShared());
        TTimer t;
        TSqlite db(s.SqliteShared());
        db.Exec("PRAGMA synchronous=OFF");
        InsertSqlite(db, 1, n);
        TTimes seconds = t.Times();
        TAnswer a = CountSqlite(db);
        a.Set(seconds);
        return a;
      });

  // Finds: the sum of the ages of the records found.
  Row(
      "find by primary key",
      [&] {
        std::vector<int64_t> keys = RandomKeys(n, n, 1);
        TTimer t;
        TQdbTable table(nullptr);
        table.SetTableName(s.Ours());
        table.Open();
        TField* age = table.FieldByName("Age");
        TAnswer a;
        for (int64_t k : keys) {
          if (!table.FindKey({Variant(static_cast<int32_t>(k))})) continue;
          ++a.Count;
          a.Sum += age->AsInteger();
        }
        a.Set(t.Times());
        return a;
      },
      [&] {
        std::vector<int64_t> keys = RandomKeys(n, n, 1);
        TTimer t;
        TSqlite db(s.Sqlite());
        TStatement find(db, "SELECT age FROM contacts WHERE id = ?");
        TAnswer a;
        for (int64_t k : keys) {
          find.Int(1, k);
          if (find.Step()) {
            ++a.Count;
            a.Sum += sqlite3_column_int64(*find, 0);
          }
          find.Reset();
        }
        a.Set(t.Times());
        return a;
      });

  auto lastNames = [n] {
    std::vector<std::string> names;
    for (int64_t k : RandomKeys(n, n, 2)) names.push_back(MakeContact(k).LastName);
    return names;
  };
  Row(
      "find by secondary index",
      [&] {
        std::vector<std::string> names = lastNames();
        TTimer t;
        TQdbTable table(nullptr);
        table.SetTableName(s.Ours());
        table.SetIndexName("ByLastName");
        table.Open();
        TField* age = table.FieldByName("Age");
        TAnswer a;
        for (const std::string& name : names) {
          if (!table.FindKey({Variant(name)})) continue;
          ++a.Count;
          a.Sum += age->AsInteger();
        }
        a.Set(t.Times());
        return a;
      },
      [&] {
        std::vector<std::string> names = lastNames();
        TTimer t;
        TSqlite db(s.Sqlite());
        TStatement find(db, "SELECT age FROM contacts WHERE lastname = ? LIMIT 1");
        TAnswer a;
        for (const std::string& name : names) {
          find.Text(1, name);
          if (find.Step()) {
            ++a.Count;
            a.Sum += sqlite3_column_int64(*find, 0);
          }
          find.Reset();
        }
        a.Set(t.Times());
        return a;
      });

  // A tenth of the date span, so about a tenth of the records.
  const int32_t fromDay = kFirstDay + kDaySpan / 2;
  const int32_t toDay = fromDay + kDaySpan / 10 - 1;
  Row(
      "index range scan, 10%",
      [&] {
        TTimer t;
        TQdbTable table(nullptr);
        table.SetTableName(s.Ours());
        table.SetIndexName("ByBirthday");
        table.Open();
        table.SetRange({Variant::FromDateTime(fromDay - DateDelta)}, {Variant::FromDateTime(toDay - DateDelta)});
        TAnswer a = SumAges(table);
        a.Set(t.Times());
        return a;
      },
      [&] {
        TTimer t;
        TSqlite db(s.Sqlite());
        TStatement scan(db, "SELECT age FROM contacts WHERE birthday BETWEEN ? AND ?");
        scan.Int(1, fromDay);
        scan.Int(2, toDay);
        TAnswer a = SumFirstColumn(scan);
        a.Set(t.Times());
        return a;
      });

  Row(
      "filter LIKE '%abc%'",
      [&] {
        TTimer t;
        TQdbTable table(nullptr);
        table.SetTableName(s.Ours());
        table.Open();
        TField* lastName = table.FieldByName("LastName");
        table.SetOnFilterRecord(
            [lastName](TDataSet*, bool& accept) { accept = lastName->AsString().find("abc") != std::string::npos; });
        table.SetFiltered(true);
        TAnswer a = SumAges(table);
        a.Set(t.Times());
        return a;
      },
      [&] {
        TTimer t;
        TSqlite db(s.Sqlite());
        TStatement scan(db, "SELECT age FROM contacts WHERE lastname LIKE '%abc%'");
        TAnswer a = SumFirstColumn(scan);
        a.Set(t.Times());
        return a;
      });

  // The groups and, as a check of their names too, the sum over the groups
  // of count times name length.
  Row(
      "SELECT city, COUNT(*) GROUP BY",
      [&] {
        TTimer t;
        TQdbDatabase database(nullptr);
        database.SetDatabaseName("Bench");
        database.SetDirectory(s.Folder);
        TQdbQuery query(nullptr);
        query.SetDatabaseName("Bench");
        TStringList lines;
        lines.SetText("SELECT City, COUNT(*) FROM contacts GROUP BY City");
        query.SetSQL(lines);
        query.Open();
        TAnswer a;
        for (query.First(); !query.Eof(); query.Next()) {
          ++a.Count;
          a.Sum += static_cast<int64_t>(query.Fields().Fields(1)->AsInteger()) *
                   static_cast<int64_t>(query.Fields().Fields(0)->AsString().size());
        }
        query.Close();
        a.Set(t.Times());
        return a;
      },
      [&] {
        TTimer t;
        TSqlite db(s.Sqlite());
        TStatement groups(db, "SELECT city, COUNT(*) FROM contacts GROUP BY city");
        TAnswer a;
        while (groups.Step()) {
          ++a.Count;
          a.Sum += sqlite3_column_int64(*groups, 1) * sqlite3_column_bytes(*groups, 0);
        }
        a.Set(t.Times());
        return a;
      });

  // Every tenth record by key: its age (not indexed), then its birthday
  // (indexed), one change each.
  auto updateRow = [&](const char* name, bool indexed) {
    Row(
        name,
        [&, indexed] {
          TTimer t;
          {
            TQdbTable table(nullptr);
            table.SetTableName(s.Ours());
            table.SetExclusive(true);
            table.Open();
            TField* field = table.FieldByName(indexed ? "Birthday" : "Age");
            for (int64_t k = 10; k <= n; k += 10) {
              if (!table.FindKey({Variant(static_cast<int32_t>(k))})) throw std::runtime_error("key not found");
              table.Edit();
              if (indexed) field->SetAsDateTime(field->AsDateTime() + 1);
              else field->SetAsInteger(field->AsInteger() + 1);
              table.Post();
            }
            table.Close();
          }
          TTimes seconds = t.Times();
          TAnswer a = CountOurs(s.Ours());
          if (indexed) {
            // The birthdays' sum instead of the ages'.
            TQdbTable table(nullptr);
            table.SetTableName(s.Ours());
            table.Open();
            TField* day = table.FieldByName("Birthday");
            a.Sum = 0;
            for (table.First(); !table.Eof(); table.Next())
              a.Sum += static_cast<int64_t>(day->AsDateTime()) + DateDelta;
          }
          a.Set(seconds);
          return a;
        },
        [&, indexed] {
          TTimer t;
          TSqlite db(s.Sqlite());
          db.Exec("PRAGMA synchronous=OFF; BEGIN");
          {
            TStatement update(db, indexed ? "UPDATE contacts SET birthday = birthday + 1 WHERE id = ?"
                                          : "UPDATE contacts SET age = age + 1 WHERE id = ?");
            for (int64_t k = 10; k <= n; k += 10) {
              update.Int(1, k);
              update.Step();
              update.Reset();
            }
          }
          db.Exec("COMMIT");
          TTimes seconds = t.Times();
          TAnswer a = CountSqlite(db);
          if (indexed) {
            TStatement sum(db, "SELECT SUM(birthday) FROM contacts");
            sum.Step();
            a.Sum = sqlite3_column_int64(*sum, 0);
          }
          a.Set(seconds);
          return a;
        });
  };
  updateRow("update 10%, field not indexed", false);
  updateRow("update 10%, indexed field", true);

  // One SQL statement that changes the indexed column of 15 % of the rows
  // it finds through that index, in a table of its own: ours through the
  // statement object qdb sql and the suite use (the table shared, the
  // statement one journalled change), SQLite's with the sqlite3 program's
  // settings (a rollback journal, synced). Both count the rows the
  // statement changed and the rows the new value holds afterwards.
  Row(
      "UPDATE 15%, the index's column",
      [&] {
        const std::string path = s.Folder + "/cityrows.DAT";
        // Made by a program of its own, as qdb sql finds a table made
        // earlier; its syncs then write the statement's own changes, not
        // the new table's pages still waiting in the system's cache.
        RunChild("o-makecities", [&] {
          CreateCityTable(path);
          TDataFile file;
          OpenOurFile(file, path, true);
          InsertCityRows(file, n);
          file.CloseFile();
          return TAnswer{};
        });
        sync();
        // The heap qdb reserves at its start (its pages mapped once rather
        // than faulted in one by one as the statement's caches grow).
        ReserveLargePageHeap(size_t(16) << 20);
        TTimer t;
        TAnswer a;
        {
          TDataQuery query;
          query.SetDirectory(s.Folder + "/");
          query.Prepare("UPDATE cityrows SET City = 'Hamburg' WHERE City = 'Berlin'");
          TDataFile* result = nullptr;
          query.Execute(result);
          a.Count = query.RowCount();
        }
        TTimes seconds = t.Times();
        TQdbTable table(nullptr);
        table.SetTableName(path);
        table.SetIndexName("ByCity");
        table.Open();
        table.SetRange({Variant(std::string("Hamburg"))}, {Variant(std::string("Hamburg"))});
        a.Sum = SumAges(table).Count;
        a.Set(seconds);
        return a;
      },
      [&] {
        const std::string path = s.Folder + "/cityrows.db";
        RunChild("s-makecities", [&] {
          CreateSqliteCityTable(path, n);
          return TAnswer{};
        });
        sync();
        TTimer t;
        TAnswer a;
        TSqlite db(path);
        db.Exec("UPDATE cityrows SET city = 'Hamburg' WHERE city = 'Berlin'");
        a.Count = sqlite3_changes(db.Db());
        TTimes seconds = t.Times();
        TStatement count(db, "SELECT COUNT(*) FROM cityrows WHERE city = 'Hamburg'");
        count.Step();
        a.Sum = sqlite3_column_int64(*count, 0);
        a.Set(seconds);
        return a;
      });

  const int64_t half = n / 2;
  Row(
      "delete half, insert as many",
      [&] {
        TTimer t;
        {
          TQdbTable table(nullptr);
          table.SetTableName(s.Ours());
          table.SetExclusive(true);
          table.Open();
          for (int64_t k = 1; k <= n; k += 2) {
            if (!table.FindKey({Variant(static_cast<int32_t>(k))})) throw std::runtime_error("key not found");
            table.Delete();
          }
          table.Close();
        }
        {
          TDataFile file;
          OpenOurFile(file, s.Ours(), true);
          InsertOurs(file, n + 1, n + half);
          file.CloseFile();
        }
        TTimes seconds = t.Times();
        TAnswer a = CountOurs(s.Ours());
        a.Set(seconds);
        return a;
      },
      [&] {
        TTimer t;
        TSqlite db(s.Sqlite());
        db.Exec("PRAGMA synchronous=OFF; BEGIN");
        {
          TStatement del(db, "DELETE FROM contacts WHERE id = ?");
          for (int64_t k = 1; k <= n; k += 2) {
            del.Int(1, k);
            del.Step();
            del.Reset();
          }
        }
        InsertSqlite(db, n + 1, n + half);
        db.Exec("COMMIT");
        TTimes seconds = t.Times();
        TAnswer a = CountSqlite(db);
        a.Set(seconds);
        return a;
      });
  printf("  files after delete and insert: ours %.1f MB, sqlite %.1f MB\n", OurFilesSize(s.Ours()) / 1048576.0,
         FileSize(s.Sqlite()) / 1048576.0);

  constexpr int kOpens = 20;
  Row(
      "open and RecordCount, x20",
      [&] {
        TTimer t;
        TAnswer a;
        for (int i = 0; i < kOpens; ++i) {
          TQdbTable table(nullptr);
          table.SetTableName(s.Ours());
          table.Open();
          a.Count = table.RecordCount();
        }
        a.Set(t.Times());
        return a;
      },
      [&] {
        TTimer t;
        TAnswer a;
        for (int i = 0; i < kOpens; ++i) {
          TSqlite db(s.Sqlite());
          TStatement count(db, "SELECT COUNT(*) FROM contacts");
          count.Step();
          a.Count = sqlite3_column_int64(*count, 0);
        }
        a.Set(t.Times());
        return a;
      });
}

}  // namespace

int main(int argc, char** argv) {
  TSetup setup;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--n" && i + 1 < argc) {
      setup.N = std::atoll(argv[++i]);
    } else if (arg.rfind("--n=", 0) == 0) {
      setup.N = std::atoll(arg.c_str() + 4);
    } else if (arg == "--rows" && i + 1 < argc) {
      gRowsLeft = std::atoi(argv[++i]);
    } else if (arg == "--from" && i + 1 < argc) {
      gRowsToSkip = std::atoi(argv[++i]) - 1;
    } else if (arg == "--dir" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--n N] [--rows K] [--from J] [--dir D]\n", argv[0]);
      return 2;
    }
  }
  if (setup.N < 10 || setup.N > 10'000'000) {
    fprintf(stderr, "N must lie between 10 and 10,000,000\n");
    return 2;
  }
  if (!keep.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(keep, ec);
    setup.Folder = std::filesystem::absolute(keep).string();
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "qnvsliteXXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      fprintf(stderr, "no temporary folder\n");
      return 1;
    }
    setup.Folder = pattern;
  }
  printf("Quillion table engine against SQLite %s, N = %" PRId64 ", in %s\n", sqlite3_libversion(), setup.N,
         setup.Folder.c_str());
  int rc = 0;
  try {
    RunAll(setup);
  } catch (const TStop&) {
  } catch (const std::exception& e) {
    fprintf(stderr, "failed: %s\n", e.what());
    rc = 1;
  }
  if (keep.empty()) std::filesystem::remove_all(setup.Folder);
  if (gFailed) {
    fprintf(stderr, "the two sides gave different answers\n");
    rc = 1;
  }
  return rc;
}
