/*
 * Checks the installer's string, path, temp file and component naming helpers, and a registry kept
 * as one text file per root. The registry tests write through the numbered-root helpers, the
 * RegXxx functions or TQiRegistry, then read back through another of these or straight from the
 * file, so the layers and the file format are checked against each other. Root 2 is CurrentUser
 * and root 4 is LocalMachine throughout. Later tests damage the file, block its temporary names or
 * kill a writer, and check what survives.
 */
#include "installer/qi_routines.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include <sys/stat.h>

namespace {

TEST(Routines, StringsAndPaths) {
  EXPECT_EQ(AddTrailingBackslash(""), "");
  EXPECT_EQ(AddTrailingBackslash("c:\\x"), "c:\\x\\");
  EXPECT_EQ(AddTrailingBackslash("c:\\x\\"), "c:\\x\\");
  // The separator added follows the path: one with forward slashes gets a slash, while "a:" with
  // no separator at all gets a backslash.
  EXPECT_EQ(AddTrailingBackslash("/home/u/Quillion"), "/home/u/Quillion/");
  EXPECT_EQ(AddTrailingBackslash("/home/u/Quillion/"), "/home/u/Quillion/");
  EXPECT_EQ(AddTrailingBackslash("a:"), "a:\\");
  EXPECT_EQ(RemoveTrailingBackslash("c:\\x\\"), "c:\\x");
  const struct {
    const char* text;
    // Fields count from 1. A number past the last field gives an empty string, but text without
    // the separator is wholly field 1.
    int n;
    const char* sep;
    const char* field;
  } fields[] = {{"a;b", 3, ";", ""}, {"a;b", 2, ";", "b"}, {"a;b", 1, ";", "a"}, {"abc", 1, ";", "abc"},
                {"abc", 2, ";", ""}, {"a::b::c", 3, "::", "c"}, {";x", 1, ";", ""}, {"a;b;", 3, ";", ""}};
  for (const auto& f : fields) EXPECT_EQ(Field(f.text, f.n, f.sep), f.field) << f.text << " " << f.n;
  // A trailing separator opens no further field here, so "a;b;" counts 2, in line with field 3 of
  // it being empty above.
  EXPECT_EQ(FieldCount("a;b;", ';'), 2);
  EXPECT_EQ(FieldCount("a;b", ';'), 2);
  EXPECT_EQ(FieldCount("", ';'), 0);
  TStringList list;
  Split("x;y;z", ";", list);
  EXPECT_EQ(list.CommaText(), "x,y,z");
  EXPECT_EQ(SafeName("A/B:C?.txt"), "A-BC.txt");
  // Control bytes and bytes above 0x7F pass through; only the punctuation is dropped.
  EXPECT_EQ(SafeName("\"*;<>|\\q\x01\xE9"), "q\x01\xE9");
  EXPECT_EQ(AfterColon("C:\\dir", "same"), "\\dir");
  EXPECT_EQ(AfterColon("dir", "same"), "same");
  EXPECT_EQ(ShortPath("/a b/c"), "/a b/c");
  EXPECT_EQ(OSClass(), 2);
}

TEST(Routines, TempFilesAreFreshAndPrivate) {
  std::string a = TempFile(true), b = TempFile(true);
  EXPECT_NE(a, b);
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(ExtractFileDir(a), RunTempFolder());
  struct stat st {};
  ASSERT_EQ(stat(RunTempFolder().c_str(), &st), 0);
  // The mask leaves just the permission bits, so the folder must be open to its owner and no one
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With false only a name is handed out, and nothing is created on disk.
  std::string c = TempFile(false);
  EXPECT_FALSE(FileExists(c));
}

struct UniqueOwner : TComponent {
  using TComponent::TComponent;
};

TEST(Routines, UniqueNameCountsUp) {
  UniqueOwner owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  auto* c = new TComponent(&owner);
  UniqueName(a, "MainTranslator");
  UniqueName(b, "MainTranslator");
  UniqueName(c, "MainTranslator");
  EXPECT_EQ(a->Name(), "MainTranslator");
  EXPECT_EQ(b->Name(), "MainTranslator1");
  EXPECT_EQ(c->Name(), "MainTranslator2");
}

// Every store test runs in its own configuration folder.
class Store : public ::testing::Test {
 protected:
  // The variable must be set before the first registry call of a test, since the store's folder is
  // found through it. It stays set after the test, and the next SetUp overwrites it.
  void SetUp() override {
    dir_ = CreatePrivateTempDirectory("qnstore-");
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string File(TRegRoot root) { return RegistryFolder() + "/" + RegRootName(root) + ".reg"; }
  std::string dir_;
};

TEST_F(Store, RoundTripOfEveryKindAndEscape) {
  std::string odd = "a\\b\"c]d\n\x01\xE9";
  // The same awkward string serves as value name and as data, so both must survive the quote,
  // backslash, bracket, newline and non-ASCII byte.
  RegWriteString(4, "\\Software\\Q\"x]", odd, odd);
  RegWriteInteger(4, "\\Software\\Q\"x]", "Count", -42);
  // The explicit length 2 is needed: built from the bare literal, the string would end at the
  // leading zero byte and be empty.
  ASSERT_EQ(RegSetValue(TRegRoot::LocalMachine, "Software\\Bin", "B", {TRegValue::TKind::Binary, std::string("\0\xff", 2), 0}), 0u);
  // Keys and value names are matched without regard to case, and a leading backslash on the key is
  // optional.
  EXPECT_EQ(RegReadString(4, "\\SOFTWARE\\q\"X]", odd, "def"), odd);
  EXPECT_EQ(RegReadInteger(4 | 0x80, "Software\\Q\"x]", "COUNT", 0), -42);
  // Count exists here as an integer, so reading it as a string yields the default rather than
  // "-42".
  EXPECT_EQ(RegReadString(4, "Software\\Q\"x]", "Count", "def"), "def");
  EXPECT_EQ(RegReadString(2, "Software\\Q\"x]", "Count", "def"), "def");
  TRegValue v;
  ASSERT_EQ(RegQueryValue(TRegRoot::LocalMachine, "software\\bin", "b", &v), 0u);
  EXPECT_EQ(v.data, std::string("\0\xff", 2));
  // The file is lines of text, keys in case-insensitive order.
  RegCreateKey(TRegRoot::LocalMachine, "Software\\apple");
  std::vector<std::string> keys;
  RegEnumKeys(TRegRoot::LocalMachine, "Software", &keys);
  // "apple" was created last yet comes first. Plain byte order would put "Bin" ahead of it, as 'B'
  // sorts before 'a'.
  EXPECT_EQ(keys, (std::vector<std::string>{"apple", "Bin", "Q\"x]"}));
  std::ifstream in(File(TRegRoot::LocalMachine));
  std::stringstream text;
  text << in.rdbuf();
  // In the file a backslash in a key is doubled, and binary data is written as hex, so bytes 0 and
  // 255 become 00ff.
  EXPECT_NE(text.str().find("[Software\\\\Bin]\n\"B\"=b:00ff\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find('\x01'), std::string::npos);
}

TEST_F(Store, TreeDeleteAndRunOnce) {
  RegWriteString(4, "\\A\\B\\C", "x", "1");
  RegWriteString(4, "\\A\\B2", "x", "1");
  RegWriteString(4, "\\A", "v", "1");
  // A plain delete refuses a key that still has subkeys; only the tree delete removes A with B, C
  // and B2.
  EXPECT_EQ(RegDeleteKey(TRegRoot::LocalMachine, "A"), ERROR_ACCESS_DENIED);
  RegDeleteKeyTree(4, "\\A");
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "A"));
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "A\\B\\C"));
  EXPECT_TRUE(RegisterRunOnce("QnInstall", "cmd 1", true));
  EXPECT_TRUE(RegisterRunOnce("QnInstall", "cmd 2", true));
  // True picks a free name, so "cmd 2" lands in QnInstall1. False reuses the given name, so "cmd
  // 3" replaces "cmd 1".
  EXPECT_TRUE(RegisterRunOnce("QnInstall", "cmd 3", false));
  TQiRegistry reg;
  reg.RootKey = TRegRoot::LocalMachine;
  ASSERT_TRUE(reg.OpenKey(kRunOnceKey, false));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"QnInstall", "QnInstall1"}));
  EXPECT_EQ(reg.ReadString("QnInstall"), "cmd 3");
  // Without a leading backslash the key is opened below the current one, which is why the path
  // ends in \Sub.
  ASSERT_TRUE(reg.OpenKey("Sub", true));
  EXPECT_EQ(reg.CurrentPath(), std::string(kRunOnceKey) + "\\Sub");
}

TEST_F(Store, DamagedFileIsNeverOverwritten) {
  RegWriteString(2, "\\K", "x", "1");
  std::string damaged = "[K]\n\"x\"=s:1\ngarbage\n";
  { std::ofstream(File(TRegRoot::CurrentUser)) << damaged; }
  // The line for x is itself well formed, yet the default comes back: one bad line makes the whole
  // file unreadable.
  EXPECT_EQ(RegReadString(2, "\\K", "x", "def"), "def");
  EXPECT_THROW(RegWriteString(2, "\\K", "y", "2"), EIRCannotWriteValue);
  EXPECT_EQ(RegCreateKey(TRegRoot::CurrentUser, "New"), ERROR_FILE_CORRUPT);
  std::ifstream in(File(TRegRoot::CurrentUser));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), damaged);
  // Other roots are not touched by the damage.
  RegWriteString(4, "\\K", "x", "1");
  EXPECT_EQ(RegReadString(4, "\\K", "x", "def"), "1");
}

// Every name a write of the store's file takes beside it held by the
// user's files: a change is refused in words naming them, and the store
// and every one of those files are kept.
TEST_F(Store, AChangeWithEveryPartNameTakenNamesThem) {
  RegWriteString(2, "\\K", "x", "1");
  // The first name has no number and the rest run from 2 to 100, so the files below fill all 100.
  const std::string file = File(TRegRoot::CurrentUser), part = file + ".qnpart";
  std::stringstream before;
  before << std::ifstream(file).rdbuf();
  std::ofstream(part) << "left 1";
  for (int i = 2; i <= 100; ++i) std::ofstream(part + std::to_string(i)) << "left " << i;
  const std::string told = "Cannot create the file " + file + ": the names a write of it takes beside it, " + part +
                           " to " + part + "100, are all taken by files nothing shows to be parts this program left";
  TQiRegistry reg;
  reg.RootKey = TRegRoot::CurrentUser;
  ASSERT_TRUE(reg.OpenKey("K", false));
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"RegWriteString", [] { RegWriteString(2, "\\K", "y", "2"); }},
      {"RegWriteInteger", [] { RegWriteInteger(2, "\\K", "y", 2); }},
      {"TQiRegistry::WriteString", [&] { reg.WriteString("y", "2"); }},
      {"TQiRegistry::WriteInteger", [&] { reg.WriteInteger("y", 2); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Stays empty if the change throws nothing, so a change that wrongly succeeds fails the search
    // below too.
    std::string message;
    try {
      change();
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_NE(message.find(told), std::string::npos) << message;
    std::stringstream now;
    now << std::ifstream(file).rdbuf();
    EXPECT_EQ(now.str(), before.str());
    std::stringstream kept;
    kept << std::ifstream(part).rdbuf();
    EXPECT_EQ(kept.str(), "left 1");
    for (int i = 2; i <= 100; ++i) {
      std::stringstream k;
      k << std::ifstream(part + std::to_string(i)).rdbuf();
      EXPECT_EQ(k.str(), "left " + std::to_string(i));
    }
  }
  // Once a name is free, the change is made; a refusal the code says alone
  // carries no such words.
  std::remove(part.c_str());
  // Freeing the first name is enough, though the other 99 are still taken.
  RegWriteString(2, "\\K", "y", "2");
  EXPECT_EQ(RegReadString(2, "\\K", "y", "def"), "2");
  EXPECT_EQ(RegChangeReason(), "");
}

TEST_F(Store, WriterKilledAtRandomLeavesAPrefixOfItsWrites) {
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    // Clears the previous round's values, so the names begin at v0 again.
    RegDeleteKeyTree(2, "\\Kill");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 100000; ++i) RegWriteInteger(2, "\\Kill", "v" + std::to_string(i), i);
      // Leaves the child without running the parent's test teardown or exit handlers.
      _exit(0);
    }
    // Waits from 2 ms to just under 42 ms, so the kill falls at varying points in the writes.
    usleep(2000 + rng() % 40000);
    kill(pid, SIGKILL);
    int status = 0;
    // The child must be gone before the store is read, or it could still be writing.
    waitpid(pid, &status, 0);
    std::vector<std::string> names;
    RegEnumValues(TRegRoot::CurrentUser, "Kill", &names);
    // Values come back in the order written, not sorted as keys are, so a gap or a lost earlier
    // write shows as a mismatch. No names at all is accepted, as the kill may precede the first
    // write.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "v" + std::to_string(i));
    TRegValue v;
    if (!names.empty()) {
      ASSERT_EQ(RegQueryValue(TRegRoot::CurrentUser, "Kill", names.back(), &v), 0u);
      // The last value must be whole as well: with v0, v1 and v2 present, v2 holds 2.
      EXPECT_EQ(v.number, static_cast<int>(names.size()) - 1);
    }
  }
}

}  // namespace
