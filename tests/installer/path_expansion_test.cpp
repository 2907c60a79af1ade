/*
 * Checks how percent-letter codes in install paths are turned into folders. The fixture points the
 * home and XDG variables at a fresh temporary folder, so expected paths can be built from its
 * name. One test expands codes with the link, container and install callbacks filled in, then
 * overrides the defaults; the other leaves callbacks out and checks the exceptions.
 */
#include "installer/path_expansion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "installer/qi_routines.h"
#include "platform/core/files.h"

namespace {

class Expansion : public ::testing::Test {
 protected:
  void SetUp() override {
    root = CreatePrivateTempDirectory("qnexp-");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string root;
};

TEST_F(Expansion, LettersFoldersAndEscapes) {
  TMetaVariableSource src;
  src.HasLink = true;
  // The trailing backslash must be dropped: %a is expected to give "/link".
  src.LinkDestDir = [] { return std::string("/link\\"); };
  src.ContainerDestDir = [] { return std::string("/group"); };
  src.InstallDestDir = [] { return std::string("/main"); };
  // An escaped percent is not expanded again, so "%%p" gives "%p"; an unknown letter and a lone
  // final percent give nothing.
  const std::pair<const char*, std::string> cases[] = {
      {"%%p", "%p"},
      {"%x", ""},
      {"end%", "end"},
      {"%P|%p", root + "/data|" + root + "/data"},
      {"%f", root + "/data/Common Files"},
      {"%m", root + "/data/applications"},
      {"%b", root + "/data/applications/Programs"},
      {"%d", root + "/Desktop"},
      {"%w", root + "/data/qninstall"},
      {"%s", root + "/data/qninstall/system"},
      {"%a|%c|%i", "/link|/group|/main"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ExpandMetaVariables(text, src), want) << text;
  // The desktop standard's own file and the store's values come first.
  CreateDirectoryAt(root + "/config");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next expansion reads it.
  std::ofstream(root + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(ExpandMetaVariables("%d", src), root + "/Schreibtisch");
  // This must follow the table, whose %p and %f rows expect the XDG defaults.
  RegWriteString(4, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "/opt/progs\\");
  EXPECT_EQ(ExpandMetaVariables("%p|%f", src), "/opt/progs|/opt/progs/Common Files");
}

TEST_F(Expansion, MissingObjectsRaiseTheirMessages) {
  TMetaVariableSource none;
  const std::pair<const char*, const char*> cases[] = {
      {"%a", "Cannot expand the %a meta variable because the component is Nil"},
      {"%c", "Cannot expand the %c meta variable because the component is Nil"},
      {"%i", "Cannot expand the %i meta variable because there is no TInstall component"}};
  for (const auto& [text, message] : cases) {
    try {
      ExpandMetaVariables(text, none);
      // Reached only when nothing was thrown; the remaining rows still run.
      ADD_FAILURE() << text;
    } catch (const EQI& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  TMetaVariableSource link;
  // With a link present but no container callback, %c must still throw.
  link.HasLink = true;
  EXPECT_THROW(ExpandMetaVariables("%c", link), EQICannotExpandContainerDirMV);
}

}  // namespace
