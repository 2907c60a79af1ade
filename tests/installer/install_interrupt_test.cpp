// Runs that end badly: killed in the middle of a file or between files,
// a destination that fills up (RLIMIT_FSIZE), a damaged self-extractor
// trailer, a cancelled volume. Each leaves the user's files as they were
// and a rerun ends well, equal to a clean install.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "installer/distribution.h"
#include "platform/os/registry_store.h"
#include "platform/core/system.h"
#include "platform/ui/scripted_prompts.h"
#include "tests/common/failing_flush.h"

namespace {

// Every file under the folder, relative.
std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), dir).string());
  return out;
}

// Runs an install in a child process; setup may hook the project. Returns
// the wait status.
template <typename F>
int InstallInChild(const TInstallRoot& r, F setup, rlim_t fileLimit = RLIM_INFINITY) {
  pid_t pid = fork();
  if (pid == 0) {
    if (fileLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit l {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &l);
    }
    TScriptedPrompts prompts;
    prompts.Answer(mrOk);
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    setup(p);
    p.Engine->Start();
    _exit(p.Engine->ExitCode);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void ExpectCleanRerun(const TInstallRoot& r) {
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 0);
  std::set<std::string> expect(ProjectFiles().begin(), ProjectFiles().end());
  EXPECT_EQ(Tree(p.DestDir()), expect);
  for (const auto& rel : ProjectFiles())
    EXPECT_EQ(ReadAll(p.DestDir() + "/" + rel), ReadAll(r.Source + "/App/" + rel)) << rel;
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
}

// Installs the project whole (ExpectCleanRerun), then puts an older text
// in its big.bin, for a run that must keep it; answers the destination.
std::string InstalledWithAnOldBigFile(const TInstallRoot& r) {
  ExpectCleanRerun(r);
  std::string dest;
  {
    TProject p(r, {}, Installer(r));
    dest = p.DestDir();
  }
  WriteAll(dest + "/big.bin", "the old big file");
  return dest;
}

TEST(InstallInterrupted, KilledMidFileThenRerun) {
  TInstallRoot r;
  BuildDistribution(r);
  int status = InstallInChild(r, [](TProject& p) {
    p.Files[2]->OnStatus = [](TCustomInstallFile*, int filePercent, int) {
      if (filePercent > 10 && filePercent < 90) raise(SIGKILL);
    };
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ExpectCleanRerun(r);
}

TEST(InstallInterrupted, KilledBetweenFilesThenRerun) {
  TInstallRoot r;
  BuildDistribution(r);
  int status = InstallInChild(r, [](TProject& p) {
    p.Files[0]->OnAfterInstall = [](TCustomInstallFile*) { raise(SIGKILL); };
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ExpectCleanRerun(r);
}

// A destination whose flush fails (EIO, as a failing disk or a full thin
// volume gives) ends the run bad with one error box that says so; the file it
// could not bring to the disk does not replace the one there, and a rerun
// on a sound disk ends well.
TEST(InstallBadInput, AFailedFlushEndsBadAndIsToldOnce) {
  TInstallRoot r;
  BuildDistribution(r);
  const std::string dest = InstalledWithAnOldBigFile(r);
  const std::string said = r.Root + "/said.txt";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!FailFlushesUnder(std::filesystem::canonical(dest).string())) _exit(77);
    TScriptedPrompts prompts;
    prompts.Answer(mrOk);
    int exitCode = 99;
    {
      TPromptsScope scope(prompts);
      TProject p(r, {"-s" + r.Dist}, Installer(r));
      p.Engine->Start();
      exitCode = p.Engine->ExitCode;
    }
    std::string text;
    for (const TShownPrompt& shown : prompts.Shown()) text += shown.Text + "\n";
    WriteAll(said, text);
    _exit(exitCode);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no flush can be made to fail here";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string text = ReadAll(said);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
  EXPECT_EQ(ReadAll(dest + "/big.bin"), "the old big file");
  ExpectCleanRerun(r);
}

TEST(InstallBadInput, FullDestinationEndsBadAndKeepsTheOldFile) {
  TInstallRoot r;
  BuildDistribution(r);
  const std::string dest = InstalledWithAnOldBigFile(r);
  int status = InstallInChild(r, [](TProject&) {}, 100000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadAll(dest + "/big.bin"), "the old big file");
  ExpectCleanRerun(r);
}

TEST(InstallBadInput, DamagedTrailerIsReported) {
  TInstallRoot r;
  BuildDistribution(r);
  std::string files1 = ReadAll(r.Dist + "/files.1");
  WriteAll(r.Dist + "/setup.exe", "LOADER" + files1 + std::string(56, 'x'));
  TScriptedPrompts prompts;
  prompts.Answer(mrOk, "Could not read the extraction info from the archive file");
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist, "-esetup.exe"}, Installer(r));
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 1);
  EXPECT_TRUE(prompts.Failures().empty());
  EXPECT_FALSE(std::filesystem::exists(p.DestDir()));
}

TEST(InstallBadInput, SelfExtractorInstallsFromItsFilesPart) {
  TInstallRoot r;
  BuildDistribution(r);
  WriteAll(r.Dist + "/loader", "LOADER PROGRAM");
  WriteAll(r.Dist + "/setup.1", "");
  {
    // setup.1 is an empty archive here; files.1 follows it.
    TQiCompress a(nullptr);
    a.SetCompressedFile(r.Dist + "/setup.1");
    a.Add(false, -1);
  }
  WriteSelfExtractor(r.Dist + "/loader", r.Dist + "/setup.1", r.Dist + "/files.1");
  std::filesystem::rename(r.Dist + "/files.1", r.Dist + "/files.moved");
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist, "-eloader"}, Installer(r));
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 0);
  for (const auto& rel : ProjectFiles())
    EXPECT_EQ(ReadAll(p.DestDir() + "/" + rel), ReadAll(r.Source + "/App/" + rel)) << rel;
}

TEST(InstallBadInput, DestinationThatCannotBeMadeEndsBad) {
  TInstallRoot r;
  BuildDistribution(r);
  std::string dest;
  {
    TProject p(r, {}, Installer(r));
    dest = p.DestDir();
  }
  std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
  WriteAll(dest, "a file where the folder should be");
  int status = InstallInChild(r, [](TProject&) {});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadAll(dest), "a file where the folder should be");
  std::filesystem::remove(dest);
  ExpectCleanRerun(r);
}

TEST(InstallBadInput, DamagedStoreIsReportedAndLeftAlone) {
  TInstallRoot r;
  BuildDistribution(r);
  const std::string store = RegistryFolder() + "/HKEY_LOCAL_MACHINE.reg";
  std::filesystem::create_directories(RegistryFolder());
  WriteAll(store, "this is not a store file\n");
  {
    TScriptedPrompts prompts;
    prompts.Answer(mrOk, "The setup cannot keep the record of this install in the registry. Cannot write the file " +
                             store + ": it is damaged, and is kept as it is");
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 1);
    EXPECT_TRUE(prompts.Failures().empty());
    EXPECT_FALSE(std::filesystem::exists(p.DestDir()));
  }
  EXPECT_EQ(ReadAll(store), "this is not a store file\n");
  std::filesystem::remove(store);
  ExpectCleanRerun(r);
}

}  // namespace

namespace {

// Spreads the distribution's files.1 over volumes of the given size, as
// floppies hold it: the first volume stays in the distribution folder, the
// others wait in "<root>/disk2", "<root>/disk3", ... Answers the volumes.
int SpreadOverVolumes(const TInstallRoot& r, int volumeSize) {
  const std::string drive = r.Root + "/drive";
  std::filesystem::create_directories(drive);
  setenv("QN_DRIVE_A", drive.c_str(), 1);
  setenv("QN_DRIVE_A_SIZE", std::to_string(volumeSize).c_str(), 1);
  int volumes = 1;
  auto takeDisk = [&](int n) {
    const std::string aside = r.Root + "/disk" + std::to_string(n);
    std::filesystem::create_directories(aside);
    for (const auto& e : std::filesystem::directory_iterator(drive))
      std::filesystem::rename(e.path(), aside + "/" + e.path().filename().string());
  };
  {
    TQiCompress archive(nullptr);
    archive.SetCompressedFile(r.Dist + "/files.1");
    archive.OnNewDisk = [&](TQiCompress*, int n, std::string&) {
      takeDisk(n - 1);
      volumes = n;
    };
    archive.Split("a:", "files.1");
  }
  takeDisk(volumes);
  unsetenv("QN_DRIVE_A");
  unsetenv("QN_DRIVE_A_SIZE");
  std::filesystem::remove(r.Dist + "/files.1");
  std::filesystem::rename(r.Root + "/disk1/files.1", r.Dist + "/files.1");
  return volumes;
}

TEST(InstallBadInput, CancelledVolumeEndsBadKeepsTheUserFilesAndARerunWorks) {
  TInstallRoot r;
  BuildDistribution(r);
  std::string dest;
  {
    TProject p(r, {}, Installer(r));
    dest = p.DestDir();
  }
  // What an earlier install left: the user's table and an old file.
  std::filesystem::create_directories(dest + "/Data");
  WriteAll(dest + "/Data/table.DAT", "the user's table");
  WriteAll(dest + "/big.bin", "the old big file");
  const int volumes = SpreadOverVolumes(r, 150000);
  ASSERT_GE(volumes, 2);
  {
    TScriptedPrompts prompts;
    prompts.Answer(mrCancel, "Please insert disk #2");
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 1);
    // Asked once: the cancelled disk ends the run without asking again.
    EXPECT_EQ(prompts.Shown().size(), 1u);
    EXPECT_TRUE(prompts.Failures().empty());
  }
  EXPECT_EQ(ReadAll(dest + "/Data/table.DAT"), "the user's table");
  EXPECT_EQ(ReadAll(dest + "/big.bin"), "the old big file");
  // With every volume in the distribution folder the rerun needs no disk;
  // the user's table stays his.
  for (int n = 2; n <= volumes; ++n)
    std::filesystem::rename(r.Root + "/disk" + std::to_string(n) + "/files." + std::to_string(n),
                            r.Dist + "/files." + std::to_string(n));
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 0);
  EXPECT_TRUE(prompts.Shown().empty());
  for (const auto& rel : ProjectFiles())
    EXPECT_EQ(ReadAll(dest + "/" + rel), rel == "Data/table.DAT" ? "the user's table" : ReadAll(r.Source + "/App/" + rel))
        << rel;
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
}

}  // namespace
