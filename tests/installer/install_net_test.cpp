// A web distribution: the build stages each group's archive and filelist.lst
// for the server and lists their checksums in netsums.lst; the install
// downloads them from nginx on 127.0.0.1, and an archive that fails its
// check ends the run badly with nothing installed.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/peer_unavailable.h"
#include "install_fixture.h"
#include "installer/distribution.h"
#include "net_peers.h"
#include "platform/core/system.h"
#include "platform/ui/scripted_prompts.h"

namespace fs = std::filesystem;

namespace {

std::function<void(TProject&)> Web(const std::string& host, const std::string& sums) {
  return [host, sums](TProject& p) {
    auto* loc = new TCustomNetInstallLocation(&p.Form);
    loc->SetName("Web1");
    loc->LoginInformation()->Hostname = host;
    loc->LoginInformation()->Directory = "qn";
    loc->LoginInformation()->Protocol = ipHTTP;
    loc->NetSumsFile = sums;
    p.Engine->SetNetLocation(loc);
    p.Engine->SetDistributeType(dtWeb);
  };
}

TEST(InstallNet, WebDistributionDownloadsEachGroupChecked) {
  TNginxPeer http;
  if (!http.Start()) QN_PEER_UNAVAILABLE(http.WhyNot);
  TInstallRoot r;
  WriteSources(r);
  const std::string sums = r.Dist + "/netsums.lst";
  std::string cwd = GetCurrentDir();
  SetCurrentDir(r.Source);
  {
    TProject p(r, {}, Installer(r), Web(http.Address(), sums));
    p.Engine->Build(Installer(r), r.Dist, false);
  }
  SetCurrentDir(cwd);
  // What the server keeps: the staged folder "<host>/<directory>".
  const std::string staged = r.Dist + "/" + SafeName(http.Address()) + "/qn";
  ASSERT_TRUE(fs::exists(staged + "/filelist.lst"));
  EXPECT_EQ(ReadFileList(staged + "/filelist.lst").size(), ProjectFiles().size());
  EXPECT_EQ(ReadNetSums(sums).size(), 3u);  // filelist.lst, App.1, Data.1
  fs::create_directories(http.Root() + "/qn");
  for (const char* f : {"filelist.lst", "App.1", "Data.1"})
    fs::copy_file(staged + "/" + f, http.Root() + "/qn/" + f, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(fs::exists(r.Dist + "/files.1"));
  {
    TScriptedPrompts prompts;
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r), Web(http.Address(), sums));
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 0);
    for (const auto& rel : ProjectFiles())
      EXPECT_EQ(ReadAll(p.DestDir() + "/" + rel), ReadAll(r.Source + "/App/" + rel)) << rel;
    EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey));
  }
  // A tampered archive on the server: refused, the run ends badly and the
  // installed files keep their bytes.
  std::string data = ReadAll(http.Root() + "/qn/App.1");
  data[data.size() / 2] ^= 0x20;
  WriteAll(http.Root() + "/qn/App.1", data);
  std::string dest;
  {
    TScriptedPrompts prompts;
    prompts.Answer(mrOk, "does not match its checksum");
    TPromptsScope scope(prompts);
    TProject p(r, {"-s" + r.Dist}, Installer(r), Web(http.Address(), sums));
    dest = p.DestDir();
    WriteAll(dest + "/readme.txt", "kept");
    p.Engine->Start();
    EXPECT_EQ(p.Engine->ExitCode, 1);
    EXPECT_TRUE(prompts.Failures().empty());
  }
  EXPECT_EQ(ReadAll(dest + "/readme.txt"), "kept");
}

}  // namespace
