/*
 * Gives each installer test a throwaway home and a small project to build and install there. A
 * TInstallRoot must come first, as it points HOME and the XDG variables into a new temporary
 * folder. BuildDistribution then writes the sources and builds them with one TProject, and each
 * later run takes a fresh TProject with its own arguments. The environment is shared by the whole
 * process, so two roots cannot be in use at once.
 */
#include "install_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/core/system.h"
#include "platform/os/private_folder.h"

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A missing file and an empty one both give "", which Installer relies on.
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TInstallRoot::TInstallRoot() {
  char tmpl[] = "/tmp/qn install XXXXXX";
  Root = mkdtemp(tmpl);
  setenv("HOME", Root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Root + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (Root + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (Root + "/.local/share").c_str(), 1);
  for (const char* d : {"/.config", "/.cache", "/.local", "/.local/share", "/src", "/dist"})
    mkdir((Root + d).c_str(), 0700);
  Source = Root + "/src";
  Dist = Root + "/dist";
}

TInstallRoot::~TInstallRoot() { RemoveFolderTree(Root); }

const std::vector<std::string>& ProjectFiles() {
  // The order is fixed: a file's place here is its index in TProject::Files and its unique id, and
  // tests pick files by number (2 is big.bin). A slash puts the file in the Data group.
  static const std::vector<std::string> files = {"readme.txt", "prog", "big.bin", "Data/table.DAT"};
  return files;
}

void WriteSources(const TInstallRoot& root) {
  mkdir((root.Source + "/App").c_str(), 0700);
  mkdir((root.Source + "/App/Data").c_str(), 0700);
  WriteAll(root.Source + "/App/readme.txt", "Read me first.\n");
  WriteAll(root.Source + "/App/prog", std::string(70000, 'p'));
  std::string big;
  // A fixed seed gives the same bytes on each call. The top byte is taken because the low bits of
  // such a generator repeat after short periods.
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>(x >> 24);
  }
  WriteAll(root.Source + "/App/big.bin", big);
  WriteAll(root.Source + "/App/Data/table.DAT", "TABLE");
}

TProject::TProject(const TInstallRoot& root, std::vector<std::string> args, const std::string& installer,
                   const std::function<void(TProject&)>& configure) {
  Form.BeginLoading();
  EnsureStandardSpecifiers(&Form);
  for (int i = 0; i < Form.ComponentCount(); ++i) Form.Components(i)->BeginLoading();
  Engine = new TInstall(&Form);
  Engine->BeginLoading();
  Engine->SetName("Install1");
  Engine->Arguments = std::move(args);
  Engine->InstallerFile = installer;
  Engine->SetDestDir("\\Product");
  Engine->SetDestDirType(FindStandardSpecifier<TqiProgramFiles>());
  Engine->SetArchiveFileType(FindStandardSpecifier<TqiMainArchiveFile>());
  Engine->Information.ProductName = "Product";
  Engine->Terminate = [this] { ++Terminated; };
  // Commands are only recorded, not started. The hooks hold this, so a TProject must stay where it
  // was made.
  Engine->StartProgram = [this](const std::vector<std::string>& argv) { Started.push_back(argv); };
  auto group = [&](const char* name, TInstallContainer* holder, const char* dest) {
    auto* g = new TInstallGroup(&Form);
    g->BeginLoading();
    g->SetName(name);
    g->SetContainer(holder);
    g->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
    g->SetDestDir(dest);
    g->SetArchiveFileType(FindStandardSpecifier<TqiContainerArchiveFile>());
    return g;
  };
  App = group("App", Engine, "");
  Data = group("Data", App, "\\Data");
  int id = 0;
  for (const std::string& rel : ProjectFiles()) {
    auto* f = new TInstallFile(&Form);
    f->BeginLoading();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "Data/table.DAT" gives "table.DAT", and comp becomes "tableDAT".
    std::string name = rel.substr(rel.rfind('/') + 1);
    std::string comp;
    for (char c : name)
      if (std::isalnum(static_cast<unsigned char>(c))) comp += c;
    f->SetName(comp);
    f->SetUniqueID(id++);
    f->SetContainer(rel.find('/') != std::string::npos ? Data : App);
    f->SetIncludeFromDir(rel.find('/') != std::string::npos ? "App\\Data" : "App");
    f->SetFileName(name);
    f->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
    f->SetArchiveFileType(FindStandardSpecifier<TqiContainerArchiveFile>());
    // Set after the name and folder, whose setters can choose an overwrite mode themselves.
    if (name == "table.DAT") f->OverwriteMode = owNever;
    Files.push_back(f);
  }
  (void)root;
  if (configure) configure(*this);
  Form.EndLoading();
}

// Form is declared first and would be destroyed last, so its components go here, while the members
// their hooks write to still exist.
TProject::~TProject() { Form.DestroyComponents(); }

std::string TProject::DestDir() const { return Engine->FullDestDir(); }

std::string Installer(const TInstallRoot& r) {
  std::string p = r.Root + "/setup-program";
  // Written only once, so the file's date stays the same between runs.
  if (ReadAll(p).empty()) WriteAll(p, "installer program bytes");
  return p;
}

void BuildDistribution(const TInstallRoot& r) {
  WriteSources(r);
  std::string cwd = GetCurrentDir();
  // The files' include folders are relative ("App"), so they resolve only from here.
  SetCurrentDir(r.Source);
  {
    TProject p(r, {}, Installer(r));
    p.Engine->Build(Installer(r), r.Dist, false);
  }
  SetCurrentDir(cwd);
}
