// The install run end to end in process: a project built into files.1, then
// installed from it; the bookkeeping, endings and exit codes.
#include <gtest/gtest.h>

#include "install_fixture.h"
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "installer/loader.h"
#include "installer/uninstall_data.h"
#include "platform/core/files.h"
#include "platform/core/system.h"
#include "platform/os/private_folder.h"
#include "platform/ui/scripted_prompts.h"

namespace {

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
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "\\Software\\Pellamore"));
  EXPECT_TRUE(prompts.Shown().empty());
}

}  // namespace

namespace {

// A build again into a distribution folder replaces the installer's copy as
// every file is replaced: a link to it stays a link, naming the new copy,
// and a copy that fails half-way (a full disk) leaves the old one whole.
TEST(InstallRun, ABuildAgainReplacesTheInstallersCopyWholeOrNotAtAll) {
  TInstallRoot r;
  BuildDistribution(r);
  const std::string copy = r.Dist + "/setup.exe";
  ASSERT_TRUE(FileExists(copy)) << "no copy of the installer in the distribution";
  const std::string kept = r.Root + "/kept-setup.exe";
  ASSERT_EQ(::rename(copy.c_str(), kept.c_str()), 0);
  ASSERT_EQ(::symlink(kept.c_str(), copy.c_str()), 0);
  WriteAll(Installer(r), "a newer installer program");
  BuildDistribution(r);
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link became a file";
  EXPECT_EQ(ReadAll(kept), "a newer installer program");
  // A file size limit whose signal is ignored stands in for a full disk: the
  // build's small files fit, the large program does not.
  WriteAll(Installer(r), std::string(200000, 'p'));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      BuildDistribution(r);
    } catch (const IEInstall&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the build did not fail: " << status;
  EXPECT_TRUE(ReadAll(kept) == "a newer installer program") << "the copy was cut: " << ReadAll(kept).size() << " bytes";
}

}  // namespace

namespace {

TEST(InstallRun, CommandLineTable) {
  TInstallRoot r;
  struct Case {
    std::vector<std::string> args;
    bool raises;
    int letter;
    std::string value;
  } cases[] = {
      {{"-x"}, true, -1, ""},
      {{"-"}, true, -1, ""},
      {{"x"}, true, -1, ""},
      {{"*x"}, false, -1, ""},
      {{"-Sfolder one"}, false, kArgSource, "folder one"},
      {{"-sA", "*sB"}, false, kArgSource, "B"},
      {{"*TODISK"}, false, -1, ""},
      {{"-eSetup.exe", "-c"}, false, kArgSelfExtract, "Setup.exe"},
  };
  for (const auto& c : cases) {
    TComponent form(nullptr);
    auto* e = new TInstall(&form);
    e->Arguments = c.args;
    if (c.raises) {
      try {
        e->ParseCommandLine();
        ADD_FAILURE() << c.args[0];
      } catch (const IEInstall& x) {
        EXPECT_NE(x.Message().find("Invalid parameter <" + c.args[0] + ">. Valid command line parameters are: -b"),
                  std::string::npos);
      }
    } else {
      e->ParseCommandLine();
      if (c.letter >= 0) {
        EXPECT_TRUE(e->HasArg(c.letter)) << c.args[0];
        EXPECT_EQ(e->Arg(c.letter), c.value);
      }
    }
    form.DestroyComponents();
  }
  // -d needs a non-blank -s when the form loads.
  for (std::vector<std::string> args : {std::vector<std::string>{"-d"}, std::vector<std::string>{"-d", "-s   "}}) {
    EXPECT_THROW(TProject(r, args, Installer(r)), IEInstall);
  }
}

TEST(InstallRun, OneEngineOnly) {
  TComponent form(nullptr);
  new TInstall(&form);
  EXPECT_THROW(new TInstall(&form), IEInstall);
  form.DestroyComponents();
  EXPECT_EQ(InstallEngine(), nullptr);
}

TEST(InstallRun, BookkeepingReusesTheRecordOfTheSameInstallerFile) {
  TInstallRoot r;
  std::string a = Installer(r);
  std::string first, again;
  {
    TProject p(r, {}, a);
    first = p.Engine->FindOrCreateRecord(true);
    again = p.Engine->FindOrCreateRecord(true);
  }
  EXPECT_EQ(first, std::string(kBookkeepingKey) + "\\Install0");
  EXPECT_EQ(again, first);
  // A rebuilt installer (other size) gets the next free number; find-only
  // does not create one.
  WriteAll(a, "a rebuilt installer, longer than before");
  TProject p(r, {}, a);
  EXPECT_EQ(p.Engine->FindOrCreateRecord(false), "");
  EXPECT_EQ(p.Engine->FindOrCreateRecord(true), std::string(kBookkeepingKey) + "\\Install1");
}

std::string RunOnceValue(const std::string& name) {
  TRegValue v;
  if (RegQueryValue(TRegRoot::LocalMachine, kRunOnceKey, name, &v) != 0) return "";
  return v.data;
}

TEST(InstallRun, ResumeCommandStrings) {
  TInstallRoot r;
  struct Case {
    std::vector<std::string> args;
    std::string expect;
  } cases[] = {
      {{"-s" + r.Dist, "-esetup.exe", "-c"},
       "\"" + Installer(r) + "\" -r \"-esetup.exe\" \"-s" + r.Dist + "\" -c"},
      {{"-s" + r.Dist, "-sother dir/x"}, "\"" + Installer(r) + "\" -r \"-sother dir/x\""},
  };
  for (const auto& c : cases) {
    RegDeleteKeyTree(4, kRunOnceKey);
    TProject p(r, c.args, Installer(r));
    p.Engine->RegisterResumeCommand();
    EXPECT_EQ(RunOnceValue("PellamoreUnfinished"), c.expect);
  }
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->RegisterResumeCommand();
  EXPECT_FALSE(RunOnceValue("PellamoreUnfinished1").empty());
}

// A dialog that cancels the before-install pages.
class TCancelPage : public TInstallObject {
 public:
  using TInstallObject::TInstallObject;
  int Order() const override { return kOrderDialog; }
  void InformationHandler(TInstallContainer*, int code, TObject*) override {
    Codes.push_back(code);
    if (code == kInfoBeforeInstall && Cancel) throw EQIUserAbort();
  }
  bool Cancel = true;
  std::vector<int> Codes;
};

TEST(InstallRun, CancelOnAPageInstallsNothingAndEndsBad) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  auto* page = new TCancelPage(&p.Form);
  page->SetContainer(p.Engine);
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 1);
  EXPECT_FALSE(DirectoryExists(p.DestDir()));
  EXPECT_NE(std::find(page->Codes.begin(), page->Codes.end(), kInfoAfterBadInstall), page->Codes.end());
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
  EXPECT_TRUE(prompts.Shown().empty());
}

// A damaged files.1 ends the run with one error box, and the run takes back
// what it made: the files and folders that were not there, the uninstall
// record as it was before (none for a first install), its bookkeeping
// record. What was there before stays: a user's file, an earlier install's
// files and records. What cannot be removed is named in the error. A rerun
// with a whole files.1 then installs everything.
TEST(InstallRun, DamagedArchiveIsReportedAndARerunWorks) {
  enum TBefore { kNothing, kEarlierInstall, kFileTurnedFolder };
  for (TBefore before : {kNothing, kEarlierInstall, kFileTurnedFolder}) {
    SCOPED_TRACE(before);
    TInstallRoot r;
    BuildDistribution(r);
    const std::string good = ReadAll(r.Dist + "/files.1");
    // The damage lies in big.bin; the Data group's table is in place by then.
    std::string bad = good;
    bad[bad.size() / 2] ^= 0x55;
    bad[bad.size() / 2 + 5000] ^= 0x55;
    const std::string key = UninstallKey("Product");
    std::string dest;
    std::vector<TInstalledRecord> recordsBefore;
    std::vector<std::string> linesBefore;
    if (before == kEarlierInstall) {
      TScriptedPrompts prompts;
      TPromptsScope scope(prompts);
      TProject p(r, {"-s" + r.Dist}, Installer(r));
      p.Engine->Start();
      ASSERT_EQ(p.Engine->ExitCode, 0);
      dest = p.DestDir();
      WriteAll(dest + "/mine.txt", "the user's file");
      // The table is gone, so the failed run writes it anew.
      ASSERT_EQ(DeleteFileAt(dest + "/Data/table.DAT"), 0u);
      recordsBefore = InstalledRecords(key);
      linesBefore = UninstallFileLines(key);
      ASSERT_FALSE(recordsBefore.empty());
    }
    WriteAll(r.Dist + "/files.1", bad);
    {
      TScriptedPrompts prompts;
      prompts.Answer(mrOk);
      TPromptsScope scope(prompts);
      TProject p(r, {"-s" + r.Dist}, Installer(r));
      dest = p.DestDir();
      std::vector<std::string> installed;
      for (TInstallFile* f : p.Files)
        f->OnAfterInstall = [&installed, f, before, &dest](TCustomInstallFile*) {
          installed.push_back(f->FileName());
          // Someone puts a folder with a file where the run wrote one.
          if (before == kFileTurnedFolder && f->FileName() == "table.DAT") {
            DeleteFileAt(dest + "/Data/table.DAT");
            CreateDirectoryAt(dest + "/Data/table.DAT");
            WriteAll(dest + "/Data/table.DAT/note", "not the installer's");
          }
        };
      p.Engine->Start();
      EXPECT_EQ(p.Engine->ExitCode, 1);
      EXPECT_EQ(installed, std::vector<std::string>{"table.DAT"});
      ASSERT_EQ(prompts.Shown().size(), 1u);
      EXPECT_EQ(prompts.Shown()[0].Type, mtError);
      const std::string& text = prompts.Shown()[0].Text;
      if (before == kFileTurnedFolder)
        EXPECT_NE(text.find("App/big.bin\n\nWhat this install made was removed again, except:\n" + dest +
                            "/Data/table.DAT\n" + dest + "/Data\n" + dest),
                  std::string::npos)
            << text;
      else
        EXPECT_EQ(text.find("removed again"), std::string::npos) << text;
    }
    EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
    switch (before) {
      case kNothing: {
        EXPECT_FALSE(DirectoryExists(dest));
        // No key of the store is left, the ones above the records included.
        std::vector<std::string> keys;
        RegEnumKeys(TRegRoot::LocalMachine, "", &keys);
        EXPECT_TRUE(keys.empty()) << keys.front();
        break;
      }
      case kEarlierInstall:
        EXPECT_EQ(ReadAll(dest + "/mine.txt"), "the user's file");
        EXPECT_FALSE(FileExists(dest + "/Data/table.DAT"));
        EXPECT_EQ(ReadAll(dest + "/readme.txt"), ReadAll(r.Source + "/App/readme.txt"));
        EXPECT_EQ(ReadAll(dest + "/prog"), ReadAll(r.Source + "/App/prog"));
        EXPECT_EQ(ReadAll(dest + "/big.bin"), ReadAll(r.Source + "/App/big.bin"));
        EXPECT_EQ(InstalledRecords(key).size(), recordsBefore.size());
        for (size_t i = 0; i < recordsBefore.size() && i < InstalledRecords(key).size(); ++i)
          EXPECT_EQ(InstalledRecords(key)[i].Path, recordsBefore[i].Path);
        EXPECT_EQ(UninstallFileLines(key), linesBefore);
        break;
      case kFileTurnedFolder:
        EXPECT_EQ(ReadAll(dest + "/Data/table.DAT/note"), "not the installer's");
        EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, key));
        break;
    }
    WriteAll(r.Dist + "/files.1", good);
    if (before == kFileTurnedFolder) RemoveFolderTree(dest + "/Data/table.DAT");
    TScriptedPrompts prompts;
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 0);
    for (const auto& rel : ProjectFiles())
      EXPECT_EQ(ReadAll(p.DestDir() + "/" + rel), ReadAll(r.Source + "/App/" + rel)) << rel;
  }
}

TEST(InstallRun, SecondInstallKeepsTheUsersTable) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  std::string table;
  {
    TProject p(r, {"-s" + r.Dist}, Installer(r));
    p.Engine->Start();
    table = p.DestDir() + "/Data/table.DAT";
  }
  WriteAll(table, "the user's rows");
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Engine->Start();
  EXPECT_EQ(p.Engine->ExitCode, 0);
  EXPECT_EQ(ReadAll(table), "the user's rows");
}

TEST(InstallRun, AfterInstallFilesStartAsArgumentVectors) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TProject p(r, {"-s" + r.Dist}, Installer(r));
  p.Files[1]->RunAfterInstall = true;
  p.Files[0]->RunAfterInstall = true;
  p.Engine->OnBeforeRunFile = [&](TComponent*, TCustomInstallFile* f, bool& run) { run = f != p.Files[0]; };
  p.Engine->Start();
  ASSERT_EQ(p.Started.size(), 1u);
  EXPECT_EQ(p.Started[0], std::vector<std::string>{p.DestDir() + "/prog"});
}

TEST(InstallRun, CleanupRemovesOnlyALoaderFolder) {
  TInstallRoot r;
  BuildDistribution(r);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  // An installer in a plain folder, started with -c: the folder stays.
  std::string plain = r.Root + "/plain folder";
  mkdir(plain.c_str(), 0700);
  WriteAll(plain + "/qninstall", "x");
  {
    TProject p(r, {"-s" + r.Dist, "-c"}, plain + "/qninstall");
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 0);
  }
  EXPECT_TRUE(FileExists(plain + "/qninstall"));
  // In a folder the loader made (with its marker): gone with the engine.
  std::string loader = r.Root + "/.cache/loader1";
  mkdir(loader.c_str(), 0700);
  WriteAll(loader + "/qninstall", "x");
  WriteAll(loader + "/" + kLoaderMarker, "");
  {
    TProject p(r, {"-s" + r.Dist, "-c"}, loader + "/qninstall");
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 0);
    EXPECT_TRUE(DirectoryExists(loader));
  }
  EXPECT_FALSE(DirectoryExists(loader));
}

// A failed install (a damaged files.1) takes its loader folder away too,
// unless a resume registered in RunOnce runs from it.
TEST(InstallRun, AFailedInstallRemovesItsLoaderFolder) {
  for (bool named : {false, true}) {
    TInstallRoot r;
    BuildDistribution(r);
    std::string bad = ReadAll(r.Dist + "/files.1");
    bad[200] ^= 0x55;
    bad[5000] ^= 0x55;
    WriteAll(r.Dist + "/files.1", bad);
    const std::string loader = r.Root + "/.cache/loader1";
    mkdir((r.Root + "/.cache").c_str(), 0700);
    mkdir(loader.c_str(), 0700);
    WriteAll(loader + "/qninstall", "x");
    WriteAll(loader + "/" + kLoaderMarker, "");
    if (named)
      ASSERT_TRUE(RegisterRunOnce("PellamoreUnfinished", "\"" + loader + "/qninstall\" -r -c", true));
    {
      TScriptedPrompts errors;
      errors.Answer(mrOk);
      TPromptsScope errorScope(errors);
      TProject p(r, {"-s" + r.Dist, "-c"}, loader + "/qninstall");
      p.Engine->Start();
      EXPECT_EQ(p.Engine->ExitCode, 1);
    }
    EXPECT_EQ(DirectoryExists(loader), named) << named;
  }
}

}  // namespace
