// Records between programs: two processes sharing one table, a writer
// killed at random moments, and a disk that refuses to grow a file. Each
// forked program opens the table itself (the parent has it closed while it
// forks), reports over pipes and ends with _exit.
#include "data_file_records_test_support.h"

#include "engine/data_file_journal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

namespace {

struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  template <class T>
  void Send(const T& value) {
    if (write(fd[1], &value, sizeof value) != sizeof value) _exit(100);
  }
  // False at the end of the pipe.
  template <class T>
  bool Receive(T& value) {
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    while (got < sizeof value) {
      ssize_t n = read(fd[0], bytes + got, sizeof value - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
};

// The exit status of a forked program: 0 when every check held.
int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::map<std::string, TPerson> ByName(const std::map<uint32_t, TPerson>& people) {
  std::map<std::string, TPerson> byName;
  for (const auto& [n, p] : people) byName[p.Name] = p;
  return byName;
}

// What one program does to the shared table: inserts of its own names,
// and updates and deletes of its own earlier records. Both programs know
// both plans, so each can tell what the other's changes must look like.
struct TStep {
  enum { Insert, Update, Delete } Kind;
  std::string Name;
  TPerson Person;
};

std::vector<TStep> Plan(char who) {
  std::vector<TStep> steps;
  std::vector<std::string> alive;
  for (int i = 0; i < 60; ++i) {
    std::string name = std::string(1, who) + std::to_string(1000 + i);
    TPerson p{name, i, std::string(static_cast<size_t>(i * 29 % 150), who)};
    steps.push_back({TStep::Insert, name, p});
    alive.push_back(name);
    if (i % 3 == 2) {
      const std::string& old = alive[alive.size() / 2];
      steps.push_back({TStep::Update, old, {old, 500 + i, std::string(static_cast<size_t>(i * 11 % 120), 'u')}});
    }
    if (i % 5 == 4) {
      steps.push_back({TStep::Delete, alive.front(), {}});
      alive.erase(alive.begin());
    }
  }
  return steps;
}

std::map<std::string, TPerson> Outcome(const std::vector<TStep>& steps, size_t count) {
  std::map<std::string, TPerson> people;
  for (size_t i = 0; i < count && i < steps.size(); ++i) {
    if (steps[i].Kind == TStep::Delete) {
      people.erase(steps[i].Name);
    } else {
      people[steps[i].Name] = steps[i].Person;
    }
  }
  return people;
}

// Rewrites the current record's values and memo.
int Rewrite(TDataFile& file, uint32_t n, const TPerson& p) {
  if (!file.GoToRecord(n)) return -1;
  std::vector<uint8_t> buffer(file.CurrentRecord()->Buffer(), file.CurrentRecord()->Buffer() + file.RecordBufferSize());
  file.SetField(kAge, buffer.data(), &p.Age);
  if (file.OpenBlob(buffer.data(), kNotes) != 0) return -2;
  file.TruncateBlob(buffer.data(), kNotes, 0);
  file.WriteBlob(buffer.data(), kNotes, 0, static_cast<uint32_t>(p.Notes.size()), p.Notes.data());
  int code = EngineCode([&] { file.UpdateRecord(buffer.data(), true, true); });
  file.CloseAllBlobs();
  return code;
}

int Remove(TDataFile& file, uint32_t n) {
  if (!file.GoToRecord(n)) return -1;
  return EngineCode([&] { file.DeleteRecord(true); });
}

// Runs steps [from, to) of a plan; numbers maps names to record numbers.
bool RunSteps(TDataFile& file, const std::vector<TStep>& steps, size_t from, size_t to,
              std::map<std::string, uint32_t>& numbers) {
  for (size_t i = from; i < to; ++i) {
    const TStep& s = steps[i];
    int code = 0;
    if (s.Kind == TStep::Insert) {
      numbers[s.Name] = InsertPerson(file, s.Person, &code);
    } else if (s.Kind == TStep::Update) {
      code = Rewrite(file, numbers[s.Name], s.Person);
    } else {
      code = Remove(file, numbers[s.Name]);
    }
    if (code != 0) return false;
    // A read between two changes: the names along the unique index are in
    // order and distinct whatever the other program is doing.
    std::vector<std::string> names = NamesInOrder(file, "Name");
    if (std::adjacent_find(names.begin(), names.end(), std::greater_equal<std::string>()) != names.end()) return false;
  }
  return true;
}

}  // namespace

// Two programs insert, update and delete in one table at once, each reading
// between its changes; half-way and at the end each sees exactly the other's
// changes; afterwards every record is there once and every index agrees.
TEST(DataFileRecordsProcesses, TwoProgramsChangeOneTableWhileTheOtherReads) {
  StartEngine();
  TempFolder folder;
  const std::string path = folder.File("shared.DAT");
  CreatePeopleTable(path);
  const std::vector<TStep> planA = Plan('A'), planB = Plan('B');
  const size_t half = planA.size() / 2;

  // Program `who` runs its plan in two halves; after each it tells the other
  // and waits for it, then checks the whole table. Answers failure bits.
  auto program = [&](const std::vector<TStep>& mine, Pipe& tell, Pipe& hear) {
    int failures = 0;
    try {
      TDataFile file;
      file.SetFileName(path);
      // Every read then starts with the change test, not only reads from disk.
      file.SetStrictChangeDetection(true);
      file.OpenFile();
      std::map<std::string, uint32_t> numbers;
      size_t done = 0;
      for (size_t until : {half, mine.size()}) {
        if (!RunSteps(file, mine, done, until, numbers)) failures |= 1;
        done = until;
        tell.Send('h');
        char c = 0;
        if (!hear.Receive(c)) failures |= 2;
        std::map<std::string, TPerson> expected = Outcome(planA, until);
        for (auto& entry : Outcome(planB, until)) expected.insert(entry);
        std::map<uint32_t, TPerson> seen = ActiveRecords(file);
        if (ByName(seen) != expected || seen.size() != expected.size()) failures |= 4;
        tell.Send('c');  // checked: the other may change the table again
        if (!hear.Receive(c)) failures |= 2;
      }
      file.CloseFile();
    } catch (...) {
      failures |= 8;
    }
    if (::testing::Test::HasFailure()) failures |= 16;
    return failures;
  };

  Pipe toChild, toParent;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(program(planB, toParent, toChild));
  EXPECT_EQ(program(planA, toChild, toParent), 0) << "failure bits of program A";
  EXPECT_EQ(WaitFor(pid), 0) << "failure bits of program B";

  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  std::map<std::string, TPerson> expected = Outcome(planA, planA.size());
  for (auto& entry : Outcome(planB, planB.size())) expected.insert(entry);
  std::map<uint32_t, TPerson> seen = ActiveRecords(file);
  EXPECT_EQ(seen.size(), expected.size()) << "each record once";
  EXPECT_EQ(ByName(seen), expected);
  EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
}

namespace {

// What the writing program reports: a step it starts, and one that returned.
struct TReport {
  int32_t Step;
  int32_t Returned;  // 0 starting, 1 returned
};

}  // namespace

// A program writing records is killed at random moments. Every time, the
// table opens again, each record whose change had returned is there and
// intact, the one change under way is either wholly there or not at all,
// and every index agrees with the records.
TEST(DataFileRecordsProcesses, KilledWriterLosesNoChangeThatReturned) {
  StartEngine();
  TempFolder folder;
  const std::string path = folder.File("crash.DAT");
  CreatePeopleTable(path);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  std::map<std::string, TPerson> model;  // what returned changes made
  for (int round = 0; round < 20; ++round) {
    const std::vector<TStep> steps = Plan(static_cast<char>('a' + round));
    Pipe reports;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      reports.CloseRead();
      try {
        TDataFile file;
        file.SetFileName(path);
        file.OpenFile();
        std::map<std::string, uint32_t> numbers;
        for (size_t i = 0; i < steps.size(); ++i) {
          reports.Send(TReport{static_cast<int32_t>(i), 0});
          if (!RunSteps(file, steps, i, i + 1, numbers)) _exit(1);
          reports.Send(TReport{static_cast<int32_t>(i), 1});
        }
      } catch (...) {
        _exit(2);
      }
      // A fast disk can finish every step before the kill comes: the
      // writer then waits for it, all of its changes returned.
      for (;;) pause();
    }
    reports.CloseWrite();
    // Let some changes return, then kill somewhere inside a later one.
    const int wanted = std::uniform_int_distribution<int>(0, 12)(random);
    int returned = -1, started = -1;
    TReport report{};
    for (int got = 0; got < wanted && reports.Receive(report);) {
      (report.Returned ? returned : started) = report.Step;
      if (report.Returned) ++got;
    }
    usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (reports.Receive(report)) (report.Returned ? returned : started) = report.Step;

    if (WIFEXITED(status)) ADD_FAILURE() << "the writing program ended by itself with " << WEXITSTATUS(status);
    // Each round writes names of its own, so its outcome adds to the model.
    for (auto& [name, person] : Outcome(steps, static_cast<size_t>(returned + 1))) model[name] = person;
    // The change under way (started, not returned) may or may not be there.
    std::map<std::string, TPerson> alternative = model;
    if (started > returned) {
      const TStep& s = steps[static_cast<size_t>(started)];
      if (s.Kind == TStep::Delete) {
        alternative.erase(s.Name);
      } else {
        alternative[s.Name] = s.Person;
      }
    }

    TDataFile file;
    file.SetFileName(path);
    ASSERT_EQ(EngineCode([&] { file.OpenFile(); }), 0) << "round " << round;
    std::map<uint32_t, TPerson> seen = ActiveRecords(file);
    std::map<std::string, TPerson> byName = ByName(seen);
    EXPECT_EQ(seen.size(), byName.size()) << "round " << round;
    EXPECT_TRUE(byName == model || byName == alternative)
        << "round " << round << ": " << byName.size() << " records, " << model.size() << " returned";
    EXPECT_EQ(TableProblems(file), std::vector<std::string>{}) << "round " << round;
    EXPECT_EQ(file.Header().Bytes[kChangeMarkOffset], 0) << "round " << round;
    model = byName;  // the next round starts from what is there
    file.CloseFile();
    if (::testing::Test::HasFailure()) break;
  }
}

// A disk that refuses to let the blob file grow fails an insert after the
// data and index files were already written: all three go back byte for
// byte, and the table works on.
TEST(DataFileRecordsProcesses, RefusedGrowthOfTheBlobFileTakesTheInsertBack) {
  StartEngine();
  TempFolder folder;
  const std::string path = folder.File("full.DAT");
  CreatePeopleTable(path);
  {
    TDataFile file;
    file.SetFileName(path);
    file.OpenFile();
    for (int i = 0; i < 20; ++i) InsertPerson(file, {"Big" + std::to_string(i), i, std::string(5000, 'b')});
  }
  const TTableImage before = ImageOf(path);
  ASSERT_GT(before.Blob.size(), before.Index.size());
  ASSERT_GT(before.Blob.size(), before.Data.size());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No file of this program may grow beyond the blob file's size now.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{before.Blob.size(), before.Blob.size()};
    setrlimit(RLIMIT_FSIZE, &limit);
    int failures = 0;
    try {
      TDataFile file;
      file.SetFileName(path);
      file.OpenFile();
      int code = 0;
      InsertPerson(file, {"Bigger", 99, std::string(5000, 'B')}, &code);
      if (code == 0) failures |= 1;
      if (!TableProblems(file).empty()) failures |= 2;
      file.CloseFile();
    } catch (...) {
      failures |= 4;
    }
    _exit(failures);
  }
  EXPECT_EQ(WaitFor(pid), 0);
  EXPECT_EQ(BesideChangeCounter(ImageOf(path)), BesideChangeCounter(before));
  EXPECT_FALSE(std::filesystem::exists(folder.File("full.JNL")));

  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  EXPECT_NE(InsertPerson(file, {"Bigger", 99, std::string(5000, 'B')}), 0u);
  EXPECT_EQ(ActiveRecords(file).size(), 21u);
  EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
}

// A header read without a lock can be torn by another program rewriting it:
// the reader's copy has the new change counter but the old record count.
// Another program re-creates that moment: it inserts a record, then, under
// the write lock, puts such a torn copy of the header on the disk until the
// reader has read it (the reader's open of the index file, which follows,
// is the sign), and puts the real header back before letting the lock go.
// The open reads the header again under its lock and opens the table with
// the record, instead of reporting "Header information corrupt".
TEST(DataFileRecordsProcesses, OpenReadsTheHeaderAgainUnderItsLock) {
  StartEngine();
  TempFolder folder;
  const std::string path = folder.File("torn.DAT");
  CreatePeopleTable(path, {.Memo = false});
  {
    TDataFile file;
    file.SetFileName(path);
    file.OpenFile();
    for (int i = 0; i < 5; ++i) InsertPerson(file, {"P" + std::to_string(i), i, ""});
  }
  Pipe ready;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ready.CloseRead();
    int status = 10;
    try {
      TDataFile file;
      file.SetFileName(path);
      file.OpenFile();
      InsertPerson(file, {"New", 99, ""});
      file.LockForWriting();
      const int fd = open(path.c_str(), O_RDWR);
      uint8_t header[kDataHeaderSize];
      if (fd < 0 || pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) _exit(11);
      uint8_t torn[kDataHeaderSize];
      std::memcpy(torn, header, sizeof torn);
      le::Put32(torn + 13, le::Get32(header + 13) - 1);  // the record count before the insert
      const int watch = inotify_init();
      if (watch < 0 || inotify_add_watch(watch, folder.File("torn.IDX").c_str(), IN_OPEN) < 0) _exit(12);
      if (pwrite(fd, torn, sizeof torn, 0) != static_cast<ssize_t>(sizeof torn)) _exit(13);
      ready.Send(1);
      char event[sizeof(inotify_event) + 256];
      if (read(watch, event, sizeof event) <= 0) _exit(14);
      if (pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) _exit(15);
      file.UnlockForWriting();
      status = 0;
    } catch (...) {
    }
    _exit(status);
  }
  ready.CloseWrite();
  int sign = 0;
  ASSERT_TRUE(ready.Receive(sign));
  TDataFile file;
  file.SetFileName(path);
  EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 0);
  EXPECT_EQ(WaitFor(pid), 0);
  if (file.IsOpen()) {
    EXPECT_EQ(file.RecordSlots(), 6u);
    EXPECT_EQ(ActiveRecords(file).size(), 6u);
  }
}

namespace {

// Record n (1-based) of the rewritten table in its generation g: the name
// and the age are written together, so a reader can tell a record it read
// whole from one it read half-way through a rewrite.
std::string RewrittenName(uint32_t n, int32_t generation) {
  char name[21];
  snprintf(name, sizeof name, "P%04u g%06d", n, generation);
  return name;
}

// A table without memos of people named RewrittenName(n, 0), records 1 to
// count; cacheCapacity takes how many records its file keeps in memory.
void CreateRewrittenPeople(const std::string& path, uint32_t count, size_t* cacheCapacity = nullptr) {
  TPeopleOptions options;
  options.Memo = false;
  CreatePeopleTable(path, options);
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.OpenFile();
  for (uint32_t n = 1; n <= count; ++n) ASSERT_EQ(InsertPerson(file, {RewrittenName(n, 0), 0, ""}), n);
  if (cacheCapacity) *cacheCapacity = file.CacheCapacity();
  file.CloseFile();
}

int32_t GenerationOf(const TPerson& p, uint32_t n) {
  unsigned number = 0;
  int generation = -1;
  if (sscanf(p.Name.c_str(), "P%4u g%6d", &number, &generation) != 2 || number != n) return -1;
  return generation == p.Age ? generation : -1;
}

}  // namespace

// A walk along an index meets each record once: a record whose key another
// program moves past the cursor, away from where the walk stood on it, is
// not given again. The walk stands on the last key of a page, so that its
// next step reads another page and finds the change.
TEST(DataFileRecordsProcesses, AWalkGivesARecordWhoseKeyMovedPastTheCursorOnce) {
  TempFolder folder;
  const std::string path = folder.File("moved.DAT");
  constexpr uint32_t kRecords = 2000;
  ASSERT_NO_FATAL_FAILURE(CreateRewrittenPeople(path, kRecords));
  // Another program gives the record a new key on the same side of its
  // neighbours.
  auto moveKey = [&](uint32_t n, int32_t generation) {
    pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        TDataFile other;
        other.SetFileName(path);
        other.OpenFile();
        if (!other.GoToRecord(n)) status = 1;
        std::vector<uint8_t> buffer(other.CurrentRecord()->Buffer(),
                                    other.CurrentRecord()->Buffer() + other.RecordBufferSize());
        other.SetField(kName, buffer.data(), RewrittenName(n, generation).c_str());
        if (EngineCode([&] { other.UpdateRecord(buffer.data(), true, true); }) != 0) status = 2;
        other.CloseFile();
      } catch (...) {
        status = 3;
      }
      _exit(status);
    }
    return WaitFor(pid);
  };
  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  TIndexFile& index = *file.IndexFile();
  ASSERT_TRUE(index.SelectIndexByName("Name"));
  // The last key of the first page moves after where the cursor stands on
  // it.
  index.First();
  while (index.RunLength(2, true) > 1) index.MoveBy(1);
  const uint32_t last = index.CurrentRecord();
  ASSERT_LT(last, kRecords) << "the index has one page";
  ASSERT_EQ(moveKey(last, 1), 0);
  index.MoveBy(1);
  EXPECT_EQ(index.CurrentRecord(), last + 1) << "record " << last << " given twice";
  file.CloseFile();
}

// One program rewrites and adds records of a shared table while another
// reads them over and over, more of them than its cache holds, taking no
// lock while nothing changes: every record it reads is whole, it sees the
// changes while they go on, and once the writer is done it reads every last
// value and every added record.
TEST(DataFileRecordsProcesses, ReaderSeesWholeRecordsWhileAnotherProgramRewritesThem) {
  TempFolder folder;
  const std::string path = folder.File("rewrite.DAT");
  constexpr uint32_t kRecords = 4000;
  constexpr int32_t kRewrites = 3000;
  constexpr int32_t kAddEvery = 10;  // every tenth generation adds a record instead
  size_t cacheCapacity = 0;
  ASSERT_NO_FATAL_FAILURE(CreateRewrittenPeople(path, kRecords, &cacheCapacity));
  ASSERT_GT(kRecords, cacheCapacity);
  // The writer's choice of records, known to both programs.
  auto recordOf = [](int32_t generation) {
    return generation % kAddEvery == 0 ? kRecords + static_cast<uint32_t>(generation / kAddEvery)
                                       : 1 + static_cast<uint32_t>(generation) * 7919u % kRecords;
  };

  Pipe done;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    done.CloseRead();
    int status = 0;
    try {
      TDataFile file;
      file.SetFileName(path);
      file.OpenFile();
      for (int32_t g = 1; g <= kRewrites && status == 0; ++g) {
        const uint32_t n = recordOf(g);
        if (g % kAddEvery == 0) {
          int code = 0;
          if (InsertPerson(file, {RewrittenName(n, g), g, ""}, &code) != n) status = 1;
          continue;
        }
        if (!file.GoToRecord(n)) status = 1;
        std::vector<uint8_t> buffer(file.CurrentRecord()->Buffer(),
                                    file.CurrentRecord()->Buffer() + file.RecordBufferSize());
        file.SetField(kName, buffer.data(), RewrittenName(n, g).c_str());
        file.SetField(kAge, buffer.data(), &g);
        if (EngineCode([&] { file.UpdateRecord(buffer.data(), true, true); }) != 0) status = 2;
      }
      file.CloseFile();
    } catch (...) {
      status = 3;
    }
    done.Send('d');
    _exit(status);
  }
  done.CloseWrite();

  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  // Reads every record there is; answers how many were not whole.
  auto readAll = [&](std::vector<int32_t>& generations) {
    int broken = 0;
    generations.clear();
    for (uint32_t n = 1; n <= file.RecordSlots(); ++n) {
      TRecord* r = nullptr;
      while ((r = file.FetchRecord(n)) == nullptr) {
      }
      const int32_t g = GenerationOf(ReadPerson(file, r->Buffer()), n);
      r->Unpin();
      if (g < 0) ++broken;
      generations.push_back(g);
    }
    return broken;
  };
  // Walks the unique index on Name. A rewrite keeps a record's place in it
  // (names begin with the record number) and additions come last, so the
  // walk must give strictly rising record numbers, however the pages it
  // reads interleave with the writer's changes.
  auto walkInOrder = [&] {
    TIndexFile& index = *file.IndexFile();
    EXPECT_TRUE(index.SelectIndexByName("Name"));
    uint32_t last = 0, count = 0;
    bool rising = true;
    for (index.First(); !index.AtEnd() && index.CurrentRecord() != 0; index.MoveBy(1)) {
      rising = rising && index.CurrentRecord() > last;
      last = index.CurrentRecord();
      ++count;
    }
    return rising && count >= kRecords && count <= kRecords + kRewrites / kAddEvery;
  };
  std::vector<int32_t> generations;
  int broken = 0, passes = 0, badWalks = 0;
  bool sawChange = false;
  pollfd writer{done.fd[0], POLLIN, 0};
  while (poll(&writer, 1, 0) == 0) {
    broken += readAll(generations);
    if (!walkInOrder()) ++badWalks;
    ++passes;
    sawChange = sawChange || generations.size() > kRecords ||
                std::any_of(generations.begin(), generations.end(), [](int32_t g) { return g > 0; });
  }
  EXPECT_EQ(WaitFor(pid), 0);
  EXPECT_EQ(broken, 0) << "records read half-rewritten in " << passes << " passes";
  EXPECT_EQ(badWalks, 0) << "walks along the index out of order in " << passes << " passes";

  std::vector<int32_t> expected(kRecords + kRewrites / kAddEvery, 0);
  for (int32_t g = 1; g <= kRewrites; ++g) expected[recordOf(g) - 1] = g;
  EXPECT_EQ(readAll(generations), 0);
  EXPECT_EQ(generations, expected) << "the last values after the writer ended";
  EXPECT_TRUE(walkInOrder());
  if (passes > 1) { EXPECT_TRUE(sawChange); }
  file.CloseFile();
}
