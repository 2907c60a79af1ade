// make dist's self-extracting setup.exe run headless in a temporary root
// (a blank in its path): every file lands equal to the staging, the tables
// pass qdb's check, nothing of the installer stays behind, and a second
// install keeps what the user changed.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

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

int RunSetup(const TInstallRoot& r) {
  int status = -1;
  RunProcessAndWait({kBuild + "/dist/setup.exe"}, r.Root, &status);
  return status;
}

TEST(Distribution, SetupInstallsTheStagedFilesHeadless) {
  if (!std::filesystem::exists(kBuild + "/dist/setup.exe"))
    GTEST_SKIP() << "no distribution: make dist (make test runs it first) builds " << kBuild << "/dist";
  TInstallRoot r;
  ASSERT_EQ(RunSetup(r), 0);
  const std::string dest = r.Root + "/.local/share/Quillion";
  for (const auto& rel : QuillionDistributionFiles()) {
    std::string installed = dest + "/" + Native(rel);
    ASSERT_TRUE(std::filesystem::exists(installed)) << rel;
    EXPECT_EQ(ReadAll(installed), ReadAll(kBuild + "/dist-src/Quillion/" + Native(rel))) << rel;
  }
  struct stat st {};
  ASSERT_EQ(stat((dest + "/quillion").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  for (const auto& t : QuillionTables()) {
    int status = -1;
    RunProcessAndWait({kBuild + "/engine/tools/qdb", "check", dest + "/Data/" + t}, r.Root, &status);
    EXPECT_EQ(status, 0) << t;
  }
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
