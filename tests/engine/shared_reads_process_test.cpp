// Reading a table that other programs change: every row read is one
// committed version of the row (its fields and its blobs), a change a
// killed program left half-done is never read, statements meet only lock
// errors while writers come and go, and a journal that is not the table's
// own is never played back. The other programs are forked processes with
// their own handles on the table.
#include "data_file_test_support.h"

#include "engine/QdbTb.h"
#include "engine/data_file_journal.h"
#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/index_check.h"
#include "engine/sql_query.h"
#include "engine/table_lock.h"
#include "engine/tools/qdb_tool.h"
#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

// A pipe whose reading end tells a forked program to stop.
struct TStopPipe {
  int fd[2] = {-1, -1};
  TStopPipe() { EXPECT_EQ(pipe(fd), 0); }
  ~TStopPipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  bool Stopped() const {
    pollfd p{fd[0], POLLIN, 0};
    return poll(&p, 1, 0) != 0;
  }
  void Stop() {
    char c = 's';
    EXPECT_EQ(write(fd[1], &c, 1), 1);
  }
};

int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Forks a program that opens table t of the folder shared, as the suite
// does, and runs body on it; the program exits with what body answers, or
// with 2 when the engine throws. Answers the program's pid.
pid_t ForkOnTable(const std::string& folder, const std::function<int(TDataFile&)>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 0;
  try {
    TDataFile file;
    file.SetFileName(folder + "/t");
    file.OpenFile();
    status = body(file);
  } catch (...) {
    status = 2;
  }
  _exit(status);
}

// Table t of the folder: Id autoinc (primary), field 2 (Name String(10)
// unless given) with an index (ByName unless named), Notes memo.
void CreateNotesTable(const std::string& folder, const std::string& table = "t",
                      const TFieldDescriptor& second = MakeField(2, "Name", fldString, 10),
                      const std::string& secondIndex = "ByName", bool unique = false) {
  StartEngine();
  TDataFile file;
  file.SetFileName(folder + "/" + table);
  file.SetExclusive(true);
  TDataFile::TTableDefinition def;
  def.Fields = {MakeField(1, "Id", fldInteger, 0, fldstAutoInc), second, MakeField(3, "Notes", fldBlob, 0, fldstMemo)};
  def.BlobBlockSize = 128;
  auto index = [](const std::string& name, uint16_t field) {
    TDataFile::TIndexDefinition d{};
    d[0] = static_cast<uint8_t>(name.size());
    std::memcpy(&d[1], name.data(), name.size());
    le::Put16(&d[54], field);
    return d;
  };
  def.PrimaryIndex = index("", 1);
  def.SecondaryIndexes = {index(secondIndex, 2)};
  def.SecondaryIndexes[0][35] = unique ? 1 : 0;
  file.CreateTable(def);
}

// Sets record n's field 2 (its value as SetField takes it) and Notes (n = 0
// adds a record); answers the engine code.
int WriteRow(TDataFile& file, uint32_t n, const void* second, const std::string& notes) {
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  if (n == 0) {
    file.InitRecordBuffer(buffer.data());
  } else {
    if (!file.GoToRecord(n)) return -1;
    std::memcpy(buffer.data(), file.CurrentRecord()->Buffer(), buffer.size());
  }
  file.SetField(2, buffer.data(), second);
  int code = file.OpenBlob(buffer.data(), 3);
  if (code == 0) code = file.TruncateBlob(buffer.data(), 3, 0);
  if (code == 0) code = file.WriteBlob(buffer.data(), 3, 0, static_cast<uint32_t>(notes.size()), notes.data());
  if (code == 0) {
    code = EngineCode([&] {
      if (n == 0) {
        file.InsertRecord(buffer.data(), true);
      } else {
        file.UpdateRecord(buffer.data(), true, true);
      }
    });
  }
  file.CloseAllBlobs();
  return code;
}

int WriteRow(TDataFile& file, uint32_t n, const std::string& name, const std::string& notes) {
  return WriteRow(file, n, static_cast<const void*>(name.c_str()), notes);
}

// The two versions the writer alternates between.
const std::string kNotesA(1000, 'a'), kNotesB(3000, 'b');

bool OneVersion(const std::string& name, const std::string& notes) {
  return (name == "A" && notes == kNotesA) || (name == "B" && notes == kNotesB);
}

// Forks a program that rewrites record 1 over and over, alternating the two
// versions, until told to stop; it exits 0 when every update went through.
pid_t StartRewriter(const std::string& folder, TStopPipe& stop) {
  return ForkOnTable(folder, [&stop](TDataFile& file) {
    int status = 0;
    for (int i = 0; !stop.Stopped(); ++i) {
      if (WriteRow(file, 1, i % 2 ? "B" : "A", i % 2 ? kNotesB : kNotesA) != 0) status = 1;
    }
    file.CloseFile();
    return status;
  });
}

// Each row of an open table or query result, first to last, as its name
// and its memo.
std::vector<std::pair<std::string, std::string>> NamesAndNotes(TDataFile& file, int name, int notes) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.GoFirst();
  while (file.GoNext(buffer.data()) == 0) {
    char text[11] = {};
    file.GetField(name, buffer.data(), text);
    std::string memo;
    if (file.OpenBlob(buffer.data(), notes) == 0) {
      uint32_t size = 0, got = 0;
      file.BlobSize(buffer.data(), notes, size);
      memo.resize(size);
      if (size > 0) file.ReadBlob(buffer.data(), notes, 0, size, memo.data(), got);
      file.CloseBlob(buffer.data(), notes);
    }
    rows.emplace_back(text, memo);
  }
  return rows;
}

// Whether a row's memo is the one written with its name ("notes of" the
// name); a row a statement inserted has a Q name and no memo.
bool OwnNotes(const std::string& name, const std::string& notes) {
  return notes == "notes of " + name || (!name.empty() && name[0] == 'Q' && notes.empty());
}

// The rows of SELECT Name, Notes FROM t.
std::vector<std::pair<std::string, std::string>> SelectRows(const std::string& folder) {
  TDataQuery query;
  query.SetDirectory(folder + "/");
  EXPECT_EQ(query.Prepare("SELECT Name, Notes FROM t"), 0);
  TDataFile* result = nullptr;
  EXPECT_EQ(query.Execute(result), 0);
  if (result == nullptr) return {};
  return NamesAndNotes(*result, result->FieldNumberByName("Name"), result->FieldNumberByName("Notes"));
}

class SharedReadsRowVersion : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { TDataFile::SetLockFreeReads(GetParam()); }
  void TearDown() override { TDataFile::SetLockFreeReads(true); }
};

// One program rewrites a row over and over while this one reads it through
// SQL and through a table component: a row's name and memo always belong
// together.
TEST_P(SharedReadsRowVersion, RowAndItsMemoAreOneVersion) {
  TempFolder folder;
  const std::string dir = folder.File("");
  CreateNotesTable(dir);
  {
    TDataFile file;
    file.SetFileName(dir + "/t");
    file.OpenFile();
    ASSERT_EQ(WriteRow(file, 0, "A", kNotesA), 0);
  }
  TStopPipe stop;
  const pid_t pid = StartRewriter(dir, stop);
  ASSERT_GT(pid, 0);

  using Clock = std::chrono::steady_clock;
  int torn = 0, reads = 0;
  std::set<std::string> seen;
  for (auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) {
    for (const auto& [name, notes] : SelectRows(dir)) {
      ++reads;
      seen.insert(name);
      if (!OneVersion(name, notes)) ++torn;
    }
  }
  EXPECT_EQ(torn, 0) << "torn rows of " << reads << " read through SQL";

  int tornInTable = 0, tableReads = 0;
  {
    TQdbTable table(nullptr);
    table.SetTableName(dir + "/t");
    table.Open();
    for (auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) {
      table.Refresh();
      table.First();
      std::string notes = table.CreateBlobStream(table.FieldByName("Notes"), bmRead)->ReadAllText();
      std::string name = table.FieldByName("Name")->AsString();
      ++tableReads;
      seen.insert(name);
      if (!OneVersion(name, notes)) ++tornInTable;
    }
    table.Close();
  }
  EXPECT_EQ(tornInTable, 0) << "torn rows of " << tableReads << " read through the table component";
  stop.Stop();
  EXPECT_EQ(WaitFor(pid), 0) << "the rewriting program";
  EXPECT_EQ(seen.size(), 2u) << "the reader saw the rewrites";
  Session().Close();
}

INSTANTIATE_TEST_SUITE_P(LockFreeReads, SharedReadsRowVersion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LockFree") : std::string("Locked");
                         });

// The memo of version v of a row: its number, repeated to a length that
// changes from one version to the next.
std::string MemoOfVersion(const std::string& version) {
  std::string memo;
  const size_t length = 40 + std::hash<std::string>{}(version) % 600;
  while (memo.size() < length) memo += version + ";";
  return memo;
}

// Forks a program that rewrites random rows of the first `rows` in place,
// each with a new version number as its name and that version's memo,
// until told to stop; it exits 0 when every update went through or met a
// lock error.
pid_t StartInPlaceWriter(const std::string& folder, TStopPipe& stop, int writer, uint32_t rows) {
  return ForkOnTable(folder, [&stop, writer, rows](TDataFile& file) {
    int status = 0;
    std::mt19937 random(static_cast<unsigned>(writer));
    for (int i = 0; !stop.Stopped() && status == 0; ++i) {
      const std::string version = std::to_string(writer) + std::to_string(1000000 + i);
      const int code = WriteRow(file, 1 + random() % rows, version, MemoOfVersion(version));
      if (code != 0 && code != 10249 && code != 10258) status = 1;
    }
    file.CloseFile();
    return status;
  });
}

// Two programs rewrite small rows in place, each time with a memo of
// another length, while a table component with its default settings scans
// the table, taking each row's name and then its memo, as a program
// showing the rows would: the memo is always the one of the version whose
// name it took, and the name stays what it took. (The dataset reads a
// memo with its row once the program has read that field; the first scan
// makes it read them.)
TEST(SharedReadsRowVersion, ScanUnderInPlaceRewritesReadsEachRowWithItsMemo) {
  TempFolder folder;
  const std::string dir = folder.File("");
  CreateNotesTable(dir);
  constexpr uint32_t kRows = 40;
  {
    TDataFile file;
    file.SetFileName(dir + "/t");
    file.OpenFile();
    for (uint32_t n = 0; n < kRows; ++n) ASSERT_EQ(WriteRow(file, 0, "0", MemoOfVersion("0")), 0);
  }
  TStopPipe stop;
  const pid_t writers[] = {StartInPlaceWriter(dir, stop, 1, kRows), StartInPlaceWriter(dir, stop, 2, kRows)};
  for (pid_t pid : writers) ASSERT_GT(pid, 0);

  using Clock = std::chrono::steady_clock;
  int torn = 0, reads = 0;
  std::set<std::string> seen;
  std::string example;
  {
    TQdbTable table(nullptr);
    table.SetTableName(dir + "/t");
    table.Open();
    TField* name = table.FieldByName("Name");
    TField* notes = table.FieldByName("Notes");
    for (table.First(); !table.Eof(); table.Next()) (void)notes->AsString();
    for (auto end = Clock::now() + std::chrono::seconds(3); Clock::now() < end;) {
      for (table.First(); !table.Eof(); table.Next()) {
        const std::string version = name->AsString();
        const std::string memo = notes->AsString();
        const std::string after = name->AsString();
        ++reads;
        seen.insert(version);
        if (memo != MemoOfVersion(version) || after != version) {
          if (++torn == 1) example = version + " with a memo of " + std::to_string(memo.size()) + " characters";
        }
      }
    }
    table.Close();
  }
  stop.Stop();
  for (pid_t pid : writers) EXPECT_EQ(WaitFor(pid), 0) << "a rewriting program";
  EXPECT_EQ(torn, 0) << "torn rows of " << reads << " read, the first " << example;
  EXPECT_GT(seen.size(), kRows) << "the reader saw the rewrites";
  Session().Close();
}

// ---------------------------------------------------------------- scans while keys move

// Table t holds the codes 1 to kCodedRows in its unique index ByCode, row n
// with code n and the memo of that code. A writer moves every tenth row
// (the movers) between its code c and kMovedBy + c; the other rows are
// never touched. A code is stored as 7 digits in a wide text field: its
// long keys spread the index over many pages, so that a scan often steps
// from one page to the next.
constexpr int32_t kCodedRows = 300;
constexpr int32_t kMovedBy = 1000000;
constexpr uint8_t kCodeWidth = 240;

std::string CodeText(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%07d", static_cast<int>(code));
  return text;
}

std::string MemoOfCode(int32_t code) { return MemoOfVersion(std::to_string(code)); }

void CreateCodesTable(const std::string& dir) {
  CreateNotesTable(dir, "t", MakeField(2, "Code", fldString, kCodeWidth), "ByCode", true);
  TDataFile file;
  file.SetFileName(dir + "/t");
  file.SetExclusive(true);
  file.OpenFile();
  for (int32_t code = 1; code <= kCodedRows; ++code) ASSERT_EQ(WriteRow(file, 0, CodeText(code), MemoOfCode(code)), 0);
}

// Forks a program that moves random movers, each time with the memo of its
// new code (of another length), until told to stop; it exits 0 when every
// move went through or met a lock error. After each move it writes a byte
// to movedFd, which never waits for a reader (-1: none).
pid_t StartKeyMover(const std::string& dir, TStopPipe& stop, int movedFd = -1) {
  return ForkOnTable(dir, [&stop, movedFd](TDataFile& file) {
    std::mt19937 random(63);
    std::vector<int32_t> codes;  // of record 10 (k + 1)
    for (int32_t code = 10; code <= kCodedRows; code += 10) codes.push_back(code);
    while (!stop.Stopped()) {
      const size_t k = random() % codes.size();
      const int32_t moved = codes[k] > kMovedBy ? codes[k] - kMovedBy : codes[k] + kMovedBy;
      const int code = WriteRow(file, static_cast<uint32_t>(10 * (k + 1)), CodeText(moved), MemoOfCode(moved));
      if (code == 0) {
        codes[k] = moved;
        if (movedFd >= 0) (void)!write(movedFd, "m", 1);
      } else if (code != 10249 && code != 10258) {
        return 1;
      }
    }
    file.CloseFile();
    return 0;
  });
}

// What is wrong with one scan's codes, in the order read: each must come
// after the one before in the scan's direction (so no code comes twice),
// lie in the range low to high when one is given (low > 0), and every
// untouched row of it must be there (once, then); "" when nothing is.
std::string ScanFault(const std::vector<int32_t>& codes, bool backward, int32_t low = 0, int32_t high = 0) {
  const bool ranged = low > 0;
  if (!ranged) {
    low = 1;
    high = kCodedRows;
  }
  std::vector<bool> seen(kCodedRows + 1, false);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (ranged && (codes[i] < low || codes[i] > high)) return "code " + std::to_string(codes[i]) + " outside the range";
    if (i > 0 && (backward ? codes[i] >= codes[i - 1] : codes[i] <= codes[i - 1])) {
      std::string around;
      for (size_t j = i > 3 ? i - 3 : 0; j < std::min(codes.size(), i + 3); ++j) around += " " + std::to_string(codes[j]);
      return "out of order:" + around;
    }
    if (codes[i] >= 1 && codes[i] <= kCodedRows) seen[static_cast<size_t>(codes[i])] = true;
  }
  for (int32_t code = low; code <= high; ++code)
    if (code % 10 != 0 && !seen[static_cast<size_t>(code)]) return "untouched row " + std::to_string(code) + " missing";
  return {};
}

struct TMovingKeyScan {
  const char* Name;
  bool Component;  // a table component reading each row's Code, then its memo; else the data file cursor
  bool Backward;
  bool Strict;     // strict change detection
  int32_t Low = 0, High = 0;  // the range set on ByCode (Low > 0), both ends included
  // The data file cursor waits at the scan's start (before the range, after
  // it backwards) until the mover has moved a row, so that every scan's
  // first step finds the table changed and puts the cursor back first.
  bool WaitAtStart = false;
};

// A scan along an index returns every row that was in the table for its
// whole length exactly once and in the index's order, while another
// program changes keys: a row whose key changed under the cursor leaves
// the cursor where its old key stood, between its neighbours, and the scan
// goes on from there to the next key, never from the row's new key. A row
// read with its memo is read again with it when it changed meanwhile:
// when it moved, it is not shown in its old place. The movers themselves
// may come at either key (at most once each, as the order asks). With a
// range set, the same holds for its rows: the cursor put back before the
// range's first key (after its last, backwards) still gives that key first;
// the ranges' ends are untouched rows next to movers, which move below,
// inside and above them. Each case runs a bounded number of scans and
// stops at the first fault.
TEST(SharedReadsMovingKeys, ScanReturnsEachRowOnceInOrder) {
  const TMovingKeyScan cases[] = {
      {"table component reading each row's memo", true, false, false},
      {"table component reading each row's memo, backwards", true, true, false},
      {"data file cursor", false, false, false},
      {"data file cursor, backwards", false, true, false},
      {"data file cursor with strict change detection", false, false, true},
      {"table component over the range 41-259", true, false, false, 41, 259},
      {"table component over the range 41-259, backwards", true, true, false, 41, 259},
      {"data file cursor over the range 41-259, strict, a change at its start", false, false, true, 41, 259, true},
      {"data file cursor over the range 41-259, backwards, strict, a change at its start", false, true, true, 41, 259, true},
      {"data file cursor over the range 51-69, strict, a change at its start", false, false, true, 51, 69, true},
      {"data file cursor over the range 51-69, backwards, strict, a change at its start", false, true, true, 51, 69, true},
  };
  TempFolder folder;
  const std::string dir = folder.File("");
  CreateCodesTable(dir);
  TStopPipe stop;
  int moved[2] = {-1, -1};
  ASSERT_EQ(pipe2(moved, O_NONBLOCK), 0);
  const pid_t mover = StartKeyMover(dir, stop, moved[1]);
  ASSERT_GT(mover, 0);
  // Until the mover has moved a row after this call (at most 10 s).
  auto awaitMove = [&moved] {
    char bytes[256];
    while (read(moved[0], bytes, sizeof bytes) > 0) {
    }
    pollfd p{moved[0], POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
  };

  using Clock = std::chrono::steady_clock;
  for (const TMovingKeyScan& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> codes;
    int torn = 0;
    std::function<void()> scan;
    TQdbTable table(nullptr);
    TDataFile file;
    std::vector<uint8_t> buffer;
    if (c.Component) {
      table.SetTableName(dir + "/t");
      table.SetIndexName("ByCode");
      table.SetStrictChangeDetection(c.Strict);
      table.Open();
      if (c.Low > 0) table.SetRange({Variant(CodeText(c.Low))}, {Variant(CodeText(c.High))});
      TField* code = table.FieldByName("Code");
      TField* notes = table.FieldByName("Notes");
      auto take = [&, code, notes] {
        const int32_t value = std::stoi(code->AsString());
        if (notes->AsString() != MemoOfCode(value)) ++torn;
        codes.push_back(value);
      };
      scan = [&, take] {
        if (c.Backward) {
          for (table.Last(); !table.Bof(); table.Prior()) take();
        } else {
          for (table.First(); !table.Eof(); table.Next()) take();
        }
      };
      // The first scan makes the dataset read each memo with its row; until
      // then a memo is read when asked for, with the row as it is then.
      scan();
      torn = 0;
    } else {
      file.SetFileName(dir + "/t");
      file.SetStrictChangeDetection(c.Strict);
      file.OpenFile();
      file.SetIndexName("ByCode");
      if (c.Low > 0) {
        const std::string low = CodeText(c.Low), high = CodeText(c.High);
        std::vector<uint8_t> lowRow(file.RecordBufferSize()), highRow(file.RecordBufferSize());
        file.InitRecordBuffer(lowRow.data());
        file.InitRecordBuffer(highRow.data());
        file.SetField(2, lowRow.data(), low.c_str());
        file.SetField(2, highRow.data(), high.c_str());
        file.SetRange(false, lowRow.data(), 1, highRow.data(), 1);
      }
      buffer.resize(file.RecordBufferSize());
      scan = [&] {
        auto take = [&] {
          char text[kCodeWidth + 1] = {};
          file.GetField(2, buffer.data(), text);
          codes.push_back(std::stoi(text));
        };
        if (c.Backward) {
          file.GoLast();
          if (c.WaitAtStart) ASSERT_TRUE(awaitMove());
          while (file.GoPrior(buffer.data()) == 0) take();
        } else {
          file.GoFirst();
          if (c.WaitAtStart) ASSERT_TRUE(awaitMove());
          while (file.GoNext(buffer.data()) == 0) take();
        }
      };
    }
    int scans = 0;
    std::string fault;
    // A case that waits at each start runs its count of scans whatever the
    // time they take: every one of them meets the change it tests.
    const int count = c.WaitAtStart ? 40 : 2000;
    const auto end = Clock::now() + std::chrono::seconds(c.Low > 0 ? 1 : 2);
    for (; scans < count && fault.empty() && (c.WaitAtStart || Clock::now() < end); ++scans) {
      codes.clear();
      scan();
      fault = ScanFault(codes, c.Backward, c.Low, c.High);
    }
    EXPECT_EQ(fault, "") << "scan " << scans << " of " << codes.size() << " rows";
    EXPECT_EQ(torn, 0) << "rows read with another version's memo";
    if (c.Component) table.Close();
  }
  stop.Stop();
  EXPECT_EQ(WaitFor(mover), 0) << "the moving program met an error other than a lock error";
  for (int f : moved) close(f);
  Session().Close();
}

// ---------------------------------------------------------------- half-done changes

const char kQdb[] = QN_TEST_BINARY_DIR "/engine/tools/qdb";

struct TRun {
  int Exit = -1;
  std::string Output;
};

// Runs qdb with its output and errors together.
TRun Qdb(const std::string& arguments) {
  TRun run;
  FILE* pipe = popen((std::string(kQdb) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  const int status = pclose(pipe);
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// qdb's check of the test's table finds nothing wrong with it.
void ExpectCheckFindsNoProblems(const std::string& dir) {
  const TRun check = Qdb("check " + dir + "/t.DAT");
  EXPECT_NE(check.Output.find("no problems found"), std::string::npos) << check.Output;
}

const std::vector<std::string> kNames = {"Ann", "Bob", "Cid", "Dot", "Eve"};

// The table's files, the journal included, by extension.
struct TFiles {
  std::map<std::string, std::vector<uint8_t>> Bytes;
  bool operator==(const TFiles&) const = default;
};

TFiles FilesOf(const std::string& dir, bool withJournal = true) {
  TFiles files;
  for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"}) {
    const std::string path = dir + "/t" + ext;
    if ((withJournal || std::string(ext) != ".JNL") && std::filesystem::exists(path)) files.Bytes[ext] = ReadWholeFile(path);
  }
  return files;
}

// The files of a table after a change was taken back (once or by reruns of
// a taking back cut short): those before the change, the data file's
// change counter counted on.
TFiles TakenBack(TFiles files) {
  std::vector<uint8_t>& data = files.Bytes.at(".DAT");
  le::Put32(data.data(), le::Get32(data.data()) + kTakenBackCount);
  return files;
}

void PutFiles(const std::string& dir, const TFiles& files) {
  for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL", ".JNL.bad"}) std::filesystem::remove(dir + "/t" + ext);
  for (const auto& [ext, bytes] : files.Bytes) WriteWholeFile(dir + "/t" + ext, bytes);
}

// Five people, each with a memo.
void FillTable(const std::string& dir, const std::string& table = "t") {
  CreateNotesTable(dir, table);
  TDataFile file;
  file.SetFileName(dir + "/" + table);
  file.OpenFile();
  for (const std::string& name : kNames) ASSERT_EQ(WriteRow(file, 0, name, "notes of " + name), 0);
}

// What a program killed inside a change leaves: the mark set, the journal
// of the change beside the table, and record 3 rewritten (its name now
// "Zed") while the index still holds the old key.
void PlantHalfChange(const std::string& dir, const std::string& table = "t") {
  TDataFile file;
  file.SetFileName(dir + "/" + table);
  file.OpenFile();
  ASSERT_TRUE(file.GoToRecord(3));
  std::vector<uint8_t> record(file.CurrentRecord()->Buffer(), file.CurrentRecord()->Buffer() + file.RecordSize());
  file.SetField(2, record.data(), "Zed");
  const uint32_t at = static_cast<uint32_t>(file.Header().SlotPosition(3));
  TTableJournal journal;
  journal.Start(JournalTargetOf(file), JournalTargetOf(*file.IndexFile()), JournalTargetOf(*file.BlobFile()),
                file.JournalFileName(), file.TableMark());
  journal.BeforeWrite(0, at, file.RecordSize());
  JournalTargetOf(file).Write(at, record.data(), file.RecordSize());
  // The journal is left unfinished, and the shared handle writes nothing
  // at its close.
}

std::vector<std::string> NamesAlongIndex(const std::string& dir, bool readOnly) {
  TDataFile file;
  file.SetFileName(dir + "/t");
  file.SetReadOnly(readOnly);
  file.OpenFile();
  file.SetIndexName("ByName");
  file.GoFirst();
  std::vector<std::string> names;
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  while (file.GoNext(buffer.data()) == 0) {
    char name[11] = {};
    file.GetField(2, buffer.data(), name);
    names.push_back(name);
  }
  return names;
}

// A half-done change is taken back by every reader before it reads, and
// the table reads whole and unchanged: qdb check (which says so), qdb dump,
// SELECT and a walk along an index, each starting from the planted state.
TEST(SharedReadsHalfChange, EveryReaderTakesTheChangeBackFirst) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  const TFiles before = FilesOf(dir);
  const TFiles takenBack = TakenBack(before);
  PlantHalfChange(dir);
  const TFiles planted = FilesOf(dir);
  ASSERT_TRUE(planted.Bytes.count(".JNL"));
  ASSERT_NE(planted.Bytes.at(".DAT"), before.Bytes.at(".DAT"));

  TRun check = Qdb("check " + dir + "/t.DAT");
  EXPECT_EQ(check.Exit, 0) << check.Output;
  EXPECT_NE(check.Output.find("taken back before the check"), std::string::npos) << check.Output;
  EXPECT_NE(check.Output.find("no problems found"), std::string::npos) << check.Output;
  EXPECT_EQ(FilesOf(dir), takenBack);

  PutFiles(dir, planted);
  TRun dump = Qdb("dump " + dir + "/t.DAT");
  EXPECT_EQ(dump.Exit, 0) << dump.Output;
  EXPECT_EQ(dump.Output.find("Zed"), std::string::npos) << dump.Output;
  for (const std::string& name : kNames) EXPECT_NE(dump.Output.find(name), std::string::npos) << name;
  EXPECT_EQ(FilesOf(dir), takenBack);

  PutFiles(dir, planted);
  std::set<std::string> selected;
  for (const auto& [name, notes] : SelectRows(dir)) {
    selected.insert(name);
    EXPECT_EQ(notes, "notes of " + name);
  }
  EXPECT_EQ(selected, std::set<std::string>(kNames.begin(), kNames.end()));
  EXPECT_EQ(FilesOf(dir), takenBack);

  for (bool readOnly : {true, false}) {
    PutFiles(dir, planted);
    EXPECT_EQ(NamesAlongIndex(dir, readOnly), kNames) << (readOnly ? "read-only open" : "shared open");
    EXPECT_EQ(FilesOf(dir), takenBack);
  }
}

// In a read-only folder of read-only files nobody may take the change
// back: every reader refuses with the table's "in use" error rather than
// read the half-written record, and the files stay as they are.
TEST(SharedReadsHalfChange, ReadOnlyTableIsRefusedNotReadHalfWritten) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  PlantHalfChange(dir);
  const TFiles planted = FilesOf(dir);
  for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"}) chmod((dir + "/t" + ext).c_str(), 0444);
  chmod(dir.c_str(), 0555);
  struct TRestore {
    std::string dir;
    ~TRestore() {
      chmod(dir.c_str(), 0755);
      for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"}) chmod((dir + "/t" + ext).c_str(), 0644);
    }
  } restore{dir};

  for (const char* command : {"check", "dump"}) {
    TRun run = Qdb(std::string(command) + " " + dir + "/t.DAT");
    EXPECT_NE(run.Exit, 0) << command << ": " << run.Output;
    EXPECT_NE(run.Output.find("is already in use"), std::string::npos) << command << ": " << run.Output;
    EXPECT_EQ(run.Output.find("Zed"), std::string::npos) << command << ": " << run.Output;
  }
  TDataQuery query;
  query.SetDirectory(dir + "/");
  EXPECT_EQ(EngineCode([&] {
              query.Prepare("SELECT Name, Notes FROM t");
              TDataFile* result = nullptr;
              query.Execute(result);
            }),
            10031);
  EXPECT_EQ(EngineCode([&] { NamesAlongIndex(dir, true); }), 10031);
  EXPECT_EQ(FilesOf(dir), planted);
}

// A journal that is damaged, or that belongs to another table, is set
// aside and never played back: the open reports it once, the table's
// files keep the bytes they had (only the mark is cleared), and qdb check
// reports the set-aside journal.
TEST(SharedReadsHalfChange, DamagedOrForeignJournalIsSetAsideNotApplied) {
  TempFolder folder, other;
  const std::string dir = folder.File("");
  FillTable(dir);
  PlantHalfChange(dir);
  const TFiles planted = FilesOf(dir);
  // The journal of another table of the same layout and contents, "u".
  const std::string otherDir = other.File("");
  FillTable(otherDir, "u");
  PlantHalfChange(otherDir, "u");
  const std::vector<uint8_t> foreign = ReadWholeFile(otherDir + "/u.JNL");
  ASSERT_FALSE(foreign.empty());

  std::vector<uint8_t> damaged = planted.Bytes.at(".JNL");
  damaged.back() ^= 0x20;  // one byte of the saved record
  std::vector<uint8_t> bogus = planted.Bytes.at(".JNL");
  le::Put32(&bogus[kJournalHeaderSize + 1], 9999);  // the header image's position
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> journals = {
      {"damaged", damaged}, {"bogus entry", bogus}, {"cut after its header", std::vector<uint8_t>(planted.Bytes.at(".JNL").begin(), planted.Bytes.at(".JNL").begin() + 10)}};
  for (const auto& [what, journal] : journals) {
    SCOPED_TRACE(what);
    TFiles files = planted;
    files.Bytes[".JNL"] = journal;
    PutFiles(dir, files);
    TDataFile file;
    file.SetFileName(dir + "/t");
    std::string message;
    try {
      file.OpenFile();
    } catch (const EQdbEngineError& e) {
      message = e.Message();
    }
    EXPECT_NE(message.find("Header information corrupt"), std::string::npos) << message;
    EXPECT_NE(message.find("t.JNL.bad"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir + "/t.JNL"));
    EXPECT_EQ(ReadWholeFile(dir + "/t.JNL.bad"), journal);
    TFiles after = FilesOf(dir);
    std::vector<uint8_t> expected = planted.Bytes.at(".DAT");
    expected[kChangeMarkOffset] = 0;
    EXPECT_EQ(after.Bytes.at(".DAT"), expected);
    EXPECT_EQ(after.Bytes.at(".IDX"), planted.Bytes.at(".IDX"));
    EXPECT_EQ(after.Bytes.at(".BLB"), planted.Bytes.at(".BLB"));
    EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 0) << "the next open goes on";
  }

  // Another table's journal (same layout, other name): set aside as well.
  TFiles files = planted;
  files.Bytes[".JNL"] = foreign;
  PutFiles(dir, files);
  TRun check = Qdb("check " + dir + "/t.DAT");
  EXPECT_NE(check.Exit, 0) << check.Output;
  EXPECT_NE(check.Output.find("set aside"), std::string::npos) << check.Output;
  EXPECT_EQ(ReadWholeFile(dir + "/t.JNL.bad"), foreign);
}

// Runs fn in a forked program that is killed just before the killAt-th
// write (counted from 1) of a change (recovery false) or of a taking back
// (recovery true); with half, that write is half made first. Answers how
// many such writes the program made when it ran to its end, -1 when killed.
int RunKilledAt(bool recovery, int killAt, bool half, const std::function<void()>& fn) {
  int counted[2] = {-1, -1};
  if (pipe(counted) != 0) return -2;
  const pid_t pid = fork();
  if (pid == 0) {
    close(counted[0]);
    int count = 0;
    SetJournalWriteWatch([&](const TJournalWrite& w) {
      if (w.Recovery != recovery || ++count != killAt) return;
      if (half && w.Bytes != nullptr && w.Count > 1) w.Target->Write(static_cast<uint32_t>(w.Position), w.Bytes, w.Count / 2);
      raise(SIGKILL);
    });
    try {
      fn();
    } catch (...) {
      _exit(200);
    }
    _exit(write(counted[1], &count, sizeof count) == sizeof count ? 0 : 201);
  }
  close(counted[1]);
  int count = -2;
  if (pid > 0 && read(counted[0], &count, sizeof count) != sizeof count) count = -2;
  close(counted[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -2;
}

// A program killed inside a change, then the reader taking the change back
// killed at each of its own writes, whole or half made: the next reader
// plays the journal again and the table is byte for byte the one before
// the change, which qdb check finds whole.
TEST(SharedReadsHalfChange, KilledRecoveryIsFinishedByTheNextReader) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  const TFiles before = FilesOf(dir, false);
  const std::vector<std::pair<std::string, std::function<int(TDataFile&)>>> changes = {
      {"update with a longer memo", [](TDataFile& f) { return WriteRow(f, 3, "Zed", std::string(3000, 'z')); }},
      {"insert", [](TDataFile& f) { return WriteRow(f, 0, "Newt", std::string(700, 'n')); }},
  };
  const auto open = [&] {
    TDataFile file;
    file.SetFileName(dir + "/t");
    file.OpenFile();
  };
  for (const auto& [what, change] : changes) {
    const auto write = [&, &change = change] {
      TDataFile file;
      file.SetFileName(dir + "/t");
      file.OpenFile();
      if (change(file) != 0) _exit(201);
    };
    PutFiles(dir, before);
    const int writes = RunKilledAt(false, 0, false, write);
    ASSERT_GT(writes, 3) << what;
    for (int writerAt : {writes / 2, writes}) {
      PutFiles(dir, before);
      ASSERT_EQ(RunKilledAt(false, writerAt, false, write), -1) << what;
      const TFiles planted = FilesOf(dir);
      ASSERT_TRUE(planted.Bytes.count(".JNL")) << what;
      ASSERT_EQ(planted.Bytes.at(".DAT")[kChangeMarkOffset], 1) << what;
      int kills = 0;
      bool finished = false;
      for (int at = 1; !finished && !::testing::Test::HasFailure(); ++at) {
        for (bool half : {false, true}) {
          SCOPED_TRACE(what + ", writer killed at write " + std::to_string(writerAt) + ", recovery killed at write " +
                       std::to_string(at) + (half ? " half made" : ""));
          PutFiles(dir, planted);
          const int result = RunKilledAt(true, at, half, open);
          ASSERT_GE(result, -1);
          if (result >= 0) finished = true;
          if (result < 0) ++kills;
          const TRun check = Qdb("check " + dir + "/t.DAT");
          EXPECT_EQ(check.Exit, 0) << check.Output;
          EXPECT_NE(check.Output.find("no problems found"), std::string::npos) << check.Output;
          EXPECT_EQ(FilesOf(dir, false), TakenBack(before));
        }
      }
      // At least the header image, one other entry and the mark.
      EXPECT_GE(kills, 6) << what << ": the recovery made few writes";
    }
  }
}

// The records of a table t (Id, Name, Notes) as `qdb load` reads them:
// N0001 to N<count>, each with the memo of its number.
std::string LoadRows(int count) {
  std::string rows = "Name\tNotes\n";
  for (int i = 1; i <= count; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "N%04d", i);
    rows += std::string(name) + "\t" + MemoOfVersion(std::to_string(i)) + "\n";
  }
  return rows;
}

int32_t RecordsOf(const std::string& dir) {
  TDataFile file;
  file.SetFileName(dir + "/t");
  file.OpenFile();
  return file.CountRecords();
}

// A load is one change however many records it holds (their memos more
// than the caches take, so that some go out before its end), into a table
// whose records were all deleted, so that the load overwrites their slots,
// pages and blocks: killed before any of its writes, whole or half made,
// it leaves a table the next program takes back to the files as they were
// (an empty table qdb check finds whole); run to its end it leaves every
// record.
TEST(SharedReadsHalfChange, KilledLoadLeavesNoRecords) {
  TempFolder folder;
  const std::string dir = folder.File("");
  CreateNotesTable(dir);
  constexpr int kRecords = 1200;
  const std::string rowsPath = dir + "/rows.txt";
  auto load = [&](int records) {
    const std::string rows = LoadRows(records);
    WriteWholeFile(rowsPath, std::vector<uint8_t>(rows.begin(), rows.end()));
    std::ifstream in(rowsPath, std::ios::binary);
    std::ostringstream out;
    return LoadTable(dir + "/t", in, out);
  };
  ASSERT_EQ(load(400), 0);
  {
    TDataQuery query;
    query.SetDirectory(dir + "/");
    ASSERT_EQ(query.Prepare("DELETE FROM t"), 0);
    TDataFile* result = nullptr;
    ASSERT_EQ(query.Execute(result), 0);
    ASSERT_EQ(query.RowCount(), 400);
  }
  Session().Close();
  const std::string rows = LoadRows(kRecords);
  WriteWholeFile(rowsPath, std::vector<uint8_t>(rows.begin(), rows.end()));
  const TFiles before = FilesOf(dir, false);
  const auto killable = [&] {
    std::ifstream in(rowsPath, std::ios::binary);
    std::ostringstream out;
    if (LoadTable(dir + "/t", in, out) != 0) _exit(202);
  };
  const int writes = RunKilledAt(false, 0, false, killable);
  ASSERT_GE(writes, 4) << "the header, the mark, the files' pages and the mark cleared";
  EXPECT_EQ(RecordsOf(dir), kRecords);
  for (int at = 1; at <= writes; ++at) {
    for (bool half : {false, true}) {
      SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(writes) + (half ? " half made" : ""));
      PutFiles(dir, before);
      ASSERT_EQ(RunKilledAt(false, at, half, killable), -1);
      EXPECT_EQ(RecordsOf(dir), 0);
      const TFiles after = FilesOf(dir, false);
      EXPECT_TRUE(after == before || after == TakenBack(before)) << "the files as they were";
      ExpectCheckFindsNoProblems(dir);
    }
  }
  ASSERT_GE(RunKilledAt(false, 0, false, killable), 0);
  EXPECT_EQ(RecordsOf(dir), kRecords);
  ExpectCheckFindsNoProblems(dir);
  Session().Close();
}

// Runs body in a forked program, as root when asRoot (the tests run as
// root), else as a user without privileges: nobody when the tests run as
// root (who may make files in any folder). Answers its exit status: 100
// when it could not give up its privileges, -1 when it did not exit
// normally.
int ExitCodeAs(bool asRoot, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    constexpr unsigned kNobody = 65534;
    if (!asRoot && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0))
      _exit(100);
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs body in a forked program as a user without privileges, as ExitCodeAs.
int ExitCodeAsUnprivileged(const std::function<int()>& body) { return ExitCodeAs(false, body); }

// The files of a folder by name.
std::map<std::string, std::vector<uint8_t>> FolderFiles(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
  }
  return files;
}

// A folder of tables for writers that are to be refused before they write:
// t as FillTable makes it, an empty notes table e, and rows.txt of rows to
// load into e. The folder is made the user's own to change again (0755)
// before it is removed, whatever a test did to it.
struct TWritersFolder {
  explicit TWritersFolder(int rows) {
    FillTable(dir);
    CreateNotesTable(dir, "e");
    Session().Close();
    const std::string text = LoadRows(rows);
    WriteWholeFile(rowsPath, std::vector<uint8_t>(text.begin(), text.end()));
  }
  ~TWritersFolder() { chmod(dir.c_str(), 0755); }
  TWritersFolder(const TWritersFolder&) = delete;
  TWritersFolder& operator=(const TWritersFolder&) = delete;
  // qdb load of rows.txt into e.
  std::function<void()> Load() const {
    return [this] {
      std::ifstream in(rowsPath, std::ios::binary);
      std::ostringstream out;
      LoadTable(dir + "e", in, out);
    };
  }
  // The SQL statement text run on the folder.
  std::function<void()> Statement(const char* text) const {
    return [this, text] {
      TDataQuery query;
      query.SetDirectory(dir);
      TDataFile* result = nullptr;
      if (query.Prepare(text) == 0) query.Execute(result);
    };
  }

  TempFolder folder;
  const std::string dir = folder.File("");
  const std::string rowsPath = dir + "rows.txt";
};

// Runs writer: the message of the error it stopped with, empty when it
// went through.
std::string MessageOfWriter(const std::function<void()>& writer) {
  try {
    writer();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// A folder the user may not make files in (0555) holding table files the
// user may write (0666): no journal can be made beside the tables, so no
// change may start. Each writer of the tables is refused before it writes
// anything, saying which folder and why; a kill at any moment would find
// the tables as they were. Made without its journal, a killed load would
// leave a table that does not open, a killed UPDATE rows half-changed.
TEST(SharedReadsHalfChange, NoChangeStartsWithoutItsJournal) {
  const TWritersFolder tables(300);
  const std::string& dir = tables.dir;
  const std::string folderName = dir.substr(0, dir.size() - 1);
  for (const auto& [name, bytes] : FolderFiles(dir)) chmod((dir + name).c_str(), 0666);
  chmod(dir.c_str(), 0555);
  const auto before = FolderFiles(dir);

  const std::vector<std::pair<std::string, std::function<void()>>> writers = {
      {"qdb load", tables.Load()},
      {"a whole-table UPDATE", tables.Statement("UPDATE t SET Name = 'Q'")},
      {"a DELETE of every row", tables.Statement("DELETE FROM t")},
      {"an INSERT", tables.Statement("INSERT INTO t (Name) VALUES ('Quinn')")},
      {"the table component's Post",
       [&] {
         TQdbTable table(nullptr);
         table.SetTableName(dir + "t");
         table.Open();
         table.Append();
         table.FieldByName("Name")->SetAsString("Quinn");
         table.Post();
       }},
      {"the table component's Delete",
       [&] {
         TQdbTable table(nullptr);
         table.SetTableName(dir + "t");
         table.Open();
         table.First();
         table.Delete();
       }},
      {"a record's update with its memo",
       [&] {
         TDataFile file;
         file.SetFileName(dir + "t");
         file.OpenFile();
         if (!file.GoToRecord(3)) return;
         std::vector<uint8_t> buffer(file.CurrentRecord()->Buffer(),
                                     file.CurrentRecord()->Buffer() + file.RecordBufferSize());
         file.SetField(2, buffer.data(), "Zed");
         const std::string notes(3000, 'z');
         if (file.OpenBlob(buffer.data(), 3) != 0) return;
         if (file.WriteBlob(buffer.data(), 3, 0, static_cast<uint32_t>(notes.size()), notes.data()) != 0) return;
         file.UpdateRecord(buffer.data(), true, true);
       }},
      {"making the table anew over its files", [&] { CreateNotesTable(dir, "t"); }},
  };
  for (const auto& [what, writer] : writers) {
    SCOPED_TRACE(what);
    const int status = ExitCodeAsUnprivileged([&, &writer = writer] {
      // Every write a change makes is seen here before it is made.
      int writes = 0;
      SetJournalWriteWatch([&](const TJournalWrite& w) {
        if (!w.Recovery) ++writes;
      });
      const std::string message = MessageOfWriter(writer);
      if (message.empty()) return 3;  // the change went through
      const bool said = message.find("cannot be made in the folder " + folderName) != std::string::npos &&
                        message.find("Permission denied") != std::string::npos &&
                        message.find("nothing was changed") != std::string::npos;
      if (!said) std::fprintf(stderr, "%s\n", message.c_str());
      return writes != 0 ? 4 : said ? 0 : 5;
    });
    if (status == 100) GTEST_SKIP() << "cannot run as a user without privileges";
    EXPECT_EQ(status, 0) << "3: changed without its journal, 4: wrote, 5: said otherwise";
    EXPECT_EQ(FolderFiles(dir), before);
  }
}

// In a folder the user may write, one of a table's files the user may
// not (0444, owned by another user): every change is refused before it
// writes anything, naming that file and the system's reason, and a load
// blames no line of its rows. Root, whom the system would let write it, is
// refused alike, the reason being that nobody has permission to write it.
// Making the table anew over its files (the same definition, or another
// layout) is refused as well and leaves every file of the old table as it
// was, rather than the files it could replace made new and the rest gone.
TEST(SharedReadsHalfChange, ReadOnlyTableFileIsNamedWithTheReason) {
  const TWritersFolder tables(30);
  const std::string& dir = tables.dir;
  const std::string folderName = dir.substr(0, dir.size() - 1);
  chmod(dir.c_str(), 0777);
  struct TWriter {
    const char* What;
    const char* Table;  // the table it writes
    std::function<void()> Run;
  };
  const std::vector<TWriter> writers = {
      {"qdb load", "e", tables.Load()},
      {"an UPDATE", "t", tables.Statement("UPDATE t SET Name = 'Q'")},
      {"a DELETE", "t", tables.Statement("DELETE FROM t")},
      {"an INSERT", "t", tables.Statement("INSERT INTO t (Name) VALUES ('Quinn')")},
      {"making the table anew over its files", "t", [&] { CreateNotesTable(folderName, "t"); }},
      {"making the table anew with another layout", "t",
       [&] { CreateNotesTable(folderName, "t", MakeField(2, "Code", fldInteger, 0), "ByCode", true); }},
  };
  std::vector<bool> users = {false};
  if (geteuid() == 0) users.push_back(true);
  for (const bool asRoot : users) {
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      for (const TWriter& writer : writers) {
        SCOPED_TRACE(std::string(writer.What) + " with " + ext + " read-only" + (asRoot ? ", as root" : ""));
        for (const auto& [name, bytes] : FolderFiles(dir)) chmod((dir + name).c_str(), 0666);
        const std::string file = dir + writer.Table + ext;
        chmod(file.c_str(), 0444);
        const auto before = FolderFiles(dir);
        const std::string reason = asRoot ? "no one has permission to write it" : "Permission denied";
        const int status = ExitCodeAs(asRoot, [&] {
          const std::string message = MessageOfWriter(writer.Run);
          if (message.empty()) return 3;  // the change went through
          const bool said = message.find("Access denied to data file " + file + ": " + reason) !=
                                std::string::npos &&
                            message.find("line ") == std::string::npos;
          if (!said) std::fprintf(stderr, "%s\n", message.c_str());
          return said ? 0 : 5;
        });
        if (status == 100) GTEST_SKIP() << "cannot run as a user without privileges";
        EXPECT_EQ(status, 0) << "3: changed, 5: said otherwise";
        EXPECT_EQ(FolderFiles(dir), before);
      }
    }
  }
}

// The names in dir that are parts a write builds beside a file.
std::set<std::string> PartsIn(const std::string& dir) {
  std::set<std::string> parts;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".qnpart") != std::string::npos) parts.insert(name);
  }
  return parts;
}

// Making a table with a unique index, anew over one of another layout or
// where none was, killed before each of the files it puts in place (its
// replacement record, the index, blob and data files): killed before the
// record is whole, what was there is there as it was (the old table, or
// no table: an open is refused and a create then makes it whole); after,
// the next program to open the table finds the new one whole (empty, of
// the new layout, its unique index refusing a second equal key) and the
// record gone. The parts the kill left go with that open, and qdb check
// finds the table sound.
TEST(SharedReadsHalfChange, KilledCreationLeavesWhatWasThereOrTheNewTable) {
  const auto create = [](const std::string& folder) {
    CreateNotesTable(folder, "t", MakeField(2, "Code", fldInteger, 0), "ByCode", true);
  };
  for (const bool over : {true, false}) {
    for (int killAt = 1; killAt <= 5; ++killAt) {
      SCOPED_TRACE(std::string(over ? "over a table" : "a new table") + ", killed before placing file " +
                   std::to_string(killAt));
      TempFolder folder;
      const std::string dir = folder.File("");
      const std::string folderName = dir.substr(0, dir.size() - 1);
      if (over) FillTable(folderName);
      Session().Close();
      const auto before = FolderFiles(dir);
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        static int placing = 0;
        static int stopAt = 0;
        stopAt = killAt;
        g_BeforeReplacing = [](const std::string&) {
          if (++placing == stopAt) raise(SIGKILL);
        };
        try {
          create(folderName);
        } catch (...) {
          _exit(2);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_EQ(WIFSIGNALED(status), killAt <= 4);
      if (killAt == 1) {
        // Nothing decided: what was there, nothing beside it but the parts the kill left.
        auto after = FolderFiles(dir);
        for (const std::string& part : PartsIn(dir)) after.erase(part);
        EXPECT_EQ(after, before);
      }
      const bool made = killAt > 1;
      TDataFile file;
      file.SetFileName(dir + "t");
      if (!made && !over) {
        EXPECT_THROW(file.OpenFile(), EQdbEngineError);
        EXPECT_EQ(PartsIn(dir), std::set<std::string>());
        create(folderName);
      }
      file.OpenFile();
      EXPECT_EQ(PartsIn(dir), std::set<std::string>());
      EXPECT_EQ(file.CountRecords(), made || !over ? 0 : static_cast<int32_t>(kNames.size()));
      EXPECT_EQ(file.StoredDescriptor(2).FieldName(), made || !over ? "Code" : "Name");
      if (made || !over) {
        const int32_t code = 7;
        EXPECT_EQ(WriteRow(file, 0, &code, "first"), 0);
        EXPECT_EQ(WriteRow(file, 0, &code, "second"), qeDuplicateKey);
        EXPECT_EQ(file.CountRecords(), 1);
      }
      file.CloseFile();
      Session().Close();
      EXPECT_FALSE(std::filesystem::exists(dir + "t.RPL"));
      ExpectCheckFindsNoProblems(folderName);
    }
  }
}

// Replacement records that are not whole and ours (cut, foreign, empty, a
// checksum that does not match) are each set aside at the open that meets
// them, beside those set aside before (each kept byte for byte), and never
// applied: the table reads as it was. A file of the user's at a part's
// name is not a part of ours and stays.
TEST(SharedReadsHalfChange, DamagedReplacementRecordsAreEachKeptAside) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir.substr(0, dir.size() - 1));
  Session().Close();
  const TFiles before = FilesOf(dir);
  const std::vector<uint8_t> usersFile = {'m', 'i', 'n', 'e'};
  WriteWholeFile(dir + "t.IDX.qnpart", usersFile);
  std::vector<uint8_t> badChecksum = {'Q', 'R', 'P', '1', 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'd', 'i', 0, 0, 0, 0};
  const std::vector<std::vector<uint8_t>> records = {
      {'Q', 'R', 'P', '1', 0, 9},         // cut
      {'P', 'K', 3, 4, 'n', 'o', 't'},    // foreign
      {},                                 // empty
      badChecksum,
  };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    WriteWholeFile(dir + "t.RPL", records[i]);
    TDataFile file;
    file.SetFileName(dir + "t");
    file.OpenFile();
    EXPECT_EQ(file.CountRecords(), static_cast<int32_t>(kNames.size()));
    file.CloseFile();
    Session().Close();
    EXPECT_FALSE(std::filesystem::exists(dir + "t.RPL"));
    for (size_t j = 0; j <= i; ++j) {
      const std::string aside = dir + "t.RPL.bad" + (j == 0 ? std::string() : std::to_string(j + 1));
      EXPECT_EQ(ReadWholeFile(aside), records[j]) << aside;
    }
    EXPECT_TRUE(FilesOf(dir) == before);
    EXPECT_EQ(ReadWholeFile(dir + "t.IDX.qnpart"), usersFile);
  }
}

// Runs the shell script in dir, with $Q the qdb tool, in a mount namespace
// of its own: the system's own to root, else one of a user namespace. Its
// errors go to unshare.err in dir; the status std::system gives.
int RunInAMountNamespace(const std::string& dir, const std::string& script) {
  std::string quoted;
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return std::system(("cd '" + dir + "' && Q='" + kQdb + "' " + (geteuid() == 0 ? "unshare -m" : "unshare -rm") +
                      " sh -c '" + quoted + "' 2> unshare.err")
                         .c_str());
}

// A load and an UPDATE on a small file system of their own that fills up,
// then an INSERT once it is mounted read-only: each says that the disk is
// full (that the file system is read-only), which file could not be
// written and that nothing was loaded or changed (never a line of the rows
// that was not at fault, nor the journal as a data file), and the table's
// files are the ones before. The file system needs a mount namespace: the
// system's own to root, else one of a user namespace; without either the
// test is passed over.
TEST(SharedReadsHalfChange, FullOrReadOnlyFileSystemIsSaidAndChangesNothing) {
  TempFolder folder;
  const std::string dir = folder.File("");
  std::string rows = "Name\tNotes\n";
  for (int i = 1; i <= 3000; ++i) rows += "N" + std::to_string(i) + "\t" + MemoOfVersion(std::to_string(i)) + "\n";
  WriteWholeFile(dir + "rows.txt", std::vector<uint8_t>(rows.begin(), rows.end()));
  const std::string schema =
      "table t\n  field Id autoinc\n  field Name string(20)\n  field Notes memo\n  primary (Id)\n"
      "  index ByName (Name)\n";
  WriteWholeFile(dir + "schema.txt", std::vector<uint8_t>(schema.begin(), schema.end()));
  for (const char* sub : {"small", "before1", "after1", "before2", "after2", "after3", "after4"}) std::filesystem::create_directory(dir + sub);
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs small || exit 77; "
      "$Q create small schema.txt >/dev/null || exit 90; cp small/t.* before1/; "
      "$Q load small/t rows.txt 2> load.err; echo $? > load.rc; cp small/t.* after1/; "
      "$Q sql small -e \"INSERT INTO t (Name) VALUES ('Ann')\" >/dev/null || exit 91; cp small/t.* before2/; "
      "dd if=/dev/zero of=small/fill bs=1k 2>/dev/null; "
      "$Q sql small -e \"UPDATE t SET Name = 'Bob'\" 2> update.err; echo $? > update.rc; cp small/t.* after2/; "
      "$Q create --replace small schema.txt 2> replace.err; echo $? > replace.rc; cp small/t.* after3/; "
      "mount -o remount,ro small && $Q sql small -e \"INSERT INTO t (Name) VALUES ('Cid')\" 2> readonly.err; "
      "echo $? > readonly.rc; $Q create --replace small schema.txt 2> roreplace.err; echo $? > roreplace.rc; "
      "cp small/t.* after4/";
  const int status = RunInAMountNamespace(dir, script);
  const std::vector<uint8_t> unshareErr = ReadWholeFile(dir + "unshare.err");
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77 || !std::filesystem::exists(dir + "update.rc")) {
    GTEST_SKIP() << "no small file system to fill: " << std::string(unshareErr.begin(), unshareErr.end());
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto text = [&](const std::string& name) {
    const std::vector<uint8_t> bytes = ReadWholeFile(dir + name);
    return std::string(bytes.begin(), bytes.end());
  };
  const auto same = [&](const std::string& before, const std::string& after) {
    const TFiles was = FilesOf(dir + before), is = FilesOf(dir + after);
    return !was.Bytes.empty() && (is == was || is == TakenBack(was));
  };

  EXPECT_EQ(text("load.rc"), "1\n");
  const std::string load = text("load.err");
  EXPECT_NE(load.find("qdb: The disk is full: small/t."), std::string::npos) << load;
  EXPECT_NE(load.find(" could not be written; nothing was loaded, and small/t stays as it was"), std::string::npos)
      << load;
  EXPECT_EQ(load.find("line "), std::string::npos) << load;
  EXPECT_TRUE(same("before1", "after1")) << "the table as it was before the load";

  EXPECT_EQ(text("update.rc"), "1\n");
  const std::string update = text("update.err");
  EXPECT_NE(update.find("the disk is full"), std::string::npos) << update;
  EXPECT_NE(update.find("its journal small/t.JNL could not be written; nothing was changed"), std::string::npos)
      << update;
  EXPECT_TRUE(same("before2", "after2")) << "the table as it was before the UPDATE";

  // Made anew on the full disk: refused, the old table kept whole.
  EXPECT_EQ(text("replace.rc"), "1\n");
  const std::string replace = text("replace.err");
  EXPECT_NE(replace.find("the disk is full"), std::string::npos) << replace;
  EXPECT_TRUE(same("before2", "after3")) << "the table as it was before it was made anew";

  // Mounted read-only, the table says why it may not be written.
  EXPECT_EQ(text("readonly.rc"), "1\n");
  const std::string readOnly = text("readonly.err");
  EXPECT_NE(readOnly.find("Access denied to data file small/t.DAT: Read-only file system"), std::string::npos)
      << readOnly;
  EXPECT_EQ(text("roreplace.rc"), "1\n");
  const std::string roReplace = text("roreplace.err");
  EXPECT_NE(roReplace.find("Read-only file system"), std::string::npos) << roReplace;
  EXPECT_TRUE(same("before2", "after4")) << "the table as it was before it was made anew";
}

// Every change meets a full disk at each of its writes in turn: a load,
// an INSERT, an UPDATE and a DELETE, each run with 0 to a few pages left
// free on a small file system, after tables of a few sizes, so that the
// first write that finds no room is now the journal's, now the data,
// index or blob file's. Each run either completes or says the disk is
// full, which file could not be written and that nothing was loaded or
// changed, and leaves the table's files as they were; the taking back
// itself runs with the disk full. The last row is a load of 200,000 keyed
// records, whose index pages leave the caches while the disk fills.
struct TFullDiskCase {
  const char* Change;    // what runs on the full disk
  const char* Prepare;   // rows loaded into the table beforehand
  int MaxFreePages;      // runs leave 0 to this many 4 KB pages free (-1: one run, the
                         // change's own rows fill the disk)
  const char* Size;      // the file system's size
  std::set<std::string> Named;  // the files the failures name among them
  // A table made anew whose old blob file has another name (a hard link):
  // putting the new one in place copies it in, which needs room after the
  // new index file took its name. Such a failure says the table is put in
  // place at the next open, which then makes it whole.
  bool MayFinishLater = false;
};

TEST(SharedReadsHalfChange, EveryWriteOnAFullDiskIsTakenBackAndSaid) {
  const std::string schema =
      "table t\n  locale 0x0409\n  field Id autoinc\n  field Name string(30)\n  field Notes memo\n"
      "  primary (Id)\n  index ByName (Name)\n";
  const std::string keyed =
      "table t\n  locale 0x0409\n  field Id autoinc\n  field Code integer required\n  field Name string(30)\n"
      "  primary (Id)\n  index ByCode (Code) unique\n  index ByName (Name)\n";
  const std::vector<TFullDiskCase> cases = {
      {"$Q load d/t rows.txt", "", 14, "1m", {".DAT", ".IDX", ".BLB", ".JNL"}},
      {"$Q sql d -e \"INSERT INTO t (Name) VALUES ('Zed')\"", "pre160.txt", 3, "1m", {".DAT", ".JNL"}},
      {"$Q sql d -e \"INSERT INTO t (Name) VALUES ('Zed')\"", "pre20.txt", 3, "1m", {".JNL"}},
      {"$Q sql d -e \"UPDATE t SET Name = 'Bob' || Name, Notes = NULL\"", "pre200.txt", 4, "1m", {".JNL"}},
      {"$Q sql d -e \"DELETE FROM t\"", "pre200.txt", 4, "1m", {".JNL"}},
      {"$Q load d/t keyed.txt", "", -1, "9m", {".IDX"}},
      // Made anew over a table of rows, and a new table u made beside it:
      // refused, nothing of either left, and the old table stays once
      // there is room again.
      {"$Q create --replace d keyed_schema.txt", "pre200.txt", 8, "1m", {".IDX"}},
      {"$Q create d new_schema.txt", "pre20.txt", 8, "1m", {}},
      // Old files with other names take the new content by a copy that
      // needs room of its own, after the decision: one that fails before
      // any old file was touched takes the decision back.
      {"ln d/t.IDX d/link.IDX && ln d/t.DAT d/link.DAT && $Q create --replace d keyed_schema.txt", "pre200.txt", 14,
       "1m", {".IDX"}},
      {"ln d/t.BLB d/link.BLB && $Q create --replace d memo_schema.txt", "pre200.txt", 24, "1m", {".BLB"}, true},
  };
  TempFolder folder;
  const std::string dir = folder.File("");
  WriteWholeFile(dir + "schema.txt", std::vector<uint8_t>(schema.begin(), schema.end()));
  WriteWholeFile(dir + "keyed_schema.txt", std::vector<uint8_t>(keyed.begin(), keyed.end()));
  const std::string fresh = "table u\n  field Id autoinc\n  field Code integer\n  field Notes memo\n  primary (Id)\n"
                            "  index ByCode (Code) unique\n  index ByNotes (Id, Code)\n";
  WriteWholeFile(dir + "new_schema.txt", std::vector<uint8_t>(fresh.begin(), fresh.end()));
  const std::string memo = "table t\n  locale 0x0409\n  field Id autoinc\n  field Code integer\n  field Name string(30)\n"
                           "  field Notes memo\n  primary (Id)\n  index ByCode (Code) unique\n";
  WriteWholeFile(dir + "memo_schema.txt", std::vector<uint8_t>(memo.begin(), memo.end()));
  const std::string rows = LoadRows(300);
  WriteWholeFile(dir + "rows.txt", std::vector<uint8_t>(rows.begin(), rows.end()));
  for (int count : {20, 160, 200}) {
    const std::string pre = LoadRows(count);
    WriteWholeFile(dir + "pre" + std::to_string(count) + ".txt", std::vector<uint8_t>(pre.begin(), pre.end()));
  }
  std::string keyedRows = "Id\tCode\tName\n";
  for (int i = 1; i <= 200000; ++i) keyedRows += "\t" + std::to_string(i) + "\tname " + std::to_string(i) + "\n";
  WriteWholeFile(dir + "keyed.txt", std::vector<uint8_t>(keyedRows.begin(), keyedRows.end()));

  // Each run n of case c: c<c>_<n>/before and after hold the table's files,
  // err and rc what the change said.
  std::string script = "mkdir d && ";
  for (size_t c = 0; c < cases.size(); ++c) {
    const TFullDiskCase& k = cases[c];
    const std::string table = std::string(k.Change).find("keyed.txt") != std::string::npos ? "keyed_schema.txt" : "schema.txt";
    for (int n = std::min(k.MaxFreePages, 0); n <= k.MaxFreePages; ++n) {
      const std::string run = "c" + std::to_string(c) + "_" + std::to_string(n);
      script += "mkdir -p " + run + "/before " + run + "/after " + run + "/later && mount -t tmpfs -o size=" + k.Size +
                " tmpfs d || exit 77; $Q create d " + table + " >/dev/null || exit 90; ";
      if (*k.Prepare) script += "$Q load d/t " + std::string(k.Prepare) + " >/dev/null || exit 91; ";
      script += "cp d/t.* " + run + "/before/; ";
      if (n >= 0)
        script += "dd if=/dev/zero of=d/fill bs=4k 2>/dev/null; truncate -s -" + std::to_string(n * 4096) + " d/fill; ";
      script += std::string(k.Change) + " >/dev/null 2> " + run + "/err; echo $? > " + run +
                "/rc; rm -f d/fill; cp d/t.* d/u.* " + run + "/after/ 2>/dev/null; $Q sql d -e \"SELECT COUNT(*) FROM t\" > " +
                run + "/count 2>&1; cp d/t.* " + run + "/later/; ls d > " + run + "/ls; umount d; ";
    }
  }
  script += "true";
  const int status = RunInAMountNamespace(dir, script);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) {
    const std::vector<uint8_t> err = ReadWholeFile(dir + "unshare.err");
    GTEST_SKIP() << "no small file system to fill: " << std::string(err.begin(), err.end());
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto text = [&](const std::string& name) {
    const std::vector<uint8_t> bytes = ReadWholeFile(dir + name);
    return std::string(bytes.begin(), bytes.end());
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const TFullDiskCase& k = cases[c];
    const bool load = std::string(k.Change).find(" load ") != std::string::npos;
    std::set<std::string> named;
    bool finishedLater = false;
    for (int n = std::min(k.MaxFreePages, 0); n <= k.MaxFreePages; ++n) {
      const std::string run = "c" + std::to_string(c) + "_" + std::to_string(n);
      SCOPED_TRACE(std::string(k.Change) + " after " + (*k.Prepare ? k.Prepare : "nothing") + ", " +
                   std::to_string(n) + " pages free");
      const std::string rc = text(run + "/rc"), err = text(run + "/err");
      if (rc == "0\n") continue;
      ASSERT_EQ(rc, "1\n") << err;
      const std::string ls = text(run + "/ls");
      if (k.MayFinishLater && err.find("; it is put in place from d/t.RPL when the table is next opened or made") !=
                                  std::string::npos) {
        EXPECT_NE(err.find("the disk is full"), std::string::npos) << err;
        EXPECT_EQ(text(run + "/count"), "Count Of *\n0\n") << "the new table, finished by the next open";
        EXPECT_EQ(ls.find(".RPL"), std::string::npos) << ls;
        EXPECT_EQ(ls.find(".qnpart"), std::string::npos) << ls;
        for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"})
          if (err.find("d/t" + std::string(ext)) != std::string::npos) named.insert(ext);
        finishedLater = true;
        continue;
      }
      if (load) {
        EXPECT_EQ(err.rfind("qdb: The disk is full: d/t.", 0), 0u) << err;
        EXPECT_NE(err.find(" could not be written; nothing was loaded, and d/t stays as it was"), std::string::npos)
            << err;
      } else {
        EXPECT_NE(err.find("the disk is full"), std::string::npos) << err;
        EXPECT_NE(err.find("; nothing was changed"), std::string::npos) << err;
      }
      for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"})
        if (err.find("d/t" + std::string(ext)) != std::string::npos) named.insert(ext);
      const TFiles was = FilesOf(dir + run + "/before"), is = FilesOf(dir + run + "/after");
      EXPECT_TRUE(is == was || is == TakenBack(was)) << "the table as it was before the change";
      // Nothing decided is left to happen later, nor any part of a file:
      // with room again, the table read is still the one before.
      EXPECT_EQ(ls.find(".RPL"), std::string::npos) << ls;
      EXPECT_EQ(ls.find(".qnpart"), std::string::npos) << ls;
      EXPECT_EQ(ls.find("u."), std::string::npos) << ls;
      const TFiles later = FilesOf(dir + run + "/later");
      EXPECT_TRUE(later == was || later == TakenBack(was)) << "the table as it was before the change, read with room";
    }
    for (const std::string& ext : k.Named)
      EXPECT_TRUE(named.count(ext)) << k.Change << " after " << k.Prepare << ": no failure named " << ext;
    EXPECT_EQ(finishedLater, k.MayFinishLater) << k.Change << ": a failure after the decision";
  }
}

// A table whose index file is another table's (its own index missing from
// it): the suite's open with its own index names the index file and how to
// check it against the data file, as qdb does for a damaged table.
TEST(TableFileErrors, AnotherTablesIndexFileIsNamed) {
  TempFolder folder;
  const std::string dir = folder.File("");
  CreateNotesTable(dir, "contacts", MakeField(2, "LastName", fldString, 10), "lastname.idx");
  CreateNotesTable(dir, "other", MakeField(2, "Title", fldString, 10), "ByTitle");
  std::filesystem::copy_file(dir + "other.IDX", dir + "contacts.IDX", std::filesystem::copy_options::overwrite_existing);
  TQdbTable table(nullptr);
  table.SetTableName(dir + "contacts");
  table.SetIndexName("lastname.idx");
  std::string message;
  try {
    table.Open();
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("Invalid secondary index name lastname.idx specified for data file " + dir + "contacts.DAT"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("the index file " + dir + "contacts.IDX holds no index of that name"), std::string::npos)
      << message;
  EXPECT_NE(message.find("\"qdb check " + dir + "contacts\""), std::string::npos) << message;
  Session().Close();
}

// A program keeps its journal file open between its changes; another one,
// writing into that same file, is killed inside a change. When the first
// closes the table, the dead program's journal must stay for the next
// opener, which takes the half-made change back.
TEST(SharedReadsHalfChange, ClosingKeepsADeadProgramsJournal) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  TDataFile holder;
  holder.SetFileName(dir + "/t");
  holder.OpenFile();
  ASSERT_EQ(WriteRow(holder, 0, "Held", "notes of Held"), 0);
  const TFiles before = FilesOf(dir, false);
  const auto write = [&] {
    TDataFile file;
    file.SetFileName(dir + "/t");
    file.OpenFile();
    if (WriteRow(file, 3, "Zed", std::string(3000, 'z')) != 0) _exit(201);
  };
  ASSERT_EQ(RunKilledAt(false, 4, false, write), -1);
  ASSERT_EQ(FilesOf(dir).Bytes.at(".DAT")[kChangeMarkOffset], 1);
  holder.CloseFile();
  EXPECT_TRUE(std::filesystem::exists(dir + "/t.JNL"));
  {
    TDataFile file;
    file.SetFileName(dir + "/t");
    file.OpenFile();
  }
  EXPECT_EQ(FilesOf(dir, false), TakenBack(before));
  ExpectCheckFindsNoProblems(dir);
}

// Writes bytes over a file in place: a program that has it open keeps
// reading the same file.
void OverwriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << path;
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0) << path;
  close(fd);
}

// Whether thread tid of this program sleeps (between two tries of a lock).
bool ThreadSleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  return (in >> call) && (call == SYS_nanosleep || call == SYS_clock_nanosleep);
}

// An open reads the index's first pages before it takes a lock, and a
// change of another program may write them meanwhile and die before it
// writes the index's header (which would count its change counter up).
// Once that change is taken back, the pages the open read are not the
// table's any more: a walk along the index must not show the row the
// change took back, nor a delete write the page back with it.
TEST(SharedReadsHalfChange, PagesAnOpenReadDuringAChangeTakenBackAreNotUsed) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  const TFiles before = FilesOf(dir, false);
  // An insert killed at the write of the index's header: its pages are
  // written, the header not yet.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SetJournalWriteWatch([](const TJournalWrite& w) {
      if (!w.Recovery && w.File == 1 && w.Position == 0) raise(SIGKILL);
    });
    TDataFile file;
    file.SetFileName(dir + "/t");
    file.OpenFile();
    _exit(WriteRow(file, 0, "Newt", "notes of Newt") == 0 ? 0 : 201);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  const TFiles planted = FilesOf(dir);
  ASSERT_TRUE(planted.Bytes.count(".JNL"));
  ASSERT_NE(planted.Bytes.at(".IDX"), before.Bytes.at(".IDX"));

  const std::vector<std::pair<std::string, std::function<void(TDataFile&)>>> uses = {
      {"walk along the primary index",
       [](TDataFile& file) {
         std::vector<uint8_t> buffer(file.RecordBufferSize());
         std::vector<std::string> names;
         file.GoFirst();
         while (file.GoNext(buffer.data()) == 0) {
           char name[11] = {};
           file.GetField(2, buffer.data(), name);
           names.push_back(name);
         }
         EXPECT_EQ(names, kNames);
       }},
      {"delete",
       [](TDataFile& file) {
         ASSERT_TRUE(file.GoToRecord(1));
         file.DeleteRecord(true);
       }},
  };
  for (const auto& [what, use] : uses) {
    SCOPED_TRACE(what);
    // While the change runs it holds the index's ranges (here through a
    // handle of the test's own), the data file's header still as before
    // it and the index's pages already written.
    PutFiles(dir, before);
    OverwriteFile(dir + "/t.IDX", planted.Bytes.at(".IDX"));
    const int writer = open((dir + "/t.IDX").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    struct flock ranges = {};
    ranges.l_type = F_WRLCK;
    ranges.l_whence = SEEK_SET;
    ranges.l_start = kRangeLockFirst;
    ranges.l_len = kRangeLockLength;
    ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &ranges), 0);
    // The open reads the headers and the first pages, then waits for the
    // lock.
    TDataFile file;
    file.SetFileName(dir + "/t");
    std::atomic<pid_t> opener{0};
    std::atomic<bool> done{false};
    int opened = -2;
    std::thread opening([&] {
      opener = gettid();
      opened = EngineCode([&] { file.OpenFile(); });
      done = true;
    });
    while (!done && (opener == 0 || !ThreadSleeps(opener))) std::this_thread::yield();
    EXPECT_FALSE(done) << "the open did not wait for the lock";
    // The change's program dies: its files stay as it left them, and the
    // lock goes with it. The open's lock takes the change back.
    for (const auto& [ext, bytes] : planted.Bytes) OverwriteFile(dir + "/t" + ext, bytes);
    close(writer);
    opening.join();
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(EngineCode([&, &use = use] { use(file); }), 0);
    file.CloseFile();
    ExpectCheckFindsNoProblems(dir);
  }
}

// A change may begin, write a record, and be taken back again, all while
// another program reads that record without a lock, between the reader's
// two looks at the headers: taken back by its own program after a failed
// write, or by another program after it was killed. The headers are then
// as quiet as before the change, but the reader must not keep the record
// as the change had written it: it reads the row as the table holds it.
TEST(SharedReadsHalfChange, RecordReadWhileAChangeCameAndWasTakenBackIsReadAgain) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  // One byte at a time from one program to the other; each side closes the
  // end it does not use, so that a side that dies ends the other's wait.
  struct TPipe : TStopPipe {
    void Keep(int end) {
      close(fd[1 - end]);
      fd[1 - end] = -1;
    }
    void Put(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    char Take() {
      char c = 0;
      return read(fd[0], &c, 1) == 1 ? c : 0;
    }
  };
  struct TClearWatch {
    ~TClearWatch() { TDataFile::SetQuietReadWatch(nullptr); }
  } clearWatch;
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed, taken back by the next opener" : "failed, taken back by its own program");
    TDataFile reader;
    reader.SetFileName(dir + "/t");
    reader.OpenFile();
    const int64_t slot = reader.Header().SlotPosition(3);
    // The writer rewrites record 3 when told to start, and waits at the
    // first write after the record's: then it is told to fail, or killed.
    TPipe start, paused, go;
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      start.Keep(0);
      paused.Keep(1);
      go.Keep(0);
      bool written = false, held = false;
      SetJournalWriteWatch([&](const TJournalWrite& w) {
        if (w.Recovery || held) return;
        if (written) {
          held = true;
          paused.Put('p');
          if (go.Take() == 'f') EngineError(qeWriteError, "t.DAT");
        }
        if (w.File == 0 && w.Position <= slot && w.Position + w.Count > slot) written = true;
      });
      TDataFile file;
      file.SetFileName(dir + "/t");
      file.OpenFile();
      if (start.Take() != 's') _exit(201);
      _exit(WriteRow(file, 3, "Zed", "notes of Zed") != 0 ? 0 : 202);
    }
    start.Keep(1);
    paused.Keep(0);
    go.Keep(1);
    // The reader's first look at the headers finds them quiet; the change
    // begins and writes the record; the reader reads it; the change is
    // taken back; then the reader looks at the headers again.
    int stage = 0;
    TDataFile::SetQuietReadWatch([&](bool read) {
      if (!read && stage == 0) {
        stage = 1;
        start.Put('s');
        EXPECT_EQ(paused.Take(), 'p');
      } else if (read && stage == 1) {
        stage = 2;
        if (killed) {
          kill(writer, SIGKILL);
          EXPECT_EQ(WaitFor(writer), -1);
          EXPECT_EQ(WaitFor(ForkOnTable(dir, [](TDataFile&) { return 0; })), 0);
        } else {
          go.Put('f');
          EXPECT_EQ(WaitFor(writer), 0) << "the writer's change did not fail";
        }
      }
    });
    EXPECT_TRUE(reader.GoToRecord(3));
    TDataFile::SetQuietReadWatch(nullptr);
    if (stage < 2) {
      kill(writer, SIGKILL);
      WaitFor(writer);
    }
    ASSERT_EQ(stage, 2) << "the record was not read without a lock";
    char name[11] = {};
    reader.GetField(2, reader.CurrentRecord()->Buffer(), name);
    EXPECT_STREQ(name, "Cid");
    reader.CloseFile();
    ExpectCheckFindsNoProblems(dir);
  }
}

// ---------------------------------------------------------------- the operation lock

// A reader's operation lock keeps every writer out until the reader lets it
// go. The change test it runs on taking the lock may put the cursor back
// where it stood, reading records as it does: the lock outlasts those reads.
// Else a writer could change a row between that change test and the reads
// it was taken for, and the reader would pair the row's record, read before
// the change, with its memo, read after it, and never notice.
TEST(SharedReadsOperationLock, HeldThroughTheChangeTestThatPutsTheCursorBack) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  TDataFile reader, writer;
  for (TDataFile* file : {&reader, &writer}) {
    file->SetFileName(dir + "/t");
    file->SetLockRetryCount(0);
    file->OpenFile();
  }
  ASSERT_TRUE(reader.GoToRecord(2));
  // A new row changes the index's header: the reader's change test then
  // reads its cursor's place again.
  ASSERT_EQ(WriteRow(writer, 0, "Newt", "notes of Newt"), 0);
  EXPECT_TRUE(reader.LockForOperation());
  EXPECT_EQ(WriteRow(writer, 3, "Zed", "notes of Zed"), 10249) << "the writer got past the reader's lock";
  const std::vector<std::pair<std::string, std::string>> rows = NamesAndNotes(reader, 2, 3);
  std::vector<std::string> names;
  for (const auto& [name, notes] : rows) {
    names.push_back(name);
    EXPECT_EQ(notes, "notes of " + name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cid", "Dot", "Eve", "Newt"}));
  reader.UnlockForOperation();
  EXPECT_EQ(WriteRow(writer, 3, "Zed", "notes of Zed"), 0);
}

// ---------------------------------------------------------------- statements under writers

// Forks a program that adds rows and rewrites earlier ones, each row's memo
// naming the row, until told to stop or killed. Lock errors are expected;
// any other error ends it with status 1.
pid_t StartWriter(const std::string& dir, TStopPipe& stop, char who, unsigned seed) {
  return ForkOnTable(dir, [&stop, who, seed](TDataFile& file) {
    int status = 0;
    std::mt19937 random(seed);
    for (int i = 0; !stop.Stopped() && status == 0; ++i) {
      const std::string name = std::string(1, who) + std::to_string(seed % 1000) + "_" + std::to_string(i);
      const uint32_t slots = file.RecordSlots();
      const uint32_t n = i % 4 == 0 || slots == 0 ? 0 : 1 + random() % slots;
      const int code = WriteRow(file, n, name, "notes of " + name);
      if (code != 0 && code != -1 && code != 10249 && code != 10258 && code != 8710) status = 1;
      usleep(1000);  // a busy program, not one that never lets go
    }
    return status;
  });
}

// SELECTs and INSERTs, each opening the table anew, run while two programs
// write it and one of them is killed at random moments and started again:
// they fail with lock errors at most, and every row they read is whole.
TEST(SharedReadsUnderWriters, StatementsMeetOnlyLockErrors) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  TStopPipe stop;
  const pid_t steady = StartWriter(dir, stop, 'S', seed);
  ASSERT_GT(steady, 0);
  // A program that starts the second writer, kills it at a random moment,
  // and starts it again, until told to stop; it exits with the number of
  // kills (at most 255).
  const pid_t killer = fork();
  ASSERT_GE(killer, 0);
  if (killer == 0) {
    int kills = 0;
    while (!stop.Stopped()) {
      const pid_t writer = StartWriter(dir, stop, 'K', seed + 1 + static_cast<unsigned>(kills));
      if (writer < 0) _exit(0);
      usleep(static_cast<useconds_t>(5000 + random() % 150000));
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      ++kills;
    }
    _exit(std::min(kills, 255));
  }

  using Clock = std::chrono::steady_clock;
  std::map<int, int> errors;  // engine code -> count
  int statements = 0, rows = 0, torn = 0;
  std::string tornRows;  // the first few, for the failure message
  // At least 16 statements, over at least two seconds of kills.
  for (auto end = Clock::now() + std::chrono::seconds(2); statements < 16 || Clock::now() < end; ++statements) {
    const bool select = statements % 2 == 0;
    const int code = EngineCode([&] {
      TDataQuery query;
      query.SetDirectory(dir + "/");
      if (select) {
        query.Prepare("SELECT Name, Notes FROM t");
      } else {
        query.Prepare("INSERT INTO t (Name) VALUES ('Q" + std::to_string(statements) + "')");
      }
      TDataFile* result = nullptr;
      if (const int status = query.Execute(result)) throw EQdbEngineError(static_cast<uint16_t>(status));
      if (!select || result == nullptr) return;
      for (const auto& [text, memo] : NamesAndNotes(*result, result->FieldNumberByName("Name"),
                                                   result->FieldNumberByName("Notes"))) {
        ++rows;
        if (!OwnNotes(text, memo) && ++torn <= 3) tornRows += "\n  read " + text + " with \"" + memo + "\"";
      }
    });
    if (code != 0) ++errors[code];
  }
  stop.Stop();
  const int kills = WaitFor(killer);
  EXPECT_EQ(WaitFor(steady), 0) << "the steady writer met an error other than a lock error";
  for (const auto& [code, count] : errors) {
    EXPECT_TRUE(code == 10249 || code == 10241 || code == 10258)
        << count << " statements of " << statements << " failed with " << code;
  }
  EXPECT_EQ(torn, 0) << "of " << rows << " rows read:" << tornRows;
  EXPECT_GT(kills, 3);

  // The table itself holds each row's name with its own memo: a row torn
  // on disk is told apart from one a reader put together.
  TDataFile file;
  file.SetFileName(dir + "/t");
  ASSERT_EQ(EngineCode([&] { file.OpenFile(); }), 0);
  EXPECT_EQ(CheckIndexFile(*file.IndexFile()), std::vector<std::string>{});
  int tornOnDisk = 0;
  std::string tornOnDiskRows;
  for (const auto& [text, memo] : NamesAndNotes(file, 2, 3))
    if (!OwnNotes(text, memo) && ++tornOnDisk <= 3) tornOnDiskRows += "\n  " + text + " with \"" + memo + "\"";
  EXPECT_EQ(tornOnDisk, 0) << "rows of the table itself whose memo is not their own:" << tornOnDiskRows;
}

// ---------------------------------------------------------------- qdb on a table in use

// Forks a program that opens the table shared, as the suite does, and
// keeps it open until told to stop; answers once it has the table open
// (it writes one byte to a pipe then), or -1 when it did not start or did
// not open the table.
pid_t StartHolder(const std::string& dir, TStopPipe& stop) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t holder = ForkOnTable(dir, [&stop, &ready](TDataFile& file) {
    int status = 0;
    const char c = 'r';
    if (write(ready[1], &c, 1) != 1) status = 1;
    pollfd p{stop.fd[0], POLLIN, 0};
    poll(&p, 1, -1);
    file.CloseFile();
    return status;
  });
  close(ready[1]);
  char c = 0;
  if (holder > 0 && read(ready[0], &c, 1) != 1) {
    kill(holder, SIGKILL);
    WaitFor(holder);
    holder = -1;
  }
  close(ready[0]);
  return holder;
}

// qdb dump and qdb check read a table another program has open (where they
// said "Access denied"), and while another program rewrites it they report
// one state of it: every check is clean and every dump whole.
TEST(SharedReadsQdb, DumpAndCheckReadATableInUse) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  TStopPipe stop;
  const pid_t holder = StartHolder(dir, stop);
  ASSERT_GT(holder, 0) << "the holding program opened the table";

  const TRun dump = Qdb("dump " + dir + "/t.DAT");
  EXPECT_EQ(dump.Exit, 0) << dump.Output;
  for (const std::string& name : kNames) EXPECT_NE(dump.Output.find("notes of " + name), std::string::npos) << dump.Output;
  const TRun check = Qdb("check " + dir + "/t.DAT");
  EXPECT_EQ(check.Exit, 0) << check.Output;
  EXPECT_NE(check.Output.find("no problems found"), std::string::npos) << check.Output;

  // A writer that adds rows and rewrites earlier ones, memos included.
  const pid_t writer = StartWriter(dir, stop, 'W', 7);
  ASSERT_GT(writer, 0);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TRun checked = Qdb("check " + dir + "/t.DAT");
    EXPECT_EQ(checked.Exit, 0) << checked.Output;
    EXPECT_NE(checked.Output.find("no problems found"), std::string::npos) << checked.Output;
    const TRun dumped = Qdb("dump " + dir + "/t.DAT");
    EXPECT_EQ(dumped.Exit, 0) << dumped.Output;
    // Every line after the names: Id, Name, and the memo naming the row.
    std::istringstream lines(dumped.Output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Id\tName\tNotes");
    int rows = 0;
    while (std::getline(lines, line)) {
      ++rows;
      const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
      ASSERT_NE(tab2, std::string::npos) << line;
      const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1);
      EXPECT_EQ(line.substr(tab2 + 1), "notes of " + name) << line;
    }
    EXPECT_GE(rows, static_cast<int>(kNames.size()));
  }
  stop.Stop();
  EXPECT_EQ(WaitFor(writer), 0) << "the writer met an error other than a lock error";
  EXPECT_EQ(WaitFor(holder), 0) << "the holding program";
}

// A table made anew while another program has it open is refused with
// words that say so, and nothing of it changes; once the program is done,
// the same command makes it anew.
TEST(SharedReadsQdb, ReplacingATableInUseSaysSo) {
  TempFolder folder;
  const std::string dir = folder.File("");
  FillTable(dir);
  Session().Close();
  const std::string schema = "table t\n  field Id autoinc\n  field Code integer\n  primary (Id)\n";
  WriteWholeFile(dir + "schema.txt", std::vector<uint8_t>(schema.begin(), schema.end()));
  const TFiles before = FilesOf(dir);
  TStopPipe stop;
  const pid_t holder = StartHolder(dir, stop);
  ASSERT_GT(holder, 0) << "the holding program opened the table";

  const TRun refused = Qdb("create --replace " + dir + " " + dir + "schema.txt");
  EXPECT_EQ(refused.Exit, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("is already in use: another program is using the table; nothing was changed"),
            std::string::npos)
      << refused.Output;
  EXPECT_EQ(refused.Output.find("Access denied"), std::string::npos) << refused.Output;
  EXPECT_TRUE(FilesOf(dir) == before);
  EXPECT_FALSE(std::filesystem::exists(dir + "t.RPL"));
  stop.Stop();
  EXPECT_EQ(WaitFor(holder), 0) << "the holding program";

  const TRun made = Qdb("create --replace " + dir + " " + dir + "schema.txt");
  EXPECT_EQ(made.Exit, 0) << made.Output;
  EXPECT_NE(made.Output.find("t.DAT: created"), std::string::npos) << made.Output;
}

}  // namespace
