// The one way a user's file is replaced, against each kind of target: every
// row runs in a child process as an unprivileged user (nobody, where the
// test runs as root), so that a read-only file means what it means to a
// user; rows on a small file system of their own get one in a private mount
// namespace. A row answers what it found wrong; interruptions come from the
// write itself, at the moment its part is whole (the test's hook), so no
// row depends on timing.
#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/files.h"
#include "platform/os/file_part.h"
#include "platform/os/place_file.h"
#include "tests/common/child_report.h"
#include "tests/common/cut_write.h"

namespace fs = std::filesystem;

namespace {

// Rewrites an existing file in place, so its inode, its other names and its extended attributes
// stay; rows lean on this to change a linked file's bytes. The stream is a temporary and closes
// before the chmod, so even mode 0444 can be given to a file with content. The chmod also makes
// the mode independent of the umask, and resets an existing file to 0644 unless another is passed.
void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// A missing or unreadable file answers an empty string, the same as an empty file, so rows that
// must tell the two apart ask Exists as well.
std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at the name itself, so a link that points nowhere still counts as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// What a row found wrong, one line each.
struct TFindings {
  // Empty means the row passed: this text is what the child reports and what the test compares
  // with "".
  std::string text;
  // A failed check does not stop the row. The checks after it still run on whatever state is
  // there, so one cause can add several lines.
  void Expect(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
};

// Nothing of a write is left beside the file or in its folder.
void NothingLeft(TFindings& f, const std::string& folder) {
  // Looks at this folder only, not below it, which is why rows with a second folder call it twice.
  // The match is on a substring, so "x.qnpart2", "x.qnoldpart" and "x.qnold-kept" count as left
  // too; a row that plants or expects such a file must unlink it before this check.
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    f.Expect(name.find(".qnpart") == std::string::npos && name.find(".qnold") == std::string::npos, "left: " + name);
  }
}

// Ends the process by signal at the moment the part is whole.
int g_signal = 0;
// raise aims at the calling thread, here the one that is writing. g_signal has to be set before
// the hook is installed.
void SignalHook(const std::string&) { ::raise(g_signal); }

// Another thread of the program, waiting with the three signals open: the
// system hands it a signal the writing thread holds back. It says when a
// handler has run on it and returned.
std::atomic<bool> g_otherInterrupted{false};
// Zero until the thread has stored its id; OtherThreadReads takes zero as "not started yet". It
// must be the kernel's thread id, since that is the name of its folder under /proc/self/task.
std::atomic<pid_t> g_otherThread{0};
// No byte is ever written here. Both ends stay open in the program, so the read neither gets data
// nor sees an end, and only a signal handler can make it return.
int g_otherPipe[2];
void* OtherThread(void*) {
  g_otherThread = ::gettid();
  // A read that answers -1 was broken off by a handler that has already returned. The loop notes
  // this and reads again, so the thread stays alive until the signal's ending of the program takes
  // it along.
  char c;
  while (::read(g_otherPipe[0], &c, 1) < 0) g_otherInterrupted = true;
  return nullptr;
}

// Whether the other thread sleeps in its read: a signal then interrupts
// the read, where one that came before it would leave the thread reading
// for ever and the hook waiting for it.
bool OtherThreadReads() {
  const pid_t thread = g_otherThread;
  if (thread == 0) return false;
  // The first field of this file is the number of the system call the thread is blocked in. For a
  // thread that is running the file holds a word instead, so reading a number fails, the answer is
  // false and the hook asks again.
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  if (!in.is_open()) ::_exit(5);  // the test cannot see its own thread
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_read;
}

// Sends a signal to the program while a linked file takes its new content,
// once the other thread waits in its read, and waits until that thread has
// handled it (or the program ended).
void SignalTheProgramHook(const std::string&) {
  // A program that changed its user is not dumpable, and its /proc files
  // are then root's.
  ::prctl(PR_SET_DUMPABLE, 1);
  while (!OtherThreadReads()) ::sched_yield();
  ::kill(::getpid(), g_signal);
  while (!g_otherInterrupted) ::sched_yield();
}

// Two writers of one file through two names: the first stops inside its
// copy-in until let go; the second says when it starts its own.
int g_inCopy[2];
// The way back of the handshake: one byte through g_inCopy says the first writer is inside its
// copy-in, one byte through g_letGo lets it go on. Both pipes must exist before the writers are
// forked, or parent and child would not share them.
int g_letGo[2];
// The path of a marker file. The two writers and the row are separate processes, so a variable set
// in one would not be seen in the others; a file is.
std::string g_secondCopying;
void StopInCopyHook(const std::string&) {
  char c = 1;
  (void)!::write(g_inCopy[1], &c, 1);
  (void)!::read(g_letGo[0], &c, 1);
}
void SayCopyingHook(const std::string&) { Put(g_secondCopying, ""); }

// Whether some process waits for a lock on the file (a "->" line of
// /proc/locks naming its inode).
bool SomeoneWaitsForALockOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // The inode is the last of three numbers joined by colons and is followed by a space. With both
  // ends in the pattern, inode 42 gives ":42 ", which matches neither ":142 " nor ":421 ".
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
  return false;
}

// Runs write in a child of this (already unprivileged) process; answers its
// wait status.
int InChild(const std::function<void()>& write) {
  // Hooks and g_signal set inside write change only the child's copy, so later writes by the row
  // run without them. If write returns, the child ends with exit code 0, which a row expecting a
  // signal then sees as "not ended by it".
  const pid_t pid = ::fork();
  if (pid == 0) {
    write();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// 300,000 bytes against the 131,072 of the 128 KiB tmpfs, so a write of it runs out of room
// whatever else lies there.
const std::string kBig(300000, 'n');  // more than the small file system holds

// name (which has another) left cut by a kill during a write of next.
void CutByKill(TFindings& f, const std::string& name, const std::string& next) {
  // The leading :: picks the two-argument helper of the global namespace; a plain call would find
  // only this wrapper, which hides it.
  f.Expect(::CutByKill(name, next), "not killed where the old content is kept aside");
}

// d/x holding content, with d/h its other name.
void PutLinked(TFindings& f, const std::string& d, const std::string& content) {
  // link fails where d/h already exists, so rows that call this in a loop unlink both names at the
  // end of each round.
  Put(d + "/x", content);
  f.Expect(::link((d + "/x").c_str(), (d + "/h").c_str()) == 0, "link");
}

// d/x and d/h, one file holding "the old content", left cut by a kill
// during a write of a longer content.
void CutLinked(TFindings& f, const std::string& d) {
  PutLinked(f, d, "the old content");
  // The lengths matter for what rows read afterwards. The new content has 23 bytes and half of it
  // is 11, "the new con"; the old file's last four bytes "tent" follow, so the cut file reads "the
  // new content", 15 bytes that belong to neither write as a whole.
  CutByKill(f, d + "/x", "the new content, longer");
}

// A write of name begun and given up: what its Begin takes back or keeps
// aside, and nothing more.
void BeginAndAbandon(TFindings& f, const std::string& name) {
  // Nothing is written and nothing committed, so any change a row sees afterwards came from Begin,
  // which shows that the take-back happens before a writer can read the file.
  TFileReplacement r;
  f.Expect(r.Begin(name) == 0, "Begin");
  r.Abandon();
}

// A part of ours at path, as a write killed while it held it leaves it: a
// child makes it through the part routine, writes content and is killed.
void LeavePartByKill(TFindings& f, const std::string& path, const std::string& content) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    TFilePart part;
    std::string failed;
    // Make may settle on another name when the wanted one is taken. The row needs the part exactly
    // at path, so another name counts as failure: exit code 3 is no death by SIGKILL, and the
    // check after waitpid reports it.
    if (part.Make(AT_FDCWD, path, path, ParentFolderOf(path), 0644, nullptr, &failed) != 0 || part.partPath != path)
      ::_exit(3);
    (void)!::pwrite(part.fd, content.data(), content.size(), 0);
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // SIGKILL runs no handler and no destructor, so the part stays with whatever record Make gave
  // it. That record is what sets it apart from a file a row makes with Put at the same name.
  f.Expect(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && Exists(path), "no part left by a kill");
}

// Places name with content through the placing routine.
int Place(const std::string& name, const std::string& content) {
  // Answers 0 or an errno value. On the early returns p goes out of scope without a Commit, so
  // name does not take the content.
  TFilePlacement p;
  if (int e = p.Begin(name)) return e;
  // A short write is made an error of its own, since pwrite reports it as success and Commit would
  // then place a cut file.
  if (::pwrite(p.Fd(), content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) return EIO;
  return p.Commit();
}

// In folder: x, holding "old", has the user's own file at its part's name,
// and a killed write left y's part; x is written and y placed, and both take.
void WriteAndPlaceBesideParts(TFindings& f, const std::string& folder) {
  // What becomes of the two files at the parts' names is left to the caller, because it depends on
  // the file system: where attributes can be kept y's part is proven ours and goes, on ramfs both
  // files stay.
  Put(folder + "/x", "old");
  Put(folder + "/x.qnpart", "the user's notes");
  LeavePartByKill(f, folder + "/y.qnpart", "half of a member");
  f.Expect(WriteFileReplacing(folder + "/x", "new") == 0, "write failed");
  f.Expect(Place(folder + "/y", "placed") == 0, "placing failed");
  f.Expect(Get(folder + "/x") == "new" && Get(folder + "/y") == "placed", "content");
}

// Whether the file carries the mark of a cut copy-in.
bool Marked(const std::string& path) { return ::getxattr(path.c_str(), "user.quillion.cut", nullptr, 0) >= 0; }

// Runs another program (cp) on the row's files.
void Run(TFindings& f, const std::string& command) { f.Expect(std::system(command.c_str()) == 0, command); }

// What the take-backs of a row told the user.
std::vector<std::string> g_told;
// Call it after the setup that cuts a file and before the step under test, so that g_told counts
// only that step's messages. The teller stays installed in this process until it is set again; a
// row's ends with its child.
void CatchTold() {
  g_told.clear();
  SetCutChangeTeller([](const std::string& text) { g_told.push_back(text); });
}

// Where d/fs lies: d's own file system, or one of the row's own.
enum TFs {
  // Nothing is mounted; d/fs is then an ordinary empty folder.
  kSame = 0,
  kSmall = 1,      // a 128 KiB tmpfs
  kNoXattr = 2,    // a ramfs: no extended attributes, so no mark and no part record
};

// run is called in the child, after the mount and after root is given up, with d holding nothing
// but the folder fs. It must not count on anything from another row, as each gets a new folder and
// a new process.
struct TRow {
  const char* title;
  int fs;  // TFs
  std::function<void(const std::string& d, TFindings& f)> run;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {"a plain file: replaced, mode kept", kSame,
       [](const std::string& d, TFindings& f) {
         // 0640 differs from the 0644 that Put gives by default, so a replacement that simply made
         // a new file with usual permissions would show up in the mode check.
         Put(d + "/x", "old", 0640);
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "write failed");
         f.Expect(Get(d + "/x") == "new", "content");
         struct stat st{};
         ::stat((d + "/x").c_str(), &st);
         f.Expect((st.st_mode & 07777) == 0640, "mode not kept");
         NothingLeft(f, d);
       }},
      {"a new file", kSame,
       [](const std::string& d, TFindings& f) {
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "write failed");
         f.Expect(Get(d + "/x") == "new", "content");
         NothingLeft(f, d);
       }},
      {"a read-only file: refused, naming it", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old", 0444);
         TFileReplacement r;
         // The folder is writable, so putting another file over x would be allowed by the system.
         // The refusal has to come from looking at the file's own mode, and it comes at Begin,
         // before anything is written.
         const int e = r.Begin(d + "/x");
         f.Expect(e == EACCES, std::string("Begin: ") + std::strerror(e));
         f.Expect(r.FailedPath() == d + "/x", "failed path " + r.FailedPath());
         // The two entry points speak different error codes: Begin and Commit answer errno values,
         // WriteFileReplacing the ERROR_ codes. The rows show the pairs, EACCES with
         // ERROR_ACCESS_DENIED here and EBUSY with ERROR_SHARING_VIOLATION for two writes at once.
         f.Expect(WriteFileReplacing(d + "/x", "new") == ERROR_ACCESS_DENIED, "write not refused");
         f.Expect(Get(d + "/x") == "old", "content changed");
         NothingLeft(f, d);
       }},
      {"a file in a read-only folder: refused", kSame,
       [](const std::string& d, TFindings& f) {
         ::mkdir((d + "/ro").c_str(), 0755);
         // The reverse of the row before: the file may be written but its folder takes no new
         // names, so no part can be made beside it. The file has to be put there before the
         // folder's mode changes.
         Put(d + "/ro/x", "old", 0644);
         ::chmod((d + "/ro").c_str(), 0555);
         f.Expect(WriteFileReplacing(d + "/ro/x", "new") == ERROR_ACCESS_DENIED, "write not refused");
         f.Expect(Get(d + "/ro/x") == "old", "content changed");
         NothingLeft(f, d + "/ro");
       }},
      {"a symbolic link: the file it names is replaced, the link stays", kSame,
       [](const std::string& d, TFindings& f) {
         ::mkdir((d + "/real").c_str(), 0755);
         Put(d + "/real/x", "old", 0600);
         // A chain of two, l2 to l1 to real/x, so following one link is not enough. The targets
         // are relative and count from the folder each link lies in.
         f.Expect(::symlink("real/x", (d + "/l1").c_str()) == 0 && ::symlink("l1", (d + "/l2").c_str()) == 0, "links");
         f.Expect(WriteFileReplacing(d + "/l2", "new") == 0, "write failed");
         struct stat st{};
         f.Expect(::lstat((d + "/l2").c_str(), &st) == 0 && S_ISLNK(st.st_mode), "l2 no longer a link");
         f.Expect(::lstat((d + "/l1").c_str(), &st) == 0 && S_ISLNK(st.st_mode), "l1 no longer a link");
         f.Expect(Get(d + "/real/x") == "new", "the file named not replaced");
         f.Expect(::stat((d + "/real/x").c_str(), &st) == 0 && (st.st_mode & 07777) == 0600, "mode");
         // Both folders are searched: the part belongs beside the file, and one made beside the
         // link would be left here.
         NothingLeft(f, d);
         NothingLeft(f, d + "/real");
       }},
      {"a link to a file not made yet: made where the link points", kSame,
       [](const std::string& d, TFindings& f) {
         // y does not exist at this point, so the link dangles. The write must make y and not put
         // a plain file in the link's place.
         f.Expect(::symlink("y", (d + "/l").c_str()) == 0, "link");
         f.Expect(WriteFileReplacing(d + "/l", "new") == 0, "write failed");
         struct stat st{};
         f.Expect(::lstat((d + "/l").c_str(), &st) == 0 && S_ISLNK(st.st_mode), "no longer a link");
         f.Expect(Get(d + "/y") == "new", "content");
       }},
      {"a link to a file on another file system", kSmall,
       [](const std::string& d, TFindings& f) {
         // A rename cannot cross file systems. A part made beside the link in d could not be moved
         // over fs/x, so it has to be made in d/fs.
         Put(d + "/fs/x", "old");
         f.Expect(::symlink((d + "/fs/x").c_str(), (d + "/l").c_str()) == 0, "link");
         f.Expect(WriteFileReplacing(d + "/l", "new") == 0, "write failed");
         struct stat st{};
         f.Expect(::lstat((d + "/l").c_str(), &st) == 0 && S_ISLNK(st.st_mode), "no longer a link");
         f.Expect(Get(d + "/fs/x") == "new", "content");
         NothingLeft(f, d + "/fs");
       }},
      {"a file with two names: both see the new content", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old", 0640);
         // With two names, renaming a part over x would give x a new inode and leave h with the
         // old content. The new content therefore has to be copied into the file both names share,
         // which the rows call the copy-in.
         f.Expect(::link((d + "/x").c_str(), (d + "/h").c_str()) == 0, "link");
         f.Expect(WriteFileReplacing(d + "/x", "new and longer") == 0, "write failed");
         f.Expect(Get(d + "/x") == "new and longer" && Get(d + "/h") == "new and longer", "a name sees old content");
         struct stat st{};
         // A link count still at 2 shows that x and h are one file, where equal content alone
         // could also come from two separate files.
         f.Expect(::stat((d + "/x").c_str(), &st) == 0 && st.st_nlink == 2 && (st.st_mode & 07777) == 0640, "split");
         // 5 bytes over the 14 of "new and longer": without cutting the file to its new length it
         // would read "shortnd longer".
         f.Expect(WriteFileReplacing(d + "/h", "short") == 0, "second write failed");
         f.Expect(Get(d + "/x") == "short", "not cut to the new length");
         NothingLeft(f, d);
       }},
      {"a full disk: the old file stays", kSmall,
       [](const std::string& d, TFindings& f) {
         Put(d + "/fs/x", "old");
         f.Expect(WriteFileReplacing(d + "/fs/x", kBig) == ERROR_DISK_FULL, "not refused as full");
         f.Expect(Get(d + "/fs/x") == "old", "content changed");
         NothingLeft(f, d + "/fs");
       }},
      {"a file with two names on a full disk: both keep the old content", kSmall,
       [](const std::string& d, TFindings& f) {
         // The sizes are chosen by pages. At 4 KiB each, the tmpfs has 32 pages, the old content
         // takes 8 and the new 18, together 26, which fits. The copy of the old content kept aside
         // needs 8 more, 34 in all. So the part succeeds and the copy fails, before the shared
         // file is touched.
         Put(d + "/fs/x", std::string(30000, 'o'));
         f.Expect(::link((d + "/fs/x").c_str(), (d + "/fs/h").c_str()) == 0, "link");
         // The new content fits beside the old, not with a copy of the old too.
         const std::string bigger(70000, 'n');
         f.Expect(WriteFileReplacing(d + "/fs/x", bigger) == ERROR_DISK_FULL, "not refused as full");
         // Read through h, the name the write was not given, to see the shared file itself.
         f.Expect(Get(d + "/fs/h") == std::string(30000, 'o'), "content changed");
         NothingLeft(f, d + "/fs");
       }},
      {"SIGINT, SIGTERM, SIGHUP mid-write: the part is removed, the program ends by the signal", kSame,
       [](const std::string& d, TFindings& f) {
         for (int s : {SIGINT, SIGTERM, SIGHUP}) {
           Put(d + "/x", "old");
           const int status = InChild([s, &d] {
             ::signal(s, SIG_DFL);  // as a program started from a terminal has it
             g_signal = s;
             // The hook is set in the child only. It fires with the part complete and x not yet
             // replaced, so x must still read "old" and the part is what has to be cleaned up.
             g_BeforeReplacing = SignalHook;
             WriteFileReplacing(d + "/x", "new");
           });
           // The status must show a death by the same signal, not an ordinary exit, since that is
           // how a parent such as a shell learns that the program was interrupted.
           f.Expect(WIFSIGNALED(status) && WTERMSIG(status) == s, std::string("not ended by ") + strsignal(s));
           f.Expect(Get(d + "/x") == "old", "content changed");
           NothingLeft(f, d);
         }
       }},
      {"a signal another thread takes while a linked file takes its content: the program ends once it is whole",
       kSame,
       [](const std::string& d, TFindings& f) {
         const std::string old(200000, 'o');
         Put(d + "/x", old);
         f.Expect(::link((d + "/x").c_str(), (d + "/h").c_str()) == 0, "link");
         // Longer than the 200,000 old bytes and of another letter, so a copy-in stopped anywhere
         // would leave a mix of letters or a wrong length in h.
         const std::string next(300000, 'n');
         const int status = InChild([&d, &next] {
           ::signal(SIGTERM, SIG_DFL);
           g_signal = SIGTERM;
           g_CopyingInto = SignalTheProgramHook;
           pthread_t other;
           // The thread is started before the write, because a new thread inherits the signal mask
           // of its maker. Started once the write holds the signals back, it would hold them back
           // too and never take one.
           if (::pipe(g_otherPipe) != 0 || ::pthread_create(&other, nullptr, OtherThread, nullptr) != 0) ::_exit(3);
           WriteFileReplacing(d + "/x", next);
           ::_exit(4);  // the signal must end the program once the write is whole
         });
         // If the child exited instead, the number tells where: 3 means no pipe or thread, 4 means
         // the write ended and the signal did not take the program with it, 5 means /proc did not
         // show the other thread.
         f.Expect(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, "not ended by the signal: " + std::to_string(status));
         f.Expect(Get(d + "/h") == next, "the file was left cut or old");
         NothingLeft(f, d);
       }},
      {"two writes through two names of one file at once: one content after the other, each whole", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", std::string(100000, 'o'));
         f.Expect(::link((d + "/x").c_str(), (d + "/h").c_str()) == 0, "link");
         struct stat st{};
         ::stat((d + "/x").c_str(), &st);
         const std::string first(150000, 'a');
         // Shorter than the first by 30,000 bytes, so if the second write did not cut the file to
         // its own length, a tail of "a" would remain.
         const std::string second(120000, 'b');
         g_secondCopying = d + "/second-copying";
         if (::pipe(g_inCopy) != 0 || ::pipe(g_letGo) != 0) return f.Expect(false, "pipe");
         const pid_t a = ::fork();
         if (a == 0) {
           g_CopyingInto = StopInCopyHook;
           ::_exit(WriteFileReplacing(d + "/x", first) == 0 ? 0 : 1);
         }
         // Blocks until the first write is inside its copy-in. Only then is the second started, so
         // it is sure to meet a half-written file.
         char c;
         (void)!::read(g_inCopy[0], &c, 1);
         const pid_t b = ::fork();
         if (b == 0) {
           // The second write goes through h, so its part has another name than the first's and is
           // not refused as busy. Only a lock on the shared file can keep the two copy-ins apart.
           g_CopyingInto = SayCopyingHook;
           ::_exit(WriteFileReplacing(d + "/h", second) == 0 ? 0 : 1);
         }
         // The second write either waits for the file or (wrongly) writes it
         // while the first is half-way.
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         // Ends as soon as either outcome shows, the marker file for a copy-in that began or a
         // waiter on the inode, and after 60 seconds if neither comes. x and h share the inode, so
         // one number covers both.
         while (!Exists(g_secondCopying) && !SomeoneWaitsForALockOn(st.st_ino) &&
                std::chrono::steady_clock::now() < deadline)
           ::usleep(1000);
         // Must be checked before the first write is let go: after that the second copies in
         // rightly and makes the marker too.
         f.Expect(!Exists(g_secondCopying), "the second write copied into the file during the first");
         (void)!::write(g_letGo[1], &c, 1);
         int sa = 0, sb = 0;
         ::waitpid(a, &sa, 0);
         ::waitpid(b, &sb, 0);
         f.Expect(WIFEXITED(sa) && WEXITSTATUS(sa) == 0 && WIFEXITED(sb) && WEXITSTATUS(sb) == 0, "a write failed");
         f.Expect(Get(d + "/x") == second && Get(d + "/h") == second, "not the second write's content, whole");
         ::unlink(g_secondCopying.c_str());
         NothingLeft(f, d);
       }},
      {"killed mid-write: the part the kill left goes at the next write", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old");
         const int status = InChild([&d] {
           g_signal = SIGKILL;
           g_BeforeReplacing = SignalHook;
           WriteFileReplacing(d + "/x", "new");
         });
         f.Expect(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "not killed");
         f.Expect(Get(d + "/x") == "old", "content changed");
         // Without this check the row could pass for the wrong reason, as a kill that left no part
         // would satisfy NothingLeft at the end as well.
         f.Expect(Exists(d + "/x.qnpart"), "no part where a kill leaves it");
         f.Expect(WriteFileReplacing(d + "/x", "newer") == 0, "next write failed");
         f.Expect(Get(d + "/x") == "newer", "content");
         NothingLeft(f, d);
       }},
      {"a copy into a linked file cut by a kill: the next write puts the old content back first", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         // The first half of the new content over the old, as the copy-in writes it.
         f.Expect(Get(d + "/h") == "the new content", "not cut");
         CatchTold();
         BeginAndAbandon(f, d + "/x");
         f.Expect(Get(d + "/h") == "the old content", "old content not back");
         f.Expect(g_told.size() == 1, "not told once");
         NothingLeft(f, d);
       }},
      {"a cut linked file opened through its other name: taken back before it is read, told once", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         CatchTold();
         // The copy lies at x.qnold, named after x, yet h leads to it: the mark is an extended
         // attribute of the file, which both names share. The rows without extended attributes
         // have only the name to go by and read through x.
         f.Expect(TakeBackCutChange(d + "/h") == 0, "the reader refused");
         f.Expect(Get(d + "/h") == "the old content" && Get(d + "/x") == "the old content", "old content not back");
         // Once taken back, the file has neither mark nor copy, so looking again through either
         // name succeeds and adds no message.
         f.Expect(TakeBackCutChange(d + "/x") == 0 && TakeBackCutChange(d + "/h") == 0, "a second look refused");
         f.Expect(g_told.size() == 1 && g_told[0].find("back") != std::string::npos, "not told once");
         NothingLeft(f, d);
       }},
      {"a cut linked file written through its other name: the old content back first, nothing left", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         CatchTold();
         TFileReplacement r;
         f.Expect(r.Begin(d + "/h") == 0, "Begin");
         // A writer may read the old content after Begin in order to build the new one, so it must
         // already find it whole here, before Commit.
         f.Expect(Get(d + "/x") == "the old content", "what the writer reads is cut");
         f.Expect(::pwrite(r.Fd(), "newer", 5, 0) == 5 && r.Commit() == 0, "commit");
         f.Expect(Get(d + "/x") == "newer" && Get(d + "/h") == "newer", "content");
         NothingLeft(f, d);
       }},
      {"a copy beside a file made anew in the old one's place: kept aside, never put over it", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         ::unlink((d + "/x").c_str());
         ::unlink((d + "/h").c_str());
         Put(d + "/y", "the user's new file");
         ::rename((d + "/y").c_str(), (d + "/x").c_str());
         // The new file gets a second name so that it is a linked file like the one before it. A
         // plain link count cannot tell the two apart; x.qnold still belongs to the file that is
         // gone.
         f.Expect(::link((d + "/x").c_str(), (d + "/h").c_str()) == 0, "link");
         CatchTold();
         BeginAndAbandon(f, d + "/x");
         f.Expect(Get(d + "/x") == "the user's new file", "the copy was put over the new file");
         f.Expect(!Exists(d + "/x.qnold") && Exists(d + "/x.qnold-kept"), "the copy not kept aside");
         f.Expect(g_told.size() == 1 && g_told[0].find(d + "/x.qnold-kept") != std::string::npos, "not told");
       }},
      {"a copy of another file beside a linked file: kept aside, never put over it", kSame,
       [](const std::string& d, TFindings& f) {
         PutLinked(f, d, "the file as it is");
         // Made by Put, so it has nothing that ties it to x. The name alone must not be enough for
         // its bytes to be put over the file, nor for it to be deleted.
         Put(d + "/x.qnold", "another file's content");
         CatchTold();
         BeginAndAbandon(f, d + "/x");
         f.Expect(Get(d + "/h") == "the file as it is", "the copy was put over the file");
         f.Expect(Get(d + "/x.qnold-kept") == "another file's content", "the copy not kept aside");
         f.Expect(g_told.size() == 1, "not told once");
         // The copy now lies under its kept name, where a later look no longer takes it for a
         // pending copy, so the count stays at one.
         f.Expect(TakeBackCutChange(d + "/x") == 0 && g_told.size() == 1, "told again");
       }},
      {"an earlier version's cut copy-in: the old content back through either name, its part named and kept", kSame,
       [](const std::string& d, TFindings& f) {
         for (const char* through : {"/x", "/h"}) {
           PutLinked(f, d, "the old content");
           f.Expect(CutByEarlierVersion(d + "/x", "the new content, longer"), "no earlier cut");
           f.Expect(Get(d + "/h") == "the new content", "not cut");
           CatchTold();
           f.Expect(TakeBackCutChange(d + through) == 0, std::string("the reader refused through ") + through);
           f.Expect(Get(d + "/x") == "the old content" && !Marked(d + "/x"), "old content not back, or marked");
           // The copy has done its work and goes. The part stays with its whole content because
           // CutByEarlierVersion leaves it without a part record, so nothing proves it may be
           // deleted; the message has to name it instead.
           f.Expect(!Exists(d + "/x.qnold") && Get(d + "/x.qnpart") == "the new content, longer", "copy or part");
           f.Expect(g_told.size() == 1 && g_told[0].find("is back") != std::string::npos &&
                        g_told[0].find(d + "/x.qnpart") != std::string::npos && g_told[0].find("delete") != std::string::npos,
                    "not told once, naming the part");
           f.Expect(TakeBackCutChange(d + "/x") == 0 && g_told.size() == 1, "told again");
           for (const char* name : {"/x", "/h", "/x.qnpart"}) ::unlink((d + name).c_str());
           NothingLeft(f, d);
         }
       }},
      {"an earlier version's copy, the file old or new whole: kept as it is, a part it holds whole goes", kSame,
       [](const std::string& d, TFindings& f) {
         // Killed before the copy-in wrote a byte: the part never took the file.
         PutLinked(f, d, "the old content");
         f.Expect(CutByEarlierVersion(d + "/x", "the new content", 0, false), "no earlier cut");
         CatchTold();
         f.Expect(TakeBackCutChange(d + "/h") == 0 && Get(d + "/x") == "the old content", "old");
         // The file is whole and old, so the copy and the mark go quietly. The part holds content
         // the file never took, which is why it is kept and named rather than dropped.
         f.Expect(!Exists(d + "/x.qnold") && !Marked(d + "/x") && Exists(d + "/x.qnpart"), "copy, mark or part");
         f.Expect(g_told.size() == 1 && g_told[0].find(d + "/x.qnpart") != std::string::npos, "the part not named");
         for (const char* name : {"/x", "/h", "/x.qnpart"}) ::unlink((d + name).c_str());
         // Killed once the new content was whole, before the mark went.
         PutLinked(f, d, "the old content");
         f.Expect(CutByEarlierVersion(d + "/x", "the new content", 0, false), "no earlier cut");
         // Writes into the same file, so the mark and the other name stay as they were. The file
         // now equals the part, which therefore holds nothing of its own: it goes without a
         // message, and NothingLeft needs no unlink before it.
         Put(d + "/x", "the new content");
         CatchTold();
         f.Expect(TakeBackCutChange(d + "/x") == 0 && Get(d + "/h") == "the new content", "new");
         f.Expect(g_told.empty() && !Marked(d + "/x"), "told, or the mark stayed");
         NothingLeft(f, d);
       }},
      {"an earlier version's copy beside a file written since: kept aside and named, never put back", kSame,
       [](const std::string& d, TFindings& f) {
         PutLinked(f, d, "the old content");
         f.Expect(CutByEarlierVersion(d + "/x", "the new content, longer"), "no earlier cut");
         Put(d + "/fresh", "repaired by the user");
         Run(f, "cp '" + d + "/fresh' '" + d + "/h'");
         CatchTold();
         f.Expect(TakeBackCutChange(d + "/x") == 0, "the reader refused");
         // The file is now neither the old content nor the cut state. Putting the copy back would
         // destroy the repair, so both the copy and the part are kept for the user to decide.
         f.Expect(Get(d + "/h") == "repaired by the user" && !Marked(d + "/x"), "rolled back, or marked");
         f.Expect(Exists(d + "/x.qnold-kept") && Exists(d + "/x.qnpart"), "the copy or the part not kept");
         f.Expect(g_told.size() == 1 && g_told[0].find(d + "/x.qnold-kept") != std::string::npos &&
                      g_told[0].find(d + "/x.qnpart") != std::string::npos,
                  "not told once, naming both");
         for (const char* name : {"/x.qnold-kept", "/x.qnpart", "/fresh"}) ::unlink((d + name).c_str());
         NothingLeft(f, d);
       }},
      {"an earlier version's cut copy-in, written whole through either name: the write goes ahead, nothing silent",
       kSame,
       [](const std::string& d, TFindings& f) {
         for (const char* through : {"/x", "/h"}) {
           PutLinked(f, d, "the old content");
           f.Expect(CutByEarlierVersion(d + "/x", "the new content, longer"), "no earlier cut");
           CatchTold();
           // The whole content is replaced, so whether the file was cut no longer matters to the
           // result. The write clears the old copy and the mark, but the part has no record and is
           // still only named.
           f.Expect(WriteFileReplacing(d + through, "written whole") == 0, std::string("write through ") + through);
           f.Expect(Get(d + "/x") == "written whole" && Get(d + "/h") == "written whole", "content");
           f.Expect(!Exists(d + "/x.qnold") && !Marked(d + "/x"), "the old copy or the mark stayed");
           f.Expect(g_told.size() == 1 && g_told[0].find(d + "/x.qnpart") != std::string::npos, "not told once");
           for (const char* name : {"/x", "/h", "/x.qnpart"}) ::unlink((d + name).c_str());
           NothingLeft(f, d);
         }
       }},
      {"an earlier version's copy cut while it was made: never put back, and it goes", kSame,
       [](const std::string& d, TFindings& f) {
         // The state is reached backwards from a finished cut: mark and part are taken away, and
         // the copy is moved to x.qnoldpart and truncated to 60 bytes, as if the kill had come
         // while it was being made. The file itself was not touched at that moment and must stay
         // as it is.
         PutLinked(f, d, "the whole old content");
         // The earlier form's record of this file, then a kill: no part record.
         f.Expect(CutByEarlierVersion(d + "/x", "new", 0, false), "no earlier cut");
         ::removexattr((d + "/x").c_str(), "user.quillion.cut");
         ::unlink((d + "/x.qnpart").c_str());
         ::rename((d + "/x.qnold").c_str(), (d + "/x.qnoldpart").c_str());
         ::truncate((d + "/x.qnoldpart").c_str(), 60);
         BeginAndAbandon(f, d + "/x");
         f.Expect(!Exists(d + "/x.qnoldpart") && Get(d + "/h") == "the whole old content", "the cut copy stayed");
         NothingLeft(f, d);
       }},
      {"no extended attributes: an earlier version's cut copy-in is taken back through its name", kNoXattr,
       [](const std::string& d, TFindings& f) {
         const std::string fs = d + "/fs";
         PutLinked(f, fs, "the old content");
         f.Expect(CutByEarlierVersion(fs + "/x", "the new content, longer"), "no earlier cut");
         CatchTold();
         // Asked through x, since the copy is found by name here, and read through h, to see that
         // the shared file was restored and not replaced.
         f.Expect(TakeBackCutChange(fs + "/x") == 0 && Get(fs + "/h") == "the old content", "not taken back");
         f.Expect(g_told.size() == 1, "not told once");
         ::unlink((fs + "/x.qnpart").c_str());
         NothingLeft(f, fs);
       }},
      {"a cut linked file the user may only read: refused, saying why, nothing put over it", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         ::chmod((d + "/x").c_str(), 0444);
         std::string why;
         f.Expect(TakeBackCutChange(d + "/h", &why) != 0, "a cut file given to read");
         f.Expect(why.find("cut short") != std::string::npos && why.find(d + "/x.qnold") != std::string::npos,
                  "why: " + why);
         f.Expect(Exists(d + "/x.qnold"), "the copy went");
         ::chmod((d + "/x").c_str(), 0644);
         // The refusal used nothing up: once the file may be written, the same copy restores it.
         f.Expect(TakeBackCutChange(d + "/h") == 0 && Get(d + "/x") == "the old content", "not taken back");
         NothingLeft(f, d);
       }},
      {"a copy of the old content cut by a kill while it was made: never put back over the file, and it goes", kSame,
       [](const std::string& d, TFindings& f) {
         PutLinked(f, d, "the whole old content");
         // The name tells the state: a copy still being made is at x.qnoldpart, a whole one at
         // x.qnold. So "the who" must never be taken for the old content, though its record proves
         // it ours and lets it be removed.
         LeavePartByKill(f, d + "/x.qnoldpart", "the who");
         BeginAndAbandon(f, d + "/x");
         f.Expect(Get(d + "/h") == "the whole old content", "the file was cut");
         f.Expect(!Exists(d + "/x.qnoldpart"), "the cut copy stayed");
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "next write failed");
         f.Expect(Get(d + "/h") == "new", "the other name does not see the new content");
         NothingLeft(f, d);
       }},
      {"a user's file at the copy's part name: kept, the write of the linked file goes ahead", kSame,
       [](const std::string& d, TFindings& f) {
         PutLinked(f, d, "old");
         Put(d + "/x.qnoldpart", "the user's notes");
         // The copy of the old content has to be made under another name, as this file has no
         // record of ours. The last row but one shows the names that follow, x.qnoldpart2 up to
         // x.qnoldpart100.
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "write failed");
         f.Expect(Get(d + "/h") == "new", "content");
         f.Expect(Get(d + "/x.qnoldpart") == "the user's notes", "the user's file was touched");
         ::unlink((d + "/x.qnoldpart").c_str());
         NothingLeft(f, d);
       }},
      {"a user's file at a part's name: kept, the write and the placing go ahead beside it", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old");
         Put(d + "/x.qnpart", "the user's notes");
         Put(d + "/y.qnpart", "more notes");
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "write failed");
         f.Expect(Place(d + "/y", "placed") == 0, "placing failed");
         f.Expect(Get(d + "/x") == "new" && Get(d + "/y") == "placed", "content");
         f.Expect(Get(d + "/x.qnpart") == "the user's notes" && Get(d + "/y.qnpart") == "more notes",
                  "a user's file was touched");
         // A file placed at a part's name is a file like any other.
         f.Expect(Place(d + "/z.qnpart", "a member") == 0 && Place(d + "/z", "its neighbour") == 0, "placing z");
         // Placing z looks for its part at z.qnpart, where a finished file now lies. If that file
         // still carried the record of a part from its own placing, it would be removed here as a
         // leftover.
         f.Expect(Get(d + "/z.qnpart") == "a member" && Get(d + "/z") == "its neighbour", "z content");
         for (const char* name : {"/x.qnpart", "/y.qnpart", "/z.qnpart"}) ::unlink((d + name).c_str());
         NothingLeft(f, d);
       }},
      {"a folder or a link at a part's name: stays, the write goes ahead beside it", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old");
         f.Expect(::mkdir((d + "/x.qnpart").c_str(), 0755) == 0, "mkdir");
         // The link dangles, so a part opened through it would come into being at "nowhere". Being
         // neither ours nor a regular file, it has to be passed over like the folder.
         f.Expect(::symlink("nowhere", (d + "/y.qnpart").c_str()) == 0, "symlink");
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "write failed");
         f.Expect(Place(d + "/y", "placed") == 0, "placing failed");
         f.Expect(Get(d + "/x") == "new" && Get(d + "/y") == "placed", "content");
         struct stat st{};
         f.Expect(::lstat((d + "/x.qnpart").c_str(), &st) == 0 && S_ISDIR(st.st_mode), "the folder went");
         f.Expect(::lstat((d + "/y.qnpart").c_str(), &st) == 0 && S_ISLNK(st.st_mode), "the link went");
         ::rmdir((d + "/x.qnpart").c_str());
         ::unlink((d + "/y.qnpart").c_str());
         NothingLeft(f, d);
       }},
      {"parts killed writes left: removed by the next write and the next placing", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old");
         LeavePartByKill(f, d + "/x.qnpart", "half of a new");
         LeavePartByKill(f, d + "/y.qnpart", "half of a member");
         f.Expect(WriteFileReplacing(d + "/x", "new") == 0, "write failed");
         f.Expect(Place(d + "/y", "placed") == 0, "placing failed");
         f.Expect(Get(d + "/x") == "new" && Get(d + "/y") == "placed", "content");
         NothingLeft(f, d);
       }},
      {"on tmpfs: a user's file at a part's name stays, a killed write's part goes", kSmall,
       [](const std::string& d, TFindings& f) {
         const std::string fs = d + "/fs";
         WriteAndPlaceBesideParts(f, fs);
         f.Expect(Get(fs + "/x.qnpart") == "the user's notes", "the user's file was touched");
         ::unlink((fs + "/x.qnpart").c_str());
         NothingLeft(f, fs);
       }},
      {"no extended attributes: a user's file at a part's name and a killed write's part both stay", kNoXattr,
       [](const std::string& d, TFindings& f) {
         const std::string fs = d + "/fs";
         WriteAndPlaceBesideParts(f, fs);
         // Nothing proves the killed write's part ours here: it stays too.
         f.Expect(Get(fs + "/x.qnpart") == "the user's notes" && Get(fs + "/y.qnpart") == "half of a member",
                  "a file not provably ours was removed");
         ::unlink((fs + "/x.qnpart").c_str());
         ::unlink((fs + "/y.qnpart").c_str());
         NothingLeft(f, fs);
       }},
      {"no extended attributes: a cut linked file is taken back through the name it was written by", kNoXattr,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d + "/fs");
         CatchTold();
         f.Expect(TakeBackCutChange(d + "/fs/x") == 0, "the reader refused");
         f.Expect(Get(d + "/fs/h") == "the old content", "old content not back");
         f.Expect(g_told.size() == 1, "not told once");
         NothingLeft(f, d + "/fs");
       }},
      {"no extended attributes: a cut linked file written since through its other name is never rolled back",
       kNoXattr,
       [](const std::string& d, TFindings& f) {
         const std::string fs = d + "/fs";
         CutLinked(f, fs);
         // With no mark to lead from h to x.qnold, this write cannot know of the cut or of the
         // copy beside x, and leaves the copy where it is.
         f.Expect(WriteFileReplacing(fs + "/h", "written through the other name") == 0, "write through h failed");
         CatchTold();
         // The first look finds the stale copy, sees that the file has moved on and sets it aside;
         // the second must find nothing more to do or to tell.
         f.Expect(TakeBackCutChange(fs + "/x") == 0 && TakeBackCutChange(fs + "/x") == 0, "the reader refused");
         f.Expect(Get(fs + "/x") == "written through the other name", "the old content was put over the new");
         f.Expect(Exists(fs + "/x.qnold-kept"), "the copy not kept aside");
         f.Expect(g_told.size() == 1 && g_told[0].find(fs + "/x.qnold-kept") != std::string::npos, "not told once");
         ::unlink((fs + "/x.qnold-kept").c_str());
         NothingLeft(f, fs);
       }},
      {"a cut linked file rewritten in place by another program: never rolled back, the copy kept and named", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         Put(d + "/fresh", "repaired by the user");
         Run(f, "cp '" + d + "/fresh' '" + d + "/h'");
         // This is the case the row is about: cp writes into the existing file, so the mark
         // survives. The mark alone therefore does not prove that the file is still cut; its
         // content has to be compared as well.
         f.Expect(Marked(d + "/x"), "the mark went with cp");
         CatchTold();
         f.Expect(TakeBackCutChange(d + "/x") == 0 && TakeBackCutChange(d + "/h") == 0, "the reader refused");
         f.Expect(Get(d + "/x") == "repaired by the user", "the old content was put over the repair");
         f.Expect(!Marked(d + "/x"), "the mark stayed");
         f.Expect(g_told.size() == 1 && g_told[0].find(d + "/x.qnold-kept") != std::string::npos, "not told once");
         // The copy set aside must not get in the way of later writes, nor come back into play.
         f.Expect(WriteFileReplacing(d + "/h", "newer") == 0 && Get(d + "/x") == "newer", "the next write");
         ::unlink((d + "/x.qnold-kept").c_str());
         ::unlink((d + "/fresh").c_str());
         NothingLeft(f, d);
       }},
      {"a cut linked file holding the whole new content: kept as it is, nothing told", kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         Put(d + "/fresh", "the new content, longer");
         Run(f, "cp '" + d + "/fresh' '" + d + "/h'");
         CatchTold();
         // The file holds just what the killed write meant to leave, so the change counts as done:
         // mark and copy go, and there is nothing to tell.
         f.Expect(TakeBackCutChange(d + "/h") == 0, "the reader refused");
         f.Expect(Get(d + "/x") == "the new content, longer", "the whole new content was rolled back");
         f.Expect(g_told.empty() && !Marked(d + "/x"), "told, or the mark stayed");
         ::unlink((d + "/fresh").c_str());
         NothingLeft(f, d);
       }},
      {"a copy of a marked file (cp -a): a read says the copy is gone and how to go on, a whole write goes ahead",
       kSame,
       [](const std::string& d, TFindings& f) {
         CutLinked(f, d);
         // cp -a carries the attributes along, so y and z are marked as cut though the copy they
         // would need lies only beside x. y has one name and z two, so that the whole writes below
         // go through both ways, replacing and copying in.
         Run(f, "cp -a '" + d + "/x' '" + d + "/y' && cp -a '" + d + "/x' '" + d + "/z' && ln '" + d + "/z' '" + d +
                    "/z2'");
         f.Expect(Marked(d + "/y") && Marked(d + "/z"), "cp -a did not copy the mark");
         std::string why;
         f.Expect(TakeBackCutChange(d + "/y", &why) != 0, "a read of the copy went ahead");
         // The message must not name y.qnold, because no such file was ever made; it says instead
         // how to get a whole file again.
         f.Expect(why.find("no copy") != std::string::npos && why.find("qnarc add") != std::string::npos &&
                      why.find("y.qnold") == std::string::npos,
                  "why: " + why);
         f.Expect(WriteFileReplacing(d + "/y", "whole") == 0 && Get(d + "/y") == "whole" && !Marked(d + "/y"),
                  "a whole write over the copy");
         f.Expect(WriteFileReplacing(d + "/z", "whole") == 0 && Get(d + "/z2") == "whole" && !Marked(d + "/z"),
                  "a whole write over the linked copy");
         f.Expect(TakeBackCutChange(d + "/y") == 0 && TakeBackCutChange(d + "/z2") == 0, "a read after the write");
         // The file copied stays cut, with its own copy.
         f.Expect(TakeBackCutChange(d + "/h") == 0 && Get(d + "/x") == "the old content", "x not taken back");
         for (const char* name : {"/y", "/z", "/z2"}) ::unlink((d + name).c_str());
         NothingLeft(f, d);
       }},
      {"a folder at the copy's name: the write of a linked file refused naming it, the file untouched", kSame,
       [](const std::string& d, TFindings& f) {
         PutLinked(f, d, "old");
         f.Expect(::mkdir((d + "/x.qnold").c_str(), 0755) == 0, "mkdir");
         TFileReplacement r;
         // Begin succeeds because the copy of the old content is needed only when the shared file
         // is about to be written. The obstacle shows at Commit, and FailedPath then names the
         // folder and not x.
         f.Expect(r.Begin(d + "/x") == 0, "Begin");
         f.Expect(::pwrite(r.Fd(), "new", 3, 0) == 3, "write");
         f.Expect(r.Commit() != 0, "not refused");
         f.Expect(r.FailedPath() == d + "/x.qnold", "failed path " + r.FailedPath());
         f.Expect(Get(d + "/h") == "old", "content changed");
         ::rmdir((d + "/x.qnold").c_str());
         NothingLeft(f, d);
       }},
      {"every name a write takes beside the file held by files not provably ours: refused, naming them, all kept",
       kNoXattr,
       [](const std::string& d, TFindings& f) {
         const std::string fs = d + "/fs";
         // Killed writes' parts, which no record proves ours here, and the
         // user's own files, at every name of the part and of the copy.
         for (const char* at : {".qnpart", ".qnoldpart"}) {
           // The file needs two names for the second round: a copy of the old content, and so a
           // name with .qnoldpart, is only made for a linked file.
           PutLinked(f, fs, "old");
           LeavePartByKill(f, fs + "/x" + at, "half of a new");
           // With the bare name taken above, numbers 2 to 100 make 100 names in all, every one a
           // write would try.
           for (int n = 2; n <= 100; ++n) Put(fs + "/x" + at + std::to_string(n), "the user's notes");
           std::string why;
           f.Expect(WriteFileReplacing(fs + "/x", "new", &why) != 0, std::string("not refused: ") + at);
           f.Expect(why.find(fs + "/x" + at + " to " + fs + "/x" + at + "100") != std::string::npos &&
                        why.find("delete") != std::string::npos,
                    "why: " + why);
           f.Expect(Get(fs + "/h") == "old" && Get(fs + "/x" + at) == "half of a new" &&
                        Get(fs + "/x" + at + "100") == "the user's notes",
                    std::string("something changed: ") + at);
           ::unlink((fs + "/x" + at).c_str());
           // Freeing one name, the first, is enough to go on. why still holds the refusal's text
           // when it is passed in, so its being empty shows that a successful write clears it.
           f.Expect(WriteFileReplacing(fs + "/x", "new", &why) == 0 && why.empty() && Get(fs + "/h") == "new",
                    std::string("not written once a name is free: ") + at);
           for (int n = 2; n <= 100; ++n) ::unlink((fs + "/x" + at + std::to_string(n)).c_str());
           ::unlink((fs + "/x").c_str());
           ::unlink((fs + "/h").c_str());
           NothingLeft(f, fs);
         }
       }},
      {"two writes at once: the second is refused while the first holds its part", kSame,
       [](const std::string& d, TFindings& f) {
         Put(d + "/x", "old");
         TFileReplacement first;
         f.Expect(first.Begin(d + "/x") == 0, "first");
         TFileReplacement second;
         // A part held by a live write is neither removed as a leftover nor bypassed by taking the
         // next name; otherwise the later commit would silently undo the other.
         f.Expect(second.Begin(d + "/x") == EBUSY, "second not refused");
         f.Expect(WriteFileReplacing(d + "/x", "other") == ERROR_SHARING_VIOLATION, "write not refused");
         // Shows that the two refused attempts left the first write's part alone.
         f.Expect(::pwrite(first.Fd(), "first", 5, 0) == 5 && first.Commit() == 0, "first's commit");
         f.Expect(Get(d + "/x") == "first", "content");
         NothingLeft(f, d);
       }},
  };
  return rows;
}

// A file system of the kind asked for at folder, in a mount namespace of
// this process's own. False where none can be had (a ramfs needs root).
bool MountFileSystem(const std::string& folder, int fs) {
  if (::geteuid() != 0) {
    // Read before unshare, since inside the new user namespace, with no mapping yet, the process
    // no longer sees its own ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // An unprivileged process may write gid_map only after setgroups has been denied, so this must
    // come first. Each stream is a temporary that closes at the end of its statement, so every
    // file is written before the next.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  // Makes all mounts private first. With shared propagation, the mount below would appear in the
  // system's own namespace too and outlive the row.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (fs == kNoXattr) return ::mount("ramfs", folder.c_str(), "ramfs", 0, "mode=0777") == 0;
  // Mode 0777 because the row gives up root after the mount and must still be able to make files
  // there.
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=128k,mode=0777") == 0;
}

}  // namespace

TEST(ReplaceFile, EachKindOfTarget) {
  for (const TRow& row : Rows()) {
    SCOPED_TRACE(row.title);
    std::string d = (fs::temp_directory_path() / "qn-replace-XXXXXX").string();
    // mkdtemp fills in the name in place and makes the folder with mode 0700. The chmod calls that
    // follow open it to nobody, and are needed after mkdir too, since the umask narrows its mode.
    ASSERT_NE(::mkdtemp(d.data()), nullptr);
    ::chmod(d.c_str(), 0777);
    ::mkdir((d + "/fs").c_str(), 0777);
    ::chmod((d + "/fs").c_str(), 0777);
    const TChildReport report = ReportFromChild([&]() -> std::string {
      // Mounting needs the rights that the next step gives up, so it comes first. It happens in
      // the child, and the mount vanishes with the child's namespace; the parent sees only the
      // empty folder.
      if (row.fs != kSame && !MountFileSystem(d + "/fs", row.fs)) return "SKIP no mount namespace";
      // Groups go before the user, because after setuid the process no longer has the right to
      // change them.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return "SKIP cannot become nobody";
      TFindings f;
      row.run(d, f);
      return f.text;
    });
    // Checked apart from the text: a child that crashed could have sent an empty report, which
    // alone would look like a pass.
    EXPECT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << report.status;
    if (report.text.starts_with("SKIP")) {
      std::cerr << row.title << ": " << report.text << "\n";
    } else {
      EXPECT_EQ(report.text, "");
    }
    // Rows may leave folders read-only, such as ro with mode 0555, and a test not run as root
    // could not empty them. The rights are given back before the removal.
    fs::permissions(d, fs::perms::all, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(d))
      if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    fs::remove_all(d);
  }
}

// A FIFO, a device or a socket is no file to read whole.
TEST(ReplaceFile, SpecialFilesAreKnown) {
  std::string d = (fs::temp_directory_path() / "qn-special-XXXXXX").string();
  ASSERT_NE(::mkdtemp(d.data()), nullptr);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  Put(d + "/plain", "x");
  EXPECT_TRUE(IsSpecialFile(d + "/fifo"));
  EXPECT_TRUE(IsSpecialFile("/dev/null"));
  EXPECT_FALSE(IsSpecialFile(d + "/plain"));
  // A folder is not special here, and neither is a missing name.
  EXPECT_FALSE(IsSpecialFile(d));
  EXPECT_FALSE(IsSpecialFile(d + "/missing"));
  fs::remove_all(d);
}

// A folder made at the name while a placed file is written there stays, as
// it is, empty or not; the file is refused as "Is a directory" and leaves
// no part behind.
TEST(PlaceFile, AFolderMadeAtTheNameMeanwhileStays) {
  // The empty folder is a case of its own: it could be removed without an error and the file put
  // in its place, while a folder with something in it would resist.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "an empty folder" : "a folder holding a file");
    std::string d = (fs::temp_directory_path() / "qn-place-XXXXXX").string();
    ASSERT_NE(::mkdtemp(d.data()), nullptr);
    TFilePlacement p;
    ASSERT_EQ(p.Begin(d + "/x"), 0);
    ASSERT_EQ(::pwrite(p.Fd(), "new", 3, 0), 3);
    // Made after Begin, so the check done there has already passed and only Commit can notice the
    // folder.
    ASSERT_EQ(::mkdir((d + "/x").c_str(), 0755), 0);
    if (!empty) Put(d + "/x/inside", "the user's");
    EXPECT_EQ(p.Commit(), EISDIR);
    EXPECT_TRUE(fs::is_directory(d + "/x"));
    if (!empty) EXPECT_EQ(Get(d + "/x/inside"), "the user's");
    EXPECT_FALSE(fs::exists(d + "/x.qnpart"));
    fs::remove_all(d);
  }
}

// What a later open finds at "<file>.qnpart": a part of ours a killed write
// left goes; a file nothing proves ours stays and is named once; a part a
// live write holds, or no regular file, stays unnamed.
TEST(ReplaceFile, LeftoverPartsGoOnlyOnProofAndTheOthersAreNamed) {
  std::string d = (fs::temp_directory_path() / "qn-leftover-XXXXXX").string();
  ASSERT_NE(::mkdtemp(d.data()), nullptr);
  const std::string file = d + "/t.IDX", part = file + ".qnpart";
  Put(file, "the table's index");
  CatchTold();

  // Ours: a write killed after it made its part.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TFileReplacement r;
    // _exit skips r's destructor, so the part is neither committed nor cleaned up and stays with
    // its record, as after a kill. The exit code tells the parent that the setup worked.
    _exit(r.Begin(file) == 0 && ::pwrite(r.Fd(), "half", 4, 0) == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(part));
  RemoveLeftoverPart(file);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(g_told.empty());

  // Without a record: kept, and named with the file it stands beside.
  Put(part, "unmarked");
  // The same name as before, but a file made by Put has no record. Its content is not what
  // decides.
  RemoveLeftoverPart(file);
  EXPECT_EQ(Get(part), "unmarked");
  ASSERT_EQ(g_told.size(), 1u);
  EXPECT_NE(g_told[0].find(part + ", beside " + file + ", may hold part of a write"), std::string::npos) << g_told[0];
  EXPECT_NE(g_told[0].find("so it stays (delete it once you no longer need it)"), std::string::npos) << g_told[0];

  // Held by a write under way: neither removed nor named.
  g_told.clear();
  // Opening for reading is enough for flock. The lock belongs to this open file, so an attempt to
  // lock it through another open conflicts even within the same process, and no second process is
  // needed.
  const int live = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  RemoveLeftoverPart(file);
  EXPECT_EQ(Get(part), "unmarked");
  EXPECT_TRUE(g_told.empty());
  ::close(live);

  // A folder at the name: no part at all.
  fs::remove(part);
  fs::create_directory(part);
  RemoveLeftoverPart(file);
  EXPECT_TRUE(fs::is_directory(part));
  EXPECT_TRUE(g_told.empty());
  EXPECT_EQ(Get(file), "the table's index");
  // This test runs in the test program's own process, so the teller has to be taken out again or
  // it would stay for the tests after it.
  SetCutChangeTeller(nullptr);
  fs::remove_all(d);
}
