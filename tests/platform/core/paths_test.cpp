/*
 * Checks path splitting, joining and extension changes on plain strings, without touching the
 * disk. Slash and backslash both count as separators on input, while separators that get added
 * come out as a slash. Expected parts follow the last separator and then the last dot after it, so
 * a dot in a folder name gives no extension.
 */
#include "platform/core/paths.h"

#include <gtest/gtest.h>

TEST(Paths, SplitsBothSeparatorKinds) {
  struct Case { const char* path; const char* dir; const char* name; const char* ext; };
  const Case cases[] = {
      {"C:\\Data\\contacts.DAT", "C:\\Data", "contacts.DAT", ".DAT"},
      {"/opt/quillion/Data/contacts.dat", "/opt/quillion/Data", "contacts.dat", ".dat"},
      {"Data/sub.dir\\file", "Data/sub.dir", "file", ""},
      {"name", "", "name", ""},
      {"/root", "/", "root", ""},
      {"/home/u/Minutes 10:30.txt", "/home/u", "Minutes 10:30.txt", ".txt"},  // a colon inside a name
      {"10:30.v2", "", "10:30.v2", ".v2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
}

TEST(Paths, JoinsAndChangesExtension) {
  EXPECT_EQ(JoinPath("/opt/q", "Data"), "/opt/q/Data");
  EXPECT_EQ(JoinPath("C:\\Q\\", "Data"), "C:\\Q\\Data");
  EXPECT_EQ(JoinPath("", "Data"), "Data");
  EXPECT_EQ(ChangeFileExt("Data\\contacts", ".IDX"), "Data\\contacts.IDX");
  EXPECT_EQ(ChangeFileExt("a.b/contacts.DAT", ".BLB"), "a.b/contacts.BLB");
  EXPECT_EQ(NativePath("Data\\Mail\\qm000001"), "Data/Mail/qm000001");
  // An empty path stays empty here and in JoinPath, since a lone slash would turn a relative name
  // into one under the root.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(IncludeTrailingPathDelimiter("Data"), "Data/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/b//"), "/a/b");
}
