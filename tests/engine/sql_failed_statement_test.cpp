// A DELETE or UPDATE refused at a late row changes nothing: the rows
// changed before it come back with their keys and blobs, the three files
// byte for byte, whether the refusal comes from a failing write, a disk that
// lets no file grow further, or the program being killed half-way (then the
// next user takes the whole statement back).
#include "data_file_records_test_support.h"

#include "engine/data_file_journal.h"
#include "engine/engine_error.h"
#include "engine/sql_query.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

constexpr int kRows = 12;

// Ends a forked program with what fn answers, whatever it raises: the
// child never returns into the test runner.
template <class Fn>
[[noreturn]] void ExitWith(Fn fn) {
  int status = 200;
  try {
    status = fn();
  } catch (...) {
  }
  _exit(status);
}

class SqlFailedStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("people.DAT");
    CreatePeopleTable(path_);
    TDataFile file;
    file.SetFileName(path_);
    file.OpenFile();
    // Every other person has notes long enough to take a chain of blocks.
    for (int i = 0; i < kRows; ++i) {
      InsertPerson(file, {"P" + std::to_string(i), 10 + i, i % 2 ? std::string(300 + i, 'n') : std::string()});
    }
  }
  void TearDown() override { SetJournalWriteWatch(nullptr); }


  // Runs the statement on the folder's tables; the engine's message when it
  // fails, "" when it runs.
  std::string Run(const std::string& sql) {
    try {
      TDataQuery query;
      query.SetDirectory(folder_.File("") + "/");
      query.Prepare(sql);
      TDataFile* result = nullptr;
      if (const int code = query.Execute(result)) RaiseEngineError(static_cast<uint16_t>(code));
      rows_ = query.RowCount();
    } catch (const EQdbEngineError& e) {
      return e.Message();
    }
    return "";
  }

  std::map<uint32_t, TPerson> People() {
    TDataFile file;
    file.SetFileName(path_);
    file.OpenFile();
    EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
    return ActiveRecords(file);
  }

  // Runs sql in a program of its own, killed at its first write to file
  // (0 data, 1 index, 2 blob) in row row; returns once it has died.
  void RunKilledAt(const std::string& sql, int row, int file);
  // Runs sql in a program of its own, killed at its write number `write`
  // (from 1, the change's writes only); returns once it has died.
  void RunKilledAtWrite(const std::string& sql, int write);
  // Runs sql with its write number `write` (from 1, the change's writes
  // only) refused; the engine's message, as Run.
  std::string RunRefusedAtWrite(const std::string& sql, int write) {
    int seen = 0;
    SetJournalWriteWatch([&](const TJournalWrite& w) {
      if (!w.Recovery && ++seen == write) EngineError(qeWriteError, "people.DAT");
    });
    std::string failure = Run(sql);
    SetJournalWriteWatch(nullptr);
    return failure;
  }
  // The change writes of sql before its last, the mark's clearing, which
  // is refused: the table stays as it was.
  int CountChangeWrites(const std::string& sql) {
    int writes = 0;
    bool atMark = false;
    SetJournalWriteWatch([&](const TJournalWrite& w) {
      if (w.Recovery || atMark) return;
      if (w.File == 0 && w.Position == kChangeMarkOffset && w.Count == 1) {
        atMark = true;
        EngineError(qeWriteError, "people.DAT");
      }
      ++writes;
    });
    EXPECT_NE(Run(sql), "");
    SetJournalWriteWatch(nullptr);
    EXPECT_TRUE(atMark);
    return writes;
  }

  TempFolder folder_;
  std::string path_;
  int32_t rows_ = -1;
};

// The change writes of a statement, told apart by row: each row's delete
// begins by writing its record.
struct TWriteCounter {
  int Row = 0;
  // Counts the write in; answers whether it belongs to the change.
  bool operator()(const TJournalWrite& w) {
    if (w.Recovery) return false;
    if (w.File == 0 && w.Position >= kDataHeaderSize) ++Row;
    return true;
  }
};

void SqlFailedStatementTest::RunKilledAt(const std::string& sql, int row, int file) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ExitWith([&] {
      TWriteCounter counter;
      SetJournalWriteWatch([&](const TJournalWrite& w) {
        if (counter(w) && counter.Row == row && w.File == file) raise(SIGKILL);
      });
      Run(sql);
      return 0;
    });
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

void SqlFailedStatementTest::RunKilledAtWrite(const std::string& sql, int write) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ExitWith([&] {
      int seen = 0;
      SetJournalWriteWatch([&](const TJournalWrite& w) {
        if (!w.Recovery && ++seen == write) raise(SIGKILL);
      });
      Run(sql);
      return 0;
    });
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(SqlFailedStatementTest, WriteRefusedAtALateRowChangesNothing) {
  struct Case {
    const char* Sql;
    int Row;   // the row (in record order) whose write fails
    int File;  // 0 data, 1 index, 2 blob: its first write to this file fails
  };
  // Rows 2, 6 and 12 have notes; row 12 is the last.
  const char* const remove = "DELETE FROM people WHERE Age >= 10";
  const Case cases[] = {{remove, 1, 0}, {remove, 1, 1}, {remove, 2, 2}, {remove, 6, 0}, {remove, 6, 1},
                        {remove, 6, 2}, {remove, 11, 1}, {remove, 12, 2}, {remove, 12, 0}};
  const TTableImage before = ImageOf(path_);
  const std::map<uint32_t, TPerson> people = People();
  ASSERT_EQ(people.size(), static_cast<size_t>(kRows));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + ": row " + std::to_string(c.Row) + ", file " + std::to_string(c.File));
    TWriteCounter counter;
    bool refused = false;
    SetJournalWriteWatch([&](const TJournalWrite& w) {
      if (counter(w) && !refused && counter.Row == c.Row && w.File == c.File) {
        refused = true;
        EngineError(qeWriteError, "people.DAT");
      }
    });
    const std::string failure = Run(c.Sql);
    SetJournalWriteWatch(nullptr);
    ASSERT_TRUE(refused);
    EXPECT_NE(failure, "");
    EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("people.JNL")));
  }
  // An UPDATE's rows stay in the caches and go out at its end, each file's
  // in few writes: each of those writes refused in turn. Counted first in a
  // run refused at its last write, the mark's clearing.
  const char* const update = "UPDATE people SET Age = Age + 100, Name = 'U' || Name";
  const int updateWrites = CountChangeWrites(update);
  ASSERT_GE(updateWrites, 3) << "the data, index and blob writes of the UPDATE";
  for (int k = 1; k <= updateWrites; ++k) {
    SCOPED_TRACE(std::string(update) + ": its write " + std::to_string(k) + " of " + std::to_string(updateWrites));
    EXPECT_NE(RunRefusedAtWrite(update, k), "");
    EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("people.JNL")));
  }
  EXPECT_EQ(People(), people);

  // The mark's clearing, the statement's last write, refused as well.
  int changeWrites = 0;
  SetJournalWriteWatch([&](const TJournalWrite& w) {
    if (!w.Recovery && w.Position == kChangeMarkOffset && w.Count == 1 && ++changeWrites == 1) {
      EngineError(qeWriteError, "people.DAT");
    }
  });
  EXPECT_NE(Run("DELETE FROM people WHERE Age < 100"), "");
  SetJournalWriteWatch(nullptr);
  EXPECT_EQ(changeWrites, 1);
  EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
  EXPECT_EQ(People(), people);

  EXPECT_EQ(Run("DELETE FROM people WHERE Age >= 15"), "");
  EXPECT_EQ(rows_, kRows - 5);
  EXPECT_EQ(People().size(), 5u);
}

// A disk that lets no file of the program grow beyond a size reached half
// way through the statement (the statement's journal grows with every row).
TEST_F(SqlFailedStatementTest, DiskFullHalfWayChangesNothing) {
  // Enough rows for the journal, which keeps only the bytes each write
  // changes, to outgrow every table file by the later rows.
  constexpr int kMore = 60, kAll = kRows + kMore;
  {
    TDataFile file;
    file.SetFileName(path_);
    file.OpenFile();
    for (int i = kRows; i < kAll; ++i) {
      InsertPerson(file, {"P" + std::to_string(i), 10 + i, i % 2 ? std::string(300 + i, 'n') : std::string()});
    }
  }
  const TTableImage before = ImageOf(path_);
  const std::map<uint32_t, TPerson> people = People();
  const std::string journal = folder_.File("people.JNL");
  // The journal's size once the statement is past its middle row and the
  // journal larger than every table file (it saves only the bytes each
  // write changes), in a run that is not refused (in a child, to leave the
  // table as it is).
  int64_t largest = 0;
  for (const auto& image : {before.Data, before.Index, before.Blob}) {
    largest = std::max<int64_t>(largest, static_cast<int64_t>(image.size()));
  }
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ExitWith([&] {
      TWriteCounter counter;
      int64_t size = 0;
      SetJournalWriteWatch([&](const TJournalWrite& w) {
        counter(w);
        std::error_code error;
        if (counter.Row >= kAll / 2 && size == 0) {
          const auto now = static_cast<int64_t>(std::filesystem::file_size(journal, error));
          if (error) size = -1;
          else if (now > largest) size = now;
        }
      });
      if (Run("DELETE FROM people") != "" || rows_ != kAll || size == 0) size = -1;
      return write(fd[1], &size, sizeof size) == sizeof size ? 0 : 1;
    });
  }
  close(fd[1]);
  int64_t limit = 0;
  ASSERT_EQ(read(fd[0], &limit, sizeof limit), static_cast<ssize_t>(sizeof limit));
  close(fd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_GT(limit, 0);
  for (const auto& image : {before.Data, before.Index, before.Blob}) {
    ASSERT_LT(static_cast<int64_t>(image.size()), limit) << "a table file outgrows the limit";
  }
  // The first run deleted every row: the table as it was goes back.
  for (const auto& [extension, bytes] :
       {std::pair{".DAT", &before.Data}, std::pair{".IDX", &before.Index}, std::pair{".BLB", &before.Blob}}) {
    FILE* out = std::fopen(folder_.File(std::string("people") + extension).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes->data(), 1, bytes->size(), out), bytes->size());
    std::fclose(out);
  }
  ASSERT_EQ(ImageOf(path_), before);

  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &fsize);
    ExitWith([&] { return Run("DELETE FROM people").empty() ? 1 : 0; });
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the statement was not refused: " << status;
  EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(People(), people);
}

// A program killed at a write of its DELETE statement: the next user takes
// back every row the statement had deleted.
TEST_F(SqlFailedStatementTest, KilledStatementIsTakenBackWhole) {
  const TTableImage before = ImageOf(path_);
  const std::map<uint32_t, TPerson> people = People();
  for (int row : {2, kRows / 2, kRows}) {
    for (int file : {0, 1}) {
      SCOPED_TRACE("killed in row " + std::to_string(row) + " at its first write to file " + std::to_string(file));
      ASSERT_NO_FATAL_FAILURE(RunKilledAt("DELETE FROM people", row, file));
      ASSERT_TRUE(std::filesystem::exists(folder_.File("people.JNL")));
      EXPECT_EQ(People(), people);
      EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
      EXPECT_FALSE(std::filesystem::exists(folder_.File("people.JNL")));
    }
  }
}

// A program killed at each write of its UPDATE, whose rows go out at its
// end: the next user takes back every row it had changed.
TEST_F(SqlFailedStatementTest, KilledUpdateIsTakenBackWhole) {
  const TTableImage before = ImageOf(path_);
  const std::map<uint32_t, TPerson> people = People();
  const std::string update = "UPDATE people SET Age = Age + 100, Name = 'U' || Name WHERE Age >= 10";
  const int writes = CountChangeWrites(update);
  ASSERT_GE(writes, 2);
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed at its write " + std::to_string(k) + " of " + std::to_string(writes));
    ASSERT_NO_FATAL_FAILURE(RunKilledAtWrite(update, k));
    ASSERT_TRUE(std::filesystem::exists(folder_.File("people.JNL")));
    EXPECT_EQ(People(), people);
    EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
    // Killed before its first write, the change left no mark: its journal
    // file stays (empty of changes) for the next change to use.
    if (k > 1) EXPECT_FALSE(std::filesystem::exists(folder_.File("people.JNL")));
  }
  // Let run to its end, it changes every row it finds.
  EXPECT_EQ(Run(update), "");
  std::map<uint32_t, TPerson> changed = people;
  for (auto& [record, person] : changed) {
    if (person.Age < 10) continue;
    person.Age += 100;
    person.Name = "U" + person.Name;
  }
  EXPECT_EQ(People(), changed);
}

// A statement changing many index pages (more than a change finds by a
// short walk), most of them again at each of their rows, refused or killed
// at its last row: the table comes back byte for byte.
TEST_F(SqlFailedStatementTest, StatementOverManyPagesIsTakenBackWhole) {
  constexpr int kMany = 6000;
  {
    TDataFile file;
    file.SetFileName(path_);
    file.SetExclusive(true);
    file.OpenFile();
    for (int i = kRows; i < kMany; ++i) InsertPerson(file, {"Q" + std::to_string(i), i % 90, std::string()});
  }
  const TTableImage before = ImageOf(path_);
  const std::map<uint32_t, TPerson> people = People();
  ASSERT_EQ(people.size(), static_cast<size_t>(kMany));
  {
    TWriteCounter counter;
    bool refused = false;
    SetJournalWriteWatch([&](const TJournalWrite& w) {
      if (counter(w) && !refused && counter.Row == kMany && w.File == 1) {
        refused = true;
        EngineError(qeWriteError, "people.DAT");
      }
    });
    EXPECT_NE(Run("DELETE FROM people"), "");
    SetJournalWriteWatch(nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(People(), people);
    EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
  }
  ASSERT_NO_FATAL_FAILURE(RunKilledAt("DELETE FROM people", kMany, 1));
  EXPECT_EQ(People(), people);
  EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));

  // An UPDATE of half the rows, found through the index of the column it
  // changes, whose rows and pages go out at its end: refused, and killed,
  // at each of a spread of its writes, the first and the last among them.
  const std::string update = "UPDATE people SET Age = Age + 100, Name = 'U' || Name WHERE Age < 45";
  const int writes = CountChangeWrites(update);
  ASSERT_GE(writes, 3);
  std::vector<int> points;
  for (int k = 1; k <= writes; k += std::max(1, writes / 12)) points.push_back(k);
  if (points.back() != writes) points.push_back(writes);
  for (int k : points) {
    SCOPED_TRACE("refused at its write " + std::to_string(k) + " of " + std::to_string(writes));
    EXPECT_NE(RunRefusedAtWrite(update, k), "");
    EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
  }
  for (int k : points) {
    SCOPED_TRACE("killed at its write " + std::to_string(k) + " of " + std::to_string(writes));
    ASSERT_NO_FATAL_FAILURE(RunKilledAtWrite(update, k));
    EXPECT_EQ(People(), people);
    EXPECT_EQ(BesideChangeCounter(ImageOf(path_)), BesideChangeCounter(before));
  }
  EXPECT_EQ(People(), people);
}

}  // namespace
