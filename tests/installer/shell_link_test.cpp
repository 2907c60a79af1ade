// Links installed by a real run: a project built into files.1, installed
// with links to its program on the desktop, in the programs menu and in the
// start menu, an internet link, a link to an excluded file and one to the
// uninstaller; every entry checked by desktop-file-validate.
#include "installer/shell_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install_fixture.h"
#include "installer/desktop_entry.h"
#include "installer/path_expansion.h"
#include "installer/program_manager.h"
#include "installer/uninstall_data.h"
#include "installer/uninstall_exe.h"
#include "platform/core/system.h"
#include "platform/ui/scripted_prompts.h"

namespace {

// Returns an empty string for a valid entry, so a failed EXPECT_EQ against "" prints the
// validator's own output. An exit status of 0 is not enough: output containing the word "error"
// fails too, while hints and warnings pass. The single quotes keep a path with spaces, such as
// "Product home.desktop", as one shell argument.
std::string Validate(const std::string& path) {
  const std::string out = path + ".check";
  int rc = std::system(("desktop-file-validate '" + path + "' >'" + out + "' 2>&1").c_str());
  std::string text = ReadAll(out);
  std::remove(out.c_str());
  return rc == 0 && text.find("error") == std::string::npos ? "" : text + " (exit " + std::to_string(rc) + ")";
}

// Sets the engine as container, which is how the run comes to process the link. The target is left
// to the caller, who gives either an object link or a location.
TInstallShellLink* Link(TProject& p, const std::string& name, TCustomPathSpecifier* where, const std::string& dir) {
  auto* l = new TInstallShellLink(&p.Form);
  l->SetName(name);
  l->SetContainer(p.Engine);
  l->SetDestDirType(where);
  l->SetDestDir(dir);
  return l;
}

// Answers the first match, or nullptr when no file has the name. Callers use the result unchecked,
// so the name must be one the project really holds.
TInstallFile* FileNamed(TProject& p, const std::string& name) {
  for (TInstallFile* f : p.Files)
    if (f->FileName() == name) return f;
  return nullptr;
}

TEST(ShellLinks, ARunWritesValidEntriesForInstalledTargetsOnly) {
  // Without the validator every entry would fail, so the test skips before it builds anything.
  if (std::system("command -v desktop-file-validate >/dev/null") != 0)
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  TInstallFile* prog = FileNamed(p, "prog");
  TInstallFile* big = FileNamed(p, "big.bin");
  // Must be set before Start: the link named Excluded points at this file and has to find its
  // target left out of the install.
  big->Include = false;

  std::vector<TInstallShellLink*> program;
  // The casts give all three tuples one type. The specifiers are of different classes, and a
  // braced list in a range-for needs equal element types.
  for (auto [name, where, dir] : {std::tuple{"Desktop", (TCustomPathSpecifier*)FindStandardSpecifier<TqiDesktopMenu>(), ""},
                                  std::tuple{"Programs", (TCustomPathSpecifier*)FindStandardSpecifier<TqiProgramMenu>(), "\\Product"},
                                  std::tuple{"Start", (TCustomPathSpecifier*)FindStandardSpecifier<TqiStartMenu>(), ""}}) {
    TInstallShellLink* l = Link(p, name, where, dir);
    l->SetObjectLink(prog);
    // Covers each percent case at once. %i becomes the destination folder, the quotes keep "two
    // words" in one argument, the lone % after 100 is dropped, %%p becomes a literal %p, and the
    // unknown %x disappears. Four arguments remain, as listed in args below.
    l->Parameters = "-d \"%i\\two words\" 100% %%p %x";
    program.push_back(l);
  }
  // No name was set, so it comes from the target: its base name plus "lnk". Setting the object
  // link also switched the location type.
  EXPECT_EQ(program[0]->LinkName(), "prog.lnk");
  EXPECT_EQ(program[0]->ObjectLocationType(), FindStandardSpecifier<TqiObjectLink>());

  TInstallShellLink* web = Link(p, "Web", FindStandardSpecifier<TqiDesktopMenu>(), "");
  // The odd case of the extension is deliberate: it must still count as an internet link, and the
  // file written is "Product home.desktop" without it.
  web->SetLinkName("Product home.uRl");
  web->SetObjectLocation("http://www.example.com/product?x=1&y=2");
  TInstallShellLink* excluded = Link(p, "Excluded", FindStandardSpecifier<TqiDesktopMenu>(), "");
  excluded->SetObjectLink(big);

  auto* uninstaller = new TUninstallEXE(&p.Form);
  uninstaller->SetName("UninstallEXE1");
  uninstaller->SetContainer(p.Engine);
  TInstallShellLink* remove = Link(p, "Remove", FindStandardSpecifier<TqiProgramMenu>(), "\\Product");
  // The target here is the uninstaller component, not one of the project's files; the link must
  // take the program path and the arguments from it.
  remove->SetObjectLink(uninstaller);
  remove->SetLinkName("Remove Product.lnk");

  // The program's icon, beside it once its files are in place (the links
  // come after every file); the links that name no icon show this one.
  program[0]->OnBeforeProcess = [&](TInstallContainer*) { WriteAll(p.DestDir() + "/prog.svg", "<svg/>"); };

  p.Engine->Start();
  // On failure the first prompt's text is printed, since that is where the run explains itself;
  // the check for an empty list keeps the message from reading past it.
  ASSERT_EQ(p.Engine->ExitCode, 0) << (prompts.Shown().empty() ? "" : prompts.Shown()[0].Text);

  const std::string target = p.DestDir() + "/prog";
  const std::vector<std::string> args = {"-d", p.DestDir() + "\\two words", "100", "%p"};
  // Same order as the program vector, because the loop pairs the two by index.
  const std::string where[] = {DesktopFolder(), ProgramsFolder() + "/Product", StartMenuFolder()};
  for (int i = 0; i < 3; ++i) {
    const std::string file = where[i] + "/prog.desktop";
    EXPECT_EQ(program[i]->WrittenFile(), file);
    EXPECT_EQ(Validate(file), "") << file;
    TDesktopEntry e;
    ASSERT_TRUE(ReadDesktopEntry(file, e)) << file;
    EXPECT_EQ(e.Name, "prog");
    EXPECT_EQ(e.Program, target);
    EXPECT_EQ(e.Arguments, args);
    EXPECT_EQ(e.Path, p.DestDir());
    EXPECT_EQ(e.Icon, p.DestDir() + "/prog.svg");
    // The menu lists every entry of the start menu folder and its
    // subfolders: of the two there, the programs menu's is hidden from it.
    EXPECT_EQ(e.NoDisplay, i == 1) << file;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the entry must be executable
    // as well as readable.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }

  TDesktopEntry e;
  const std::string webFile = DesktopFolder() + "/Product home.desktop";
  ASSERT_TRUE(ReadDesktopEntry(webFile, e));
  EXPECT_EQ(e.Type, "Link");
  EXPECT_EQ(e.URL, "http://www.example.com/product?x=1&y=2");
  EXPECT_EQ(Validate(webFile), "");

  // The excluded file was not installed: no link, nothing listed.
  EXPECT_FALSE(FileExists(DesktopFolder() + "/big.bin.desktop"));
  EXPECT_TRUE(excluded->WrittenFile().empty());

  // The uninstaller's link passes the product name; its entry names it.
  ASSERT_TRUE(ReadDesktopEntry(ProgramsFolder() + "/Product/Remove Product.desktop", e));
  EXPECT_EQ(e.Program, p.DestDir() + "/uninstall.exe");
  EXPECT_EQ(e.Arguments, std::vector<std::string>{"Product"});
  // No start menu link to the uninstaller: the menu shows this one; it has
  // no icon of its own.
  EXPECT_FALSE(e.NoDisplay);
  EXPECT_TRUE(e.Icon.empty());
  const std::string key = UninstallKey("Product");
  EXPECT_EQ(RegReadString(4, key, "DisplayName", ""), "Product");
  // The path is quoted because it may hold spaces; the product name follows outside the quotes as
  // the argument.
  EXPECT_EQ(RegReadString(4, key, "UninstallString", ""), "\"" + p.DestDir() + "/uninstall.exe\" Product");

  // Whatever the run wrote has to be listed for removal, all five entries, and nothing may mention
  // the excluded file or a link to it.
  std::vector<std::string> lines = UninstallFileLines(key);
  for (const std::string& f : {where[0] + "/prog.desktop", where[1] + "/prog.desktop", where[2] + "/prog.desktop",
                               webFile, ProgramsFolder() + "/Product/Remove Product.desktop"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), f), lines.end()) << f;
  for (const std::string& l : lines) EXPECT_EQ(l.find("big.bin"), std::string::npos) << l;
}

// The same method is given to two links, and only the one in the programs menu yields an item. The
// desktop link is passed over without failing the run, so the exit code stays 0.
TEST(ShellLinks, ProgramManagerItemsOnlyInTheProgramsMenu) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  TInstallShellLink* inMenu = Link(p, "InMenu", FindStandardSpecifier<TqiProgramMenu>(), "\\Product Tools");
  inMenu->SetObjectLink(FileNamed(p, "prog"));
  inMenu->Method = mtProgramManager;
  TInstallShellLink* onDesktop = Link(p, "OnDesktop", FindStandardSpecifier<TqiDesktopMenu>(), "");
  onDesktop->SetObjectLink(FileNamed(p, "readme.txt"));
  onDesktop->Method = mtProgramManager;
  p.Engine->Start();
  ASSERT_EQ(p.Engine->ExitCode, 0);
  EXPECT_TRUE(onDesktop->WrittenFile().empty());
  TProgramManager pm(nullptr);
  // The group is the link's destination folder without its leading backslash.
  pm.SelectGroup("Product Tools");
  ASSERT_EQ(pm.ItemCount(), 1);
  EXPECT_EQ(pm.ItemField(1, 1), "prog");
  // The link reports the very file that the program manager computes for this group and item, so
  // both sides must agree on the naming.
  EXPECT_EQ(inMenu->WrittenFile(), TProgramManager::ItemFile("Product Tools", "prog"));
}

// Nothing is installed here: the setters are called in sequence and each step builds on the state
// left by the one before, so the order of the lines matters.
TEST(ShellLinks, NameAndLocationRules) {
  TInstallRoot r;
  TProject p(r, {}, "");
  TInstallShellLink* l = Link(p, "L", FindStandardSpecifier<TqiDesktopMenu>(), "");
  l->SetObjectLocation("ftp://ftp.example.com/pub");
  // With no name set, an internet address loses its scheme and gains ".URL".
  EXPECT_EQ(l->LinkName(), "ftp.example.com/pub.URL");
  l->SetLinkName("");
  // A path gives its last part with the extension replaced: \Tools\viewer.exe becomes viewer.LNK.
  l->SetObjectLocation("\\Tools\\viewer.exe");
  EXPECT_EQ(l->LinkName(), "viewer.LNK");
  l->SetLinkName("Viewer.txt");
  EXPECT_EQ(l->LinkName(), "Viewer.LNK");
  // The object link takes over from the name set just before: "Viewer.txt" no longer counts.
  l->SetObjectLink(FileNamed(p, "prog"));
  EXPECT_EQ(l->LinkName(), "prog.lnk");
  EXPECT_TRUE(l->ObjectLocation().empty());
  // While an object link is set, the location reads as empty and an assignment to it has no
  // effect.
  l->SetObjectLocation("ignored");
  EXPECT_TRUE(l->ObjectLocation().empty());
  // A name ending in .URL makes this an internet link, which cannot point at a component, so the
  // object link is dropped.
  l->SetLinkName("Site.URL");
  EXPECT_EQ(l->ObjectLink(), nullptr);
  l->SetLinkName("");
  // Name and target are both gone by now, and processing such a link throws instead of writing an
  // entry.
  EXPECT_THROW(l->ProcessChildren(), IEInstallShellLink);
}

}  // namespace
