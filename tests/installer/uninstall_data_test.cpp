/*
 * Checks what the uninstall data holds after an install step: the program entry, the numbered file
 * lines, and the records of files, folders and values written. The fixture points HOME and the XDG
 * folders at a fresh private folder, and the tests write through the installer's calls and read
 * back through the registry functions. Order matters: a file is put on disk, then recorded, then
 * listed, because a file with no record, or one changed since, is refused a line.
 */
#include "installer/uninstall_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "installer/qi_routines.h"
#include "platform/core/files.h"
#include "platform/os/sha256.h"

namespace {

class Uninstall : public ::testing::Test {
 protected:
  // The variables are set before the first registry call of a test, and the last argument 1
  // replaces values left by the test before.
  void SetUp() override {
    root = CreatePrivateTempDirectory("qnuninst-");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    key = UninstallKey("Quillion");
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string File(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk before a caller hashes them.
    std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    return root + "/" + name;
  }
  // The file has to exist before it is recorded, because the record takes its size and hash from
  // the disk.
  std::string Written(const std::string& name, const std::string& bytes) {
    std::string path = File(name, bytes);
    RecordInstalled(key, TInstalledKind::File, path);
    return path;
  }
  // The subkey is appended as it stands, so it brings its own leading backslash. The default text
  // tells a value that is absent from one that is empty.
  std::string Read(const std::string& sub, const std::string& name) {
    return RegReadString(4, key + sub, name, "(missing)");
  }
  std::string root, key;
};

TEST_F(Uninstall, ProgramEntryQuotesAPathWithABlank) {
  WriteUninstallProgramEntry(key, "/opt/Quillion", "uninstall.exe", "Quillion");
  EXPECT_EQ(key, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillion");
  EXPECT_EQ(Read("", "DisplayName"), "Quillion");
  EXPECT_EQ(Read("", "UninstallString"), "/opt/Quillion/uninstall.exe Quillion");
  const std::string spaced = UninstallKey(" My product ");
  // The blanks around the product name and the backslash after the folder are dropped. Only the
  // path gets quotes; the blank inside "My product" does not.
  WriteUninstallProgramEntry(spaced, "/home/a b/Quillion\\", "uninstall.exe", " My product ");
  EXPECT_EQ(RegReadString(4, spaced, "DisplayName", ""), "My product");
  EXPECT_EQ(RegReadString(4, spaced, "UninstallString", ""), "\"/home/a b/Quillion/uninstall.exe\" My product");
}

TEST_F(Uninstall, FilesLinesCountUpAndSkipABadSubkey) {
  std::vector<std::string> paths;
  // Ten files take the numbering past one digit, so the last value must be File10.
  for (int i = 1; i <= 10; ++i) paths.push_back(Written("f" + std::to_string(i), std::string(i, 'x')));
  for (const std::string& p : paths) EXPECT_TRUE(AddUninstallFileLine(key, p));
  EXPECT_EQ(Read("\\Files", "Entries"), "10");
  EXPECT_EQ(Read("\\Files", "File1"), paths[0]);
  EXPECT_EQ(Read("\\Files", "File10"), paths[9]);

  // An "Entries" that is no number sends the line to the next subkey.
  RegWriteString(4, key + "\\Files", "Entries", "ten");
  const std::string more = Written("more", "m");
  EXPECT_TRUE(AddUninstallFileLine(key, more));
  EXPECT_EQ(Read("\\Files1", "Entries"), "1");
  EXPECT_EQ(Read("\\Files1", "File1"), more);
}

TEST_F(Uninstall, ActiveXLinesAreKeptApart) {
  const std::pair<const char*, const char*> cases[] = {{"grid.ocx", ";0"}, {"server.EXE", ";1"}, {"x.exe", ";1"}};
  int n = 0;
  for (const auto& [name, tail] : cases) {
    // These files are neither created nor recorded, yet their lines are written. The tail depends
    // on the extension, whatever its case.
    AddUninstallActiveXLine(key, root + "/" + name, name);
    ++n;
    EXPECT_EQ(Read("\\ActiveX", "File" + std::to_string(n)), root + "/" + name + tail);
  }
  EXPECT_EQ(Read("\\ActiveX", "Entries"), "3");
  EXPECT_EQ(Read("\\Files", "Entries"), "(missing)");
}

TEST_F(Uninstall, OnlyWhatWeWroteAndLeftUnchangedIsListed) {
  const std::string ours = Written("quillion", "program");
  const std::string table = Written("contacts.DAT", "blank table");
  const std::string users = File("letter.doc", "the user's");  // never written by us
  RecordInstalled(key, TInstalledKind::Folder, root + "/Docs");
  RecordInstalled(key, TInstalledKind::Value, "HKEY_LOCAL_MACHINE\\Software\\Quillion\\Path");
  EXPECT_TRUE(AddUninstallFileLine(key, ours));
  EXPECT_TRUE(AddUninstallFileLine(key, table));
  EXPECT_FALSE(AddUninstallFileLine(key, users));
  EXPECT_EQ(UninstallFileLines(key), (std::vector<std::string>{ours, table}));

  std::vector<TInstalledRecord> records = InstalledRecords(key);
  // Records come back in the order they were made: two files, the folder, the value.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Size, 7);
  EXPECT_EQ(records[0].Sha256, Sha256FileHex(ours));
  EXPECT_EQ(records[2].Kind, TInstalledKind::Folder);
  EXPECT_EQ(records[3].Path, "HKEY_LOCAL_MACHINE\\Software\\Quillion\\Path");

  // A second install keeps the table the user changed: it is no longer ours.
  File("contacts.DAT", "the user's contacts");
  // The bytes no longer match the recorded hash, so the line is refused, and the old line and
  // record go too: four records become three.
  EXPECT_FALSE(AddUninstallFileLine(key, table));
  EXPECT_EQ(UninstallFileLines(key), std::vector<std::string>{ours});
  EXPECT_FALSE(InstalledUnchanged(key, table));
  EXPECT_EQ(InstalledRecords(key).size(), 3u);
  // Recording the same file again replaces its record.
  RecordInstalled(key, TInstalledKind::File, ours);
  EXPECT_EQ(InstalledRecords(key).size(), 3u);
}

TEST_F(Uninstall, AValueIsOursOnlyWhenTheWriteChangedIt) {
  const std::string k = "\\SOFTWARE\\Microsoft\\Windows\\Help";
  RegWriteString(4, k, "USER.HLP", "/home/user/help");
  WriteInstalledString(key, k, "USER.HLP", "/home/user/help");  // the user's, same text
  WriteInstalledString(key, k, "OURS.HLP", "/opt/q");           // new
  RegWriteString(4, k, "OLD.HLP", "/old");
  WriteInstalledString(key, k, "OLD.HLP", "/opt/q");  // changed by us
  std::vector<std::string> paths;
  for (const TInstalledRecord& r : InstalledRecords(key)) {
    EXPECT_EQ(r.Kind, TInstalledKind::Value);
    paths.push_back(r.Path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"HKEY_LOCAL_MACHINE" + k + "\\OURS.HLP", "HKEY_LOCAL_MACHINE" + k + "\\OLD.HLP"}));
  EXPECT_EQ(RegReadString(4, k, "OLD.HLP", ""), "/opt/q");
  // Written again with the same text, the value stays listed once.
  WriteInstalledString(key, k, "OURS.HLP", "/opt/q");
  // An unchanged write adds no record, but it also leaves the earlier one in place.
  EXPECT_EQ(InstalledRecords(key).size(), 2u);
}

}  // namespace
