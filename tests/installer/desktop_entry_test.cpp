/*
 * Checks that desktop entry files survive a write and a read back, that a program's icon is found
 * beside it, and that program groups keep their items in order. The tests share a fixture that
 * makes a temporary folder and points the home and XDG variables into it, so SetUp has to run
 * before any path is asked for. Files that were written go through outside checkers as well as
 * through the reader, so a mistake that the writer and reader share can still show up.
 */
#include "installer/desktop_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "installer/program_manager.h"
#include "platform/core/files.h"
#include "platform/os/make_path.h"
#include "platform/os/replace_file.h"

namespace {

// Asks the shell to look the tool up on the PATH; an exit status of 0 means it was found.
bool HaveTool(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// Runs the checker on the file; "" when it is content, else its complaint.
std::string Check(const std::string& command, const std::string& path) {
  // The output goes to a file beside the checked one. The single quotes below are needed because
  // the test folder has a blank in its name; a path holding a single quote would end them early.
  std::string out = path + ".check";
  int rc = std::system((command + " '" + path + "' >'" + out + "' 2>&1").c_str());
  TStringList lines;
  lines.LoadFromFile(out);
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) text += lines[i] + "\n";
  DeleteFileAt(out);
  // A checker that fails without a word still has to give a text that isn't empty, since the
  // callers compare with "".
  if (rc != 0) return text.empty() ? "failed" : text;
  // With exit status 0, output that mentions "error" still counts as a complaint, while plain
  // warnings or hints pass.
  return text.find("error") == std::string::npos ? "" : text;
}

class DesktopFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("desktop-file-validate") || !HaveTool("xmllint"))
      GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) or xmllint (libxml2-utils) is not installed";
    // The blank in the prefix puts one into every path built from root, so quoting is tested
    // throughout.
    root = CreatePrivateTempDirectory("qn desktop-");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped the test; root is empty then and there is nothing to
    // remove.
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
  std::string root;
};

TEST_F(DesktopFiles, ExecArgumentsSurviveQuotingAndTheEntriesAreValid) {
  // Each argument holds something that the Exec line or a shell could misread: blanks, percent
  // signs, quotes, dollar, backquotes, separators, a backslash, an empty argument, a tab and a
  // byte outside ASCII.
  const std::vector<std::string> args = {
      "Quillion",     "two words", "100%",      "%f",        "say \"hi\"", "$HOME",  "`id`",
      "a;b|c&d",      "back\\slash", "",        "tab\there", "it's",      "~user",  "plain-arg",
      "\xe9t\xe9"};  // "été" in the system's code page
  TDesktopEntry e;
  e.Name = "Quillion \xe9";
  e.Program = root + "/Program Files/Quillion/quillion";
  e.Arguments = args;
  // Written with backslashes on purpose: the entry read back further down has forward slashes in
  // its Path.
  e.Path = root + "\\Program Files\\Quillion";
  e.Icon = root + "/Program Files/Quillion/quillion.png";
  const std::string path = root + "/Quillion.desktop";
  WriteDesktopEntry(path, e, 0755);
  EXPECT_EQ(Check("desktop-file-validate", path), "");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  TDesktopEntry back;
  ASSERT_TRUE(ReadDesktopEntry(path, back));
  EXPECT_EQ(back.Type, "Application");
  EXPECT_EQ(back.Name, e.Name);
  EXPECT_EQ(back.Program, e.Program);
  EXPECT_EQ(back.Arguments, args);
  EXPECT_EQ(back.Path, root + "/Program Files/Quillion");
  EXPECT_EQ(back.Icon, e.Icon);
  EXPECT_FALSE(back.NoDisplay);

  // Kept out of the menu, and still a valid launcher.
  e.NoDisplay = true;
  WriteDesktopEntry(path, e, 0755);
  EXPECT_EQ(Check("desktop-file-validate", path), "");
  ASSERT_TRUE(ReadDesktopEntry(path, back));
  EXPECT_TRUE(back.NoDisplay);

  // Percent signs are doubled so no argument becomes a field code.
  EXPECT_EQ(QuoteExecArgument("%f"), "%%f");
  // A blank only needs the surrounding quotes; a dollar sign inside them needs a backslash as
  // well.
  EXPECT_EQ(QuoteExecArgument("two words"), "\"two words\"");
  EXPECT_EQ(QuoteExecArgument("$HOME"), "\"\\$HOME\"");

  TDesktopEntry link;
  link.Type = "Link";
  link.Name = "Quillion home page";
  link.URL = "http://www.example.com/quillion?a=1&b=2";
  const std::string linkPath = root + "/Quillion home page.desktop";
  WriteDesktopEntry(linkPath, link, 0755);
  EXPECT_EQ(Check("desktop-file-validate", linkPath), "");
  // back still holds the application read earlier, so Type and URL must be overwritten by this
  // read.
  ASSERT_TRUE(ReadDesktopEntry(linkPath, back));
  EXPECT_EQ(back.Type, "Link");
  EXPECT_EQ(back.URL, link.URL);
}

// A program's own icon is the picture file beside it with its name.
TEST_F(DesktopFiles, AProgramsIconIsTheFileBesideItWithItsName) {
  const std::string dir = root + "/Program Files/Quillion";
  ASSERT_TRUE(MakePath(dir));
  EXPECT_EQ(ProgramIconFile(dir + "/quillion"), "");
  WriteFileReplacing(dir + "/quillion.png", "png");
  EXPECT_EQ(ProgramIconFile(dir + "/quillion"), dir + "/quillion.png");
  WriteFileReplacing(dir + "/quillion.svg", "<svg/>");
  // With both pictures present the .svg wins over the .png.
  EXPECT_EQ(ProgramIconFile(dir + "/quillion"), dir + "/quillion.svg");
  // The .exe ending is dropped before the picture's name is formed, so this gives the same icon as
  // the bare name.
  EXPECT_EQ(ProgramIconFile(dir + "/quillion.exe"), dir + "/quillion.svg");
  // A folder of that name is no icon, nor is the program itself.
  ASSERT_TRUE(MakePath(dir + "/tool.svg"));
  EXPECT_EQ(ProgramIconFile(dir + "/tool"), "");
  WriteFileReplacing(dir + "/viewer.svg", "<svg/>");
  // Here the picture's name would be the program file itself.
  EXPECT_EQ(ProgramIconFile(dir + "/viewer.svg"), "");
  EXPECT_EQ(ProgramIconFile(""), "");
}

TEST_F(DesktopFiles, ProgramGroupsListTheirItemsAndReplaceInPlace) {
  TProgramManager pm(nullptr);
  pm.AddItem("\"/x/y\"", "Nothing", "", 0, "", 0);  // no current group: nothing happens
  pm.CreateGroup("Quillion & Co");
  EXPECT_EQ(pm.CurrentGroup(), "Quillion & Co");
  EXPECT_EQ(pm.ItemCount(), 0);
  // The quoted first part is the program and the rest its arguments; the folder comes in quotes
  // too.
  pm.AddItem("\"" + root + "/Quillion/quillion\" -x \"a b\"", "Quillion", "", 0, "\"" + root + "/Quillion\"", 0);
  pm.AddItem("\"" + root + "/Quillion/readme viewer\"", "Read me", "", 0, "\"" + root + "/Quillion\"", 0);
  ASSERT_EQ(pm.ItemCount(), 2);
  // Items count from 1 in the order they were added, titles match by exact case, and -1 means not
  // found.
  EXPECT_EQ(pm.FindItem("Read me"), 2);
  EXPECT_EQ(pm.FindItem("read me"), -1);
  EXPECT_EQ(pm.ItemField(1, 3), root + "/Quillion");

  // Replacing keeps the place and leaves one item of that title.
  pm.ReplaceItem("Quillion");
  // ReplaceItem takes the old item out at once, so the count falls from 2 to 1. The next AddItem
  // fills the place it had, which is why Quillion is found at 1 again and not at 2.
  EXPECT_EQ(pm.ItemCount(), 1);
  pm.AddItem("\"" + root + "/Quillion/quillion\" -y", "Quillion", "", 0, "\"" + root + "/Quillion\"", 0);
  ASSERT_EQ(pm.ItemCount(), 2);
  EXPECT_EQ(pm.FindItem("Quillion"), 1);
  EXPECT_EQ(pm.ItemField(1, 2), "\"" + root + "/Quillion/quillion\" -y");

  // The group's name has an ampersand, which must be escaped for the menu file to be well-formed
  // XML.
  const std::string menu = TProgramManager::MenuFile("Quillion & Co");
  EXPECT_EQ(Check("xmllint --noout", menu), "");
  EXPECT_EQ(Check("desktop-file-validate", TProgramManager::DirectoryFile("Quillion & Co")), "");
  for (const char* title : {"Quillion", "Read me"})
    EXPECT_EQ(Check("desktop-file-validate", TProgramManager::ItemFile("Quillion & Co", title)), "") << title;
  TDesktopEntry item;
  ASSERT_TRUE(ReadDesktopEntry(TProgramManager::ItemFile("Quillion & Co", "Quillion"), item));
  EXPECT_EQ(item.Arguments, std::vector<std::string>{"-y"});

  TStringList groups;
  pm.CreateGroup("Second");
  pm.ListGroups(groups);
  // Sorted so that the test doesn't depend on the order in which groups are listed.
  groups.Sort();
  ASSERT_EQ(groups.Count(), 2);
  EXPECT_EQ(groups[0], "Quillion & Co");
  EXPECT_EQ(groups[1], "Second");

  // A group whose files went away cannot be shown.
  DeleteFileAt(TProgramManager::MenuFile("Second"));
  // Second was created last and so is the current group that this item would go to.
  EXPECT_THROW(pm.AddItem("\"/x\"", "X", "", 0, "", 0), EQIPMCannotOpenGroup);
}

}  // namespace
