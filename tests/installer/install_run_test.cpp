// The install run end to end in process: a project built into files.1, then
// installed from it; the bookkeeping, endings and exit codes.
#include <gtest/gtest.h>

#include "install_fixture.h"
#include "platform/core/system.h"
#include "platform/ui/scripted_prompts.h"

namespace {

std::string Installer(const TInstallRoot& r) {
  std::string p = r.Root + "/setup-program";
  if (ReadAll(p).empty()) WriteAll(p, "installer program bytes");
  return p;
}

void BuildDistribution(const TInstallRoot& r) {
  WriteSources(r);
  std::string cwd = GetCurrentDir();
  SetCurrentDir(r.Source);
  {
    TProject p(r, {}, Installer(r));
    p.Engine->Build(Installer(r), r.Dist, false);
  }
  SetCurrentDir(cwd);
}

TEST(InstallRun, BuildsThenInstallsEveryFileAndEndsGood) {
  TInstallRoot r;
  BuildDistribution(r);
  ASSERT_FALSE(ReadAll(r.Dist + "/files.1").empty());
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 0);
  EXPECT_EQ(p.Terminated, 1);
  for (const auto& rel : ProjectFiles())
    EXPECT_EQ(ReadAll(p.DestDir() + "/" + rel), ReadAll(r.Source + "/App/" + rel)) << rel;
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
  EXPECT_TRUE(prompts.Shown().empty());
}

}  // namespace
