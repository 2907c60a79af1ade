/*
 * Checks version comparison, version records inside ELF files, the choice between a new and an
 * existing file, and the layouts of the self-extractor and the file list. Versioned builds real
 * programs with objcopy, and both the reading test and the decision table rest on them. Files are
 * written, read back through the installer's functions, then damaged to see that the readers
 * refuse them or find no version. The fixture's folder is new for each test and removed
 * afterwards.
 */
#include "installer/version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "installer/distribution.h"
#include "platform/core/files.h"
#include "platform/os/file_times.h"

namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// The result is 1 when the first version is higher, 2 when the second is, and 0 when they are
// equal. Fields compare as numbers, so 1.10 beats 1.9, but a field with a letter compares as text:
// 2a beats 10 because '2' sorts after '1'. A field that is missing on one side loses even to 0, as
// in 1.0 against 1.0.0.
TEST(Versions, CompareTable) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {{"1.10", "1.9", 1},      {"1.0a", "1.0b", 2}, {"1.0", "1.0.0", 2},   {"", "", 0},
               {"", "1", 2},            {"10", "9", 1},      {"2a", "2", 1},        {"1.2.1", "1.2", 1},
               {"1.7.0.0", "1.7.0.0", 0}, {"99999999999", "4294967296", 1}, {"4294967297", "4294967297", 0},
               {"007", "7", 0},         {"2a", "10", 1},
               // The first field empty on both sides ends it as equal.
               {"16..6086.8", "16..6086.8.14", 0}, {"1..5", "1..7", 0}, {"1..5", "1.0.5", 2},
               {"1.", "1", 0},          {"1.", "1.0", 2},
               // Numbers beyond 32 bits compare by value, not as text.
               {"10000000000", "9999999999", 1}, {"1.4294967296", "1.4294967295", 1},
               // A leading sign reads as part of the number.
               {"+5", "4", 1},          {"+5", "5", 0},      {"-1", "0", 2},        {"-10", "-9", 2},
               {"-0", "0", 0},          {"1.-2", "1.-10", 1}, {"-", "0", 2},        {"+", "+", 0}};
  for (const auto& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

class VersionFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = CreatePrivateTempDirectory("qnver-"); }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // An ELF program carrying a version record, made with objcopy.
  std::string Versioned(const std::string& name, const std::string& version) {
    TVersionRecord r;
    // Parts that the text does not give stay 0.
    int a = 0, b = 0, c = 0, d = 0;
    std::sscanf(version.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    r.fileMS = r.productMS = static_cast<uint32_t>(a << 16 | b);
    r.fileLS = r.productLS = static_cast<uint32_t>(c << 16 | d);
    r.fileType = 1;
    r.fileOS = 4;
    r.language = 0x0409;
    r.codePage = 1252;
    // ProductVersion is shorter than the packed number on purpose of the check: the reader must
    // return this string, 1.7, and not 1.7.0.0.
    r.strings = {{"CompanyName", "Marbelund"}, {"ProductName", "Quillion"}, {"ProductVersion", "1.7"}};
    WriteFile(dir + "/rec.bin", EncodeVersionRecord(r));
    std::string path = dir + "/" + name;
    // objcopy writes a new file, so /bin/true itself stays as it was. Each call also overwrites
    // rec.bin, which then matches only the newest program.
    EXPECT_EQ(std::system(("objcopy --add-section .qnversion='" + dir + "/rec.bin' /bin/true '" + path + "'").c_str()), 0);
    return path;
  }
  std::string dir;
};

TEST_F(VersionFiles, RecordReadsBackAndEqualsObjcopysDump) {
  std::string prog = Versioned("prog", "1.7.0.0");
  TVersionResource res(nullptr);
  res.SetFileName(prog);
  EXPECT_EQ(res.VersionInfo().FileVersion, "1.7.0.0");
  EXPECT_EQ(res.VersionInfo().ProductVersion, "1.7");
  EXPECT_EQ(res.VersionInfo().CompanyName, "Marbelund");
  EXPECT_EQ(res.VersionInfo().FileType, "Application");
  EXPECT_EQ(res.VersionInfo().FileOS, "32 bit Windows");
  EXPECT_EQ(res.VersionInfo().PrimaryLanguage, 9);
  // The language selects the strings only. The file version comes from the packed numbers, so it
  // survives the change.
  res.SetLanguage(cmp_TVersion::lnGerman);  // another string table: none
  EXPECT_EQ(res.VersionInfo().CompanyName, "");
  EXPECT_EQ(res.VersionInfo().FileVersion, "1.7.0.0");
  // Given no output file, objcopy rewrites prog in place, so its bytes are read for the damage
  // cases only after this.
  ASSERT_EQ(std::system(("objcopy --dump-section .qnversion='" + dir + "/dump.bin' '" + prog + "'").c_str()), 0);
  EXPECT_EQ(ReadFile(dir + "/dump.bin"), ReadFile(dir + "/rec.bin"));
  // Other files, and damaged ELF files, have no version.
  std::string elf = ReadFile(prog);
  // The offsets are fields of the 64 bit ELF header: section table position, section count, index
  // of the name section, and entry size. Two bytes are overwritten in each, so the count, for
  // example, becomes 65535.
  const std::pair<size_t, char> damage[] = {{0x28, '\x7f'}, {0x3C, '\xff'}, {0x3E, '\x70'}, {0x3A, '\x01'}};
  for (const auto& [at, byte] : damage) {
    std::string bad = elf;
    bad[at] = byte;
    bad[at + 1] = byte;
    WriteFile(dir + "/bad", bad);
    EXPECT_EQ(FileVersionOf(dir + "/bad"), "") << at;
  }
  WriteFile(dir + "/text", "hello");
  EXPECT_EQ(FileVersionOf(dir + "/text"), "");
  EXPECT_EQ(FileVersionOf("/bin/true"), "");
  EXPECT_EQ(FileVersionOf(elf.substr(0, 100)), "");
}

TEST_F(VersionFiles, DecisionTable) {
  std::string v2 = Versioned("v2", "2.0.0.0"), v1 = Versioned("v1", "1.0.0.0");
  std::string plain = dir + "/plain", plain2 = dir + "/plain2";
  WriteFile(plain, "x");
  WriteFile(plain2, "y");
  TDateTime now = 0;
  // The dates are built around plain's own stamp, not the clock, which gives v1 before plain,
  // plain2 equal to plain, and v2 after both.
  GetFileDate(plain, &now);
  SetFileDate(v2, now + 1);
  SetFileDate(v1, now - 1);
  SetFileDate(plain2, now);
  std::string missing = dir + "/missing";
  struct Case {
    TOverwriteType rule;
    std::string newer, existing;
    uint8_t result;
  };
  // Here 2 takes the new file, 3 keeps the existing one and 1 is a tie; 0 comes from the date rule
  // when either file is missing. A file without a version loses to one that has it, and two
  // without tie.
  const Case cases[] = {
      {owAlways, v1, v2, 2},      {owNever, v2, v1, 3},         {owNever, v2, missing, 2},
      {owVersion, v2, v1, 2},     {owVersion, v1, v2, 3},       {owVersion, v1, v1, 1},
      {owVersion, plain, plain2, 1}, {owVersion, v1, plain, 2}, {owVersion, plain, v1, 3},
      {owDate, v2, plain, 2},     {owDate, v1, plain, 3},       {owDate, plain, plain2, 1},
      {owDate, v2, missing, 0},   {owVersionDate, v1, v1, 1},   {owVersionDate, plain, plain2, 1},
      {owVersionDate, v1, v2, 3}, {owVersionDate, plain2, plain, 1}, {owDate, missing, plain, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecideFileAgainstFile(c.newer, c.existing, c.rule), c.result)
        << c.rule << " " << c.newer << " " << c.existing;
  EXPECT_EQ(DecideMemberAgainstFile("3.0", v2, owVersion, 0), 2);
  // Neither side has a version, so the tie passes to the date, and the later member wins.
  EXPECT_EQ(DecideMemberAgainstFile("", plain, owVersionDate, now + 2), 2);
  EXPECT_EQ(DecideMemberAgainstFile("", plain, owDate, now - 2), 3);
}

TEST_F(VersionFiles, TrailerSelfExtractorAndFileList) {
  WriteFile(dir + "/setup.exe", std::string(3000, 'L'));
  WriteFile(dir + "/setup.1", std::string(500, 'S'));
  // There is no files.1 yet, so its two positions stay 0.
  TSelfExtractorTrailer t = WriteSelfExtractor(dir + "/setup.exe", dir + "/setup.1", dir + "/files.1");
  EXPECT_EQ(t.Files1Start, 0);
  EXPECT_EQ(t.Files1Last, 0);
  // The first call appended to setup.exe, so it is reset to its 3000 bytes before the second.
  WriteFile(dir + "/setup.exe", std::string(3000, 'L'));
  WriteFile(dir + "/files.1", std::string(700, 'F'));
  t = WriteSelfExtractor(dir + "/setup.exe", dir + "/setup.1", dir + "/files.1");
  std::string all = ReadFile(dir + "/setup.exe");
  ASSERT_EQ(all.size(), 3000u + 500 + 700 + 56);
  TSelfExtractorTrailer r = ReadTrailer(dir + "/setup.exe");
  EXPECT_EQ(r.Setup1Start, 3000);
  // Positions count from 0 and the last one is inclusive: 3000 + 500 - 1 = 3499, and the next
  // archive starts at 3500.
  EXPECT_EQ(r.Setup1Last, 3499);
  EXPECT_EQ(r.Files1Start, 3500);
  EXPECT_EQ(r.Files1Last, 4199);
  EXPECT_EQ(all.substr(static_cast<size_t>(r.Files1Start), 700), std::string(700, 'F'));
  // Short files, an unmarked end, and archives past the trailer are refused.
  std::string bads[] = {all.substr(0, 55), all.substr(0, all.size() - 56) + std::string(56, '\0'), all};
  // The trailer is the last 56 bytes and starts at 4200, so this alters byte 4228.
  bads[2][all.size() - 56 + 28] = '\x7f';
  for (const auto& bad : bads) {
    WriteFile(dir + "/bad.exe", bad);
    // A catch is used because the message is checked as well as the type.
    try {
      ReadTrailer(dir + "/bad.exe");
      ADD_FAILURE();
    } catch (const IEInstall& e) {
      EXPECT_NE(std::string(e.what()).find("Could not read the extraction info"), std::string::npos);
    }
  }
  // A name of 39 characters is the longest accepted; 40 throws below. The date 45000.25 is exact
  // in binary, so it can be compared for equality.
  std::vector<TFileListRecord> list = {{10, 45000.25, std::string(39, 'n'), std::string(19, '9')},
                                       {0, 0, "b", ""}};
  WriteFileList(dir + "/filelist.lst", list);
  auto back = ReadFileList(dir + "/filelist.lst");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Name, std::string(39, 'n'));
  EXPECT_EQ(back[0].Version, std::string(19, '9'));
  EXPECT_EQ(back[0].Date, 45000.25);
  EXPECT_THROW(WriteFileList(dir + "/x.lst", {{1, 0, std::string(40, 'n'), ""}}), IEInstall);
  std::string lst = ReadFile(dir + "/filelist.lst");
  // The count's low byte goes from 2 to 3 while the file still holds two records.
  lst[0] = 3;  // the count passes the end
  WriteFile(dir + "/filelist.lst", lst);
  EXPECT_THROW(ReadFileList(dir + "/filelist.lst"), IEInstall);
}

}  // namespace
