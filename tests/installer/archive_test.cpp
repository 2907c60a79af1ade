#include "installer/qi_compress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string RunOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) {
    EXPECT_EQ(pclose(p), 0) << command;
  }
  return out;
}

// Runs body in a forked child and answers its exit code (-1: it did not exit).
int ExitCodeOfChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = CreatePrivateTempDirectory("qnarc-");
    CreateDirectoryAt(dir + "/src");
    CreateDirectoryAt(dir + "/out");
    arc.SetCompressedFile(dir + "/files.1");
    arc.ExtractDirectory = dir + "/out";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Text, random and zero bytes mixed, so every level has work.
  std::string Make(const std::string& name, size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      size_t part = (i / 1000) % 3;
      data[i] = part == 0 ? static_cast<char>('a' + i % 26) : part == 1 ? static_cast<char>(rng()) : '\0';
    }
    std::string path = dir + "/src/" + name;
    WriteFile(path, data);
    return path;
  }
  void Process(const std::vector<std::string>& files) {
    for (const auto& f : files) arc.FilesToProcess().Add(f);
  }

  std::string dir;
  TQiCompress arc{nullptr};
};

TEST_F(Archive, SizesAndLevelsRoundTripAndPythonReadsThem) {
  std::vector<std::string> files;
  const size_t sizes[] = {0, 1, 4095, 4096, 65537, 3 * 1024 * 1024};
  for (size_t s : sizes) files.push_back(Make("f" + std::to_string(s), s, static_cast<unsigned>(s)));
  for (TCompressionLevel level : {colNone, colFastest, colDefault, colMax}) {
    arc.CompressionLevel = level;
    Process(files);
    arc.Add(false, 7);
    ASSERT_EQ(arc.Count(), 6);
    Process(files);
    arc.Extract();
    for (const auto& f : files) EXPECT_EQ(ReadFile(f), ReadFile(dir + "/out/" + ExtractFileName(f))) << f << level;
    std::string listing = RunOutput("/usr/bin/python3 " QN_TEST_SOURCE_DIR "/tests/installer/qiarchive.py read " + dir + "/files.1");
    EXPECT_NE(listing.find(files[5] + " 3145728 "), std::string::npos) << listing;
    std::system(("rm -f '" + dir + "'/out/*").c_str());
  }
  TlzhFileStats stats;
  arc.GetFileStats(5, stats);
  EXPECT_EQ(stats.FileSize, 3u * 1024 * 1024);
  EXPECT_EQ(stats.TotalSize, 3u * 1024 * 1024 + 4095 + 4096 + 65537 + 1);
  EXPECT_EQ(stats.FileName, files[5]);
  EXPECT_THROW(arc.GetFileStats(6, stats), EQiCompress);
  EXPECT_EQ(arc.IndexById(7), 5);
  EXPECT_EQ(arc.IndexById(8), -1);
  EXPECT_EQ(arc.IndexById(2000), -1);
  // An empty list writes the five-byte table.
  arc.Add(false, 0);
  EXPECT_EQ(ReadFile(dir + "/files.1"), std::string("\0\0\0\0\0", 5));
}

TEST_F(Archive, AppendOffsetAndPythonArchives) {
  std::string a = Make("a.txt", 5000, 1), b = Make("b.bin", 70000, 2), c = Make("c.txt", 10, 3);
  Process({a, b});
  arc.Add(true, 0);  // appending to a missing archive creates it
  Process({c});
  arc.Add(true, 1999);
  ASSERT_EQ(arc.Count(), 3);
  EXPECT_EQ(arc.IndexById(1999), 2);
  EXPECT_EQ(arc.IndexById(0), 1);
  // The same archive 1000 bytes into a larger file.
  WriteFile(dir + "/big.bin", std::string(1000, 'x') + ReadFile(dir + "/files.1") + "tail");
  TQiCompress inner(nullptr);
  inner.SetCompressedFile(dir + "/big.bin");
  inner.Offset = 1000;
  inner.ExtractDirectory = dir + "/out";
  inner.FilesToProcess().Add(c);
  inner.FilesToProcess().Add(b);
  inner.Extract();
  EXPECT_EQ(ReadFile(dir + "/out/c.txt"), ReadFile(c));
  EXPECT_EQ(ReadFile(dir + "/out/b.bin"), ReadFile(b));
  // Archives written by the independent writer, both layouts, with offset.
  for (int flag : {0, 1}) {
    RunOutput("/usr/bin/python3 " QN_TEST_SOURCE_DIR "/tests/installer/qiarchive.py write " + dir + "/py.arc " +
              std::to_string(flag) + " 1000 " + a + " " + b);
    TQiCompress py(nullptr);
    py.SetCompressedFile(dir + "/py.arc");
    py.Offset = 1000;
    py.ExtractDirectory = dir + "/py" + std::to_string(flag);
    py.FilesToProcess().Add(b);
    py.FilesToProcess().Add(a);
    py.Extract();
    EXPECT_EQ(ReadFile(py.ExtractDirectory + "/b.bin"), ReadFile(b));
    EXPECT_EQ(ReadFile(py.ExtractDirectory + "/a.txt"), ReadFile(a));
  }
}

TEST_F(Archive, VolumesSplitAndExtractWithNewDisks) {
  std::string a = Make("a.bin", 300000, 4), b = Make("b.bin", 200000, 5);
  arc.CompressionLevel = colNone;
  Process({a, b});
  arc.Add(false, 0);
  CreateDirectoryAt(dir + "/vol");
  setenv("QN_DRIVE_A", (dir + "/vol").c_str(), 1);
  setenv("QN_DRIVE_A_SIZE", "150000", 1);
  std::vector<int> asked;
  arc.OnNewDisk = [&](TQiCompress*, int n, std::string&) {
    asked.push_back(n);
    std::string aside = dir + "/disk" + std::to_string(n - 1);
    CreateDirectoryAt(aside);
    std::system(("mv '" + dir + "'/vol/* '" + aside + "'/").c_str());
  };
  arc.Split("a:", "files.1");
  unsetenv("QN_DRIVE_A");
  std::system(("mv '" + dir + "'/vol/* '" + dir + "/disk" + std::to_string(asked.size() + 1) + "'/ 2>/dev/null || (mkdir '" +
               dir + "/disk" + std::to_string(asked.size() + 1) + "' && mv '" + dir + "'/vol/* '" + dir + "/disk" +
               std::to_string(asked.size() + 1) + "'/)").c_str());
  ASSERT_EQ(asked, (std::vector<int>{2, 3, 4}));
  // Extraction asks for each volume where it is not.
  TQiCompress vol(nullptr);
  vol.SetCompressedFile(dir + "/disk1/files.1");
  vol.ExtractDirectory = dir + "/out";
  vol.FilesToProcess().Add(a);
  vol.FilesToProcess().Add(b);
  EXPECT_THROW(
      try { vol.Extract(); } catch (const EQiCompress& e) {
        EXPECT_STREQ(e.what(), "Could not open the correct disk file 2");
        throw;
      },
      EQiCompress);
  std::vector<int> wanted;
  vol.OnNewDisk = [&](TQiCompress*, int n, std::string& path) {
    wanted.push_back(n);
    path = dir + "/disk" + std::to_string(n);
  };
  vol.FilesToProcess().Add(a);
  vol.FilesToProcess().Add(b);
  vol.Extract();
  EXPECT_EQ(ReadFile(dir + "/out/a.bin"), ReadFile(a));
  EXPECT_EQ(ReadFile(dir + "/out/b.bin"), ReadFile(b));
  // Each member opens its volumes again from the first place it knows.
  ASSERT_FALSE(wanted.empty());
  EXPECT_EQ(wanted.front(), 2);
  EXPECT_EQ(wanted.back(), 4);
}

// A split onto drive a: puts the first disk's volume in place before it asks
// for the second; when the split then fails, that volume reads as damaged
// (its table was never finished), never as an archive with members missing.
TEST_F(Archive, ASplitThatFailsLeavesNoVolumeThatReadsAsWhole) {
  std::string a = Make("a.bin", 300000, 4);
  arc.CompressionLevel = colNone;
  Process({a});
  arc.Add(false, 0);
  arc.OnNewDisk = [](TQiCompress*, int, std::string&) { throw EQiCompress("Aborted by user"); };
  CreateDirectoryAt(dir + "/vol");
  setenv("QN_DRIVE_A", (dir + "/vol").c_str(), 1);
  setenv("QN_DRIVE_A_SIZE", "150000", 1);
  EXPECT_THROW(arc.Split("a:", "files.1"), EQiCompress);
  unsetenv("QN_DRIVE_A");
  unsetenv("QN_DRIVE_A_SIZE");
  TQiCompress first(nullptr);
  first.SetCompressedFile(dir + "/vol/files.1");
  EXPECT_THROW(first.LoadHeaders(), EQiCompress);
  EXPECT_FALSE(FileExists(dir + "/vol/files.1.qnpart"));
}

// A member that begins on a later volume may begin anywhere on it, also
// below the size of the header table that volume 1 holds.
TEST_F(Archive, SplitMembersStartingLowOnTheSecondVolumeReadBack) {
  std::string a = Make("a.bin", 1689, 8), b = Make("b.txt", 300, 9);
  arc.CompressionLevel = colNone;
  Process({a, b});
  arc.Add(false, 0);
  TlzhFileStats stats;
  arc.GetFileStats(0, stats);
  const int64_t table = 5 + 2 * kFileHeaderSize;
  for (int64_t start : {int64_t{0}, int64_t{49}, table - 1, table}) {
    SCOPED_TRACE("member 2 at " + std::to_string(start) + " on volume 2");
    const std::string set = dir + "/set" + std::to_string(start);
    CreateDirectoryAt(set);
    CreateDirectoryAt(set + "/vol1");
    setenv("QN_DRIVE_A", (set + "/vol1").c_str(), 1);
    setenv("QN_DRIVE_A_SIZE", std::to_string(table + stats.FileCompressedSize - start).c_str(), 1);
    auto laterDisk = [&](TQiCompress*, int n, std::string& path) {
      path = set + "/vol" + std::to_string(n);
      CreateDirectoryAt(path);
    };
    arc.OnNewDisk = laterDisk;
    arc.Split("a:", "files.1");
    unsetenv("QN_DRIVE_A");
    unsetenv("QN_DRIVE_A_SIZE");
    TQiCompress vol(nullptr);
    vol.SetCompressedFile(set + "/vol1/files.1");
    vol.ExtractDirectory = set + "/out";
    vol.OnNewDisk = laterDisk;
    TlzhFileStats second;
    ASSERT_NO_THROW(vol.GetFileStats(1, second));
    if (start > 0) {
      EXPECT_EQ(second.Header.StartVolume, 2);
      EXPECT_EQ(second.Header.DataStart, static_cast<uint32_t>(start));
    }
    vol.FilesToProcess().Add(a);
    vol.FilesToProcess().Add(b);
    ASSERT_NO_THROW(vol.Extract());
    EXPECT_EQ(ReadFile(set + "/out/a.bin"), ReadFile(a));
    EXPECT_EQ(ReadFile(set + "/out/b.txt"), ReadFile(b));
  }
}

// A stored name with a zero byte is refused: the system would end it there
// and write over the member named by what comes before.
TEST_F(Archive, AStoredNameWithAZeroByteIsRefused) {
  WriteFile(dir + "/src/a", "first");
  WriteFile(dir + "/src/axb", "second");
  Process({dir + "/src/a", dir + "/src/axb"});
  arc.Add(false, 0);
  std::string bytes = ReadFile(dir + "/files.1");
  const size_t at = bytes.find("/src/axb");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 6] = '\0';
  WriteFile(dir + "/files.1", bytes);
  // Every member, by its stored name, as "qnarc extract" asks for them.
  for (int i = 0; i < arc.Count(); ++i) arc.FilesToProcess().Add(arc.Headers().Items(i).Data.Path);
  ASSERT_EQ(arc.Headers().Items(1).Data.Path, dir + std::string("/src/a\0b", 8));
  try {
    arc.Extract();
    ADD_FAILURE() << "the name with a zero byte was extracted";
  } catch (const EQiCompress& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find('\0'), std::string::npos);
    EXPECT_NE(message.find("/src/a\\x00b"), std::string::npos) << message;
  }
  EXPECT_EQ(ReadFile(dir + "/out/a"), "first");
}

TEST_F(Archive, EventsAbortAndReplaceRules) {
  std::string a = Make("a.txt", 200000, 6);
  Process({a});
  std::vector<std::string> events;
  arc.OnBeforeAdding = [&](TQiCompress*, const TlzhFileStats&) { events.push_back("before"); };
  arc.OnAfterAdding = [&](TQiCompress*, const TlzhFileStats& s) { events.push_back(s.FileDone ? "after" : "?"); };
  arc.Add(false, 0);
  EXPECT_EQ(events.front(), "before");
  EXPECT_EQ(events.back(), "after");
  // Abort during extraction: OnAborted, no target, no partial file.
  bool aborted = false;
  arc.OnStatus = [&](TQiCompress* c, const TlzhFileStats&) { c->Abort = true; };
  arc.OnAborted = [&](TQiCompress*) { aborted = true; };
  Process({a});
  arc.Extract();
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(FileExists(dir + "/out/a.txt"));
  EXPECT_FALSE(FileExists(dir + "/out/a.txt.qnpart"));
  arc.OnStatus = nullptr;
  // owNever keeps an existing file; owAlways replaces it through OnReplace.
  WriteFile(dir + "/out/a.txt", "old");
  arc.Overwrite = owNever;
  Process({a});
  arc.Extract();
  EXPECT_EQ(ReadFile(dir + "/out/a.txt"), "old");
  arc.Overwrite = owAlways;
  arc.OnReplace = [&](TQiCompress* c, const TlzhFileStats&) { c->DestName = "renamed.txt"; };
  Process({a});
  arc.Extract();
  EXPECT_EQ(ReadFile(dir + "/out/renamed.txt"), ReadFile(a));
  EXPECT_THROW(
      {
        arc.FilesToProcess().Add("missing");
        arc.Extract();
      },
      EQiCompress);
}

// Several members of one extraction take their places together; a damaged
// member keeps those before it, and a name listed twice is decided against
// the first.
TEST_F(Archive, MembersOfOneExtractionLandTogetherAndAFailureKeepsThoseBefore) {
  const std::vector<std::string> files = {Make("a.txt", 70000, 1), Make("b.txt", 5000, 2), Make("c.txt", 90000, 3)};
  Process(files);
  arc.Add(false, 0);
  ASSERT_EQ(arc.Count(), 3);
  const TFileHeaderData c = arc.Headers().Items(2).Data;
  std::string bytes = ReadFile(dir + "/files.1");
  for (uint32_t at = c.DataStart + 10; at < c.DataStart + 40; ++at) bytes[at] = static_cast<char>(~bytes[at]);
  WriteFile(dir + "/files.1", bytes);
  arc.SetCompressedFile(dir + "/other.1");
  arc.SetCompressedFile(dir + "/files.1");
  Process(files);
  EXPECT_THROW(arc.Extract(), EQiCompress);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadFile(dir + "/out/" + ExtractFileName(files[i])), ReadFile(files[i])) << i;
  std::vector<std::string> left;
  ListDirectory(dir + "/out", &left);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt"}));

  std::system(("rm -f '" + dir + "'/out/*").c_str());
  arc.FilesToProcess().Clear();  // a failed extraction keeps its list
  arc.Overwrite = owNever;
  Process({files[0], files[1], files[0]});
  arc.Extract();
  EXPECT_EQ(ReadFile(dir + "/out/a.txt"), ReadFile(files[0]));
  left.clear();
  ListDirectory(dir + "/out", &left);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Many small members in one extraction share the read blocks, the inflate
// stream and the output buffer: taken in reverse order, named in another
// case, one beside a file of its part's name, each lands with its own bytes.
TEST_F(Archive, ManySmallMembersInAnyOrderExtractWhole) {
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i)
    files.push_back(Make("m" + std::to_string(i) + ".txt", static_cast<size_t>(i * 37 % 5000), static_cast<unsigned>(i)));
  files.push_back(Make("large.bin", 600000, 9));  // spans several read blocks
  Process(files);
  arc.Add(false, 0);
  WriteFile(dir + "/out/m7.txt.qnpart", "left by a run that failed");
  for (auto f = files.rbegin(); f != files.rend(); ++f) arc.FilesToProcess().Add(UpperCase(*f));
  arc.Extract();
  for (const auto& f : files) EXPECT_EQ(ReadFile(dir + "/out/" + ExtractFileName(f)), ReadFile(f)) << f;
  // A file of a part's name that no write of the suite made is the user's.
  EXPECT_EQ(ReadFile(dir + "/out/m7.txt.qnpart"), "left by a run that failed");
  std::vector<std::string> left;
  ListDirectory(dir + "/out", &left);
  EXPECT_EQ(left.size(), files.size() + 1);
}

// A member is found by the last stored path that is the same bytes (an
// appended copy is the member's update), else
// by the one path that is the same bytes ignoring case, whatever its
// characters: no byte is ignored and none joins its neighbour, and paths
// that differ in case alone are not guessed between, so one member is never
// taken for another.
TEST(ArchiveHeaders, LookupByNameIsTheSameBytesIgnoringCase) {
  const std::vector<std::string> queries = {"DIR\\README.TXT", "dir\\readme.txt", "b-c.txt", "B-C.TXT", "bc.txt",
                                            "\xC9T\xC9.TXT", "\xE9t\xE9.txt", "x\x01y", "xy", std::string("xy\0", 3),
                                            "xy;z", "missing", ""};
  for (bool withOthers : {false, true}) {
    TFileHeaders h;
    std::vector<std::string> paths = {"Dir\\Readme.TXT", "dir\\readme.txt", "b-c.txt", "bc.txt", "xy"};
    if (withOthers) paths.insert(paths.begin() + 1, {"\xE9t\xE9.txt", "x\x01y", std::string("xy\0", 3), "xy;z"});
    if (withOthers) paths.push_back("b-c.txt");
    for (const auto& p : paths) {
      TFileHeader header;
      header.Data.Path = p;
      h.Add(header);
    }
    for (int round = 0; round < 2; ++round) {
      for (const auto& q : queries) {
        int expected = -1, caseBlind = -1;
        std::vector<std::string> blind;
        for (int i = 0; i < h.Count(); ++i)
          if (std::as_const(h).Items(i).Data.Path == q) expected = i;
        for (int i = 0; i < h.Count(); ++i) {
          const std::string& p = std::as_const(h).Items(i).Data.Path;
          if (AnsiLowerCase(p) == AnsiLowerCase(q)) {
            if (std::find(blind.begin(), blind.end(), p) == blind.end()) blind.push_back(p);
            if (blind.size() == 1 && p == blind[0]) caseBlind = i;
          }
        }
        if (expected < 0 && blind.size() == 1) expected = caseBlind;
        int matches = -1;
        EXPECT_EQ(h.IndexByName(q, &matches), expected) << withOthers << " " << round << " " << q;
        EXPECT_EQ(matches, static_cast<int>(blind.size())) << withOthers << " " << round << " " << q;
        EXPECT_EQ(h.IndexByName(q), expected) << withOthers << " " << round << " " << q;
      }
      if (round == 0) {
        // Two paths that differ in case alone: each found as it stands,
        // neither for a third spelling.
        EXPECT_EQ(h.IndexByName("Dir\\Readme.TXT"), 0);
        EXPECT_EQ(h.IndexByName("dir\\readme.txt"), withOthers ? 5 : 1);
        EXPECT_EQ(h.IndexByName("DIR\\README.TXT"), -1);
      }
      // A path changed through the list is found under its new name.
      h.Items(0).Data.Path = "renamed.txt";
      EXPECT_EQ(h.IndexByName("RENAMED.TXT"), 0);
    }
    EXPECT_EQ(h.IndexByName("\xC9T\xC9.TXT"), withOthers ? 1 : -1);
    EXPECT_EQ(h.IndexByName("xy"), withOthers ? 8 : 4);
    EXPECT_EQ(h.IndexByName("x\x01y"), withOthers ? 2 : -1);
  }
}

TEST_F(Archive, HostileArchivesLeaveEverythingOutsideAndExistingFilesIntact) {
  // Names that try to leave the folder land inside it or are refused.
  std::string x = Make("x", 100, 7);
  RunOutput("/usr/bin/python3 " QN_TEST_SOURCE_DIR "/tests/installer/qiarchive.py write " + dir + "/evil.arc 0 0 " + x);
  std::string good = ReadFile(dir + "/evil.arc");
  const std::pair<std::string, std::string> names[] = {
      {"../x", "x"}, {"a/../../b", "b"}, {"/etc/zz", "zz"}, {"C:y", "y"}, {"..\\..\\w", "w"}, {"..", ""}, {"a/.", ""}};
  for (const auto& [name, lands] : names) {
    std::string bad = good;
    std::string path = dir + "/src/x";
    std::string stored(1, static_cast<char>(name.size()));
    stored += name;
    bad.replace(5 + 20, 1 + path.size(), stored + std::string(path.size() - name.size(), '\0'));
    WriteFile(dir + "/evil2.arc", bad);
    TQiCompress e(nullptr);
    e.SetCompressedFile(dir + "/evil2.arc");
    e.ExtractDirectory = dir + "/out/inner";
    e.FilesToProcess().Add(name);
    if (lands.empty()) {
      EXPECT_THROW(e.Extract(), EQiCompress) << name;
    } else {
      e.Extract();
      EXPECT_EQ(ReadFile(dir + "/out/inner/" + lands), ReadFile(x)) << name;
    }
  }
  std::vector<std::string> outside;
  ListDirectory(dir + "/out", &outside);
  EXPECT_EQ(outside, std::vector<std::string>{"inner"});

  // Flipped data, a flipped checksum and cuts: clear errors, the existing
  // target keeps its bytes.
  std::string target = dir + "/out/x";
  auto attempt = [&](const std::string& bytes) -> std::string {
    WriteFile(dir + "/hostile.arc", bytes);
    WriteFile(target, "keep me");
    TQiCompress e(nullptr);
    e.SetCompressedFile(dir + "/hostile.arc");
    e.ExtractDirectory = dir + "/out";
    e.FilesToProcess().Add(x);
    try {
      e.Extract();
    } catch (const EQiCompress& err) {
      EXPECT_EQ(ReadFile(target), "keep me");
      EXPECT_FALSE(FileExists(target + ".qnpart"));
      return err.what();
    }
    return "extracted";
  };
  std::string flipped = good;
  flipped[5 + 172 + 20] ^= 0x40;
  EXPECT_NE(attempt(flipped).find("does not match"), std::string::npos);
  std::string sum = good;
  sum.back() ^= 1;
  EXPECT_NE(attempt(sum).find("does not match"), std::string::npos);
  for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, size_t{100}, size_t{177}, good.size() - 1}) {
    std::string r = attempt(good.substr(0, cut));
    EXPECT_NE(r, "extracted") << cut;
  }
  std::string huge = good;
  huge[0] = '\xff';
  huge[1] = '\xff';
  huge[2] = '\xff';
  huge[3] = '\x7f';
  EXPECT_NE(attempt(huge).find("could possible be corrupt"), std::string::npos);
  std::string longer = good;
  longer[5 + 20] = 101;
  EXPECT_NE(attempt(longer).find("could possible be corrupt"), std::string::npos);
  // A file date no file can carry (here 1e300 days, and not a number).
  for (double date : {1e300, std::nan("")}) {
    std::string dated = good;
    std::memcpy(&dated[5 + 4], &date, 8);
    EXPECT_NE(attempt(dated).find("Cannot set the date"), std::string::npos) << date;
  }
  // A bomb: a stored size smaller than what the stream inflates to.
  std::string bomb = good;
  bomb[5 + 128] = 10;
  EXPECT_NE(attempt(bomb).find("does not match"), std::string::npos);
}

TEST_F(Archive, LongSourcePathsAreRefusedWhole) {
  std::string longName(120, 'n');
  std::string cut = (dir + "/src/" + longName).substr(0, 100);
  WriteFile(cut, "another file");  // what the cut path would have named
  arc.FilesToProcess().Add(dir + "/src/" + longName);
  try {
    arc.Add(false, 0);
    ADD_FAILURE();
  } catch (const EQiCompress& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot add the file " + dir + "/src/" + longName +
                                         ": its name has " + std::to_string(dir.size() + 5 + 120) +
                                         " characters, and an archive holds names of at most 100");
  }
}

TEST_F(Archive, FullDiskRaisesAndKeepsTheExistingFile) {
  std::string a = Make("a.bin", 400000, 9);
  arc.CompressionLevel = colNone;
  Process({a});
  arc.Add(false, 0);
  WriteFile(dir + "/out/a.bin", "old bytes");
  int code = ExitCodeOfChild([&] {
    // A file size limit stands in for a full disk: writes past it fail.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    arc.FilesToProcess().Add(a);
    int result = 3;
    try {
      arc.Extract();
    } catch (const EpcDiskFull& e) {
      result = std::string(e.what()) ==
                       "The disk is full: " + dir + "/out/a.bin could not be written; the file was not extracted"
                   ? 0
                   : 4;
    } catch (...) {
      result = 5;
    }
    return result;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir + "/out/a.bin"), "old bytes");
  EXPECT_FALSE(FileExists(dir + "/out/a.bin.qnpart"));
}

TEST_F(Archive, UnwritableFolderRaisesAndKeepsTheExistingFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the extraction as another user";
  std::string a = Make("a.bin", 5000, 4);
  arc.CompressionLevel = colDefault;
  Process({a});
  arc.Add(false, 0);
  WriteFile(dir + "/out/a.bin", "old bytes");
  // The archive is readable by all; the folder and its file belong to root.
  chmod(dir.c_str(), 0755);
  chmod((dir + "/files.1").c_str(), 0644);
  chmod((dir + "/out").c_str(), 0755);
  chmod((dir + "/out/a.bin").c_str(), 0644);
  int code = ExitCodeOfChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 6;
    arc.FilesToProcess().Clear();
    arc.FilesToProcess().Add(a);
    int result = 3;
    try {
      arc.Extract();
    } catch (const EQiCompress& e) {
      std::string what = e.what();
      result = what == "Cannot create the file " + dir + "/out/a.bin: Permission denied" ? 0 : 4;
    } catch (...) {
      result = 5;
    }
    return result;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir + "/out/a.bin"), "old bytes");
  EXPECT_FALSE(FileExists(dir + "/out/a.bin.qnpart"));
}

}  // namespace
