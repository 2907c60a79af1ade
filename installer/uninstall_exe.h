// The uninstaller's component: writes the product's entry in the list of
// installed programs ("DisplayName", "UninstallString") after its holder was
// processed, and no Files line for itself.
//
// No uninstaller program is part of this system: the component installs no
// file (nothing is archived, read or extracted for it), yet the entry names
// "uninstall.exe" in the destination, where a separate uninstaller would be
// placed, started with the product name as its only argument.
#pragma once

#include "installer/install_file.h"

QN_DECLARE_EXCEPTION(IEUninstallEXE, IException);

class TUninstallEXE : public TCustomInstallFile {
 public:
  explicit TUninstallEXE(TComponent* owner);
  ~TUninstallEXE() override;
  std::string ClassName() const override { return "TUninstallEXE"; }

  void ProcessChildren() override;  // no file to install
  void CompressFile() override {}
  void CopyFile() override {}
  void ReadInfoFromArchive() override {}
  void ReadInfoFromSource() override {}
  void WriteUninstallEntries(const std::string& key) override;
};
