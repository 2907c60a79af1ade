// The installer's programs as built: qninstall and quillion carry their
// version record, qninstall is the loader of a self-extractor made from it,
// and qnarc drives the archive from the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/child_shell.h"
#include "tests/common/cut_write.h"
#include "tests/common/failing_flush.h"
#include "tests/common/peer_unavailable.h"
#include "installer/distribution.h"
#include "installer/qi_compress.h"
#include "installer/version.h"
#include "net_peers.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = QN_TEST_BINARY_DIR;

std::string Program(const std::string& rel) {
  std::string p = kBuild + rel;
  return fs::exists(p) ? p : "";
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The user a case runs as when the tests run as root, who may write in
// every folder: nobody.
constexpr uid_t kNobody = 65534;

// Runs `sh -c command` in a child process, as nobody (user and group, no
// other groups) when the test runs as root, and answers its exit status:
// -1 when it did not exit normally, 100 when it could not become nobody.
int ShellAsUnprivileged(const std::string& command) {
  return ShellInChild(
      command,
      [] {
        return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                                    ::setresuid(kNobody, kNobody, kNobody) == 0);
      },
      100);
}

// Bytes that do not compress, the same for a seed on every run.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// The files the failure tables archive: a small text, an incompressible
// file large enough to be cut part-way, and a tiny one.
void PutMembers(const std::string& folder, const std::string& big) {
  PutFile(folder + "/one.txt", std::string(5000, 'a'));
  PutFile(folder + "/big.bin", big);
  PutFile(folder + "/two.bin", "two");
}

// No part is left anywhere under folder.
void ExpectNoPartIn(const std::string& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder))
    EXPECT_EQ(e.path().string().find(".qnpart"), std::string::npos) << e.path();
}

TEST(Programs, CarryTheProjectVersion) {
  int found = 0;
  for (const char* rel : {"/installer/tools/qninstall", "/app/quillion"}) {
    std::string p = Program(rel);
    if (p.empty()) continue;
    ++found;
    SCOPED_TRACE(rel);
    TVersionRecord r;
    ASSERT_TRUE(ReadVersionRecord(p, &r));
    EXPECT_EQ(FileVersionOf(p), "1.7.0.0");
    EXPECT_EQ(r.language, 0x0409);
    EXPECT_EQ(r.codePage, 1252);
    // The section holds exactly what the encoder writes for that record.
    // objcopy rewrites the file it reads, so it reads a copy: the built
    // program may be running in another test meanwhile.
    TPeerFolder dir;
    fs::copy_file(p, dir.Path() + "/program");
    ASSERT_EQ(Shell("objcopy --dump-section .qnversion='" + dir.Path() + "/v.bin' '" + dir.Path() + "/program'"), 0);
    EXPECT_EQ(GetFile(dir.Path() + "/v.bin"), EncodeVersionRecord(r));
  }
  if (found == 0) GTEST_SKIP() << "neither qninstall nor quillion is built";
}

TEST(Programs, QninstallIsTheLoaderOfItsOwnSelfExtractor) {
  std::string qninstall = Program("/installer/tools/qninstall");
  if (qninstall.empty()) QN_NOT_BUILT("qninstall is not built");
  TPeerFolder dir;
  const std::string d = dir.Path();
  PutFile(d + "/src/qninstall", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nexit 5\n");
  TQiCompress a(nullptr);
  a.SetCompressedFile(d + "/setup.1");
  a.FilesToProcess().Add(d + "/src/qninstall");
  a.Add(false, 0);
  fs::copy_file(qninstall, d + "/setup.exe");
  WriteSelfExtractor(d + "/setup.exe", d + "/setup.1", "");
  const std::string env = "XDG_CACHE_HOME='" + d + "/cache' ";
  EXPECT_EQ(Shell(env + "'" + d + "/setup.exe' '*TODISK'"), 5);
  std::string folder;
  for (const auto& e : fs::directory_iterator(d + "/cache/qninstall")) folder = e.path().string();
  EXPECT_EQ(GetFile(folder + "/args.txt"), "-esetup.exe|-s" + d + "|-c|-f|");
  // Started without a trailer, or by the self-extractor, it is no loader.
  EXPECT_EQ(Shell(env + "'" + qninstall + "' 2>/dev/null"), 1);
  EXPECT_EQ(Shell(env + "'" + d + "/setup.exe' -esetup.exe 2>/dev/null"), 1);
}

TEST(Programs, QnarcAddsListsExtractsAndReportsErrors) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  TPeerFolder dir;
  const std::string d = dir.Path(), q = "'" + qnarc + "' ";
  PutFile(d + "/one.txt", std::string(5000, 'a'));
  PutFile(d + "/two.bin", "two");
  ASSERT_EQ(Shell(q + "add -9 '" + d + "/a.1' '" + d + "/one.txt' '" + d + "/two.bin'"), 0);
  ASSERT_EQ(Shell(q + "list '" + d + "/a.1' > '" + d + "/list.txt'"), 0);
  std::string list = GetFile(d + "/list.txt");
  EXPECT_NE(list.find("one.txt\t5000\t"), std::string::npos) << list;
  EXPECT_NE(list.find("two.bin\t3\t"), std::string::npos) << list;
  ASSERT_EQ(Shell(q + "extract '" + d + "/a.1' '" + d + "/out'"), 0);
  EXPECT_EQ(GetFile(d + "/out/one.txt"), std::string(5000, 'a'));
  EXPECT_EQ(GetFile(d + "/out/two.bin"), "two");
  PutFile(d + "/setup.exe", "LOADER");
  ASSERT_EQ(Shell(q + "selfextract '" + d + "/setup.exe' '" + d + "/a.1'"), 0);
  ASSERT_EQ(Shell(q + "trailer '" + d + "/setup.exe' > '" + d + "/t.txt'"), 0);
  EXPECT_EQ(GetFile(d + "/t.txt").rfind("setup.1 6..", 0), 0u) << GetFile(d + "/t.txt");
  ASSERT_EQ(Shell(q + "list -o 6 '" + d + "/setup.exe' > '" + d + "/list2.txt'"), 0);
  EXPECT_EQ(GetFile(d + "/list2.txt"), list);
  // Errors: a message on standard error and status 1.
  PutFile(d + "/bad.1", "not an archive at all");
  EXPECT_EQ(Shell(q + "list '" + d + "/bad.1' 2> '" + d + "/err.txt'"), 1);
  EXPECT_EQ(GetFile(d + "/err.txt").rfind("qnarc: ", 0), 0u);
  EXPECT_EQ(Shell(q + "frobnicate 2>/dev/null"), 1);
  EXPECT_EQ(Shell(q + "trailer '" + d + "/bad.1' 2>/dev/null"), 1);
}

// "qnarc extract" with no names extracts every member by its whole stored
// name: a name that is another's plus ";..." is its own member, names that
// differ in letter case alone are members of their own, and one the system
// cannot hold (a zero byte) is refused by name with status 1 while every
// other member is still written. A name asked for finds its member exactly,
// or the one member that has it in other letter case. The archives come
// from the independent writer: "qnarc add" refuses a name holding ";",
// which the component's file list would cut there.
TEST(Programs, QnarcExtractsEveryMemberByItsWholeName) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  struct Case {
    // Stored as "src/" + the name; a "?" is stored as a zero byte.
    std::vector<std::string> members;
    // The names "qnarc extract" is given (with "src/" in front); none:
    // every member.
    std::vector<std::string> asked;
    // "X>Y": OUT/X made beforehand as a link to Y, so that the name X leads
    // to the file Y, as on a file system that does not tell their letter
    // cases apart.
    std::vector<std::string> links;
    int status;
    std::vector<std::pair<std::string, std::string>> files;  // OUT's file, the member whose bytes it holds
    std::vector<std::string> errors;                         // each said on standard error
  };
  const std::vector<Case> cases = {
      {{"a", "a;b"}, {}, {}, 0, {{"a", "a"}, {"a;b", "a;b"}}, {}},
      {{"a;b"}, {}, {}, 0, {{"a;b", "a;b"}}, {}},
      {{"a;b", "a"}, {}, {}, 0, {{"a", "a"}, {"a;b", "a;b"}}, {}},
      {{"a", "a?"}, {}, {}, 1, {{"a", "a"}}, {"a\\x00"}},
      {{"a", "A", "README", "readme"}, {}, {}, 0, {{"a", "a"}, {"A", "A"}, {"README", "README"}, {"readme", "readme"}}, {}},
      {{"a", "A", "README", "readme"}, {"A", "readme"}, {}, 0, {{"A", "A"}, {"readme", "readme"}}, {}},
      {{"Readme"}, {"README"}, {}, 0, {{"Readme", "Readme"}}, {}},
      {{"README", "readme"}, {"Readme"}, {}, 1, {}, {"<src/Readme> was not found", "2 files there have that name"}},
      {{"ok1", "bad?", "ok2"}, {}, {}, 1, {{"ok1", "ok1"}, {"ok2", "ok2"}}, {"bad\\x00"}},
      {{"ok1", "b?", "ok2", "c?d"}, {}, {}, 1, {{"ok1", "ok1"}, {"ok2", "ok2"}},
       {"2 of the 4 files were not extracted", "b\\x00", "c\\x00d"}},
      {{"a", "b"}, {"a", "nope", "b"}, {}, 1, {{"a", "a"}, {"b", "b"}}, {"<src/nope> was not found"}},
      {{"a", "A", "README", "readme"},
       {},
       {"A>a", "A.qnpart>a.qnpart", "readme>README", "readme.qnpart>README.qnpart"},
       1,
       {{"a", "a"}, {"README", "README"}},
       {"2 of the 4 files were not extracted", "/out/A: this file system takes that name for", "/out/readme: this"}},
      // Two members of one stored name: the later is the update, whether
      // every member is asked for or the name; both are listed.
      {{"f", "f"}, {}, {}, 0, {{"f", "f#2"}}, {}},
      {{"f", "f"}, {"f"}, {}, 0, {{"f", "f#2"}}, {}},
      {{"f", "g", "f", "f"}, {}, {}, 0, {{"f", "f#3"}, {"g", "g"}}, {}},
      // Different stored names that land on one file: the later is refused
      // by name, and the rest is written.
      {{"dir1/a", "dir2/a", "b"}, {}, {}, 1, {{"a", "dir1/a"}, {"b", "b"}},
       {"1 of the 3 files was not extracted", "/out/a: the member src/dir1/a, extracted before it, has that name",
        "(src/dir2/a)"}},
      {{"dir1/a", "dir2/a"}, {"dir2/a", "dir1/a"}, {}, 1, {{"a", "dir2/a"}},
       {"/out/a: the member src/dir2/a, extracted before it, has that name (src/dir1/a)"}},
  };
  const auto content = [](const std::string& member) { return "bytes of " + member; };
  for (const Case& c : cases) {
    TPeerFolder dir;
    const std::string d = dir.Path(), q = "'" + qnarc + "' ";
    std::string trace;
    for (const auto& m : c.members) trace += m + " ";
    SCOPED_TRACE(trace + "| " + testing::PrintToString(c.asked));
    std::string add = "/usr/bin/python3 " QN_TEST_SOURCE_DIR "/tests/installer/qiarchive.py write a.1 0 0";
    fs::create_directories(d + "/src");
    fs::create_directories(d + "/in");
    // The k-th member of one stored name holds the bytes of "name#k" (k > 1).
    for (size_t i = 0; i < c.members.size(); ++i) {
      const std::string& m = c.members[i];
      const auto same = std::count(c.members.begin(), c.members.begin() + static_cast<long>(i) + 1, m);
      fs::create_directories(fs::path(d + "/src/" + m).parent_path());
      if (same == 1) PutFile(d + "/src/" + m, content(m));
      PutFile(d + "/in/" + std::to_string(i), content(same == 1 ? m : m + "#" + std::to_string(same)));
      add += " 'src/" + m + "=in/" + std::to_string(i) + "'";
    }
    ASSERT_EQ(Shell("cd '" + d + "' && " + add + " >/dev/null"), 0);
    if (c.members.back() == "a;b") {
      EXPECT_EQ(Shell("cd '" + d + "' && " + q + "add b.1 'src/a;b' 2> err.txt"), 1);
      EXPECT_NE(GetFile(d + "/err.txt").find("src/a;b"), std::string::npos) << GetFile(d + "/err.txt");
    }
    std::string archive = GetFile(d + "/a.1");
    for (const auto& m : c.members) {
      const size_t zero = m.find('?');
      if (zero == std::string::npos) continue;
      const size_t at = archive.find("src/" + m);
      ASSERT_NE(at, std::string::npos);
      archive[at + 4 + zero] = '\0';
    }
    PutFile(d + "/a.1", archive);
    fs::create_directories(d + "/out");
    for (const auto& link : c.links) {
      const size_t arrow = link.find('>');
      fs::create_symlink(link.substr(arrow + 1), d + "/out/" + link.substr(0, arrow));
    }
    std::string asked;
    for (const auto& a : c.asked) asked += " 'src/" + a + "'";
    EXPECT_EQ(Shell(q + "extract '" + d + "/a.1' '" + d + "/out'" + asked + " 2> '" + d + "/err.txt'"), c.status)
        << GetFile(d + "/err.txt");
    const std::string err = GetFile(d + "/err.txt");
    for (const auto& [name, member] : c.files) EXPECT_EQ(GetFile(d + "/out/" + name), content(member)) << name;
    size_t found = 0;
    for (const auto& e : fs::directory_iterator(d + "/out"))
      if (!e.is_symlink()) ++found;
    EXPECT_EQ(found, c.files.size());
    for (const auto& e : c.errors) EXPECT_NE(err.find(e), std::string::npos) << e << "\n" << err;
    if (c.status == 0) {
      EXPECT_EQ(err, "");
    }
    ASSERT_EQ(Shell(q + "list '" + d + "/a.1' > '" + d + "/list.txt'"), 0);
    const std::string listing = GetFile(d + "/list.txt");
    EXPECT_EQ(static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')), c.members.size()) << listing;
  }
  // The same with qnarc's own writer: a file added, changed and appended.
  TPeerFolder dir;
  const std::string d = dir.Path(), q = "'" + qnarc + "' ";
  PutFile(d + "/f", "old");
  ASSERT_EQ(Shell("cd '" + d + "' && " + q + "add app.arc f"), 0);
  PutFile(d + "/f", "new bytes");
  ASSERT_EQ(Shell("cd '" + d + "' && " + q + "add -a app.arc f"), 0);
  ASSERT_EQ(Shell("cd '" + d + "' && " + q + "extract app.arc all && " + q + "extract app.arc named f && " + q +
                  "list app.arc > list.txt"),
            0);
  EXPECT_EQ(GetFile(d + "/all/f"), "new bytes");
  EXPECT_EQ(GetFile(d + "/named/f"), "new bytes");
  EXPECT_EQ(GetFile(d + "/list.txt"), "f\t3\t11\t\nf\t9\t17\t\n");
}

}  // namespace

// Hundreds of members: once enough wait under their part names, a thread
// of the extraction flushes them and puts them in place while the next
// ones are written. Into a folder that does not exist yet every member
// arrives whole and no part file is left. Where a folder stands at two
// members' names, neither can take its name: both are named, in the
// archive's order, status 1, and every other member is written.
TEST(Programs, QnarcExtractsHundredsOfMembersAndNamesEachNotPutInPlace) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  TPeerFolder dir;
  const std::string d = dir.Path(), q = "'" + qnarc + "' ";
  const int count = 700;
  const auto name = [](int i) {
    std::string n = std::to_string(i);
    return "m" + std::string(3 - n.size(), '0') + n;
  };
  const auto content = [](int i) { return "member " + std::to_string(i) + std::string(static_cast<size_t>(i), 'x'); };
  fs::create_directories(d + "/src");
  for (int i = 0; i < count; ++i) PutFile(d + "/src/" + name(i), content(i));
  ASSERT_EQ(Shell("cd '" + d + "/src' && " + q + "add ../a.1 m*"), 0);
  const auto check = [&](const std::string& out, const std::vector<int>& blocked) {
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out))
      if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, count - blocked.size());
    for (int i = 0; i < count; ++i) {
      if (std::find(blocked.begin(), blocked.end(), i) != blocked.end()) continue;
      ASSERT_EQ(GetFile(out + "/" + name(i)), content(i)) << name(i);
    }
  };
  EXPECT_EQ(Shell(q + "extract '" + d + "/a.1' '" + d + "/fresh' 2> '" + d + "/err.txt'"), 0) << GetFile(d + "/err.txt");
  check(d + "/fresh", {});

  for (int i : {5, 650}) fs::create_directories(d + "/busy/" + name(i) + "/inside");
  EXPECT_EQ(Shell(q + "extract '" + d + "/a.1' '" + d + "/busy' 2> '" + d + "/err.txt'"), 1);
  const std::string err = GetFile(d + "/err.txt");
  EXPECT_NE(err.find("2 of the 700 files were not extracted"), std::string::npos) << err;
  const size_t first = err.find("/busy/m005"), second = err.find("/busy/m650");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_NE(second, std::string::npos) << err;
  EXPECT_LT(first, second) << err;
  check(d + "/busy", {5, 650});
}

// Every command that writes an archive or a program builds the new file
// beside the old one and puts it in place only when it is whole: a missing
// or unreadable input, a file too large, a full disk, a small file system
// filled up or a kill leave the old file byte-equal, and no part file
// stays (one left by a kill is removed by the next write). The error names
// the file in the system's own terms. A kill is the system's own: a file
// size limit whose signal ends the program part-way through its write; with
// the signal ignored the write fails instead, as on a full disk.
TEST(Programs, QnarcWritesLeaveTheOldFileWholeOnEveryFailure) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  constexpr int kKilled = 128 + SIGXFSZ;  // as the shell tells a program the signal ended
  struct Case {
    std::string title;
    std::string prepare;  // run in the folder first
    std::string command;  // run in the folder, $Q the program, $D the folder
    int status;           // kKilled: ended by the signal of the file size limit
    std::vector<std::string> errors;
    std::string kept;     // byte-equal to what it was before the command ("": none)
    std::string absent;   // no file of that name afterwards
    std::string again;    // after a kill: a write that succeeds and takes the part away
  };
  const std::string limit = "ulimit -f 100; ", full = "trap '' XFSZ; ulimit -f 100; ";
  const std::vector<Case> cases = {
      {"add, a missing input", "", "$Q add \"$D/a.1\" \"$D/one.txt\" \"$D/nosuchfile\"", 1,
       {"qnarc: Cannot open the file $D/nosuchfile: No such file or directory"}, "a.1", "", ""},
      {"add -a, a missing input", "", "$Q add -a a.1 nosuchfile", 1,
       {"qnarc: Cannot open the file nosuchfile: No such file or directory"}, "a.1", "", ""},
      {"add to a new archive, a missing input", "", "$Q add new.1 one.txt nosuchfile", 1,
       {"Cannot open the file nosuchfile"}, "", "new.1", ""},
      {"add -a, a folder", "mkdir sub", "$Q add -a a.1 sub", 1, {"Cannot open the file sub: it is a folder"}, "a.1", "",
       ""},
      {"add -a, a file of 2 GB", "truncate -s 2147483648 huge.bin", "$Q add -a a.1 one.txt huge.bin", 1,
       {"The file huge.bin is too large for the archive (2 GB or more)"}, "a.1", "", ""},
      {"add -a, a name of 101 characters", "touch " + std::string(101, 'n'), "$Q add -a a.1 " + std::string(101, 'n'),
       1, {"its name has 101 characters, and an archive holds names of at most 100"}, "a.1", "", ""},
      {"add -a, killed part-way", "", limit + "exec $Q add -a -0 a.1 big.bin", kKilled, {}, "a.1", "",
       "$Q add -a a.1 two.bin"},
      {"add, killed part-way", "", limit + "exec $Q add -0 a.1 one.txt big.bin", kKilled, {}, "a.1", "",
       "$Q add a.1 one.txt"},
      {"add -a, the disk full", "", full + "exec $Q add -a -0 a.1 big.bin", 1,
       {"qnarc: The disk is full: a.1 could not be written; the file was not added, and a.1 stays as it was"},
       "a.1", "", ""},
      {"add -a, a small file system filled up", "mkdir small after",
       "mount -t tmpfs -o size=128k tmpfs small || exit 77; cp a.1 small/a.1; $Q add -a -0 small/a.1 big.bin; "
       "s=$?; cp small/* after/; exit $s",
       1, {"The disk is full: small/a.1 could not be written; the file was not added"}, "after/a.1", "", ""},
      {"split, killed part-way", "$Q add -0 big.1 one.txt big.bin && mkdir vol && echo OLD > vol/x.1",
       limit + "exec $Q split big.1 vol x.1 </dev/null", kKilled, {}, "vol/x.1", "", "$Q split big.1 vol x.1 </dev/null"},
      {"split, the disk full", "$Q add -0 big.1 one.txt big.bin && mkdir vol && echo OLD > vol/x.1",
       full + "exec $Q split big.1 vol x.1 </dev/null", 1,
       {"qnarc: The disk is full: vol/x.1 could not be written; big.1 was not split, and vol/x.1 stays as it was"},
       "vol/x.1", "vol/x.2", ""},
      {"selfextract, a missing archive", "", "$Q selfextract setup.exe nosuch.1", 1, {"nosuch.1"}, "setup.exe", "", ""},
      {"selfextract, killed part-way", "$Q add -0 big.1 big.bin", limit + "exec $Q selfextract setup.exe big.1",
       kKilled, {}, "setup.exe", "", "$Q selfextract setup.exe a.1 && test -x setup.exe"},
  };
  const std::string big = NoiseBytes(300000, 12345u);
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TPeerFolder dir;
    const std::string d = dir.Path();
    PutMembers(d, big);
    PutFile(d + "/setup.exe", "LOADER");
    fs::permissions(d + "/setup.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const std::string env = "cd '" + d + "' && Q='" + qnarc + "' D='" + d + "' ";
    ASSERT_EQ(Shell(env + "sh -c '$Q add a.1 one.txt two.bin'"), 0);
    if (!c.prepare.empty()) ASSERT_EQ(Shell(env + "sh -c '" + c.prepare + "'"), 0);
    const std::string before = c.kept.empty() ? "" : GetFile(d + "/" + (c.kept.starts_with("after/") ? "a.1" : c.kept));
    std::string command = c.command;
    for (size_t at; (at = command.find('\'')) != std::string::npos;) command.replace(at, 1, "\"\"");
    // A file system of its own needs a mount namespace: the system's own
    // to a root user, else one of a user namespace. Without either the row
    // says so and is passed over.
    std::string shell = "sh -c '" + command + "'";
    if (c.command.starts_with("mount")) shell = std::string(root ? "unshare -m " : "unshare -rm ") + shell;
    const int status = Shell(env + shell + " 2> err.txt");
    if (status == 77 || GetFile(d + "/err.txt").starts_with("unshare:")) {
      std::cerr << "no small file system to fill: " << GetFile(d + "/err.txt") << "\n";
      continue;
    }
    const std::string err = GetFile(d + "/err.txt");
    EXPECT_EQ(status, c.status) << err;
    for (std::string e : c.errors) {
      for (size_t at; (at = e.find("$D")) != std::string::npos;) e.replace(at, 2, d);
      EXPECT_NE(err.find(e), std::string::npos) << e << "\n" << err;
    }
    if (!c.kept.empty()) {
      EXPECT_TRUE(fs::exists(d + "/" + c.kept));
      EXPECT_EQ(GetFile(d + "/" + c.kept), before);
    }
    if (!c.absent.empty()) EXPECT_FALSE(fs::exists(d + "/" + c.absent));
    if (!c.again.empty()) ASSERT_EQ(Shell(env + "sh -c '" + c.again + "' 2> err.txt"), 0) << GetFile(d + "/err.txt");
    ExpectNoPartIn(d);
  }
}

// qnarc's messages are in the system's own terms: real paths with "/" and
// the reason of the call that failed; a cause every member shares (a folder
// that cannot be made, a read-only file system) said once with the number
// of files it kept out; a folder that refuses the new file of a command
// that writes one is named as the cause; a full disk names the file and how
// many were not written, in the grammar of their number, and a split onto
// a full disk that is not drive a: says so rather than asking for another;
// an archive that cannot be read is named. A case marked unprivileged runs
// as a user who may write only what was made writable (nobody, when the
// test runs as root).
TEST(Programs, QnarcSaysEachCauseOnceInTheSystemsTerms) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  struct Case {
    std::string title;
    std::string prepare;
    std::string command;  // $Q the program, run in the folder
    int status;
    std::vector<std::string> lines;  // standard error, line by line
    bool unprivileged = false;
    std::string asRoot = {};  // run in the folder as root once the user has it ("": nothing; the row needs root)
    bool failingFlush = false;  // every flush to the disk fails (EIO)
  };
  const std::string full = "trap '' XFSZ; ulimit -f 100; ";
  const std::string small = "mount -t tmpfs -o size=128k tmpfs small || exit 77; ";
  const std::vector<Case> cases = {
      {"a file where the folder would be", "touch out", "$Q extract a.1 out", 1,
       {"qnarc: 3 of the 3 files were not extracted:", "qnarc: Cannot create the folder out: File exists (3 files)"}},
      {"a read-only file system", "mkdir ro", "mount -t tmpfs -o ro tmpfs ro || exit 77; exec $Q extract a.1 ro", 1,
       {"qnarc: 3 of the 3 files were not extracted:",
        "qnarc: Cannot create files in the folder ro: Read-only file system (3 files)"}},
      {"one member, a read-only file system", "mkdir ro",
       "mount -t tmpfs -o ro tmpfs ro || exit 77; exec $Q extract a.1 ro one.txt", 1,
       {"qnarc: Cannot create the file ro/one.txt: Read-only file system"}},
      {"the disk full", "mkdir out", "trap '' XFSZ; ulimit -f 100; exec $Q extract a.1 out", 1,
       {"qnarc: The disk is full: out/big.bin could not be written; 2 of the 3 files were not extracted"}},
      {"a folder made on a read-only file system", "mkdir ro",
       "mount -t tmpfs -o ro tmpfs ro || exit 77; exec $Q extract a.1 ro/sub", 1,
       {"qnarc: 3 of the 3 files were not extracted:",
        "qnarc: Cannot create the folder ro/sub: Read-only file system (3 files)"}},
      {"a writable archive in a folder the user cannot write",
       "mkdir rof && cp a.1 rof/x.arc && chmod 666 rof/x.arc && chmod 555 rof", "exec $Q add -a rof/x.arc two.bin", 1,
       {"qnarc: Cannot create files in the folder rof: Permission denied"}, true},
      {"list, a folder", "mkdir sub", "exec $Q list sub", 1,
       {"qnarc: Cannot open the compressed file sub: it is a folder"}},
      {"list, headers that cannot be read", "head -c 5 a.1 > bad.1 && echo garbage >> bad.1", "exec $Q list bad.1", 1,
       {"qnarc: Could not read the file headers for the compressed file bad.1. The Archive file could possible be "
        "corrupt"}},
      {"selfextract, a missing program", "", "exec $Q selfextract nosuch.exe a.1", 1,
       {"qnarc: Cannot open the file nosuch.exe: No such file or directory"}},
      {"selfextract, a missing archive", "echo LOADER > setup.exe", "exec $Q selfextract setup.exe nosuch.1", 1,
       {"qnarc: Cannot create the self-extracting exe because nosuch.1 could not be loaded onto setup.exe: No such "
        "file or directory"}},
      {"selfextract, the disk full", "echo LOADER > setup.exe && mkdir small",
       small + "cp setup.exe small/ && exec $Q selfextract small/setup.exe a.1", 1,
       {"qnarc: The disk is full: small/setup.exe could not be written; it stays as it was"}},
      {"split into a folder on a full disk", "mkdir small", small + "exec $Q split a.1 small x.1 </dev/null", 1,
       {"qnarc: The disk is full: small/x.1 could not be written; a.1 was not split, and small/x.1 was not "
        "made"}},
      {"extract, one file, the disk full", "mkdir out", full + "exec $Q extract a.1 out big.bin", 1,
       {"qnarc: The disk is full: out/big.bin could not be written; the file was not extracted"}},
      {"extract, one of three files not written", "mkdir -p out/two.bin/inside", "exec $Q extract a.1 out", 1,
       {"qnarc: 1 of the 3 files was not extracted:", "qnarc: Cannot create the file out/two.bin: Is a directory"}},
      {"add -a, another user's file at the part's name: it stays, the write goes ahead beside it", "cp a.1 x.arc",
       "$Q add -a x.arc two.bin && $Q list x.arc | grep -q two.bin && test \"$(stat -c %u x.arc.qnpart)\" = 0 && "
       "test ! -s x.arc.qnpart && test ! -e x.arc.qnpart2",
       0, {}, true, "touch x.arc.qnpart && chown 0:0 x.arc.qnpart && chmod 600 x.arc.qnpart"},
      {"add -a to an archive with two names, a folder at the name its old content is kept under",
       "cp a.1 x.arc && ln x.arc h.arc && mkdir x.arc.qnold", "exec $Q add -a x.arc two.bin", 1,
       {"qnarc: Cannot create the file x.arc: x.arc.qnold is in the way (File exists), and stays"}},
      {"add, a FIFO as the archive", "mkfifo f.arc", "exec $Q add f.arc two.bin", 1,
       {"qnarc: Cannot create the file f.arc: it is not a regular file (a FIFO, a device or a socket)"}, true},
      {"add -a, a FIFO as the archive", "mkfifo f.arc", "exec $Q add -a f.arc two.bin", 1,
       {"qnarc: Cannot open the compressed file f.arc: it is not a regular file (a FIFO, a device or a socket)"},
       true},
      {"list, a device as the archive", "", "exec $Q list /dev/null", 1,
       {"qnarc: Cannot open the compressed file /dev/null: it is not a regular file (a FIFO, a device or a "
        "socket)"},
       true},
      {"extract, the disk fails its flush: said once, every member in place", "",
       "$Q extract a.1 out; s=$?; cmp -s out/big.bin big.bin && cmp -s out/two.bin two.bin || exit 9; exit $s", 1,
       {"qnarc: The files extracted into out could not be written to the disk: Input/output error"}, false, "",
       true},
      {"extract, one of three members not written, the disk fails its flush", "mkdir -p out/two.bin/in",
       "exec $Q extract a.1 out", 1,
       {"qnarc: 1 of the 3 files was not extracted:", "qnarc: Cannot create the file out/two.bin: Is a directory",
        "qnarc: The files extracted into out could not be written to the disk: Input/output error"},
       false, "", true},
      {"extract, one file, the disk fails its flush: the file there stays", "mkdir out && echo OLD > out/big.bin",
       "$Q extract a.1 out big.bin; s=$?; test \"$(cat out/big.bin)\" = OLD && test ! -e out/big.bin.qnpart || exit 9; "
       "exit $s",
       1, {"qnarc: Cannot write the file out/big.bin: Input/output error"}, false, "", true},
  };
  const std::string big = NoiseBytes(300000, 54321u);
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TPeerFolder dir;
    const std::string d = dir.Path();
    PutMembers(d, big);
    const std::string env = "cd '" + d + "' && Q='" + qnarc + "' ";
    const std::string prepare = c.prepare.empty() ? "" : " && " + c.prepare;
    ASSERT_EQ(Shell(env + "sh -c '$Q add -0 a.1 one.txt big.bin two.bin" + prepare + "'"), 0);
    std::string command = c.command;
    for (size_t at; (at = command.find('\'')) != std::string::npos;) command.replace(at, 1, "\"\"");
    std::string shell = "sh -c '" + command + "'";
    if (c.command.starts_with("mount")) shell = std::string(root ? "unshare -m " : "unshare -rm ") + shell;
    int status = 0;
    if (!c.asRoot.empty() && !root) {
      std::cerr << "no other user's file to be had without root\n";
      continue;
    }
    if (c.unprivileged) {
      // Nobody is given the folder: what it may not write is what the case
      // made so.
      if (root) ASSERT_EQ(Shell("chown -R 65534:65534 '" + d + "'"), 0);
      if (!c.asRoot.empty()) ASSERT_EQ(Shell(env + "sh -c '" + c.asRoot + "'"), 0);
      status = ShellAsUnprivileged(env + shell + " 2> err.txt");
      Shell("chmod -R u+w '" + d + "'");
      ASSERT_NE(status, 100) << "cannot run as nobody";
    } else if (c.failingFlush) {
      status = ShellWithFailingFlushes(env + shell + " 2> err.txt");
    } else {
      status = Shell(env + shell + " 2> err.txt");
    }
    const std::string err = GetFile(d + "/err.txt");
    if (status == 77 && c.failingFlush) {
      std::cerr << "no flush can be made to fail here\n";
      continue;
    }
    if (status == 77 || err.starts_with("unshare:")) {
      std::cerr << "no file system of its own to be had: " << err << "\n";
      continue;
    }
    EXPECT_EQ(status, c.status) << err;
    std::string expected;
    for (const auto& l : c.lines) expected += l + "\n";
    EXPECT_EQ(err, expected);
  }
}

// A folder everyone may write, holding the members (PutMembers, "big" the
// large one), where commands run as the user (nobody, where the test runs
// as root) with $Q naming qnarc.
class TArchiveFolder {
 public:
  explicit TArchiveFolder(const std::string& qnarc)
      : d_(dir_.Path()),
        env_("cd '" + d_ + "' && Q='" + qnarc + "' " +
             (geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "")) {
    fs::permissions(d_, fs::perms::all);
    PutMembers(d_, "big");
  }
  const std::string& Path() const { return d_; }
  // A shell command line run there: its exit status.
  int Run(const std::string& line) const { return Shell(env_ + "sh -c '" + line + "'"); }
  // command run there, expected to end with status: what it said.
  std::string RunSaying(const std::string& command, int status) const {
    const int got = Run(command + " 2> err.txt");
    const std::string err = GetFile(d_ + "/err.txt");
    EXPECT_EQ(got, status) << err;
    return err;
  }

 private:
  TPeerFolder dir_;
  std::string d_, env_;
};

// A case of the tables run in a TArchiveFolder after a.1 is made.
struct TArchiveCase {
  std::string title;
  std::string prepare;  // run in the folder as the user
  std::string command;  // the same
  int status;
  std::string error;    // in what it says ("": nothing)
  std::string check;    // a shell test that must hold after it ("": none)
  std::string kept = {};   // byte-equal to what it was before ("": none)
  bool cut = false;        // a.1 (with a second name) left cut by a kill after prepare, as the user
  std::string after = {};  // run after the cut ("": nothing)
  bool earlier = false;    // the cut as an earlier version of the suite left it (its copy's shorter form)
};

// qnarc writes its archives through the platform's one way to replace a
// file: as a user (nobody, where the test runs as root), a read-only
// archive is refused and kept, a write through a link updates the file it
// names and the link stays, an archive with two names shows the new content
// under both, an input that is no regular file is refused by name
// before anything is written, and an archive with bytes after its last
// member takes the new members where its chain leads, so that it still
// reads whole.
TEST(Programs, QnarcKeepsTheArchivesProtectionAndLinks) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  using Case = TArchiveCase;
  // A copy beside an archive: another file's (old.1, the user's own), or
  // one a cut left for an archive made anew since.
  const std::string otherCopy = "$Q add -0 old.1 one.txt && ln a.1 h.1 && cp old.1 a.1.qnold";
  const std::string told = "qnarc: a.1 was left cut short by a change that was stopped part-way; its content from "
                           "before that change is back";
  const std::string keptAside = "qnarc: a.1.qnold is not a copy of a.1 as it is now, so it was not put back; it is "
                                "kept as a.1.qnold-kept";
  const std::string intact = "$Q list a.1 | grep -q big.bin && cmp -s a.1 h.1 && ! ls | grep -q \"qnold$\"";
  const std::string earlierTold = "by a change that was stopped part-way; its content from before that change is "
                                  "back; ";
  const std::vector<Case> cases = {
      {"list, a copy of another file beside the archive", otherCopy, "$Q list a.1 > list.txt", 0, keptAside,
       "cmp -s old.1 a.1.qnold-kept && " + intact, "a.1"},
      {"extract, a copy of another file beside the archive", otherCopy, "$Q extract a.1 out", 0, keptAside,
       "cmp -s out/big.bin big.bin && cmp -s old.1 a.1.qnold-kept && " + intact, "a.1"},
      {"add -a, a copy of another file beside the archive", otherCopy, "$Q add -a a.1 two.bin", 0, keptAside,
       "$Q list h.1 | grep -q two.bin && cmp -s old.1 a.1.qnold-kept && " + intact, ""},
      {"list through its other name, an archive a kill left cut", "ln a.1 h.1", "$Q list h.1 > list.txt", 0,
       "qnarc: h.1 was left cut short by a change that was stopped part-way; its content from before that change "
       "is back",
       intact, "a.1", true},
      {"extract, an archive a kill left cut", "ln a.1 h.1", "$Q extract a.1 out", 0, told,
       "cmp -s out/big.bin big.bin && " + intact, "a.1", true},
      {"add -a, an archive a kill left cut", "ln a.1 h.1", "$Q add -a a.1 two.bin", 0, told,
       "$Q list h.1 | grep -q two.bin && " + intact, "", true},
      {"add -a, a copy a cut left before the archive was made anew", "ln a.1 h.1", "$Q add -a a.1 two.bin", 0,
       keptAside, "$Q list a.1 | grep -q two.bin && $Q list a.1 | grep -q one.txt && test -f a.1.qnold-kept", "",
       true, "rm a.1 h.1 && $Q add a.1 one.txt"},
      {"list through either name, an archive an earlier version's kill left cut", "ln a.1 h.1",
       "{ $Q list h.1 > list.txt && $Q list a.1 > list.txt; }", 0, "h.1 was left cut short " + earlierTold,
       "rm a.1.qnpart && " + intact, "a.1", true, "", true},
      {"add -0, an archive an earlier version's kill left cut", "ln a.1 h.1", "$Q add -0 a.1 two.bin", 0,
       "qnarc: a.1 was left cut short " + earlierTold,
       "$Q list h.1 | grep -q two.bin && cmp -s a.1 h.1 && rm a.1.qnpart && ! ls | grep -q qnold", "", true, "", true},
      {"add -a through its other name, an archive an earlier version's kill left cut", "ln a.1 h.1",
       "$Q add -a h.1 two.bin", 0, "h.1 was left cut short " + earlierTold,
       "$Q list a.1 | grep -q two.bin && rm a.1.qnpart && " + intact, "", true, "", true},
      {"add, every name its write takes beside the archive held by files not provably ours",
       "echo left > a.1.qnpart && for i in $(seq 2 100); do echo left > a.1.qnpart$i; done", "$Q add a.1 two.bin", 1,
       "Cannot create the file a.1: the names a write of it takes beside it, a.1.qnpart to a.1.qnpart100, are all "
       "taken by files nothing shows to be parts this program left",
       "test \"$(cat a.1.qnpart100)\" = left && rm a.1.qnpart*", "a.1"},
      {"add over a read-only archive", "chmod 444 a.1", "$Q add a.1 two.bin", 1,
       "Cannot create the file a.1: Permission denied", "test \"$(stat -c %a a.1)\" = 444", "a.1"},
      {"add -a to a read-only archive", "chmod 444 a.1", "$Q add -a a.1 two.bin", 1,
       "Cannot create the file a.1: Permission denied", "", "a.1"},
      {"add -a through a symbolic link", "mkdir real && mv a.1 real/x.1 && ln -s real/x.1 link.1",
       "$Q add -a link.1 two.bin", 0, "",
       "test -L link.1 && $Q list real/x.1 | grep -q two.bin && ! ls real | grep -q qnpart", ""},
      {"add -a to an archive with two names", "ln a.1 h.1", "$Q add -a a.1 two.bin", 0, "",
       "test \"$(stat -c %h a.1)\" = 2 && cmp -s a.1 h.1 && $Q list h.1 | grep -q two.bin", ""},
      {"add -a, bytes after the last member", "yes after | head -c 3000 >> a.1 && $Q list a.1 > before.txt",
       "$Q add -a a.1 two.bin", 0, "",
       "$Q list a.1 > list.txt && head -n 2 list.txt | cmp -s - before.txt && grep -q two.bin list.txt && "
       "$Q extract a.1 out && cmp -s out/one.txt one.txt && cmp -s out/big.bin big.bin && cmp -s out/two.bin two.bin",
       ""},
      {"add -a, an archive after the last member", "cat a.1 a.1 > twice && mv twice a.1",
       "$Q add -a a.1 two.bin", 0, "",
       "test \"$($Q list a.1 | wc -l)\" = 3 && $Q extract a.1 out && cmp -s out/two.bin two.bin", ""},
      {"add -a, a FIFO among the inputs", "mkfifo fifo", "$Q add -a a.1 two.bin fifo", 1,
       "Cannot add the file fifo: it is not a regular file", "", "a.1"},
      {"add, a device among the inputs", "true", "$Q add a.1 two.bin /dev/null", 1,
       "Cannot add the file /dev/null: it is not a regular file", "", "a.1"},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TArchiveFolder folder(qnarc);
    const std::string& d = folder.Path();
    ASSERT_EQ(folder.Run("$Q add a.1 one.txt big.bin && " + c.prepare), 0);
    const std::string before = GetFile(d + "/a.1");
    if (c.cut) {
      if (c.earlier)
        ASSERT_TRUE(CutByEarlierVersion(d + "/a.1", std::string(3000, 'n'), root ? 65534 : 0));
      else
        ASSERT_TRUE(CutByKill(d + "/a.1", std::string(3000, 'n'), root ? 65534 : 0));
      if (!c.after.empty()) ASSERT_EQ(folder.Run(c.after), 0);
    }
    const std::string err = folder.RunSaying(c.command, c.status);
    if (!c.error.empty()) {
      // Said, and said once.
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      EXPECT_EQ(err.find(c.error, err.find(c.error) + 1), std::string::npos) << err;
    }
    if (!c.check.empty()) EXPECT_EQ(folder.Run(c.check), 0) << c.check;
    if (!c.kept.empty()) EXPECT_EQ(GetFile(d + "/" + c.kept), before);
    ExpectNoPartIn(folder.Path());
  }
}

// qnarc extract places each member in the folder as an unpacker does: as a
// user (nobody, where the test runs as root), whatever stands at the
// member's name (a symbolic link to a file outside, one that leads nowhere,
// a second name of a file outside, a read-only file) is replaced by the
// member, and nothing outside the folder is written or made; a folder at
// the name is refused and stays; a user's file named like a part stays, and
// a member of such a name is extracted like any other.
TEST(Programs, QnarcExtractionNeverWritesOutsideItsFolder) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  using Case = TArchiveCase;
  const std::string outsideKept = " && test \"$(cat outside/f)\" = MINE && test \"$(stat -c %h outside/f)\" = 1";
  const std::string placed = "test ! -L out/one.txt && cmp -s out/one.txt one.txt && cmp -s out/big.bin big.bin";
  const std::vector<Case> cases = {
      {"onto a symbolic link to a file outside", "mkdir out outside && echo MINE > outside/f && ln -s ../outside/f out/one.txt",
       "$Q extract a.1 out", 0, "", placed + outsideKept},
      {"one member onto a symbolic link to a file outside",
       "mkdir out outside && echo MINE > outside/f && ln -s ../outside/f out/one.txt", "$Q extract a.1 out one.txt", 0,
       "", "test ! -L out/one.txt && cmp -s out/one.txt one.txt" + outsideKept},
      {"onto a symbolic link that leads nowhere", "mkdir out && ln -s ../made.txt out/one.txt", "$Q extract a.1 out", 0,
       "", placed + " && test ! -e made.txt"},
      {"onto a second name of a file outside", "mkdir out outside && echo MINE > outside/f && ln outside/f out/one.txt",
       "$Q extract a.1 out", 0, "", placed + outsideKept},
      {"onto a read-only file", "mkdir out && echo OLD > out/one.txt && chmod 444 out/one.txt", "$Q extract a.1 out", 0,
       "", placed},
      {"onto a folder", "mkdir -p out/one.txt/in", "$Q extract a.1 out", 1,
       "Cannot create the file out/one.txt: Is a directory", "test -d out/one.txt/in && cmp -s out/big.bin big.bin"},
      {"beside a user's file named like the member's part: it stays", "mkdir out && echo notes > out/one.txt.qnpart",
       "$Q extract a.1 out", 0, "",
       placed + " && test \"$(cat out/one.txt.qnpart)\" = notes && rm out/one.txt.qnpart"},
      {"members named a.qnpart and a, either way round: each extracted like any other",
       "echo A > a && echo P > a.qnpart && $Q add m.1 a.qnpart a && $Q add n.1 a a.qnpart && rm a a.qnpart",
       "$Q extract m.1 out && $Q extract n.1 out2", 0, "",
       "test \"$(cat out/a)\" = A && test \"$(cat out/a.qnpart)\" = P && test \"$(ls out | wc -l)\" = 2 && "
       "test \"$(cat out2/a)\" = A && test \"$(cat out2/a.qnpart)\" = P && test \"$(ls out2 | wc -l)\" = 2 && "
       "rm out/a.qnpart out2/a.qnpart"},
      {"members named a and a.qnpart, either way round, into folders that exist and into the current one",
       "echo A > a && echo P > a.qnpart && $Q add m.1 a.qnpart a && $Q add n.1 a a.qnpart && rm a a.qnpart && "
       "mkdir out out2 here",
       "$Q extract m.1 out && $Q extract n.1 out2 && (cd here && $Q extract ../n.1 .)", 0, "",
       "for o in out out2 here; do test \"$(cat $o/a)\" = A && test \"$(cat $o/a.qnpart)\" = P && "
       "test \"$(ls $o | wc -l)\" = 2 && rm $o/a.qnpart || exit 1; done"},
      {"members named a and a.qnpart2, either way round, beside a user's a.qnpart: it stays",
       "echo A > a && echo P2 > a.qnpart2 && $Q add m.1 a a.qnpart2 && $Q add n.1 a.qnpart2 a && rm a a.qnpart2 && "
       "mkdir out out2 && echo notes > out/a.qnpart && echo notes > out2/a.qnpart",
       "$Q extract m.1 out && $Q extract n.1 out2", 0, "",
       "for o in out out2; do test \"$(cat $o/a)\" = A && test \"$(cat $o/a.qnpart2)\" = P2 && "
       "test \"$(cat $o/a.qnpart)\" = notes && test \"$(ls $o | wc -l)\" = 3 && rm $o/a.qnpart $o/a.qnpart2 || "
       "exit 1; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TArchiveFolder folder(qnarc);
    ASSERT_EQ(folder.Run("$Q add a.1 one.txt big.bin && " + c.prepare), 0);
    const std::string err = folder.RunSaying(c.command, c.status);
    if (!c.error.empty()) EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(folder.Run(c.check), 0) << c.check;
    ExpectNoPartIn(folder.Path());
  }
}

// Ctrl-C, SIGTERM and SIGHUP while qnarc writes take its part away before
// it ends. The test holds qnarc under ptrace, stopping it at each system
// call, and sends the signal at the first call after the part exists: the
// moment is the same on a busy machine as on an idle one.
TEST(Programs, QnarcInterruptedLeavesNoPart) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TPeerFolder dir;
    const std::string d = dir.Path();
    PutMembers(d, NoiseBytes(300000, 777u));
    ASSERT_EQ(Shell("cd '" + d + "' && '" + qnarc + "' add -0 big.1 one.txt big.bin && mkdir vol && echo OLD > vol/x.1"),
              0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(d.c_str()) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 2);
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
      ::execl(qnarc.c_str(), qnarc.c_str(), "split", "big.1", "vol", "x.1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    const std::string part = d + "/vol/x.1.qnpart";
    bool partWhileStopped = false;
    int pass = 0;  // a signal qnarc was sent on its own, handed on
    for (;;) {
      ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pass))), 0);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      pass = 0;
      ASSERT_TRUE(WIFSTOPPED(status)) << "qnarc ended before its part was made: " << status;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        continue;
      }
      if (fs::exists(part)) {
        partWhileStopped = true;
        break;
      }
    }
    // The signal waits until qnarc runs again, untraced.
    ::kill(pid, signal);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(partWhileStopped) << "the signal came while a part was open";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(GetFile(d + "/vol/x.1"), "OLD\n");
    ExpectNoPartIn(d);
  }
}
