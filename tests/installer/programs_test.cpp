// The installer's programs as built: qninstall and quillion carry their
// version record, qninstall is the loader of a self-extractor made from it,
// and qnarc drives the archive from the command line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
// name: a name that is another's plus ";..." is its own member, and one the
// system cannot hold (a zero byte) is refused by name with status 1. The
// archives come from the independent writer: "qnarc add" refuses a name
// holding ";", which the component's file list would cut there.
TEST(Programs, QnarcExtractsEveryMemberByItsWholeName) {
  std::string qnarc = Program("/installer/tools/qnarc");
  if (qnarc.empty()) QN_NOT_BUILT("qnarc is not built");
  struct Case {
    std::vector<std::string> members;  // "ax" is stored as "a" and a zero byte
    int status;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"a", "a;b"}, 0, {{"a", "A"}, {"a;b", "A;B"}}, ""},
      {{"a;b"}, 0, {{"a;b", "A;B"}}, ""},
      {{"a;b", "a"}, 0, {{"a", "A"}, {"a;b", "A;B"}}, ""},
      {{"a", "ax"}, 1, {{"a", "A"}}, "a\\x00"},
  };
  for (const Case& c : cases) {
    TPeerFolder dir;
    const std::string d = dir.Path(), q = "'" + qnarc + "' ";
    SCOPED_TRACE(c.members.back());
    std::string add = "/usr/bin/python3 " QN_TEST_SOURCE_DIR "/tests/installer/qiarchive.py write a.1 0 0";
    fs::create_directories(d + "/src");
    for (const auto& m : c.members) {
      std::string bytes = m;
      for (char& ch : bytes) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      PutFile(d + "/src/" + m, bytes);
      add += " 'src/" + m + "'";
    }
    ASSERT_EQ(Shell("cd '" + d + "' && " + add + " >/dev/null"), 0);
    if (c.members.back() == "a;b") {
      EXPECT_EQ(Shell("cd '" + d + "' && " + q + "add b.1 'src/a;b' 2> err.txt"), 1);
      EXPECT_NE(GetFile(d + "/err.txt").find("src/a;b"), std::string::npos) << GetFile(d + "/err.txt");
    }
    std::string archive = GetFile(d + "/a.1");
    const size_t at = archive.find("src/ax");
    if (at != std::string::npos) {
      archive[at + 5] = '\0';
      PutFile(d + "/a.1", archive);
    }
    EXPECT_EQ(Shell(q + "extract '" + d + "/a.1' '" + d + "/out' 2> '" + d + "/err.txt'"), c.status)
        << GetFile(d + "/err.txt");
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(GetFile(d + "/out/" + name), bytes) << name;
    size_t found = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d + "/out")) ++found;
    EXPECT_EQ(found, c.files.size());
    if (!c.error.empty()) EXPECT_NE(GetFile(d + "/err.txt").find(c.error), std::string::npos) << GetFile(d + "/err.txt");
  }
}

}  // namespace
