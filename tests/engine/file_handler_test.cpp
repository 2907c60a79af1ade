/*
 * Exercises TFileHandler on disk files and on files held in memory, comparing results, file
 * contents and engine error codes. Expected failures are turned into integers by CodeOf, so an
 * error can be checked like any return value. The sharing test plays one script of Commands
 * against two openers, the second of which may live in a forked child that answers through pipes.
 * Parameterized fixtures repeat the same test bodies for each kind of storage. Engine calls sit
 * between StartEngine and StopEngine, and files go into a temporary directory that is deleted
 * afterwards.
 */
#include "engine/file_handler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/memory_file.h"

namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfhXXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and each object gets
    // a directory of its own.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // An empty name gives the directory with a trailing slash, which the TempFileName test uses as a
  // prefix.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes can be read through
  // another handle once the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 when f finishes normally. Exceptions of other types are not caught here and reach the
// caller.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// ---- Two openers of one file: a second handler in this process, or one in a
// child process. Both must see the same answers.

enum Op { kOpenShared, kOpenExclusive, kClose, kLock, kUnlock };
// Sent through a pipe as raw bytes, so it must stay trivially copyable, without strings or
// pointers. Only the lock operations use first and length.
struct Command {
  Op op;
  int64_t first;
  int64_t length;
};

// The meaning of the result depends on the operation: an open gives 0 for success or an error
// code, while a lock or unlock gives 1 for success and 0 for refusal. SetExclusive runs outside
// CodeOf, so a script must close the file before opening it in the other mode; otherwise error
// 10031 would escape.
int Execute(TFileHandler& h, const Command& c) {
  switch (c.op) {
    case kOpenShared:
    case kOpenExclusive:
      h.SetExclusive(c.op == kOpenExclusive);
      return CodeOf([&] { h.OpenFile(); });
    case kClose: h.CloseFile(); return 0;
    case kLock: return h.LockBytes(c.first, c.length, true) ? 1 : 0;
    case kUnlock: return h.LockBytes(c.first, c.length, false) ? 1 : 0;
  }
  return -1;
}

class Peer {
 public:
  virtual ~Peer() = default;
  virtual int Run(const Command& c) = 0;
};

class SameProcessPeer : public Peer {
 public:
  SameProcessPeer(const std::string& name, bool inMemory) {
    handler_.SetInMemory(inMemory);
    handler_.SetFileName(name);
  }
  int Run(const Command& c) override { return Execute(handler_, c); }

 private:
  TFileHandler handler_;
};

// Forks a child that owns the second handler and serves one Command at a time. Run blocks until
// the int answer arrives, which keeps the steps of both openers in strict order.
class ChildProcessPeer : public Peer {
 public:
  explicit ChildProcessPeer(const std::string& name) {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      // Constructed after the fork, so its opens and locks belong to the child process.
      TFileHandler handler;
      handler.SetFileName(name);
      Command c;
      // The loop ends when the parent closes its end and read returns 0. That works only because
      // the child has closed its own copy of the write end.
      while (::read(toChild[0], &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
        int result = Execute(handler, c);
        if (::write(toParent[1], &result, sizeof result) != sizeof result) break;
      }
      // _exit runs no destructors, so the file is closed by hand. It also keeps the child from
      // deleting the parent's temporary directory.
      handler.CloseFile();
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    out_ = toChild[1];
    in_ = toParent[0];
  }
  // The request pipe must be closed before waitpid, since the child would otherwise keep waiting
  // for a command and the parent for the child.
  ~ChildProcessPeer() override {
    ::close(out_);
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int Run(const Command& c) override {
    int result = -1;
    // Negative results mark a broken pipe exchange and cannot be mistaken for an answer the script
    // expects.
    if (::write(out_, &c, sizeof c) != sizeof c) return -2;
    if (::read(in_, &result, sizeof result) != sizeof result) return -3;
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

enum class PeerKind { DiskSameProcess, MemorySameProcess, DiskOtherProcess };

class TwoOpeners : public ::testing::TestWithParam<PeerKind> {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
  TempDir dir_;
};

}  // namespace

TEST_P(TwoOpeners, ConflictLikeTwoPrograms) {
  const bool inMemory = GetParam() == PeerKind::MemorySameProcess;
  const std::string name = dir_ / "shared.DAT";
  TFileHandler a;
  a.SetInMemory(inMemory);
  a.SetFileName(name);
  // CreateNew needs exclusive mode; without it the call raises 10253.
  a.SetExclusive(true);
  a.CreateNew();
  a.WriteData("0123456789", 10);
  a.CloseFile();

  std::unique_ptr<Peer> b;
  if (GetParam() == PeerKind::DiskOtherProcess) {
    b = std::make_unique<ChildProcessPeer>(name);
  } else {
    b = std::make_unique<SameProcessPeer>(name, inMemory);
  }
  struct Step {
    char who;
    Command command;
    int expected;
  };
  // The steps are one running script, each relying on the opens and locks left by those before it.
  // A's lock at 100 of length 10 covers 100 to 109, so B is refused at 105 but granted 110.
  // Likewise 2147418112 plus 65535 is 2147483647, so that range ends one byte before A's lock and
  // both can be held.
  const Step steps[] = {
      {'A', {kOpenShared, 0, 0}, 0},
      {'B', {kOpenShared, 0, 0}, 0},
      {'A', {kLock, 100, 10}, 1},
      {'B', {kLock, 105, 10}, 0},
      {'B', {kLock, 110, 10}, 1},
      {'A', {kLock, 105, 3}, 0},  // overlaps a lock of the same handle
      {'B', {kUnlock, 100, 10}, 0},  // not B's lock
      {'A', {kUnlock, 100, 5}, 0},  // not the exact range
      {'A', {kUnlock, 100, 10}, 1},
      {'B', {kLock, 100, 10}, 1},
      {'A', {kLock, 2147483647, 1}, 1},  // far beyond the end of the file
      {'B', {kLock, 2147418112, 65535}, 1},
      {'B', {kLock, 2147483647, 1}, 0},
      {'A', {kLock, 2147418112, 65535}, 0},
      {'B', {kClose, 0, 0}, 0},
      {'A', {kLock, 100, 10}, 1},  // B's locks ended with its handle
      {'A', {kClose, 0, 0}, 0},
      {'A', {kOpenExclusive, 0, 0}, 0},
      {'B', {kOpenShared, 0, 0}, 11013},
      {'B', {kOpenExclusive, 0, 0}, 11013},
      {'A', {kClose, 0, 0}, 0},
      {'B', {kOpenExclusive, 0, 0}, 0},
      {'A', {kOpenShared, 0, 0}, 11013},
      {'B', {kClose, 0, 0}, 0},
      {'A', {kOpenShared, 0, 0}, 0},
  };
  int index = 0;
  for (const Step& s : steps) {
    int result = s.who == 'A' ? Execute(a, s.command) : b->Run(s.command);
    // A mismatch does not stop the loop, so later failures may only be consequences of the first
    // one reported.
    EXPECT_EQ(result, s.expected) << "step " << index;
    ++index;
  }
  EXPECT_FALSE(a.ReadOnly());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TwoOpeners,
                         ::testing::Values(PeerKind::DiskSameProcess, PeerKind::MemorySameProcess,
                                           PeerKind::DiskOtherProcess));

// Starts each test with an open, exclusive file holding ten digits; the parameter is true for
// memory.
class FileHandlerBoth : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    StartEngine();
    handler_.SetInMemory(GetParam());
    handler_.SetFileName(dir_ / "t.DAT");
    handler_.SetExclusive(true);
    handler_.CreateNew();
    handler_.WriteData("0123456789", 10);
  }
  void TearDown() override {
    // Must come before StopEngine, because handler_ itself is destroyed only after TearDown. Some
    // tests have already closed the file by then.
    handler_.CloseFile();
    StopEngine();
  }
  TempDir dir_;
  TFileHandler handler_;
};

TEST_P(FileHandlerBoth, ShortReadsRaiseUnlessAllowed) {
  char buffer[10];
  EXPECT_EQ(handler_.FileSize(), 10);
  handler_.Seek(6, 0);
  // Only four bytes follow position 6, so a permitted short read returns 4 and leaves the position
  // at 10. The same read without permission raises 9217.
  EXPECT_EQ(handler_.ReadData(buffer, 10, true), 4);
  EXPECT_EQ(handler_.Seek(0, 1), 10);
  handler_.Seek(6, 0);
  EXPECT_EQ(CodeOf([&] { handler_.ReadData(buffer, 10, false); }), 9217);
  try {
    handler_.ReadData(buffer, 1, false);
  } catch (const EQdbEngineError& e) {
    EXPECT_NE(e.Message().find(handler_.FileName()), std::string::npos);
  }
}

// A write of zero bytes is not a no-op: at position 4 it cuts "0123456789" to "0123". Seeking to
// the end (origin 2) and writing "ab" then gives "0123ab".
TEST_P(FileHandlerBoth, WritingNothingTruncatesAtThePosition) {
  handler_.Seek(4, 0);
  handler_.WriteData(nullptr, 0);
  EXPECT_EQ(handler_.FileSize(), 4);
  handler_.Seek(0, 2);
  handler_.WriteData("ab", 2);
  char buffer[6];
  handler_.Seek(0, 0);
  handler_.ReadData(buffer, 6, false);
  EXPECT_EQ(std::string(buffer, 6), "0123ab");
}

TEST_P(FileHandlerBoth, SettingsAreFixedWhileOpen) {
  EXPECT_EQ(CodeOf([&] { handler_.SetExclusive(false); }), 10031);
  EXPECT_EQ(CodeOf([&] { handler_.SetReadOnly(true); }), 10031);
  // Negating the parameter makes this a real change in both variants; setting a value the handler
  // already has is accepted, as the checks below show.
  EXPECT_EQ(CodeOf([&] { handler_.SetInMemory(!GetParam()); }), 10031);
  EXPECT_EQ(CodeOf([&] { handler_.SetFileName("other.DAT"); }), 10031);
  EXPECT_EQ(CodeOf([&] { handler_.SetExclusive(true); }), 0);
  EXPECT_EQ(CodeOf([&] { handler_.SetFileName(handler_.FileName()); }), 0);
  EXPECT_EQ(CodeOf([&] { handler_.CreateNew(); }), 10031);
  EXPECT_EQ(CodeOf([&] { handler_.RemoveFile(); }), 10031);
  EXPECT_EQ(CodeOf([&] { handler_.RenameTo("x"); }), 10031);
  handler_.SetWriteThrough(true);  // ignored while open
  EXPECT_FALSE(handler_.WriteThrough());
  handler_.CloseFile();
  handler_.SetExclusive(false);
  EXPECT_EQ(CodeOf([&] { handler_.CreateNew(); }), 10253);
}

TEST_P(FileHandlerBoth, CopyRenameAndRemove) {
  const std::string copy = dir_ / "copy.DAT";
  handler_.Seek(3, 0);
  handler_.CopyTo(copy);
  // The copy takes the whole file although it began at position 3, and the source position is
  // still 3 afterwards.
  EXPECT_EQ(handler_.Seek(0, 1), 3);
  handler_.CloseFile();

  TFileHandler other;
  other.SetInMemory(GetParam());
  other.SetFileName(copy);
  other.OpenFile();
  char buffer[10];
  other.ReadData(buffer, 10, false);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  other.CloseFile();

  EXPECT_EQ(CodeOf([&] { handler_.RenameTo(copy); }), 11047);  // the target exists
  EXPECT_EQ(CodeOf([&] { handler_.RenameTo(dir_ / "moved.DAT"); }), 0);
  // A successful rename also changes the handler's own name, so the calls below act on moved.DAT.
  EXPECT_EQ(handler_.FileName(), dir_ / "moved.DAT");
  EXPECT_TRUE(handler_.Exists());
  handler_.RemoveFile();
  EXPECT_FALSE(handler_.Exists());
  EXPECT_EQ(CodeOf([&] { handler_.RemoveFile(); }), 9220);
  EXPECT_EQ(CodeOf([&] { handler_.OpenFile(); }), 11010);
  EXPECT_FALSE(handler_.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, FileHandlerBoth, ::testing::Values(false, true));

class DiskFileHandler : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
  TempDir dir_;
};

TEST_F(DiskFileHandler, ReadOnlyAttributeForcesReadOnly) {
  const std::string name = dir_ / "ro.DAT";
  WriteBytes(name, "abc");
  // The handler never asks for read-only mode; the file attribute alone has to bring it about when
  // the file is opened.
  ASSERT_EQ(SetFileReadOnly(name, true), 0u);
  TFileHandler h;
  h.SetFileName(name);
  h.OpenFile();
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_TRUE(h.ReadOnlyByAttribute());
  EXPECT_EQ(CodeOf([&] { h.WriteData("x", 1); }), 9218);
  h.CloseFile();
  EXPECT_EQ(ReadBytes(name), "abc");
}

TEST_F(DiskFileHandler, FindsNamesWithoutRegardToCase) {
  WriteBytes(dir_ / "CONTACTS.dat", "abc");
  TFileHandler h;
  h.SetFileName(dir_ / "contacts.DAT");
  EXPECT_TRUE(h.Exists());
  h.OpenFile();
  EXPECT_EQ(h.FileSize(), 3);
  h.CloseFile();
  // Of two files that differ only in case, neither is taken.
  WriteBytes(dir_ / "Contacts.dat", "other");
  EXPECT_FALSE(h.Exists());
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), 11010);
}

TEST_F(DiskFileHandler, RenameRefusalShowsTheSystemError) {
  WriteBytes(dir_ / "a.DAT", "a");
  WriteBytes(dir_ / "b.DAT", "b");
  TFileHandler h;
  h.SetFileName(dir_ / "a.DAT");
  // The whole message is compared, so CodeOf is not enough here. FAIL ends the test if no error is
  // raised.
  try {
    h.RenameTo(dir_ / "b.DAT");
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.Message(), "QDB Engine Error # 11047 An unknown operating system error #183 occurred with data file " +
                               (dir_ / "a.DAT"));
  }
  EXPECT_EQ(ReadBytes(dir_ / "b.DAT"), "b");
}

TEST_F(DiskFileHandler, CopyFailureIsReported) {
  WriteBytes(dir_ / "a.DAT", "abc");
  TFileHandler h;
  h.SetFileName(dir_ / "a.DAT");
  h.OpenFile();
  EXPECT_EQ(CodeOf([&] { h.CopyTo(dir_ / "missing/copy.DAT"); }), 11010);
  // Copying onto the open file itself must not empty it.
  EXPECT_EQ(CodeOf([&] { h.CopyTo(dir_ / "a.DAT"); }), 11013);
  h.CloseFile();
  EXPECT_EQ(ReadBytes(dir_ / "a.DAT"), "abc");
}

TEST_F(DiskFileHandler, CopyWriteFailureIsReportedAndLeavesNoPartialCopy) {
  const std::string source = dir_ / "big.DAT";
  const std::string copy = dir_ / "copy.DAT";
  WriteBytes(source, std::string(200000, 'x'));
  // The size limit applies to a whole process, so it is set in a child and leaves the test runner
  // unaffected. Ignoring SIGXFSZ lets the write fail with an error instead of killing the child.
  pid_t child = ::fork();
  if (child == 0) {
    // A file size limit makes every write past 1000 bytes fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TFileHandler h;
    h.SetFileName(source);
    h.OpenFile();
    // Assertion failures recorded in the child would not reach the parent, so the verdict travels
    // as the exit status.
    int code = CodeOf([&] { h.CopyTo(copy); });
    ::_exit(code == 11047 && !FileExists(copy) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TempFileName, DiskNamesAreReservedAndUnique) {
  StartEngine();
  TempDir dir;
  TFileSession* session = CurrentFileSession();
  session->PrivateDir = dir / "";
  std::string first = session->TempFileName(false);
  std::string second = session->TempFileName(false);
  EXPECT_NE(first, second);
  // For a disk name the call itself creates the file, whereas a memory name comes back without a
  // file behind it.
  EXPECT_TRUE(FileExists(first));
  EXPECT_EQ(first.substr(first.size() - 4), ".DAT");
  EXPECT_EQ(first.rfind(dir / "", 0), 0u);

  std::string memory = session->TempFileName(true);
  EXPECT_FALSE(session->MemoryFiles().MemoryFileExists(memory));
  {
    // The inner scope destroys the handler before StopEngine. The next name must differ from the
    // one it used.
    TFileHandler h;
    h.SetInMemory(true);
    h.SetExclusive(true);
    h.SetFileName(memory);
    h.CreateNew();
  }
  EXPECT_NE(session->TempFileName(true), memory);
  StopEngine();
}
