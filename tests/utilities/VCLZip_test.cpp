#include "utilities/VCLZip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "support.h"
#include "tests/common/child_report.h"
#include "tests/common/cut_write.h"
#include "tests/common/file_name_cases.h"
#include "tests/utilities/encrypted_zip.h"

namespace {

namespace fs = std::filesystem;

// A peer's output with its messages, for the failure texts.
std::string Peer(const std::string& command, int* status = nullptr) { return Shell(command + " 2>&1", status); }

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0; }

std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ZipTool : ::testing::Test {
  void SetUp() override {
    if (!Have("zip") || !Have("unzip") || !Have("zipinfo")) GTEST_SKIP() << "info-zip zip, unzip and zipinfo are needed";
    char name[] = "/tmp/qn-ziptest-XXXXXX";
    dir = ::mkdtemp(name);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string File(const std::string& rel) const { return dir + "/" + rel; }
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(File(rel)).parent_path());
    std::ofstream(File(rel), std::ios::binary) << content;
  }
  // A Python zipfile script run in the test's folder, for archives no zip
  // program would make.
  void Python(const std::string& script) {
    std::ofstream(File("make.py")) << "import zipfile, os, struct\nos.chdir('" << dir << "')\n" << script;
    int status = 0;
    const std::string out = Peer("/usr/bin/python3 " + File("make.py"), &status);
    ASSERT_EQ(status, 0) << out;
  }
  // A wrong password that unzip refuses for each of an archive's `entries`
  // encrypted entries. The encryption header checks a single byte, so one
  // wrong password in 256 passes it for a given entry; zip makes those
  // headers at random, so a fixed wrong password would now and then pass.
  std::string RefusedPassword(const std::string& zip, size_t entries) {
    for (int i = 0; i < 64; ++i) {
      const std::string password = "wrong" + std::to_string(i);
      std::istringstream out(Peer("unzip -P " + password + " -t " + zip));
      size_t refused = 0;
      for (std::string line; std::getline(out, line);)
        if (line.find("skipping:") != std::string::npos && line.find("incorrect password") != std::string::npos) ++refused;
      if (refused == entries) return password;
    }
    ADD_FAILURE() << "no wrong password refused for every entry of " << zip;
    return "wrong";
  }
  std::string dir;
  std::vector<std::string> log;
  void Log(TVCLZip& z) {
    z.OnSkippingFile = [this](const std::string& n, TSkipReason r) { log.push_back("skip " + n + " " + std::to_string(r)); };
    z.OnBadCRC = [this](const std::string& n, uint32_t, uint32_t, bool) { log.push_back("crc " + n); };
    z.OnDamagedData = [this](const std::string& n, const std::string&, bool) { log.push_back("damaged " + n); };
  }
};

std::string Binary(size_t n) {
  std::string s(n, 0);
  uint32_t x = 12345;
  for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return s;
}

}  // namespace

TEST_F(ZipTool, OurArchivesPassUnzipAndZipinfoWithAndWithoutPassword) {
  Write("src/notes.txt", std::string(5000, 'n') + "end");
  Write("src/empty.dat", "");
  Write("src/sub/data.bin", Binary(70000));
  for (const std::string password : {"", "s3cret"}) {
    TVCLZip z;
    z.ZipName = File(password.empty() ? "plain.zip" : "locked.zip");
    z.RootDir = File("src");
    z.FilesList = {"*.*"};
    z.Recurse = true;
    z.StorePaths = true;
    z.RelativePaths = true;
    z.Password = password;
    std::vector<std::string> ended;
    z.OnEndZip = [&](const std::string& n, int64_t size, int64_t, int) { ended.push_back(n + "=" + std::to_string(size)); };
    EXPECT_EQ(z.Zip(), 3);
    EXPECT_EQ(ended, (std::vector<std::string>{"empty.dat=0", "notes.txt=5003", "sub/data.bin=70000"}));
    int status = 0;
    const std::string test = Peer("unzip " + std::string(password.empty() ? "" : "-P " + password) + " -t " + z.ZipName, &status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    const std::string info = Peer("zipinfo " + z.ZipName);
    EXPECT_NE(info.find("sub/data.bin"), std::string::npos) << info;
    EXPECT_NE(info.find("defX"), std::string::npos) << info;  // deflated at the highest level
    ASSERT_EQ(z.Count(), 3);
    EXPECT_EQ(z.IsEncrypted(1), !password.empty());
    EXPECT_EQ(z.Filename(2), "data.bin");
    EXPECT_EQ(z.Pathname(2), "sub/");
  }
  // Without a password an encrypted entry cannot be read: unzip agrees.
  int status = 0;
  Peer("unzip -P wrong -t " + File("locked.zip"), &status);
  EXPECT_NE(status, 0);
}

TEST_F(ZipTool, ArchivesMadeByZipExtractByteForByteWithCommentsAndPasswords) {
  Write("in/a.txt", "alpha\r\n");
  Write("in/b.bin", Binary(200000));
  int status = 0;
  Peer("cd " + File("in") + " && zip -q -9 -P pw1 ../made.zip a.txt b.bin && printf 'the archive\\n' | zip -q -z ../made.zip", &status);
  ASSERT_EQ(status, 0);
  Peer("cd " + dir + " && zipnote made.zip | sed '0,/^@ (comment above/s//first file\\n&/' > notes && zipnote -w made.zip < notes", &status);
  ASSERT_EQ(status, 0);
  TVCLZip z;
  Log(z);
  z.ZipName = File("made.zip");
  z.ReadZip();
  ASSERT_EQ(z.Count(), 2);
  EXPECT_EQ(z.ZipComment(), "the archive");
  EXPECT_EQ(z.FileComment(0), "first file");
  EXPECT_TRUE(z.HasComment(0));
  EXPECT_FALSE(z.HasComment(1));
  EXPECT_TRUE(z.IsEncrypted(0));
  fs::create_directory(File("out"));
  z.DestDir = File("out");
  z.DoAll = true;
  z.Password = RefusedPassword(z.ZipName, 2);
  std::vector<std::string> asked;
  z.OnBadPassword = [&](const std::string& name, std::string& password) {
    asked.push_back(name);
    password = "pw1";
    return true;
  };
  EXPECT_EQ(z.UnZip(), 2);
  EXPECT_EQ(asked, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Read(File("out/a.txt")), "alpha\r\n");
  EXPECT_EQ(Read(File("out/b.bin")), Binary(200000));
  EXPECT_TRUE(log.empty());
  // A refused password skips the file, reason 0.
  z.Password = "";
  z.OverwriteMode = Always;
  z.OnBadPassword = [](const std::string&, std::string&) { return false; };
  EXPECT_EQ(z.UnZip(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"skip a.txt 0", "skip b.bin 0"}));
  // Comments written by us are what zipnote reads.
  z.SetZipComment("changed");
  z.SetFileComment(1, "second");
  z.SaveModifiedZipFile();
  const std::string note = Peer("zipnote " + z.ZipName);
  EXPECT_NE(note.find("second"), std::string::npos) << note;
  EXPECT_NE(note.find("changed"), std::string::npos) << note;
}

TEST_F(ZipTool, UpdateModesDeleteByIndexAndMasks) {
  Write("s/one.txt", "1");
  Write("s/two.log", "2");
  Write("s/a*b", "star");
  Write("s/ab", "plain");
  TVCLZip z;
  z.ZipName = File("m.zip");
  z.RootDir = File("s");
  z.FilesList = {"one.txt"};
  z.ZipAction = zaFreshen;  // nothing there yet to freshen
  EXPECT_EQ(z.Zip(), 0);
  EXPECT_FALSE(fs::exists(z.ZipName));
  z.ZipAction = zaUpdate;
  EXPECT_EQ(z.Zip(), 1);
  z.FilesList = {"*"};
  EXPECT_EQ(z.Zip(), 3);  // one.txt is not newer
  // A newer one.txt is taken by Freshen, two.log only by Replace.
  Write("s/one.txt", "one again");
  const auto later = fs::last_write_time(File("s/one.txt")) + std::chrono::seconds(10);
  fs::last_write_time(File("s/one.txt"), later);
  z.ZipAction = zaFreshen;
  EXPECT_EQ(z.Zip(), 1);
  z.ZipAction = zaReplace;
  EXPECT_EQ(z.Zip(), 4);
  EXPECT_EQ(Peer("unzip -p " + z.ZipName + " one.txt"), "one again");
  // Shown by name: a*b, ab, one.txt, two.log. Deleting "a*b" by index
  // leaves "ab".
  ASSERT_EQ(z.Count(), 4);
  ASSERT_EQ(z.FullName(0), "a*b");
  z.SetSelected(0, true);
  EXPECT_EQ(z.DeleteEntries(), 1);
  EXPECT_EQ(Peer("zipinfo -1 " + z.ZipName), "one.txt\nab\ntwo.log\n");
  // A mask takes only what matches.
  fs::create_directory(File("x"));
  z.DestDir = File("x");
  z.DoAll = false;
  z.FilesList = {"*.txt"};
  EXPECT_EQ(z.UnZip(), 1);
  EXPECT_TRUE(fs::exists(File("x/one.txt")));
  EXPECT_FALSE(fs::exists(File("x/ab")));
  // Sorting by size puts the smallest first.
  z.Sort(ByUnCompressedSize);
  EXPECT_EQ(z.FullName(0), "two.log");
}

// A file deleted while a folder is added (here from the start event of a
// file, its own or the next one's) is named and left out, as zip does; the
// rest is written, and an entry it would have replaced keeps its old data.
TEST_F(ZipTool, AFileDeletedWhileAddingIsNamedAndTheRestIsWritten) {
  struct Case { const char* name; const char* deletedAt; const char* deleted; bool inArchive; };
  const Case cases[] = {
      {"itself", "b.txt", "b.txt", false},
      {"before the write", "c.txt", "a.txt", false},
      {"replacing an entry", "b.txt", "b.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(File("s"));
    fs::remove(File("d.zip"));
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) Write(std::string("s/") + n, std::string("new ") + n);
    if (c.inArchive) {
      Peer("cd " + File("s") + " && zip -q ../d.zip " + c.deleted);
      Write(std::string("s/") + c.deleted, std::string("newer ") + c.deleted);
      fs::last_write_time(File(std::string("s/") + c.deleted), fs::file_time_type::clock::now() + std::chrono::hours(1));
    }
    TVCLZip z;
    Log(z);
    log.clear();
    z.ZipName = File("d.zip");
    z.RootDir = File("s");
    z.FilesList = {"*"};
    z.ZipAction = zaReplace;
    const std::string gone = File(std::string("s/") + c.deleted);
    z.OnStartZip = [&](const std::string& name, bool&) {
      if (name == File(std::string("s/") + c.deletedAt)) fs::remove(gone);
    };
    EXPECT_EQ(z.Zip(), 2);
    EXPECT_EQ(log, std::vector<std::string>{"skip " + gone + " " + std::to_string(srFileOpenError)});
    int status = 0;
    const std::string test = Peer("unzip -t " + File("d.zip"), &status);
    EXPECT_EQ(status, 0) << test;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
      const std::string shown = Peer("unzip -p " + File("d.zip") + " " + n, &status);
      if (std::string(n) != c.deleted) EXPECT_EQ(shown, std::string("new ") + n);
      else if (c.inArchive) EXPECT_EQ(shown, std::string("new ") + n);  // as zip stored it first
      else EXPECT_NE(status, 0) << n << " is in the archive";
    }
  }
}

TEST_F(ZipTool, OverwriteAnswersAndCancelCount) {
  Write("s/a.txt", "new a");
  Write("s/b.txt", "new b");
  Write("s/c.txt", "new c");
  TVCLZip z;
  Log(z);
  z.ZipName = File("o.zip");
  z.RootDir = File("s");
  z.FilesList = {"*.txt"};
  ASSERT_EQ(z.Zip(), 3);
  Write("d/a.txt", "old a");
  Write("d/b.txt", "old b");
  Write("d/c.txt", "old c");
  z.DestDir = File("d");
  z.DoAll = true;
  z.OverwriteMode = Never;
  EXPECT_EQ(z.UnZip(), 0);
  EXPECT_EQ(Read(File("d/a.txt")), "old a");
  // Prompt: yes for a, a new name for b, cancel at c.
  z.OverwriteMode = Prompt;
  int asked = 0;
  z.OnPromptForOverwrite = [&](std::string& name, bool& overwrite) {
    ++asked;
    if (asked == 1) overwrite = true;
    if (asked == 2) {
      name = File("d/b-renamed.txt");
      overwrite = true;
    }
    if (asked == 3) throw EUserCanceled("Cancel");
  };
  EXPECT_THROW(z.UnZip(), EUserCanceled);
  EXPECT_EQ(z.FilesDone(), 2);
  EXPECT_EQ(Read(File("d/a.txt")), "new a");
  EXPECT_EQ(Read(File("d/b.txt")), "old b");
  EXPECT_EQ(Read(File("d/b-renamed.txt")), "new b");
  EXPECT_EQ(Read(File("d/c.txt")), "old c");
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(File("d"))) files += e.is_regular_file();
  EXPECT_EQ(files, 4);
}

TEST_F(ZipTool, HostileArchivesWriteNothingOutsideTheDestination) {
  fs::create_directories(File("dest"));
  fs::create_directories(File("outside"));
  fs::create_directory_symlink(File("outside"), File("dest/linked"));
  Python(
      "z = zipfile.ZipFile('evil.zip', 'w')\n"
      "z.writestr('../up.txt', 'x')\n"
      "z.writestr('/abs.txt', 'x')\n"
      "z.writestr('C:/drive.txt', 'x')\n"
      "z.writestr('..\\\\back.txt', 'x')\n"
      "z.writestr('linked/through.txt', 'x')\n"
      "z.writestr('fine/ok.txt', 'ok')\n"
      "i = zipfile.ZipInfo('link')\n"
      "i.external_attr = (0o120777 << 16)\n"
      "z.writestr(i, '/etc/passwd')\n"
      "z.close()\n");
  TVCLZip z;
  Log(z);
  z.ZipName = File("evil.zip");
  z.DestDir = File("dest");
  z.DoAll = true;
  z.RecreateDirs = true;
  EXPECT_EQ(z.UnZip(), 2);
  EXPECT_EQ(Read(File("dest/fine/ok.txt")), "ok");
  // A link entry is written as a plain file holding its text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File("dest/link"))));
  EXPECT_TRUE(fs::is_empty(File("outside")));
  EXPECT_FALSE(fs::exists(File("up.txt")));
  EXPECT_EQ(log, (std::vector<std::string>{"skip ../up.txt 4", "skip ..\\back.txt 4", "skip /abs.txt 4",
                                           "skip C:/drive.txt 4", "skip linked/through.txt 4"}));
}

// Runs f in a child process, as nobody (user and group, no other groups)
// when the test runs as root, with at most fileLimit bytes to a file (the
// system ends the child with SIGXFSZ past it). Answers f's result as the
// exit status, 128 + the signal that ended the child, or 100 when it could
// not become nobody.
static int AsUnprivileged(const std::function<int()>& f, rlim_t fileLimit = RLIM_INFINITY) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const rlimit limit{fileLimit, fileLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0))
      ::_exit(100);
    int result = 99;
    try {
      result = f();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  pid_t got;
  do got = ::waitpid(pid, &status, 0);
  while (got < 0 && errno == EINTR);
  if (got != pid) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The zip tool places each entry in the destination as unzip -o does, as a
// user (nobody, where the test runs as root): whatever stands at the name
// (a symbolic link to a file outside, one that leads nowhere, a second name
// of a file outside, a read-only file) is replaced by the entry, and
// nothing outside the destination is written or made. A kill part-way
// leaves the name as it was (no cut file under it) and only a part the
// next extraction takes away. The entries are stored set-user-id (and
// sticky) and set-group-id: each file keeps the rest of its stored mode
// and never those bits, as unzip drops them, also when root extracts.
TEST_F(ZipTool, ExtractionReplacesWhatStandsAtTheNameAndAKillLeavesNothingBehind) {
  Python(
      "z = zipfile.ZipFile('p.zip', 'w')\n"
      "i = zipfile.ZipInfo('one.txt', (2020, 1, 1, 0, 0, 0))\n"
      "i.create_system = 3\n"
      "i.external_attr = (0o105755 << 16)\n"
      "z.writestr(i, 'new one')\n"
      "i = zipfile.ZipInfo('big.bin', (2020, 1, 1, 0, 0, 0))\n"
      "i.create_system = 3\n"
      "i.external_attr = (0o102755 << 16)\n"
      "z.writestr(i, bytes((i * 7919) % 251 for i in range(300000)))\n"
      "z.close()\n");
  constexpr int kKilled = 128 + SIGXFSZ;
  struct Case {
    const char* title;
    std::function<void()> prepare;
    rlim_t fileLimit;
    int status;            // of the first extraction
    const char* bigKept;   // dest/big.bin afterwards ("": the entry's, nullptr: none)
    bool asRoot = false;   // extracted by the test's own user (root, where it may)
    bool userPart = false;  // dest/one.txt.qnpart is the user's file, to be kept
  };
  const std::vector<Case> cases = {
      {"onto a symbolic link to a file outside",
       [&] { fs::create_symlink("../outside/f", File("dest/one.txt")); }, RLIM_INFINITY, 2, ""},
      {"onto a symbolic link that leads nowhere", [&] { fs::create_symlink("../made.txt", File("dest/one.txt")); },
       RLIM_INFINITY, 2, ""},
      {"onto a second name of a file outside",
       [&] { fs::create_hard_link(File("outside/f"), File("dest/one.txt")); }, RLIM_INFINITY, 2, ""},
      {"onto a read-only file",
       [&] {
         Write("dest/one.txt", "old one");
         fs::permissions(File("dest/one.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       RLIM_INFINITY, 2, ""},
      {"beside a file of the user's named like a part", [&] { Write("dest/one.txt.qnpart", "notes"); }, RLIM_INFINITY,
       2, "", false, true},
      {"killed while writing a new name", [] {}, 100000, kKilled, nullptr},
      {"killed while replacing a file", [&] { Write("dest/big.bin", "old big"); }, 100000, kKilled, "old big"},
      {"set-id entries extracted by root", [] {}, RLIM_INFINITY, 2, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(File("dest"));
    fs::remove_all(File("outside"));
    fs::remove(File("made.txt"));
    Write("outside/f", "MINE");
    fs::create_directories(File("dest"));
    for (const char* folder : {"", "dest", "outside"}) fs::permissions(File(folder), fs::perms::all);
    c.prepare();
    const auto extract = [&] {
      TVCLZip z;
      z.ZipName = File("p.zip");
      z.DestDir = File("dest");
      z.DoAll = true;
      z.OverwriteMode = Always;
      return z.UnZip();
    };
    const int status = c.asRoot ? extract() : AsUnprivileged(extract, c.fileLimit);
    ASSERT_NE(status, 100) << "cannot run as nobody";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Read(File("outside/f")), "MINE");
    EXPECT_EQ(fs::hard_link_count(File("outside/f")), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(File("made.txt"))));
    if (c.bigKept == nullptr) EXPECT_FALSE(fs::exists(File("dest/big.bin")));
    else if (*c.bigKept) EXPECT_EQ(Read(File("dest/big.bin")), c.bigKept);
    // The next extraction takes the place of what a kill left.
    if (c.status == kKilled) EXPECT_EQ(AsUnprivileged(extract), 2);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File("dest/one.txt"))));
    EXPECT_EQ(Read(File("dest/one.txt")), "new one");
    EXPECT_EQ(Read(File("dest/big.bin")).size(), 300000u);
    for (const char* name : {"dest/one.txt", "dest/big.bin"}) {
      struct stat st{};
      ASSERT_EQ(::stat(File(name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(File("dest"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (c.userPart) {
      EXPECT_EQ(Read(File("dest/one.txt.qnpart")), "notes");
      std::erase(names, "one.txt.qnpart");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "one.txt"}));
  }
}

// A file system that reports no size (ramfs, a tmpfs without a limit:
// statfs gives 0 blocks) cannot tell its free space, so none is asked for
// beforehand: every entry is extracted into it, as unzip extracts them.
// One that fills up is still told when it does: a tmpfs without a size
// that holds one file (its folder and the first entry) refuses the next
// entry in plain words, and the entry before it stays whole. Each in a
// mount namespace of a child process of its own (root only).
TEST_F(ZipTool, AFileSystemThatReportsNoSizeIsNotCheckedBeforehandAndAFullOneIsStillTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  Python(
      "z = zipfile.ZipFile('p.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('a.txt', 'first')\n"
      "z.writestr('big.bin', bytes((i * 7919) % 251 for i in range(300000)))\n"
      "z.writestr('c.txt', 'third')\n"
      "z.close()\n");
  struct Case {
    const char* title;
    const char* type;
    const char* options;
    const char* found;  // what the child finds: the entries extracted, or the error, then the folder's names
  };
  const Case cases[] = {
      {"ramfs", "ramfs", "mode=0755", "3 extracted\na.txt big.bin c.txt \n"},
      {"a tmpfs without a size that holds one file", "tmpfs", "size=0,nr_inodes=2",
       "Cannot write big.bin: No space left on device\na.txt \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(File("fs"));
    fs::create_directories(File("fs"));
    const std::string reported = ReportFromChild([&] {
      std::string found;
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(c.type, File("fs").c_str(), c.type, 0, c.options) != 0) {
        found = "SKIP no file system of its own";
      } else {
        try {
          TVCLZip z;
          z.ZipName = File("p.zip");
          z.DestDir = File("fs");
          z.DoAll = true;
          found = std::to_string(z.UnZip()) + " extracted\n";
        } catch (const std::exception& e) {
          found = std::string(e.what()) + "\n";
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(File("fs"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto& n : names) found += n + " ";
        found += "\n";
        if (Read(File("fs/a.txt")) != "first") found += "a.txt is not whole\n";
        if (fs::exists(File("fs/big.bin")) && Read(File("fs/big.bin")).size() != 300000u) found += "big.bin is cut\n";
      }
      return found;
    }).text;
    if (reported.starts_with("SKIP")) GTEST_SKIP() << reported;
    EXPECT_EQ(reported, c.found);
  }
}

// A damaged archive read from its local headers: a name "..\0x" would be
// cut by the system at the zero byte and reach the folder above.
TEST_F(ZipTool, ANameWithAZeroByteInADamagedArchiveStaysInside) {
  fs::create_directories(File("box/dest"));
  TVCLZip z;
  Log(z);
  z.ZipName = QN_TEST_SOURCE_DIR "/fuzz/corpus/fuzz_zip_reader/zero-in-name.zip";
  z.DestDir = File("box/dest");
  z.DoAll = true;
  z.RecreateDirs = true;
  z.OverwriteMode = Always;
  z.OnInCompleteZip = [] { return izAssumeBad; };
  try {
    z.ReadZip();
    z.UnZip();
  } catch (const Exception&) {
  }
  std::vector<std::string> inBox;
  for (const auto& e : fs::directory_iterator(File("box"))) inBox.push_back(e.path().filename().string());
  EXPECT_EQ(inBox, std::vector<std::string>{"dest"});
}

TEST_F(ZipTool, DamagedEntriesKeepTheOldFileAndBombsStopFirst) {
  Python(
      "z = zipfile.ZipFile('bad.zip', 'w')\n"
      "z.writestr('good.txt', 'good data')\n"
      "z.writestr('flip.txt', 'A' * 100)\n"
      "z.close()\n"
      "b = bytearray(open('bad.zip','rb').read())\n"
      "i = b.find(b'A' * 100)\n"
      "b[i + 50] = ord('B')\n"
      "open('bad.zip','wb').write(b)\n"
      // 300 empty entries each claiming 4 GB in both headers: 1.2 TB.
      "z = zipfile.ZipFile('big.zip', 'w')\n"
      "for k in range(300): z.writestr('huge%d.bin' % k, b'')\n"
      "z.close()\n"
      "b = bytearray(open('big.zip','rb').read())\n"
      "for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
      "  c = b.find(sig)\n"
      "  while c >= 0:\n"
      "    struct.pack_into('<I', b, c + at, 0xFFFFFFF0)\n"
      "    c = b.find(sig, c + 4)\n"
      "open('big.zip','wb').write(b)\n");
  Write("dest/flip.txt", "the old file");
  TVCLZip z;
  Log(z);
  uint32_t stored = 0, computed = 0;
  z.OnBadCRC = [&](const std::string& n, uint32_t s, uint32_t c, bool) {
    log.push_back("crc " + n);
    stored = s;
    computed = c;
  };
  z.ZipName = File("bad.zip");
  z.DestDir = File("dest");
  z.DoAll = true;
  z.OverwriteMode = Always;
  EXPECT_EQ(z.UnZip(), 1);
  EXPECT_EQ(log, std::vector<std::string>{"crc flip.txt"});
  EXPECT_NE(stored, computed);
  EXPECT_EQ(Read(File("dest/flip.txt")), "the old file");
  EXPECT_EQ(Read(File("dest/good.txt")), "good data");

  // Only if this disk had 1.2 TB free would the check let it through.
  TVCLZip big;
  big.ZipName = File("big.zip");
  big.DestDir = File("dest");
  big.DoAll = true;
  try {
    big.UnZip();
    ADD_FAILURE() << "1.2 TB were promised and not refused";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("Not enough free space"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(File("dest/huge0.bin")));
}

// Data that does not inflate to exactly its stated size is damaged data:
// told by the entry's name with the reason, never as a CRC the data never
// reached, with nothing of it in the folder when told or after; the entry
// beside it is written. A byte changed so that the first block names no
// block type, one changed so that the data inflates past its stated size
// (the first such byte of this entry), each as unzip also finds it wrong;
// a stated size one more than the data, which unzip passes by its CRC
// alone; and the archive cut short
// inside the first entry's data after the tool read its directory, which
// is told as cut short for both entries. With the right password, which is
// asked for again first (a wrong password that passed the header's
// one-byte check fails alike), except where the archive was cut short.
TEST_F(ZipTool, DataThatDoesNotInflateToItsStatedSizeIsToldAsDamagedData) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * i) + " of the text\n";
  Write("in/broken.txt", text);
  Write("in/good.txt", "good data\n");
  const auto grouped = [](size_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  };
  const std::string inflatesPast = "The data inflates past its stated size of " + grouped(text.size()) + " bytes";
  const std::string endsShort =
      "The data ends after " + grouped(text.size()) + " of its stated " + grouped(text.size() + 1) + " bytes";
  const std::string cutShort = "The zip file was cut short while it was open: it now ends before this file's data";
  // Python on the archive's bytes b: data is where the first entry's
  // deflated data starts, packed its length, size its stated size, and
  // setsize(n) states n in both its headers.
  const std::string blockType3 = "b[data] ^= 2\n";
  const std::string pastSize =
      "import zlib\n"
      "def length(buf):\n"
      "  try: return len(zlib.decompressobj(-15).decompress(bytes(buf), size + 2))\n"
      "  except zlib.error: return -1\n"
      "done = False\n"
      "for at in range(data, data + packed):\n"
      "  for bit in range(8):\n"
      "    b[at] ^= 1 << bit\n"
      "    if length(b[data:data + packed]) > size: done = True; break\n"
      "    b[at] ^= 1 << bit\n"
      "  if done: break\n"
      "assert done\n";
  const std::string sizePlusOne = "setsize(size + 1)\n";
  struct Case {
    const char* name;
    std::string password;
    std::string damage;
    bool cutWhileOpen;
    std::vector<std::string> log;
    std::string reason;
    bool peerFails = true;  // unzip checks the CRC alone, not the stated size
  };
  const Case cases[] = {
      {"no block type", "", blockType3, false, {"damaged broken.txt"}, "The compressed data does not inflate"},
      {"no block type, the right password", "right", blockType3, false, {"asked", "damaged broken.txt"},
       "The compressed data does not inflate"},
      {"inflates past its size", "", pastSize, false, {"damaged broken.txt"}, inflatesPast},
      {"a stated size larger than the data", "", sizePlusOne, false, {"damaged broken.txt"}, endsShort, false},
      {"a stated size larger than the data, the right password", "right", sizePlusOne, false,
       {"asked", "damaged broken.txt"}, endsShort, false},
      {"cut short while open", "", "", true, {"damaged broken.txt", "damaged good.txt"}, cutShort},
      {"cut short while open, the right password", "right", "", true, {"damaged broken.txt", "damaged good.txt"},
       cutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("d.zip"));
    const std::string password = c.password.empty() ? "" : "-P " + c.password + " ";
    int status = 0;
    const std::string made = Peer("cd " + File("in") + " && zip -q -9 -X " + password + "../d.zip broken.txt good.txt", &status);
    ASSERT_EQ(status, 0) << made;
    // The first entry's data: past the 30-byte header, its name and extra
    // field, and the 12-byte encryption header.
    std::string bytes = Read(File("d.zip"));
    const auto field = [&](size_t at) {
      return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const size_t data = 30 + field(26) + field(28) + (c.password.empty() ? 0 : 12);
    if (!c.damage.empty()) {
      Python("b = bytearray(open('d.zip', 'rb').read())\n"
             "data = " + std::to_string(data) + "\n"
             "packed = struct.unpack_from('<I', b, 18)[0] - " + (c.password.empty() ? "0" : "12") + "\n"
             "size = struct.unpack_from('<I', b, 22)[0]\n"
             "def setsize(n):\n"
             "  struct.pack_into('<I', b, 22, n)\n"
             "  struct.pack_into('<I', b, b.find(b'PK\\x01\\x02') + 24, n)\n" +
             c.damage + "open('d.zip', 'wb').write(b)\n");
      const std::string peer = Peer("unzip -t " + password + File("d.zip"), &status);
      EXPECT_EQ(status != 0, c.peerFails) << peer;
    }

    fs::remove_all(File("out"));
    fs::create_directory(File("out"));
    TVCLZip z;
    Log(z);
    log.clear();
    std::vector<std::string> inFolderWhenTold;
    const auto told = [&](const std::string& what) {
      log.push_back(what);
      for (const auto& e : fs::directory_iterator(File("out"))) inFolderWhenTold.push_back(e.path().filename().string());
    };
    std::string reason;
    z.OnDamagedData = [&](const std::string& n, const std::string& why, bool) {
      reason = why;
      told("damaged " + n);
    };
    z.OnBadCRC = [&](const std::string& n, uint32_t, uint32_t, bool) { told("crc " + n); };
    bool asked = false;
    z.OnBadPassword = [&](const std::string&, std::string& again) {
      log.push_back("asked");
      if (asked) return false;
      asked = true;
      again = c.password;
      return true;
    };
    z.ZipName = File("d.zip");
    z.DestDir = File("out");
    z.DoAll = true;
    z.Password = c.password;
    if (c.cutWhileOpen) {
      z.ReadZip();
      ASSERT_EQ(::truncate(File("d.zip").c_str(), static_cast<off_t>(data + 100)), 0);
      const std::string peer = Peer("unzip -t " + password + File("d.zip"), &status);
      EXPECT_NE(status, 0) << peer;
    }
    EXPECT_EQ(z.UnZip(), c.cutWhileOpen ? 0 : 1);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(inFolderWhenTold.empty()) << inFolderWhenTold.front();
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(File("out"))) written.push_back(e.path().filename().string());
    if (c.cutWhileOpen) {
      EXPECT_TRUE(written.empty());
    } else {
      EXPECT_EQ(written, std::vector<std::string>{"good.txt"});
      EXPECT_EQ(Read(File("out/good.txt")), "good data\n");
    }
  }
}

// An entry whose local header lost a byte of its signature, its name and
// data intact, is extracted whole, as the directory's sizes and CRC-32
// prove it, where unzip refuses it ("bad zipfile offset"); a file added to
// the archive leaves it as it stands and readable. Its data damaged as
// well is told by the CRC and not written; its name damaged as well, the
// entry's damaged local header is told, never a wrong offset.
TEST_F(ZipTool, AnEntryWhoseLocalHeaderLostItsSignatureIsFoundByItsName) {
  Write("s/a.txt", "first\n");
  Write("s/b.txt", "second file, stored as it is\n");
  int status = 0;
  Peer("cd " + File("s") + " && zip -q -X -0 ../h.zip a.txt b.txt", &status);
  ASSERT_EQ(status, 0);
  const std::string whole = Read(File("h.zip"));
  const size_t b = whole.find("b.txt") - 30;
  ASSERT_EQ(whole.compare(b, 4, "PK\3\4"), 0);
  struct Case {
    const char* name;
    std::vector<size_t> changed;  // bytes from b.txt's header
    std::vector<std::string> log;
    std::string reason;
  };
  const Case cases[] = {
      {"signature", {1}, {}, ""},
      {"signature and data", {1, 30 + 5 + 3}, {"crc b.txt"}, ""},
      {"signature and name", {1, 30}, {"damaged b.txt"},
       "The zip file's local header for this file is damaged: where its data starts is not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = whole;
    for (size_t at : c.changed) bytes[b + at] ^= 0x20;
    Write("h.zip", bytes);
    const std::string peer = Peer("unzip -t " + File("h.zip"), &status);
    EXPECT_NE(peer.find("bad zipfile offset (local header sig)"), std::string::npos) << peer;
    for (int added = 0; added < 2; ++added) {
      SCOPED_TRACE(added ? "after a file was added" : "as made");
      TVCLZip z;
      Log(z);
      log.clear();
      std::string reason;
      z.OnDamagedData = [&](const std::string& n, const std::string& why, bool) {
        reason = why;
        log.push_back("damaged " + n);
      };
      z.ZipName = File("h.zip");
      if (added) {
        Write("s/c.txt", "third\n");
        z.RootDir = File("s");
        z.FilesList = {"c.txt"};
        ASSERT_EQ(z.Zip(), 1);
        EXPECT_EQ(Peer("unzip -p " + File("h.zip") + " c.txt"), "third\n");
      }
      fs::remove_all(File("out"));
      fs::create_directory(File("out"));
      z.DestDir = File("out");
      z.DoAll = true;
      EXPECT_EQ(z.UnZip(), (c.log.empty() ? 2 : 1) + added);
      EXPECT_EQ(log, c.log);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(Read(File("out/a.txt")), "first\n");
      if (c.log.empty()) EXPECT_EQ(Read(File("out/b.txt")), "second file, stored as it is\n");
      else EXPECT_FALSE(fs::exists(File("out/b.txt")));
    }
  }
}

// An archive cut short is read as far as its local headers go, after the
// question; what the reading could not reach is named: nothing when only
// the directory is gone, else the entry cut off (by its name, when the
// file still holds all of it) and the bytes from it on, the entries before it listed and
// written.
TEST_F(ZipTool, TruncatedAndForeignFiles) {
  Write("s/first.txt", std::string(3000, 'f'));
  Write("s/second.txt", Binary(40000));
  int status = 0;
  Peer("cd " + File("s") + " && zip -q -9 ../whole.zip first.txt second.txt", &status);
  ASSERT_EQ(status, 0);
  const std::string whole = Read(File("whole.zip"));
  const size_t second = whole.find("PK\3\4", 4);
  ASSERT_NE(second, std::string::npos);
  Write("random.zip", Binary(5000));
  Write("empty.zip", "");
  struct Case {
    const char* name;
    size_t length;
    std::vector<std::string> listed;
    std::string notRead;
  };
  const Case cases[] = {
      {"the directory's end cut off", whole.size() - 60, {"first.txt", "second.txt"}, ""},
      {"cut in the second entry's data", second + 30 + 10 + 500, {"first.txt"},
       "second.txt header " + std::to_string(30 + 10 + 500)},
      // No name is made of the part of it left: "sec" is not the entry.
      {"cut in the second entry's name", second + 30 + 3, {"first.txt"}, " header 33"},
      {"cut in the second entry's header", second + 20, {"first.txt"}, " header 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("cut.zip", whole.substr(0, c.length));
    TVCLZip z;
    int asked = 0;
    z.OnInCompleteZip = [&] {
      ++asked;
      return izAssumeBad;
    };
    std::string notRead;
    z.OnPartNotRead = [&](const std::string& name, bool header, int64_t bytes) {
      notRead += name + (header ? " header " : " bytes ") + std::to_string(bytes);
    };
    z.ZipName = File("cut.zip");
    z.ReadZip();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(notRead, c.notRead);
    std::vector<std::string> listed;
    z.FillList(listed);
    EXPECT_EQ(listed, c.listed);
    fs::remove_all(File("out"));
    fs::create_directory(File("out"));
    z.DestDir = File("out");
    z.DoAll = true;
    EXPECT_EQ(z.UnZip(), static_cast<int>(c.listed.size()));
    EXPECT_EQ(Read(File("out/first.txt")), std::string(3000, 'f'));
    if (c.listed.size() == 2) EXPECT_EQ(Read(File("out/second.txt")), Binary(40000));
  }

  TVCLZip z;
  z.ZipName = File("cut.zip");
  z.OnInCompleteZip = [] { return izAssumeMulti; };
  EXPECT_THROW(z.ReadZip(), EInOutError);
  for (const char* name : {"random.zip", "empty.zip"}) {
    TVCLZip other;
    other.ZipName = File(name);
    try {
      other.ReadZip();
      ADD_FAILURE() << name << " was read";
    } catch (const EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find("zip"), std::string::npos) << e.what();
    }
  }
}

// Six directory entries that all point at one deflated megabyte (a zip
// bomb: a small file that writes many large ones) are refused, each with
// its reason, as unzip refuses them; the entry that stands alone is
// written. An entry whose data inflates past its declared size stops
// there, writes nothing and is told as damaged data.
TEST_F(ZipTool, OverlappingEntriesAreRefusedAndOversizedDataWritesNothing) {
  Python(
      "import zlib\n"
      "def deflate(b):\n"
      "  c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "  return c.compress(b) + c.flush()\n"
      "def local(name, packed, size, crc):\n"
      "  return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(packed), size, len(name), 0) + name + packed\n"
      "def central(name, packed, size, crc, at):\n"
      "  return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(packed), size, len(name), 0, 0, 0, 0, 0, at) + name\n"
      "good = b'stands alone\\n'\n"
      "mega = bytes(1 << 20)\n"
      "files, cd = b'', b''\n"
      "def add(name, data, declared=None):\n"
      "  global files, cd\n"
      "  packed = deflate(data)\n"
      "  size = len(data) if declared is None else declared\n"
      "  crc = zlib.crc32(data[:size])\n"
      "  at = len(files)\n"
      "  files += local(name, packed, size, crc)\n"
      "  return packed, size, crc, at\n"
      "p, n, c, a = add(b'good.txt', good)\n"
      "cd += central(b'good.txt', p, n, c, a)\n"
      "p, n, c, a = add(b'bomb', mega)\n"
      "for k in range(6): cd += central(b'bomb%d.bin' % k, p, n, c, a)\n"
      "p, n, c, a = add(b'liar.bin', mega, 1000)\n"
      "cd += central(b'liar.bin', p, n, c, a)\n"
      "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 8, 8, len(cd), len(files), 0)\n"
      "open('bomb.zip', 'wb').write(files + cd + end)\n");
  int status = 0;
  const std::string peer = Peer("unzip -t " + File("bomb.zip"), &status);
  EXPECT_NE(status, 0) << peer;
  EXPECT_NE(peer.find("overlap"), std::string::npos) << peer;

  fs::create_directory(File("dest"));
  TVCLZip z;
  Log(z);
  z.ZipName = File("bomb.zip");
  z.DestDir = File("dest");
  z.DoAll = true;
  EXPECT_EQ(z.UnZip(), 1);
  EXPECT_EQ(Read(File("dest/good.txt")), "stands alone\n");
  std::vector<std::string> expected;
  for (int k = 0; k < 6; ++k) expected.push_back("skip bomb" + std::to_string(k) + ".bin 6");
  expected.push_back("damaged liar.bin");
  EXPECT_EQ(log, expected);
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(File("dest"))) written.push_back(e.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"good.txt"});
}

// Bytes before an archive (a self-extracting program is built that way):
// the end record's offsets find the entries, as unzip finds them, whether
// the directory's offsets count from the archive (plain, zip64) or from
// the file's start (zip -A). Such an archive is read, not changed (a
// change written from the first entry on would drop the program): every
// change is refused alike and leaves the file as it was; with its
// directory damaged, it is recovered from its local headers.
TEST_F(ZipTool, ArchivesAfterLeadingBytesAreReadByTheirEndRecord) {
  Write("in/a.txt", "alpha\n");
  Write("in/b.bin", Binary(100000));
  const std::string program = Read("/bin/true");
  ASSERT_FALSE(program.empty());
  struct Case { const char* name; const char* options; bool adjust; std::string prefix; };
  const Case cases[] = {{"plain", "-9", false, Binary(100)},
                        {"zip64", "-fz", false, Binary(100)},
                        {"adjusted", "-9", true, Binary(100)},
                        {"program", "-9", true, program}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("inner.zip"));
    int status = 0;
    Peer("cd " + File("in") + " && zip -q " + c.options + " ../inner.zip a.txt b.bin", &status);
    ASSERT_EQ(status, 0);
    const std::string archive = File(std::string(c.name) + ".zip");
    Write(std::string(c.name) + ".zip", c.prefix + Read(File("inner.zip")));
    if (c.adjust) {
      const std::string out = Peer("zip -q -A " + archive, &status);
      ASSERT_EQ(status, 0) << out;
    }
    const std::string peer = Peer("unzip -t " + archive, &status);
    ASSERT_NE(peer.find("No errors detected"), std::string::npos) << peer;
    const std::string before = Read(archive);

    TVCLZip z;
    Log(z);
    int asked = 0;
    z.OnInCompleteZip = [&] {
      ++asked;
      return izAssumeBad;
    };
    z.ZipName = archive;
    z.ReadZip();
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(z.Count(), 2);
    fs::remove_all(File("out"));
    fs::create_directory(File("out"));
    z.DestDir = File("out");
    z.DoAll = true;
    EXPECT_EQ(z.UnZip(), 2);
    EXPECT_EQ(Read(File("out/a.txt")), "alpha\n");
    EXPECT_EQ(Read(File("out/b.bin")), Binary(100000));
    EXPECT_TRUE(log.empty());
    const std::function<void(TVCLZip&)> changes[] = {
        [](TVCLZip& w) {
          w.SetZipComment("changed");
          w.SaveModifiedZipFile();
        },
        [](TVCLZip& w) {
          w.SetFileComment(0, "changed");
          w.SaveModifiedZipFile();
        },
        [&](TVCLZip& w) {
          Write("new.txt", "new\n");
          w.FilesList = {File("new.txt")};
          w.Zip();
        },
        [](TVCLZip& w) {
          w.SetSelected(0, true);
          w.DeleteEntries();
        }};
    for (size_t k = 0; k < std::size(changes); ++k) {
      SCOPED_TRACE("change " + std::to_string(k));
      TVCLZip w;
      w.ZipName = archive;
      w.ReadZip();
      try {
        changes[k](w);
        ADD_FAILURE() << "an archive after leading bytes was changed";
      } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("bytes before the archive"), std::string::npos) << e.what();
      }
      EXPECT_TRUE(Read(archive) == before) << "the archive became " << fs::file_size(archive) << " bytes";
    }

    // Its directory damaged: recovered from the local headers after the
    // prefix.
    std::string damaged = before;
    const size_t directory = damaged.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(directory, std::string::npos);
    damaged.replace(directory, 4, "XXXX");
    Write("cut.zip", damaged);
    TVCLZip cut;
    cut.OnInCompleteZip = [&] {
      ++asked;
      return izAssumeBad;
    };
    cut.ZipName = File("cut.zip");
    cut.ReadZip();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(cut.Count(), 2);
  }
}

// Folder entries are made inside the destination with "Recreate Original
// Directories", as unzip makes them; a name too long for the file system
// is skipped with its reason and the rest is written. Both trees match.
TEST_F(ZipTool, FolderEntriesAreMadeAndAnOverLongNameIsSkipped) {
  const std::string longName(300, 'n');
  Python(
      "z = zipfile.ZipFile('names.zip', 'w')\n"
      "z.writestr('a_first.txt', 'first')\n"
      "z.writestr('" + longName + "', 'too long')\n"
      "z.writestr('emptydir/', '')\n"
      "z.writestr('sub/deeper/', '')\n"
      "z.writestr('sub/deeper/f.txt', 'deep')\n"
      "z.writestr('z_last.txt', 'last')\n"
      "z.close()\n");
  Peer("unzip -q -d " + File("peer") + " " + File("names.zip"));
  fs::create_directory(File("ours"));
  TVCLZip z;
  Log(z);
  z.ZipName = File("names.zip");
  z.DestDir = File("ours");
  z.DoAll = true;
  z.RecreateDirs = true;
  EXPECT_EQ(z.UnZip(), 3);
  EXPECT_EQ(log, std::vector<std::string>{"skip " + longName + " 5"});
  EXPECT_EQ(Read(File("ours/z_last.txt")), "last");
  EXPECT_TRUE(fs::is_directory(File("ours/emptydir")));
  auto tree = [](const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      names.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(tree(File("ours")), tree(File("peer")));
  EXPECT_EQ(tree(File("ours")),
            (std::vector<std::string>{"a_first.txt", "emptydir/", "sub/", "sub/deeper/", "sub/deeper/f.txt", "z_last.txt"}));

  // Without folders, a folder entry is nothing to write and nothing to report.
  fs::create_directory(File("flat"));
  log.clear();
  z.DestDir = File("flat");
  z.RecreateDirs = false;
  EXPECT_EQ(z.UnZip(), 3);
  EXPECT_EQ(log, std::vector<std::string>{"skip " + longName + " 5"});
  EXPECT_EQ(tree(File("flat")), (std::vector<std::string>{"a_first.txt", "f.txt", "z_last.txt"}));
}

// Zipping follows links as zip -r does (the same entries, the target's
// bytes under the link's name), and a link back up the tree ends. A link
// entry (zip -y) is written as a plain 0644 file holding the link's text,
// and said so.
TEST_F(ZipTool, LinksAreZippedAsZipDoesAndExtractedAsPlainFiles) {
  Write("t/real.txt", "real bytes");
  Write("t/sub/inner.txt", "inner");
  fs::create_symlink("real.txt", File("t/link.txt"));
  fs::create_directory_symlink("sub", File("t/dirlink"));
  int status = 0;
  Peer("cd " + File("t") + " && zip -q -r ../peer.zip .", &status);
  ASSERT_EQ(status, 0);
  TVCLZip z;
  Log(z);
  z.ZipName = File("ours.zip");
  z.RootDir = File("t");
  z.FilesList = {"*"};
  z.Recurse = true;
  z.StorePaths = true;
  z.RelativePaths = true;
  EXPECT_EQ(z.Zip(), 4);
  auto files = [&](const std::string& zip) {
    std::vector<std::string> names;
    std::istringstream in(Peer("zipinfo -1 " + zip));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.back() != '/') names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(files(z.ZipName), files(File("peer.zip")));
  EXPECT_EQ(Peer("unzip -p " + z.ZipName + " link.txt"), "real bytes");
  EXPECT_EQ(Peer("unzip -p " + z.ZipName + " dirlink/inner.txt"), "inner");

  fs::create_directory_symlink("..", File("t/sub/up"));
  z.ZipName = File("loop.zip");
  EXPECT_EQ(z.Zip(), 4);

  fs::remove(File("t/sub/up"));
  Peer("cd " + File("t") + " && zip -q -y ../links.zip link.txt real.txt", &status);
  ASSERT_EQ(status, 0);
  fs::create_directory(File("out"));
  TVCLZip x;
  Log(x);
  x.OnLinkAsFile = [this](const std::string& n) { log.push_back("link " + n); };
  x.ZipName = File("links.zip");
  x.DestDir = File("out");
  x.DoAll = true;
  EXPECT_EQ(x.UnZip(), 2);
  EXPECT_EQ(log, std::vector<std::string>{"link link.txt"});
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File("out/link.txt"))));
  EXPECT_EQ(Read(File("out/link.txt")), "real.txt");
  struct stat st{};
  ASSERT_EQ(::stat(File("out/link.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Files added to a new archive, after the entries of an archive zip made
// (those kept byte for byte, comments included), in place of an entry (the
// entries after it moved, their data descriptors with them), and past
// 65,535 entries: each archive passes unzip -t and zip -T, and
// unzip and the component give back exactly the files added. A file deflate
// cannot shrink is stored, as zip stores it. A stopped add changes nothing.
TEST_F(ZipTool, AddedFilesMakeArchivesZipAndUnzipAccept) {
  const std::map<std::string, std::string> added = {
      {"a.txt", std::string(5000, 'a') + "end"},
      {"empty.dat", ""},
      {"noise.bin", Binary(3000)},
      {"big.bin", Binary(5 << 20) + std::string(1 << 20, 'z')},
      {"\xC3\x84rger.txt", "the name is UTF-8"},
      {"sub/deep.txt", "deep deep deep deep"}};
  for (const auto& [name, bytes] : added) Write("src/" + name, bytes);
  Write("old/one.txt", "old one");
  Write("old/two.txt", "old two old two");
  Write("old/a.txt", "an older a.txt");
  fs::last_write_time(File("old/a.txt"), fs::last_write_time(File("src/a.txt")) - std::chrono::hours(1));
  // 65,600 files, written by one script.
  Python("os.makedirs('many', exist_ok=True)\n"
         "for i in range(65600): open('many/m%05d' % i, 'w').write(str(i))\n");
  struct Case {
    const char* name;
    const char* made;  // the archive as made before, by a shell command in the test's folder
    const char* more;  // another folder added first, its files kept
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"new", "", "", {}},
      {"after zip's entries",
       "cd old && zip -q -X- -9 ../archive.zip one.txt two.txt && printf 'the archive\\n' | zip -q -z ../archive.zip"
       " && cd .. && printf '@ one.txt\\nthe first\\n@ (comment above this line)\\n@ two.txt\\n@ (comment above this line)\\n"
       "@ (zip file comment below this line)\\nthe archive\\n' | zipnote -w archive.zip",
       "", {"one.txt", "two.txt"}},
      {"replacing an entry", "cd old && zip -q ../archive.zip a.txt one.txt", "", {"one.txt"}},
      {"replacing an entry whose sizes follow its data", "cd old && zip -q - a.txt one.txt two.txt | cat > ../archive.zip",
       "", {"one.txt", "two.txt"}},
      {"past 65,535 entries", "", "many", {"many/m00000", "many/m65535", "many/m65599"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("archive.zip"));
    int status = 0;
    if (*c.made) {
      const std::string out = Peer("cd " + dir + " && " + c.made, &status);
      ASSERT_EQ(status, 0) << out;
    }
    const std::string before = fs::exists(File("archive.zip")) ? Read(File("archive.zip")) : "";
    // A changed archive keeps its permissions.
    if (!before.empty()) fs::permissions(File("archive.zip"), fs::perms(0640));
    TVCLZip z;
    Log(z);
    log.clear();
    z.ZipName = File("archive.zip");
    z.Recurse = true;
    z.StorePaths = true;
    z.RelativePaths = true;
    z.ZipAction = zaReplace;
    if (*c.more) {
      z.RootDir = dir;
      z.FilesList = {c.more};
      ASSERT_EQ(z.Zip(), 65600);
    }
    z.RootDir = File("src");
    z.FilesList = {"*"};
    EXPECT_EQ(z.Zip(), static_cast<int>(added.size()));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(z.Count(), static_cast<int>(added.size() + (*c.more ? 65600 : c.kept.size())));
    if (!before.empty()) EXPECT_EQ(fs::status(z.ZipName).permissions() & fs::perms::all, fs::perms(0640));
    const std::string test = Peer("unzip -tq " + z.ZipName, &status);
    EXPECT_EQ(status, 0) << test;
    const std::string zipTest = Peer("zip -T " + z.ZipName, &status);
    EXPECT_EQ(status, 0) << zipTest;
    // The archive as listed after the write is the archive as read again.
    TVCLZip again;
    again.ZipName = z.ZipName;
    again.ReadZip();
    ASSERT_EQ(again.Count(), z.Count());
    for (int i = 0; i < z.Count(); ++i) {
      EXPECT_EQ(again.FullName(i), z.FullName(i));
      EXPECT_EQ(again.DateTime(i), z.DateTime(i)) << z.FullName(i);
      EXPECT_EQ(again.UnCompressedSize(i), z.UnCompressedSize(i)) << z.FullName(i);
      EXPECT_EQ(again.CompressedSize(i), z.CompressedSize(i)) << z.FullName(i);
      EXPECT_EQ(again.CompressMethodName(i), z.CompressMethodName(i)) << z.FullName(i);
      EXPECT_EQ(again.FileComment(i), z.FileComment(i)) << z.FullName(i);
    }
    // zipinfo's sixth column: the method, with "X" for the highest level.
    std::map<std::string, std::string> methods;
    std::istringstream info(Peer("zipinfo " + z.ZipName + " a.txt noise.bin big.bin"));
    for (std::string line; std::getline(info, line);) {
      std::istringstream fields(line);
      std::string field[9];
      for (std::string& f : field) fields >> f;
      methods[field[8]] = field[5];
    }
    EXPECT_EQ(methods, (std::map<std::string, std::string>{{"a.txt", "defX"}, {"noise.bin", "stor"}, {"big.bin", "defX"}}));
    // A replaced entry keeps its place; the entries after its old bytes
    // move down.
    if (std::string(c.name).rfind("replacing", 0) == 0) EXPECT_EQ(Peer("zipinfo -1 " + z.ZipName).rfind("a.txt\none.txt\n", 0), 0u);
    // zip's entries and comments stay as they were.
    const size_t directory = before.find(std::string("PK\x01\x02", 4));
    if (std::string(c.name) == "after zip's entries") {
      ASSERT_NE(directory, std::string::npos);
      EXPECT_TRUE(Read(z.ZipName).compare(0, directory, before, 0, directory) == 0);
      EXPECT_EQ(z.ZipComment(), "the archive");
      EXPECT_EQ(Peer("zipnote " + z.ZipName).find("@ one.txt\nthe first\n"), 0u);
    }
    // The files added and those kept, taken out by name.
    std::vector<std::string> names = c.kept;
    for (const auto& entry : added) names.push_back(entry.first);
    std::string listed;
    for (const std::string& name : names) listed += " '" + name + "'";
    for (const char* who : {"unzip", "component"}) {
      SCOPED_TRACE(who);
      fs::remove_all(File("out"));
      fs::create_directory(File("out"));
      if (std::string(who) == "unzip") {
        Peer("unzip -q " + z.ZipName + listed + " -d " + File("out"), &status);
        EXPECT_EQ(status, 0);
      } else {
        // The component that wrote the archive, as it lists it.
        z.DestDir = File("out");
        z.FilesList.clear();
        for (const std::string& name : names) z.FilesList.push_back(FileNameFromUtf8(name));
        z.RecreateDirs = true;
        EXPECT_EQ(z.UnZip(), static_cast<int>(names.size()));
      }
      for (const auto& [name, bytes] : added) EXPECT_TRUE(Read(File("out/" + name)) == bytes) << name;
      for (const std::string& name : c.kept)
        EXPECT_EQ(Read(File("out/" + name)), Read(File((*c.more ? "" : "old/") + name))) << name;
    }
  }
  // Stopped part way, an add leaves the archive as it was (or none) and no
  // file of its own behind.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "stopped, existing archive" : "stopped, new archive");
    fs::remove(File("archive.zip"));
    if (existing) Peer("cd " + File("old") + " && zip -q ../archive.zip one.txt");
    const std::string before = existing ? Read(File("archive.zip")) : "";
    TVCLZip z;
    z.ZipName = File("archive.zip");
    z.RootDir = dir;
    z.FilesList = {"many"};
    z.Recurse = z.StorePaths = z.RelativePaths = true;
    z.OnTotalPercentDone = [&](int percent) {
      if (percent >= 1) z.CancelTheOperation();
    };
    EXPECT_THROW(z.Zip(), EUserCanceled);
    EXPECT_EQ(fs::exists(File("archive.zip")), existing);
    if (existing) EXPECT_TRUE(Read(File("archive.zip")) == before);
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string().rfind("archive.zip.", 0), 0u) << e.path();
  }
}

TEST(ZipMasks, DosWildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {{"a.txt", "*.txt", true}, {"A.TXT", "*.txt", true}, {"a.txt.bak", "*.txt", false},
               {"readme", "*.*", true},  {"ab", "a?", true},         {"a", "a?", false},
               {"a*b", "a*b", true},     {"axxb", "a*b", true},      {"", "*", true}};
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

// Archives whose sizes follow each entry's data (made with data
// descriptors, or written to a pipe) and encrypted ones, with their
// directory damaged: the walk of the local headers still finds every entry
// and extracts it whole, encrypted ones with the password. A stored member
// holding a zip archive of its own (descriptors inside the data) must not
// end its entry early.
TEST_F(ZipTool, DamagedArchivesWithSizesAfterTheDataOrEncryptionRecover) {
  Write("in/a.txt", "alpha alpha alpha\n");
  Write("in/b.bin", Binary(150000));
  Write("in/empty", "");
  int status = 0;
  Peer("cd " + File("in") + " && zip -q - a.txt b.bin | cat > inner.zip", &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> names = {"a.txt", "b.bin", "empty", "inner.zip"};
  struct Case {
    const char* name;
    const char* options;
    bool pipe;  // written to a pipe, which cannot go back to fill in sizes
    const char* password;
  };
  const Case cases[] = {
      {"descriptors", "-fd", false, ""},
      {"pipe", "", true, ""},
      {"pipe-stored", "-0", true, ""},
      {"encrypted", "-P s3cret", false, "s3cret"},
      {"encrypted-pipe", "-P s3cret", true, "s3cret"},
      {"encrypted-stored-pipe", "-0 -P s3cret", true, "s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("made.zip"));
    Peer("cd " + File("in") + " && zip -q " + c.options + (c.pipe ? " -" : " ../made.zip") +
              " a.txt b.bin empty inner.zip" + (c.pipe ? " | cat > ../made.zip" : ""),
          &status);
    ASSERT_EQ(status, 0);
    const std::string whole = Read(File("made.zip"));
    // The directory's offset from the end record (the last 22 bytes, no
    // archive comment; a zip64 end record is not made for files this small).
    const size_t endRecord = whole.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(endRecord, std::string::npos);
    const size_t directory = static_cast<unsigned char>(whole[endRecord + 16]) |
                             static_cast<unsigned char>(whole[endRecord + 17]) << 8 |
                             static_cast<unsigned char>(whole[endRecord + 18]) << 16 |
                             static_cast<size_t>(static_cast<unsigned char>(whole[endRecord + 19])) << 24;
    ASSERT_LT(directory, endRecord);
    const std::string wrong = *c.password ? RefusedPassword(File("made.zip"), names.size()) : "";
    // Cut at the directory, and the directory overwritten with zeros.
    for (int damage = 0; damage < 2; ++damage) {
      SCOPED_TRACE(damage);
      std::string damaged = whole.substr(0, directory);
      if (damage == 1) damaged += std::string(whole.size() - directory, '\0');
      Write("damaged.zip", damaged);
      TVCLZip z;
      Log(z);
      int asked = 0;
      z.OnInCompleteZip = [&] {
        ++asked;
        return izAssumeBad;
      };
      z.ZipName = File("damaged.zip");
      z.ReadZip();
      EXPECT_EQ(asked, 1);
      ASSERT_EQ(z.Count(), 4);
      fs::remove_all(File("out"));
      fs::create_directory(File("out"));
      z.DestDir = File("out");
      z.DoAll = true;
      z.Password = c.password;
      EXPECT_EQ(z.UnZip(), 4);
      for (const std::string& n : names) EXPECT_EQ(Read(File("out/" + n)), Read(File("in/" + n))) << n;
      EXPECT_TRUE(log.empty());
      log.clear();
      if (*c.password) {
        // A wrong password extracts nothing, as with a whole archive.
        z.Password = wrong;
        z.OverwriteMode = Always;
        z.OnBadPassword = [](const std::string&, std::string&) { return false; };
        EXPECT_EQ(z.UnZip(), 0);
        EXPECT_EQ(log.size(), 4u);
        for (const std::string& line : log)
          EXPECT_EQ(line.rfind("skip", 0), 0u) << line;
        log.clear();
      }
    }
  }
}

// A CRC failure of an encrypted entry is asked about as a wrong password,
// since a wrong password passes the header's one-byte check once in 256;
// the entry is damaged only when the password it failed with is given
// again. The archives' headers are fixed, so "wrong" passes the check in
// every run; "damaged" has a byte of its data changed. In the directory
// and, with it zeroed, by the walk of the local headers.
TEST_F(ZipTool, ACrcFailureOfAnEncryptedEntryAsksForThePasswordAgain) {
  const std::string data = "encrypted text, twenty-nine b";
  struct Case {
    const char* name;
    bool damaged;
    const char* password;
    std::vector<std::string> answers;  // to each question; none left: Cancel
    int done;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"wrong, then right", false, "wrong", {"right"}, 1, {"asked", "write"}},
      {"wrong, then cancel", false, "wrong", {}, 0, {"asked", "skip secret.txt 0"}},
      {"wrong, given again", false, "wrong", {"wrong"}, 0, {"asked", "crc secret.txt"}},
      {"damaged, right given again", true, "right", {"right"}, 0, {"asked", "crc secret.txt"}},
      {"damaged, right, then wrong, right", true, "right", {"wrong", "right"}, 0,
       {"asked", "asked", "crc secret.txt"}},
  };
  for (const Case& c : cases) {
    for (int walk = 0; walk < 2; ++walk) {
      SCOPED_TRACE(std::string(c.name) + (walk ? ", directory zeroed" : ""));
      encrypted_zip::Write(File("e.zip"), "secret.txt", data, "right",
                           encrypted_zip::SeedWrongPasses(data, "right", "wrong"));
      std::string bytes = Read(File("e.zip"));
      if (c.damaged) bytes[30 + 10 + 12 + 7] ^= 1;
      if (walk) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.find("PK\1\2")), bytes.end(), '\0');
      Write("e.zip", bytes);
      fs::remove_all(File("out"));
      fs::create_directory(File("out"));
      TVCLZip z;
      Log(z);
      log.clear();
      z.OnInCompleteZip = [] { return izAssumeBad; };
      size_t answered = 0;
      z.OnBadPassword = [&](const std::string&, std::string& password) {
        log.push_back("asked");
        if (answered == c.answers.size()) return false;
        password = c.answers[answered++];
        return true;
      };
      z.ZipName = File("e.zip");
      z.DestDir = File("out");
      z.DoAll = true;
      z.Password = c.password;
      const int done = z.UnZip();
      EXPECT_EQ(done, c.done);
      if (done == 1) log.push_back("write");
      EXPECT_EQ(log, c.log);
      EXPECT_EQ(answered, c.answers.size());
      if (done == 1)
        EXPECT_EQ(Read(File("out/secret.txt")), data);
      else
        EXPECT_TRUE(fs::is_empty(File("out")));
    }
  }
}

// Each name is zipped, made and extracted into exactly as named: the archive
// and the folder beside it under the other name keep their bytes, and an
// absent name zips nothing and extracts nowhere.
TEST_F(ZipTool, NamesReachExactlyTheirFiles) {
  int n = 0;
  for (const TFileNameCase& c : kFileNameCases) {
    const std::string folder = File(std::to_string(++n));
    fs::create_directories(folder + "/src");
    TFileNameLayout files(folder + "/src", c);
    const std::string otherZip = folder + "/" + c.other + ".zip";
    std::ofstream(otherZip, std::ios::binary) << "another archive";
    fs::create_directory(folder + "/" + c.other + ".d");
    if (c.present) fs::create_directory(folder + "/" + c.name + ".d");
    TVCLZip z;
    Log(z);
    log.clear();
    z.ZipName = FileNameFromUtf8(folder + "/" + c.name + ".zip");
    z.RootDir = FileNameFromUtf8(folder + "/src");
    z.FilesList = {FileNameFromUtf8(c.name)};
    z.DestDir = FileNameFromUtf8(folder + "/" + c.name + ".d");
    z.DoAll = true;
    if (!c.present) {
      EXPECT_EQ(z.Zip(), 0) << c.name;
      EXPECT_FALSE(fs::exists(folder + "/" + c.name + ".zip")) << c.name;
      EXPECT_EQ(log, std::vector<std::string>{"skip " + z.RootDir + "/" + FileNameFromUtf8(c.name) + " " +
                                              std::to_string(srFileOpenError)});
      // The archive is made under its own name, and a missing destination
      // is refused rather than found in another case.
      z.FilesList = {FileNameFromUtf8(c.other)};
      ASSERT_EQ(z.Zip(), 1);
      EXPECT_TRUE(fs::exists(folder + "/" + c.name + ".zip"));
      EXPECT_THROW(z.UnZip(), EInOutError) << c.name;
    } else if (std::string(c.name) == "caf\xE9.txt") {
      // Not UTF-8: an archive cannot hold the name, so it is refused whole.
      try {
        z.Zip();
        ADD_FAILURE() << "zipped";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "The name of " + z.RootDir + "/" + FileNameFromUtf8(c.name) +
                                   " is not UTF-8 text; a zip file cannot hold it");
      }
      EXPECT_FALSE(fs::exists(folder + "/" + c.name + ".zip"));
    } else {
      ASSERT_EQ(z.Zip(), 1) << c.name;
      ASSERT_EQ(z.Count(), 1);
      EXPECT_EQ(z.FullName(0), FileNameFromUtf8(c.name));
      EXPECT_EQ(z.UnZip(), 1) << c.name;
      EXPECT_EQ(Read(folder + "/" + c.name + ".d/" + c.name), files.NameBytes()) << c.name;
    }
    EXPECT_EQ(Read(otherZip), "another archive") << c.name;
    EXPECT_TRUE(fs::is_empty(folder + "/" + c.other + ".d")) << c.name;
    EXPECT_TRUE(files.OtherKept()) << c.name;
  }
}

// Every change the zip tool writes (files added, a file updated, an entry
// deleted, the archive's comment, an entry's comment) builds the archive
// beside the old one: a full disk or a kill part-way leaves the old
// archive byte-equal, and a full disk leaves no file of its own behind. A
// file size limit stands in for both: with its signal ignored a write past
// it fails as on a full disk; with the signal left alone it ends the
// process there.
TEST_F(ZipTool, AChangeThatFailsLeavesTheArchiveByteEqual) {
  Write("in/a.bin", Binary(200000));
  Write("in/b.txt", "bravo\n");
  int status = 0;
  const std::string made = Peer("cd " + File("in") + " && zip -q -0 ../z.zip a.bin b.txt", &status);
  ASSERT_EQ(status, 0) << made;
  const std::string before = Read(File("z.zip"));
  const auto indexOf = [](TVCLZip& w, const std::string& name) {
    for (int i = 0; i < w.Count(); ++i)
      if (w.Filename(i) == name) return i;
    return -1;
  };
  const std::pair<const char*, std::function<void(TVCLZip&)>> changes[] = {
      {"add",
       [&](TVCLZip& w) {
         w.FilesList = {File("in/c.bin")};
         w.Zip();
       }},
      {"update",
       [&](TVCLZip& w) {
         Write("in/b.txt", "changed\n");
         fs::last_write_time(File("in/b.txt"), fs::file_time_type::clock::now() + std::chrono::hours(1));
         w.ZipAction = zaUpdate;
         w.FilesList = {File("in/b.txt")};
         w.Zip();
       }},
      {"delete",
       [&](TVCLZip& w) {
         w.SetSelected(indexOf(w, "b.txt"), true);
         w.DeleteEntries();
       }},
      {"archive comment",
       [](TVCLZip& w) {
         w.SetZipComment("changed");
         w.SaveModifiedZipFile();
       }},
      {"entry comment",
       [&](TVCLZip& w) {
         w.SetFileComment(indexOf(w, "b.txt"), "changed");
         w.SaveModifiedZipFile();
       }},
  };
  for (const auto& [name, change] : changes) {
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(std::string(name) + (killed ? ", killed" : ", the disk full"));
      Write("z.zip", before);
      Write("in/b.txt", "bravo\n");
      // Written here: under the child's limit it would end the child first.
      Write("in/c.bin", Binary(150000) + "c");
      const pid_t pid = fork();
      if (pid == 0) {
        signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 3;
        try {
          TVCLZip w;
          w.ZipName = File("z.zip");
          w.ReadZip();
          change(w);
          code = 0;
        } catch (const EInOutError&) {
          code = 1;
        } catch (...) {
          code = 2;
        }
        _exit(code);
      }
      ASSERT_GT(pid, 0);
      int wait = 0;
      ASSERT_EQ(waitpid(pid, &wait, 0), pid);
      if (killed) {
        EXPECT_TRUE(WIFSIGNALED(wait) && WTERMSIG(wait) == SIGXFSZ) << wait;
      } else {
        EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 1) << wait;
      }
      EXPECT_TRUE(Read(File("z.zip")) == before) << "the archive became " << fs::file_size(File("z.zip")) << " bytes";
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      // A kill leaves the part under the archive's own name; the next
      // change (the next row) removes it.
      if (killed) EXPECT_EQ(left, (std::vector<std::string>{"in", "z.zip", "z.zip.qnpart"}));
      else EXPECT_EQ(left, (std::vector<std::string>{"in", "z.zip"}));
    }
  }
}

// Every name a write of the archive takes beside it held by the user's
// files (or parts nothing proves ours): a change through the tool's own
// writer (an add) or the zip library's (a delete) is refused in words that
// name those files, and the archive and every one of them are kept.
TEST_F(ZipTool, AChangeWithEveryPartNameTakenNamesThem) {
  Write("in/a.txt", "alpha\n");
  Write("in/b.txt", "bravo\n");
  int status = 0;
  const std::string made = Peer("cd " + File("in") + " && zip -q ../z.zip a.txt b.txt", &status);
  ASSERT_EQ(status, 0) << made;
  const std::string before = Read(File("z.zip"));
  const std::string part = File("z.zip.qnpart");
  Write("z.zip.qnpart", "left 1");
  for (int i = 2; i <= 100; ++i) Write("z.zip.qnpart" + std::to_string(i), "left " + std::to_string(i));
  const std::pair<const char*, std::function<void(TVCLZip&)>> changes[] = {
      {"add",
       [&](TVCLZip& w) {
         w.FilesList = {File("in/b.txt")};
         w.ZipAction = zaReplace;
         w.Zip();
       }},
      {"delete",
       [](TVCLZip& w) {
         for (int i = 0; i < w.Count(); ++i) w.SetSelected(i, w.Filename(i) == "b.txt");
         w.DeleteEntries();
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    std::string told;
    try {
      TVCLZip w;
      w.ZipName = File("z.zip");
      w.ReadZip();
      change(w);
    } catch (const EInOutError& e) {
      told = e.Message();
    }
    EXPECT_NE(told.find("Cannot write " + File("z.zip") + ": the names a write of it takes beside it, " + part +
                        " to " + part + "100, are all taken by files nothing shows to be parts this program left"),
              std::string::npos)
        << told;
    EXPECT_TRUE(Read(File("z.zip")) == before);
    EXPECT_EQ(Read(part), "left 1");
    for (int i = 2; i <= 100; ++i) EXPECT_EQ(Read(part + std::to_string(i)), "left " + std::to_string(i));
  }
}

// The zip tool's changes go through the platform's one way to replace a
// file, both those it writes itself (files added) and those the zip
// library writes (an entry deleted): as a user (nobody, where the test runs
// as root), a read-only archive is refused and kept, a change through a
// link updates the file it names and the link stays, and an archive with
// two names shows the change under both.
TEST_F(ZipTool, ChangesKeepTheArchivesProtectionAndLinks) {
  ::chmod(dir.c_str(), 0777);
  Write("in/a.txt", "alpha\n");
  Write("in/b.txt", "bravo\n");
  Write("in/c.txt", "charlie\n");
  int status = 0;
  const std::string made = Peer("cd " + File("in") + " && zip -q ../made.zip a.txt b.txt", &status);
  ASSERT_EQ(status, 0) << made;
  fs::permissions(File("in"), fs::perms::all, fs::perm_options::add);
  for (const char* f : {"in/a.txt", "in/b.txt", "in/c.txt", "made.zip"})
    fs::permissions(File(f), fs::perms::all, fs::perm_options::add);
  const std::string before = Read(File("made.zip"));
  const auto add = [&](TVCLZip& w) {
    w.FilesList = {File("in/c.txt")};
    w.Zip();
  };
  const auto remove = [&](TVCLZip& w) {
    for (int i = 0; i < w.Count(); ++i) w.SetSelected(i, w.Filename(i) == "a.txt");
    w.DeleteEntries();
  };
  const auto comment = [&](TVCLZip& w) {
    w.SetZipComment("changed");
    w.SaveModifiedZipFile();
  };
  const auto list = [&](TVCLZip& w) {
    if (w.Count() != 2) throw EInOutError("not listed whole", 5);
  };
  // real/z.zip given a second name (h.zip), then left cut by a kill.
  const auto cutByKill = [&] {
    fs::create_hard_link(File("real/z.zip"), File("h.zip"));
    if (!CutByKill(File("real/z.zip"), std::string(3000, 'n'))) _exit(5);
  };
  struct Case {
    const char* title;
    const char* through;  // the name the tool is given
    std::function<void()> prepare;
    std::function<void(TVCLZip&)> change;
    bool refused;
    std::string listed;  // what zipinfo lists of real/z.zip after
  };
  const auto plain = [&] {
    fs::create_directory(File("real"));
    fs::copy_file(File("made.zip"), File("real/z.zip"));
  };
  const auto afterEnd = [&] { std::ofstream(File("real/z.zip"), std::ios::binary | std::ios::app) << Binary(3000); };
  const std::vector<Case> cases = {
      {"add to a read-only archive", "real/z.zip", [&] { plain(); ::chmod(File("real/z.zip").c_str(), 0444); }, add,
       true, "a.txt\nb.txt\n"},
      {"delete from a read-only archive", "real/z.zip", [&] { plain(); ::chmod(File("real/z.zip").c_str(), 0444); },
       remove, true, "a.txt\nb.txt\n"},
      {"add through a link", "link.zip", [&] { plain(); fs::create_symlink("real/z.zip", File("link.zip")); }, add,
       false, "a.txt\nb.txt\nc.txt\n"},
      {"delete through a link", "link.zip", [&] { plain(); fs::create_symlink("real/z.zip", File("link.zip")); },
       remove, false, "b.txt\n"},
      {"add to an archive with two names", "h.zip", [&] { plain(); fs::create_hard_link(File("real/z.zip"), File("h.zip")); },
       add, false, "a.txt\nb.txt\nc.txt\n"},
      {"delete from an archive with two names", "h.zip",
       [&] { plain(); fs::create_hard_link(File("real/z.zip"), File("h.zip")); }, remove, false, "b.txt\n"},
      // A kill cut the copy of new content into the archive short (through
      // its first name): whoever opens it next, through either name, puts
      // the old content back first.
      {"open an archive a kill left cut, through its other name", "h.zip", [&] { plain(); cutByKill(); }, list, false,
       "a.txt\nb.txt\n"},
      {"add to an archive a kill left cut", "h.zip", [&] { plain(); cutByKill(); }, add, false,
       "a.txt\nb.txt\nc.txt\n"},
      {"delete from an archive a kill left cut", "real/z.zip", [&] { plain(); cutByKill(); }, remove, false,
       "b.txt\n"},
      // A copy beside the archive that is not of it (another file's, the
      // user's own): kept aside, never put over the archive.
      {"add to an archive with a copy of another file beside it", "real/z.zip",
       [&] { plain(); Write("real/z.zip.qnold", "another file"); }, add, false, "a.txt\nb.txt\nc.txt\n"},
      // Bytes after the archive's end (a cut copy, anything appended): the
      // change is whole, as zip -u makes it, or refused.
      {"add to an archive with bytes after its end", "real/z.zip", [&] { plain(); afterEnd(); }, add, false,
       "a.txt\nb.txt\nc.txt\n"},
      {"delete from an archive with bytes after its end", "real/z.zip", [&] { plain(); afterEnd(); }, remove, false,
       "b.txt\n"},
      {"a comment on an archive with bytes after its end", "real/z.zip", [&] { plain(); afterEnd(); }, comment, false,
       "a.txt\nb.txt\n"},
      {"add to an archive made anew where a cut left a copy", "real/z.zip",
       [&] {
         plain();
         cutByKill();
         fs::remove(File("h.zip"));
         fs::remove(File("real/z.zip"));
         fs::copy_file(File("made.zip"), File("real/z.zip"));
       },
       add, false, "a.txt\nb.txt\nc.txt\n"},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const pid_t pid = fork();
    if (pid == 0) {
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(4);
      c.prepare();
      int code = 3;
      try {
        TVCLZip w;
        w.ZipName = File(c.through);
        w.ReadZip();
        c.change(w);
        code = 0;
      } catch (const EInOutError& e) {
        code = std::string(e.what()).find("Permission denied") != std::string::npos ? 1 : 2;
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    ASSERT_GT(pid, 0);
    int wait = 0;
    ASSERT_EQ(waitpid(pid, &wait, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == (c.refused ? 1 : 0)) << wait;
    if (c.refused) EXPECT_TRUE(Read(File("real/z.zip")) == before) << "the archive changed";
    EXPECT_EQ(Peer("zipinfo -1 " + File("real/z.zip")), c.listed);
    if (!c.refused) {
      const std::string test = Peer("unzip -tq " + File("real/z.zip"), &status);
      EXPECT_EQ(status, 0) << test;
    }
    if (std::string(c.through) == "link.zip") EXPECT_TRUE(fs::is_symlink(File("link.zip")));
    if (std::string(c.through) == "h.zip") {
      EXPECT_EQ(fs::hard_link_count(File("h.zip")), 2u);
      EXPECT_TRUE(Read(File("h.zip")) == Read(File("real/z.zip")));
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      EXPECT_EQ(e.path().string().find(".qnpart"), std::string::npos) << e.path();
      EXPECT_FALSE(e.path().string().ends_with(".qnold")) << e.path();
    }
    // A copy that was not the archive's stays, kept aside.
    if (std::string(c.title).find("copy") != std::string::npos) EXPECT_TRUE(fs::exists(File("real/z.zip.qnold-kept")));
    fs::remove_all(File("real"));
    fs::remove(File("link.zip"));
    fs::remove(File("h.zip"));
  }
}
