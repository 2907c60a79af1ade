// make dist's self-extracting setup.exe run headless in a temporary root
// (a blank in its path): every file lands equal to the staging, the tables
// pass qdb's check, nothing of the installer stays behind, and a second
// install keeps what the user changed.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/peer_unavailable.h"
#include "install_fixture.h"
#include "installer/qn_inst_form.h"
#include "platform/core/process.h"
#include "platform/os/registry_store.h"

namespace {

const std::string kBuild = QN_TEST_BINARY_DIR;

std::string Native(std::string rel) {
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

struct TRun {
  int Status = -1;
  std::string Err;
};

// The installed program started from its folder with no display at all.
TRun RunQuillion(const TInstallRoot& r, const std::string& dest) {
  const std::string err = r.Root + "/quillion.err";
  const std::string command = "cd '" + dest + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./quillion 2>'" +
                              err + "' >/dev/null </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(err)};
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
  ASSERT_EQ(RunSetup(r), 0);
  const std::string dest = r.Root + "/.local/share/Quillion";
  for (const auto& rel : QuillionDistributionFiles()) {
    std::string installed = dest + "/" + Native(rel);
    ASSERT_TRUE(std::filesystem::exists(installed)) << rel;
    EXPECT_EQ(ReadAll(installed), ReadAll(kBuild + "/dist-src/Quillion/" + Native(rel))) << rel;
  }
  for (const char* program : {"quillion", "qnpgp"}) {
    struct stat st {};
    ASSERT_EQ(stat((dest + "/" + program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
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

  // Neither the bookkeeping record nor the loader's folder stays.
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "\\SOFTWARE\\Pellamore"));
  EXPECT_TRUE(std::filesystem::is_empty(r.Root + "/.cache/qninstall"));

  // A second install over the first keeps the user's table and lists.
  WriteAll(dest + "/Data/contacts.DAT", "the user's contacts");
  WriteAll(dest + "/proxies.txt", "proxy.example:8080\n");
  ASSERT_EQ(RunSetup(r), 0);
  EXPECT_EQ(ReadAll(dest + "/Data/contacts.DAT"), "the user's contacts");
  EXPECT_EQ(ReadAll(dest + "/proxies.txt"), "proxy.example:8080\n");
  EXPECT_EQ(ReadAll(dest + "/quillion"), ReadAll(kBuild + "/dist-src/Quillion/quillion"));
}

}  // namespace
