// A temporary root (with a blank in its path) holding HOME and the XDG
// folders, and a small install project: an engine, a group "App" with three
// files and a subgroup "Data" with one, built into a distribution.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/install.h"
#include "installer/install_file.h"

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

class TInstallRoot {
 public:
  TInstallRoot();
  ~TInstallRoot();
  std::string Root;    // "<tmp>/qn install XXXXXX"
  std::string Source;  // the build's current folder: Source/App/...
  std::string Dist;    // the build directory
};

// The project on a form; Build or Run on a fresh one (one engine at a time).
class TProject {
 public:
  // args: the command line; installer: the installer file the bookkeeping
  // record names (any file of fixed size and date).
  // configure runs while the form is still loading (design-time settings).
  TProject(const TInstallRoot& root, std::vector<std::string> args, const std::string& installer,
           const std::function<void(TProject&)>& configure = {});
  ~TProject();
  TComponent Form{nullptr};
  TInstall* Engine = nullptr;
  TInstallGroup* App = nullptr;
  TInstallGroup* Data = nullptr;
  std::vector<TInstallFile*> Files;
  int Terminated = 0;
  std::vector<std::vector<std::string>> Started;
  std::string DestDir() const;
};

// Writes the project's source files under root.Source.
void WriteSources(const TInstallRoot& root);
// The project's files as "relative path" (under App).
const std::vector<std::string>& ProjectFiles();
// The installer file the projects name: a file of fixed bytes under the root.
std::string Installer(const TInstallRoot& root);
// Writes the sources and builds the project into root.Dist.
void BuildDistribution(const TInstallRoot& root);
