// Installing files: the decision and after-install steps, the property
// rules, files in use (a child process holds the target) with the reboot
// and the resume, the pending renames and the start-up work.
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "installer/uninstall_data.h"
#include "platform/core/files.h"
#include "platform/core/system.h"
#include "platform/os/pending_renames.h"
#include "platform/os/registry_store.h"
#include "platform/ui/scripted_prompts.h"

namespace {

// A child process that holds a byte-range lock on a file until killed.
class TLockHolder {
 public:
  explicit TLockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDWR);
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      fcntl(fd, F_SETLK, &l);
      char c = 1;
      (void)!write(ready[1], &c, 1);
      for (;;) pause();
    }
    char c;
    close(ready[1]);
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
  }
  void End() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~TLockHolder() { End(); }

 private:
  pid_t pid_ = -1;
};

// Builds the distribution and installs it once, quietly; returns the
// program folder.
std::string InstallOnce(const TInstallRoot& r) {
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->Start();
  return p.DestDir();
}

std::string RunOnceValue(const std::string& name) {
  TRegValue v;
  if (RegQueryValue(TRegRoot::LocalMachine, kRunOnceKey, name, &v) != 0) return "";
  return v.data;
}

// The next start that puts the file in place is the installer's (its
// start-up work) or the program's own (its pending pair, then what the
// install left pending): either starts the resume, which ends the install.
TEST(InstallFile, InUseTargetIsReplacedAfterTheRebootAndTheResumeEndsGood) {
  for (bool byProgram : {false, true}) {
    SCOPED_TRACE(byProgram ? "the program's start" : "the installer's start");
    TInstallRoot r;
    const std::string dest = InstallOnce(r);
    const std::string target = dest + "/prog";
    WriteAll(target, "the running old program");
    TLockHolder holder(target);
    ASSERT_TRUE(OsFileInUse(target));
    {
      TScriptedPrompts prompts;
      prompts.Answer(mrOk, "Some files are in use. They will be replaced the next time the program or the setup starts.");
      TPromptsScope scope(prompts);
      TProject p(r, {"-s" + r.Dist}, Installer(r));
      p.Engine->Start();
      EXPECT_EQ(p.Engine->ExitCode, 2);
      EXPECT_TRUE(prompts.Failures().empty());
      EXPECT_EQ(prompts.Unused(), 0u);
      EXPECT_TRUE(p.Engine->Reboot);
      EXPECT_EQ(p.Files[1]->TemporaryName, dest + "/prog.1");
    }
    // The target kept its bytes; the new file waits beside it.
    EXPECT_EQ(ReadAll(target), "the running old program");
    EXPECT_EQ(ReadAll(dest + "/prog.1"), ReadAll(r.Source + "/App/prog"));
    std::vector<TRenamePair> pairs;
    ASSERT_EQ(ReadRenamesList(PendingRenamesFile(), &pairs), 0u);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], TRenamePair(dest + "/prog.1", target));
    EXPECT_EQ(RegReadString(4, std::string(kBookkeepingKey) + "\\Install0\\Unfinished", "prog", ""), "0");
    EXPECT_FALSE(RunOnceValue("PellamoreUnfinished").empty());

    // While the holder runs, the start-up work leaves the pair waiting.
    int applied = -1;
    EXPECT_EQ(ApplyPendingRenames(&applied), 0u);
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(FileExists(dest + "/prog.1"));
    std::vector<std::vector<std::string>> started;
    const auto runner = [&](const std::vector<std::string>& argv) { started.push_back(argv); };
    EXPECT_EQ(FinishPendingInstall(runner), 0);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(RunOnceValue("PellamoreUnfinished").empty());

    // "Reboot": the holder ends; the start-up work moves the file and starts
    // the resume command, which finishes the install.
    holder.End();
    if (byProgram) {
      EXPECT_TRUE(ApplyPendingRenamesOfProgram(target));
      EXPECT_EQ(FinishPendingInstall(runner), 1);
    } else {
      EXPECT_EQ(RunStartupWork(runner), 1);
    }
    EXPECT_EQ(ReadAll(target), ReadAll(r.Source + "/App/prog"));
    EXPECT_FALSE(FileExists(dest + "/prog.1"));
    EXPECT_EQ(RunOnceValue("PellamoreUnfinished"), "");
    ASSERT_EQ(started.size(), 1u);
    std::vector<std::string> expect = {Installer(r), "-r", "-s" + r.Dist};
    EXPECT_EQ(started[0], expect);
    TScriptedPrompts prompts;
    TPromptsScope scope(prompts);
    TProject p(r, {started[0].begin() + 1, started[0].end()}, started[0][0]);
    p.Engine->FinishAfterReboot();
    EXPECT_EQ(p.Engine->ExitCode, 0);
    EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
    EXPECT_FALSE(FileExists(PendingRenamesFile()));
  }
}

TEST(InstallFile, ARunningProgramIsInUse) {
  TInstallRoot r;
  std::string prog = r.Root + "/sleeper";
  WriteAll(prog, ReadAll("/bin/sleep"));
  chmod(prog.c_str(), 0700);
  // The child's exec closes the pipe's far end; until then the test must not
  // open the program for writing, or the exec itself fails with ETXTBSY.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    execl(prog.c_str(), "sleeper", "120", static_cast<char*>(nullptr));
    char failed = 1;
    (void)!write(ready[1], &failed, 1);
    _exit(127);
  }
  close(ready[1]);
  char byte = 0;
  ssize_t n;
  while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  ASSERT_EQ(n, 0) << "the program did not start";
  EXPECT_TRUE(OsFileInUse(prog));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(OsFileInUse(prog));
  EXPECT_FALSE(OsFileInUse(r.Root + "/missing"));
}

TEST(InstallFile, ResumeRefusesABadUnfinishedEntry) {
  TInstallRoot r;
  BuildDistribution(r);
  std::string key;
  {
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    key = p.Engine->FindOrCreateRecord(true);
  }
  RegWriteString(4, key + "\\Unfinished", "prog", "zero");
  TScriptedPrompts prompts;
  prompts.Answer(mrOk, "There is an invalid entry for the unfinished install list prog;zero");
  TPromptsScope scope(prompts);
  TProject p(r, {"-r", "-s" + r.Dist}, Installer(r));
  p.Engine->FinishAfterReboot();
  EXPECT_EQ(p.Engine->ExitCode, 1);
  EXPECT_TRUE(prompts.Failures().empty());
}

// A resume that finds no record of its install (the store lost it, or
// another run finished it) ends bad, naming the store's file.
TEST(InstallFile, ResumeWithoutARecordSaysSoNamingTheStore) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  prompts.Answer(mrOk, "There is no record of an unfinished install in the registry file " + RegistryFolder() +
                           "/HKEY_LOCAL_MACHINE.reg");
  TPromptsScope scope(prompts);
  TProject p(r, {"-r", "-s" + r.Dist}, Installer(r));
  p.Engine->FinishAfterReboot();
  EXPECT_EQ(p.Engine->ExitCode, 1);
  EXPECT_TRUE(prompts.Failures().empty());
}

TEST(InstallFile, ClearedRebootEndsWithoutTheGoodEnding) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->Reboot = true;
  bool asked = false;
  bool good = false;
  p.Engine->OnBeforeReboot = [&](TComponent*, bool& reboot) {
    asked = true;
    reboot = false;
  };
  p.Engine->OnBeforeNotifyGoodInstall = [&](TComponent*) { good = true; };
  p.Engine->Start();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(good);
  EXPECT_EQ(p.Engine->ExitCode, 2);
  EXPECT_TRUE(prompts.Shown().empty());
  EXPECT_TRUE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
  EXPECT_FALSE(RunOnceValue("PellamoreUnfinished").empty());
}

TEST(InstallFile, AfterInstallStepsRunAlsoForAKeptFile) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  for (int run = 1; run <= 2; ++run) {
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    TInstallFile* table = p.Files[3];  // owNever: kept the second time
    table->RegisterAsHelp = true;
    table->UpdateDLLCounter = true;
    int kept = 0;
    p.App->OnStatus = [&](TCustomInstallFile* f, int filePercent, int) { kept += f == table && filePercent == 100; };
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 0);
    EXPECT_EQ(RegReadString(4, "\\SOFTWARE\\Microsoft\\Windows\\Help", "TABLE.DAT", ""), p.DestDir() + "/Data");
    EXPECT_EQ(RegReadInteger(4, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                             p.DestDir() + "/Data/table.DAT", 0),
              run);
    // The help value and the counter are listed as ours once, whichever run.
    const std::string help = InstalledValuePath("\\SOFTWARE\\Microsoft\\Windows\\Help", "TABLE.DAT");
    const std::string counter = InstalledValuePath("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                                                   p.DestDir() + "/Data/table.DAT");
    int helps = 0, counters = 0;
    for (const TInstalledRecord& rec : InstalledRecords(UninstallKey(p.Engine->Information.ProductName))) {
      helps += rec.Kind == TInstalledKind::Value && rec.Path == help;
      counters += rec.Kind == TInstalledKind::Counter && rec.Path == counter;
    }
    EXPECT_EQ(helps, 1) << "run " << run;
    EXPECT_EQ(counters, 1) << "run " << run;
    if (run == 2) {
      EXPECT_GE(kept, 1);
    }
  }
}

TEST(InstallFile, OverwriteRulesDecideWhatIsReplaced) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  std::string dest;
  {
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    p.Engine->Start();
    dest = p.DestDir();
  }
  struct Case {
    int file;
    TOverwriteType mode;
    bool replaced;
  } cases[] = {
      {0, owAlways, true},
      {1, owNever, false},
      {2, owVersion, false},  // neither has a version: the same, kept
      {3, owAlways, true},
  };
  for (const auto& c : cases) WriteAll(dest + "/" + ProjectFiles()[static_cast<size_t>(c.file)], "changed");
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  for (const auto& c : cases) p.Files[static_cast<size_t>(c.file)]->OverwriteMode = c.mode;
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 0);
  for (const auto& c : cases) {
    const std::string& rel = ProjectFiles()[static_cast<size_t>(c.file)];
    EXPECT_EQ(ReadAll(dest + "/" + rel) == "changed", !c.replaced) << rel;
  }
}

TEST(InstallFile, SelfRegistrationIsDeferredThenEndsBad) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  prompts.Answer(mrOk, "self-registration is not available");
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Files[0]->SetActiveX(true);
  int afterAll = 0;
  p.Engine->OnAfterInstallObjects = [&](TInstallContainer*, bool) {
    ++afterAll;
    EXPECT_EQ(DeferredSelfRegistrations().size(), 1u);
    // Every file was installed before the retry failed.
    EXPECT_TRUE(FileExists(p.DestDir() + "/Data/table.DAT"));
  };
  p.Engine->Start();
  EXPECT_EQ(afterAll, 1);
  EXPECT_EQ(p.Engine->ExitCode, 1);
  EXPECT_TRUE(prompts.Failures().empty());
  // The failed run took its files back.
  EXPECT_FALSE(DirectoryExists(p.DestDir()));
}

TEST(InstallFile, PropertyRules) {
  TComponent form(nullptr);
  EnsureStandardSpecifiers(&form);
  auto* dir = new TInstallDirectory(&form);
  auto* help = new TInstallFile(&form);
  help->SetFileName("Quill.HLP");
  EXPECT_TRUE(help->RegisterAsHelp);
  EXPECT_EQ(help->DestName(), "Quill.HLP");
  auto* ocx = new TInstallFile(&form);
  ocx->SetFileName("grid.ocx");
  EXPECT_TRUE(ocx->ActiveX());
  EXPECT_EQ(ocx->FileType(), iftSystemWideDLL);
  EXPECT_TRUE(ocx->UpdateDLLCounter);
  EXPECT_EQ(ocx->OverwriteMode, owVersionDate);
  EXPECT_TRUE(dynamic_cast<TqiSystem*>(ocx->DestDirType()));
  auto* dll = new TInstallFile(&form);
  dll->SetFileName("app.dll");
  dll->SetFileType(iftApplicationSpecificDLL);
  EXPECT_TRUE(dynamic_cast<TqiMainInstall*>(dll->DestDirType()));
  EXPECT_EQ(dll->DestDir(), "\\System");
  EXPECT_EQ(dll->OverwriteMode, owVersionDate);
  auto* win = new TInstallFile(&form);
  win->SetFileName("x.exe");
  win->SetDestDirType(FindStandardSpecifier<TqiWindow>());
  EXPECT_EQ(win->OverwriteMode, owVersionDate);
  // A second file of the same source in one holder is refused.
  auto* a = new TInstallFile(&form);
  a->SetFileName("same.txt");
  a->SetContainer(dir);
  auto* b = new TInstallFile(&form);
  b->SetFileName("same.txt");
  EXPECT_THROW(b->SetContainer(dir), IEfcDuplicateFile);
  // A holder that is no file container is refused.
  auto* g = new TInstallFile(&form);
  EXPECT_THROW(g->SetContainer(a), IECustomInstallFile);
  form.DestroyComponents();
}

TEST(PendingRenames, ADamagedFileIsLeftAndReported) {
  TInstallRoot r;
  mkdir((r.Root + "/.config/qninstall").c_str(), 0700);
  WriteAll(PendingRenamesFile(), std::string("only-one\0", 9));
  EXPECT_EQ(ApplyPendingRenames(), ERROR_FILE_CORRUPT);
  EXPECT_EQ(AddPendingRename("a", "b"), ERROR_FILE_CORRUPT);
  EXPECT_EQ(ReadAll(PendingRenamesFile()), std::string("only-one\0", 9));
}

// A file waiting for the next start is placed, as every installed file is:
// whatever stands at the target's name (a symbolic link, also one that
// leads nowhere, a file with a second name, a read-only file) is replaced
// by the waiting file, and nothing it led to or shared changes.
TEST(PendingRenames, WaitingFilesArePlacedOverWhatStandsAtTheName) {
  struct Case {
    const char* title;
    std::function<void(const std::string& d)> prepare;  // makes d/prog
    const char* other;      // a file the target led to or shared, relative to d ("": none)
    const char* otherKeeps; // its content afterwards
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a file elsewhere",
       [](const std::string& d) {
         mkdir((d + "/real").c_str(), 0755);
         WriteAll(d + "/real/prog", "old prog");
         ASSERT_EQ(symlink((d + "/real/prog").c_str(), (d + "/prog").c_str()), 0);
       },
       "real/prog", "old prog"},
      {"a symbolic link that leads nowhere",
       [](const std::string& d) { ASSERT_EQ(symlink((d + "/made").c_str(), (d + "/prog").c_str()), 0); }, "", ""},
      {"a file with a second name",
       [](const std::string& d) {
         WriteAll(d + "/prog", "old prog");
         ASSERT_EQ(link((d + "/prog").c_str(), (d + "/prog-also").c_str()), 0);
       },
       "prog-also", "old prog"},
      {"a read-only file",
       [](const std::string& d) {
         WriteAll(d + "/prog", "old prog");
         chmod((d + "/prog").c_str(), 0444);
       },
       "", ""},
      {"a plain file", [](const std::string& d) { WriteAll(d + "/prog", "old prog"); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TInstallRoot r;
    mkdir((r.Root + "/.config/qninstall").c_str(), 0700);
    const std::string d = r.Root + "/dest";
    mkdir(d.c_str(), 0755);
    c.prepare(d);
    WriteAll(d + "/prog.1", "new prog");
    ASSERT_EQ(AddPendingRename(d + "/prog.1", d + "/prog"), 0u);
    int applied = 0;
    EXPECT_EQ(ApplyPendingRenames(&applied), 0u);
    EXPECT_EQ(applied, 1);
    struct stat st {};
    ASSERT_EQ(lstat((d + "/prog").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the waiting file did not take the name";
    EXPECT_EQ(ReadAll(d + "/prog"), "new prog");
    if (*c.other) EXPECT_EQ(ReadAll(d + "/" + c.other), c.otherKeeps);
    EXPECT_FALSE(FileExists(d + "/made")) << "a file was made where a link led";
    for (const char* name : {"prog.1", "prog.qnpart", "prog.qnold", "real/prog.qnpart", "real/prog.qnold"})
      EXPECT_FALSE(FileExists(d + "/" + name)) << name;
  }
}

// A program's start puts its own waiting update in place even when its
// file has a second name: the waiting file takes the name (the running
// program goes on from its old file, which the second name keeps), where
// copying into the running file is refused by the system and the update
// would never arrive. The program is a real one, started by the test.
TEST(PendingRenames, AProgramWithASecondNameTakesItsUpdateAtItsStart) {
  const std::string helper = std::string(QN_TEST_BINARY_DIR) + "/tests/installer/installer_program_start";
  ASSERT_TRUE(FileExists(helper)) << helper;
  TInstallRoot r;
  mkdir((r.Root + "/.config/qninstall").c_str(), 0700);
  const std::string d = r.Root + "/dest";
  mkdir(d.c_str(), 0755);
  const std::string program = ReadAll(helper);
  WriteAll(d + "/prog", program);
  chmod((d + "/prog").c_str(), 0755);
  ASSERT_EQ(link((d + "/prog").c_str(), (d + "/prog-also").c_str()), 0);
  WriteAll(d + "/prog.1", "the new program");
  ASSERT_EQ(AddPendingRename(d + "/prog.1", d + "/prog"), 0u);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl((d + "/prog").c_str(), "prog", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the program's own file was not replaced at its start";
  EXPECT_EQ(ReadAll(d + "/prog"), "the new program");
  EXPECT_TRUE(ReadAll(d + "/prog-also") == program) << "the second name lost the old program";
  EXPECT_FALSE(FileExists(d + "/prog.1"));
  std::vector<TRenamePair> pairs;
  ASSERT_EQ(ReadRenamesList(PendingRenamesFile(), &pairs), 0u);
  EXPECT_TRUE(pairs.empty());
}

TEST(PendingRenames, DamagedFileFallsBackToARenamesListInRunOnce) {
  TInstallRoot r;
  const std::string dest = InstallOnce(r);
  WriteAll(PendingRenamesFile(), "damaged");
  TLockHolder holder(dest + "/readme.txt");
  {
    TScriptedPrompts prompts;
    prompts.Answer(mrOk);
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 2);
  }
  EXPECT_EQ(ReadAll(PendingRenamesFile()), "damaged");
  std::string command = RunOnceValue("PellamoreBatFile");
  ASSERT_FALSE(command.empty());
  holder.End();
  std::vector<std::vector<std::string>> started;
  RunStartupWork([&](const std::vector<std::string>& argv) { started.push_back(argv); });
  // The list was applied, never run; only the resume command started.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0][1], "-r");
  EXPECT_EQ(ReadAll(dest + "/readme.txt"), ReadAll(r.Source + "/App/readme.txt"));
  EXPECT_FALSE(FileExists(dest + "/readme.1"));
}

TEST(StartupWork, RunOnceCommandsAreSplitAndStartedOnce) {
  TInstallRoot r;
  RegSetValue(TRegRoot::LocalMachine, kRunOnceValuesKey, "A",
              TRegValue::Text("\"/opt/with blank/prog\" \"arg one\" two \"a\\\"b\" $(x);y"));
  RegSetValue(TRegRoot::LocalMachine, kRunOnceValuesKey, "B", TRegValue::Text("plain"));
  std::vector<std::vector<std::string>> started;
  EXPECT_EQ(RunStartupWork([&](const std::vector<std::string>& argv) { started.push_back(argv); }), 2);
  ASSERT_EQ(started.size(), 2u);
  std::vector<std::string> a = {"/opt/with blank/prog", "arg one", "two", "a\"b", "$(x);y"};
  EXPECT_EQ(started[0], a);
  EXPECT_EQ(started[1], std::vector<std::string>{"plain"});
  EXPECT_EQ(RunStartupWork([&](const std::vector<std::string>& argv) { started.push_back(argv); }), 0);
}

}  // namespace
