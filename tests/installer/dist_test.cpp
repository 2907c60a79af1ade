// make dist's self-extracting setup.exe run headless in a temporary root
// (a blank in its path): every file lands equal to the staging, the tables
// pass qdb's check, nothing of the installer stays behind, and a second
// install keeps what the user changed.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "tests/common/failing_flush.h"
#include "tests/common/peer_unavailable.h"
#include "install_fixture.h"
#include "installer/desktop_entry.h"
#include "installer/path_expansion.h"
#include "installer/qn_inst_form.h"
#include "platform/core/process.h"
#include "platform/os/pending_renames.h"
#include "platform/os/registry_store.h"

extern char** environ;

namespace {

const std::string kBuild = QN_TEST_BINARY_DIR;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Native(std::string rel) {
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

struct TRun {
  int Status = -1;
  std::string Err;
  std::string Out;
};

// The installed program started from its folder with no display at all.
TRun RunQuillion(const TInstallRoot& r, const std::string& dest, const std::string& args = "") {
  const std::string err = r.Root + "/quillion.err", out = r.Root + "/quillion.out";
  const std::string command = "cd '" + dest + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./quillion " +
                              args + " 2>'" + err + "' >'" + out + "' </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(err), ReadAll(out)};
}

// The installed program running (on Qt's offscreen platform), stopped as
// soon as it runs: its file is in use for the installer and for a later
// start, and nothing waits for a display. posix_spawn returns once the
// program file runs.
class TRunningQuillion {
 public:
  explicit TRunningQuillion(const std::string& program) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
        env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  ~TRunningQuillion() { Stop(); }
  bool Running() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool HaveDesktopFileValidate() { return std::system("command -v desktop-file-validate >/dev/null") == 0; }

// desktop-file-validate's complaints about the file, "" when it has none.
std::string Validate(const std::string& path) {
  const std::string out = path + ".check";
  const int rc = std::system(("desktop-file-validate '" + path + "' >'" + out + "' 2>&1").c_str());
  std::string text = ReadAll(out);
  std::remove(out.c_str());
  const bool clean = rc == 0 && text.find("error") == std::string::npos && text.find("warning") == std::string::npos;
  return clean ? "" : text + " (exit " + std::to_string(rc) + ")";
}

bool HaveGio() { return std::system("command -v gio >/dev/null") == 0; }

// Starts a desktop entry the way a menu does, without a display: through
// GLib's launcher ("gio launch") where it is installed, else its Exec line
// read by the key-file rules and run in its Path. Answers what the launcher
// and the program wrote, read until both have ended (the program holds the
// pipe until it ends); status: the launcher's exit status.
std::string LaunchFromMenu(const std::string& entry, int* status) {
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
  if (HaveGio()) {
    command += "gio launch '" + entry + "'";
  } else {
    TDesktopEntry e;
    if (!ReadDesktopEntry(entry, e)) {
      *status = -1;
      return "cannot read " + entry;
    }
    std::string argv = "'" + e.Program + "'";
    for (const std::string& a : e.Arguments) argv += " '" + a + "'";
    command = "cd '" + e.Path + "' && " + command + argv;
  }
  std::string out;
  FILE* p = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!p) {
    *status = -1;
    return "cannot start " + command;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

int RunSetup(const TInstallRoot& r) {
  int status = -1;
  RunProcessAndWait({kBuild + "/dist/setup.exe"}, r.Root, &status);
  return status;
}

TEST(Distribution, SetupInstallsTheStagedFilesHeadless) {
  if (!std::filesystem::exists(kBuild + "/dist/setup.exe"))
    QN_NOT_BUILT("no distribution: make dist (make test runs it first) builds " + kBuild + "/dist");
  TInstallRoot r;
  const std::string dest = r.Root + "/.local/share/Quillion";
  // A failed run (a file stands where the program folder goes) takes its
  // copy of the installer away: nothing would ever use it again.
  WriteAll(dest, "not a folder");
  ASSERT_EQ(RunSetup(r), 1);
  EXPECT_FALSE(std::filesystem::exists(r.Root + "/.cache/qninstall"));
  std::filesystem::remove(dest);
  ASSERT_EQ(RunSetup(r), 0);
  for (const auto& rel : QuillionDistributionFiles()) {
    std::string installed = dest + "/" + Native(rel);
    ASSERT_TRUE(std::filesystem::exists(installed)) << rel;
    EXPECT_EQ(ReadAll(installed), ReadAll(kBuild + "/dist-src/Quillion/" + Native(rel))) << rel;
  }
  for (const char* program : {"quillion", "qnpgp"}) {
    struct stat st {};
    ASSERT_EQ(stat((dest + "/" + program).c_str(), &st), 0) << program;
    // As staged: everyone may read and run it, only the owner write it.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
  }
  struct stat setup {};
  ASSERT_EQ(stat((kBuild + "/dist/setup.exe").c_str(), &setup), 0);
  EXPECT_EQ(setup.st_mode & 0777, 0755u);
  for (const auto& t : QuillionTables()) {
    int status = -1;
    RunProcessAndWait({kBuild + "/engine/tools/qdb", "check", dest + "/Data/" + t}, r.Root, &status);
    EXPECT_EQ(status, 0) << t;
  }
  // Without its Data folder and without a display, the installed program
  // says what is missing on standard error and fails; with Data and still
  // no display it says that instead of waiting for nobody.
  std::filesystem::rename(dest + "/Data", dest + "/Data.aside");
  TRun missing = RunQuillion(r, dest);
  EXPECT_EQ(missing.Status, 1) << missing.Err;
  EXPECT_NE(missing.Err.find("quillion: Data files are missing!"), std::string::npos) << missing.Err;
  EXPECT_FALSE(std::filesystem::exists(dest + "/Backup"));
  std::filesystem::rename(dest + "/Data.aside", dest + "/Data");
  TRun noDisplay = RunQuillion(r, dest);
  EXPECT_EQ(noDisplay.Status, 1) << noDisplay.Err;
  EXPECT_NE(noDisplay.Err.find("there is no display"), std::string::npos) << noDisplay.Err;
  EXPECT_EQ(noDisplay.Err.find("Data files are missing!"), std::string::npos) << noDisplay.Err;

  // The launchers on the desktop, in the programs menu and in the start
  // menu show the program's icon, installed beside it; the applications
  // menu, which gathers the start menu folder and its subfolders, lists
  // the program once.
  const std::string icon = dest + "/quillion.svg";
  EXPECT_EQ(ReadAll(icon), ReadAll(kBuild + "/dist-src/Quillion/quillion.svg"));
  for (const std::string& link : {DesktopFolder() + "/Quillion.desktop", ProgramsFolder() + "/Quillion/Quillion.desktop",
                                  StartMenuFolder() + "/Quillion.desktop"}) {
    const std::string text = ReadAll(link);
    EXPECT_NE(text.find("\nIcon=" + icon + "\n"), std::string::npos) << link << "\n" << text;
    if (HaveDesktopFileValidate()) {
      EXPECT_EQ(Validate(link), "") << link;
    }
  }
  std::vector<std::string> inMenu;
  for (const auto& e : std::filesystem::recursive_directory_iterator(StartMenuFolder())) {
    const std::string text = ReadAll(e.path().string());
    if (e.path().extension() == ".desktop" && text.find("\nNoDisplay=true\n") == std::string::npos)
      inMenu.push_back(e.path().string());
  }
  ASSERT_EQ(inMenu.size(), 1u) << testing::PrintToString(inMenu);
  EXPECT_EQ(inMenu[0], StartMenuFolder() + "/Quillion.desktop");

  // Neither the bookkeeping record nor the loader's folder stays.
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "\\SOFTWARE\\Pellamore"));
  EXPECT_FALSE(std::filesystem::exists(r.Root + "/.cache/qninstall"));

  // A second install over the first keeps the user's table and lists.
  WriteAll(dest + "/Data/contacts.DAT", "the user's contacts");
  WriteAll(dest + "/proxies.txt", "proxy.example:8080\n");
  ASSERT_EQ(RunSetup(r), 0);
  EXPECT_EQ(ReadAll(dest + "/Data/contacts.DAT"), "the user's contacts");
  EXPECT_EQ(ReadAll(dest + "/proxies.txt"), "proxy.example:8080\n");
  EXPECT_EQ(ReadAll(dest + "/quillion"), ReadAll(kBuild + "/dist-src/Quillion/quillion"));
}

// Installs, then installs again while the installed program runs: the new
// program waits beside it and the setup ends with 2. The program is left
// running for the caller.
std::unique_ptr<TRunningQuillion> InstallOverRunningQuillion(const TInstallRoot& r) {
  EXPECT_EQ(RunSetup(r), 0);
  auto running = std::make_unique<TRunningQuillion>(r.Root + "/.local/share/Quillion/quillion");
  EXPECT_TRUE(running->Running());
  EXPECT_EQ(RunSetup(r), 2);
  return running;
}

// Installed over a running Quillion, the new program waits beside the old
// one (exit 2); Quillion's next start, once no other copy runs, puts it in
// place and goes on in it with the same arguments.
TEST(Distribution, QuillionsNextStartRunsTheProgramAnInstallLeftPending) {
  if (!std::filesystem::exists(kBuild + "/dist/setup.exe"))
    QN_NOT_BUILT("no distribution: make dist (make test runs it first) builds " + kBuild + "/dist");
  TInstallRoot r;
  const std::string dest = r.Root + "/.local/share/Quillion", program = dest + "/quillion";
  std::unique_ptr<TRunningQuillion> running = InstallOverRunningQuillion(r);
  if (HasFailure()) return;
  EXPECT_EQ(ReadAll(dest + "/quillion.1"), ReadAll(kBuild + "/dist-src/Quillion/quillion"));
  std::vector<TRenamePair> pairs;
  ASSERT_EQ(ReadRenamesList(PendingRenamesFile(), &pairs), 0u);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], TRenamePair(dest + "/quillion.1", program));

  // A stand-in for the new release, which shows that it is the one that runs.
  WriteAll(dest + "/quillion.1", "#!/bin/sh\necho \"new program: $*\"\n");
  ASSERT_EQ(chmod((dest + "/quillion.1").c_str(), 0700), 0);
  const std::string standIn = ReadAll(dest + "/quillion.1");

  // While another Quillion runs the old program, a start keeps it.
  TRun second = RunQuillion(r, dest, "a b");
  EXPECT_EQ(second.Out.find("new program"), std::string::npos) << second.Out;
  EXPECT_EQ(ReadAll(dest + "/quillion.1"), standIn);
  ASSERT_EQ(ReadRenamesList(PendingRenamesFile(), &pairs), 0u);
  EXPECT_EQ(pairs.size(), 1u);

  running->Stop();
  TRun next = RunQuillion(r, dest, "-x 'two words'");
  EXPECT_EQ(next.Status, 0) << next.Err;
  EXPECT_EQ(next.Out, "new program: -x two words\n") << next.Err;
  EXPECT_FALSE(std::filesystem::exists(dest + "/quillion.1"));
  EXPECT_EQ(ReadAll(program), standIn);
  ASSERT_EQ(ReadRenamesList(PendingRenamesFile(), &pairs), 0u);
  EXPECT_TRUE(pairs.empty());
}

// The real new program's first start, once nothing waits, ends the install
// the running program held up: its resume clears RunOnce and removes the
// unpacked setup from the cache.
TEST(Distribution, QuillionsStartThatPutsTheLastFileInPlaceEndsTheInstall) {
  if (!std::filesystem::exists(kBuild + "/dist/setup.exe"))
    QN_NOT_BUILT("no distribution: make dist (make test runs it first) builds " + kBuild + "/dist");
  TInstallRoot r;
  const std::string dest = r.Root + "/.local/share/Quillion", program = dest + "/quillion";
  InstallOverRunningQuillion(r);
  if (HasFailure()) return;
  std::vector<std::string> runOnce;
  ASSERT_EQ(RegEnumValues(TRegRoot::LocalMachine, kRunOnceValuesKey, &runOnce), 0u);
  EXPECT_EQ(runOnce, std::vector<std::string>{"PellamoreUnfinished"});
  ASSERT_TRUE(std::filesystem::exists(r.Root + "/.cache/qninstall"));
  // No display: the program says so and ends, after its start-up work.
  TRun next = RunQuillion(r, dest);
  EXPECT_EQ(next.Status, 1) << next.Err;
  EXPECT_FALSE(std::filesystem::exists(dest + "/quillion.1"));
  EXPECT_EQ(ReadAll(program), ReadAll(kBuild + "/dist-src/Quillion/quillion"));
  // The resume runs on its own: waited for, within a bound.
  for (int i = 0; i < 600 && std::filesystem::exists(r.Root + "/.cache/qninstall"); ++i) usleep(100000);
  EXPECT_FALSE(std::filesystem::exists(r.Root + "/.cache/qninstall"));
  runOnce.clear();
  RegEnumValues(TRegRoot::LocalMachine, kRunOnceValuesKey, &runOnce);
  EXPECT_TRUE(runOnce.empty()) << testing::PrintToString(runOnce);
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "\\SOFTWARE\\Pellamore"));

  // The launchers the update wrote name the program's own name, not the
  // one it waited under, and start it from every menu and the desktop:
  // without a display it says so, as started from its folder.
  for (const std::string& link : {DesktopFolder() + "/Quillion.desktop", ProgramsFolder() + "/Quillion/Quillion.desktop",
                                  StartMenuFolder() + "/Quillion.desktop"}) {
    SCOPED_TRACE(link);
    TDesktopEntry entry;
    ASSERT_TRUE(ReadDesktopEntry(link, entry));
    EXPECT_EQ(entry.Program, program);
    EXPECT_EQ(ReadAll(link).find("quillion.1"), std::string::npos) << ReadAll(link);
    int status = -1;
    const std::string said = LaunchFromMenu(link, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("there is no display"), std::string::npos) << said;
  }
}

// A setup.exe cut short says so, not how a developer passes the build path.
TEST(Distribution, ACutSetupSaysItIsDamaged) {
  if (!std::filesystem::exists(kBuild + "/dist/setup.exe"))
    QN_NOT_BUILT("no distribution: make dist (make test runs it first) builds " + kBuild + "/dist");
  TInstallRoot r;
  const std::string bytes = ReadAll(kBuild + "/dist/setup.exe"), cut = r.Root + "/setup.exe";
  for (size_t missing : {size_t{1}, size_t{56}, bytes.size() / 2}) {
    WriteAll(cut, bytes.substr(0, bytes.size() - missing));
    ASSERT_EQ(chmod(cut.c_str(), 0700), 0);
    const int status = std::system(("cd '" + r.Root + "' && ./setup.exe 2>'" + r.Root + "/err' >/dev/null </dev/null").c_str());
    const std::string err = ReadAll(r.Root + "/err");
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << missing << err;
    EXPECT_NE(err.find("The setup file " + cut + " is damaged. Please get a new copy of it."), std::string::npos)
        << missing << err;
    EXPECT_EQ(err.find("Run | Parameters"), std::string::npos) << missing << err;
  }
  EXPECT_FALSE(std::filesystem::exists(r.Root + "/.local/share/Quillion"));
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> TreeBytes(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) out[e.path().string()] = ReadAll(e.path().string());
  return out;
}

// The setup run with what stops it: its cache folder on a full file system
// (a tmpfs of its own, in a mount namespace) or flushes failing from a
// given one on, fresh and over an install. It ends with status 1 and says
// where and why in the system's words: never that the setup file is
// damaged, never a class name. A fresh install leaves no program folder
// (these stop it before it places a file); an update keeps the old tree
// byte for byte.
TEST(Distribution, SetupSaysWhatStoppedItAndKeepsTheTree) {
  if (!std::filesystem::exists(kBuild + "/dist/setup.exe"))
    QN_NOT_BUILT("no distribution: make dist (make test runs it first) builds " + kBuild + "/dist");
  TInstallRoot r;
  const std::string setup = kBuild + "/dist/setup.exe", dest = r.Root + "/.local/share/Quillion";
  const std::string cache = r.Root + "/.cache", err = r.Root + "/err";
  const std::string run = "cd '" + r.Root + "' && '" + setup + "' 2>'" + err + "' >/dev/null </dev/null";
  const std::string store = r.Root + "/.config/qninstall/registry/HKEY_LOCAL_MACHINE.reg";
  const std::string notUnpacked = "The setup file " + setup + " could not be unpacked into the folder " + cache +
                                  "/qninstall";
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    int firstFailing;  // 0: the cache folder is full instead
    std::vector<std::string> said;
  } cases[] = {
      {"a full cache folder", 0, {notUnpacked + ": there is no space left on the device that holds it."}},
      {"every flush failing", 1, {notUnpacked + ". ", ": Input/output error"}},
      {"flushes failing from the second on", 2, {notUnpacked + ". ", ": Input/output error"}},
      {"flushes failing from the third on", 3,
       {"The setup cannot keep the record of this install in the registry. Cannot write the file " + store +
        ": Input/output error"}},
      {"flushes failing from the hundredth on", 100, {"Cannot write the file " + store + ": Input/output error"}},
  };
  for (const bool update : {false, true}) {
    std::map<std::string, std::string> before;
    if (update) {
      ASSERT_EQ(RunSetup(r), 0);
      WriteAll(dest + "/proxies.txt", "the user's proxies\n");
      before = TreeBytes(dest);
      ASSERT_FALSE(before.empty());
    }
    for (const auto& c : cases) {
      // The hundredth flush of a fresh install comes after its first files.
      if (!update && c.firstFailing == 100) continue;
      SCOPED_TRACE(std::string(c.what) + (update ? ", over an install" : ", fresh"));
      int status = -1, flushes = 0;
      if (c.firstFailing == 0) {
        const std::string shell = "mount -t tmpfs -o size=256k tmpfs '" + cache + "' || exit 77; " + run;
        status = Shell(std::string(root ? "unshare -m" : "unshare -rm") + " sh -c \"" + shell + "\"");
      } else {
        status = ShellWithFlushesFailingFrom(run, c.firstFailing, &flushes);
      }
      if (status == 77) {
        std::cout << "[ SKIPPED ] " << c.what << ": cannot be set up here\n";
        continue;
      }
      const std::string said = ReadAll(err);
      EXPECT_EQ(status, 1) << said;
      for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
      for (const char* wrong : {"damaged", "TInstall", "TQi"}) EXPECT_EQ(said.find(wrong), std::string::npos) << said;
      if (update)
        EXPECT_EQ(TreeBytes(dest), before);
      else
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
  }
}

}  // namespace
