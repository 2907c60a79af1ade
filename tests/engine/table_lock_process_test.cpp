// Record and table locks between two programs: this process (A) and a
// forked child (B), each with its own handle on one table, stepping through
// the protocol in turns over two pipes.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  void Send(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
  char Receive() {
    char c = 0;
    return read(fd[0], &c, 1) == 1 ? c : 0;
  }
};

}  // namespace

TEST(TableLockProcesses, RecordAndTableLocksBetweenTwoPrograms) {
  StartEngine();
  TempFolder folder;
  const std::string path = folder.File("shared.DAT");
  CreateSmallTable(path, 8);

  TDataFile a;
  a.SetFileName(path);
  a.SetLockRetryCount(2);
  a.SetLockWaitTime(5);
  a.OpenFile();
  a.LockRecord(5);

  Pipe toChild, toParent;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Program B: each failed expectation sets one bit of the exit status.
    int failures = 0;
    auto expect = [&](bool ok, int bit) {
      if (!ok) failures |= 1 << bit;
    };
    try {
      TDataFile b;
      b.SetFileName(path);
      b.SetLockRetryCount(2);
      b.SetLockWaitTime(5);
      b.OpenFile();
      expect(EngineCode([&] { b.LockRecord(5); }) == 10258, 0);  // held by A, after 3 attempts
      expect(EngineCode([&] { b.LockTable(); }) == 10241, 1);
      expect(EngineCode([&] { b.LockRecord(6); }) == 0, 2);
      toParent.Send('a');
      toChild.Receive();
      expect(EngineCode([&] { b.UnlockRecord(6); }) == 0, 3);
      toParent.Send('c');
      toChild.Receive();
      expect(EngineCode([&] { b.LockRecord(7); }) == 10258, 4);  // A holds the table lock
      toParent.Send('e');
      toChild.Receive();
      expect(EngineCode([&] { b.LockRecord(7); }) == 0, 5);
      expect(EngineCode([&] { b.LockRecord(5); }) == 0, 6);      // A let go of it
      b.CloseFile();
    } catch (...) {
      failures |= 1 << 7;
    }
    _exit(failures);
  }

  EXPECT_EQ(toParent.Receive(), 'a');
  a.UnlockRecord(5);
  EXPECT_EQ(EngineCode([&] { a.LockTable(); }), 10241);  // B holds record 6
  toChild.Send('b');
  EXPECT_EQ(toParent.Receive(), 'c');
  EXPECT_EQ(EngineCode([&] { a.LockTable(); }), 0);
  toChild.Send('d');
  EXPECT_EQ(toParent.Receive(), 'e');
  a.UnlockTable();
  toChild.Send('f');

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed steps of program B (bits): " << WEXITSTATUS(status);
}

// A program waiting for a record lock holds no reader's slot meanwhile:
// the statement whose table lock it waits for must get its write lock (the
// range locks wait for every reader's slot) and finish, after which the
// waiting program gets its record. (Holding the slot, each waited for the
// other until the record lock gave up with 10258.)
TEST(TableLockProcesses, AWaitForARecordLetsTheTableLockHolderWrite) {
  StartEngine();
  TempFolder folder;
  const std::string path = folder.File("shared.DAT");
  CreateSmallTable(path, 8);

  TDataFile a;
  a.SetFileName(path);
  a.OpenFile();
  ASSERT_EQ(EngineCode([&] { a.LockTable(); }), 0);

  Pipe toParent;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 2;
    try {
      TDataFile b;
      b.SetFileName(path);
      // Longer than the write lock waits for the slots (about 25 s).
      b.SetLockRetryCount(255);
      b.SetLockWaitTime(100);
      b.OpenFile();
      toParent.Send('w');
      status = EngineCode([&] { b.LockRecord(3); }) == 0 ? 0 : 1;
      b.CloseFile();
    } catch (...) {
      status = 3;
    }
    _exit(status);
  }
  ASSERT_EQ(toParent.Receive(), 'w');
  EXPECT_EQ(EngineCode([&] {
              a.LockForWriting();
              a.UnlockForWriting();
            }),
            0);
  a.UnlockTable();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the waiting program did not get its record";
}
