// QnInstall's configuration: the components of its main form, created in the
// order the form describes them, with their stored properties applied while
// the form is loading, then Loaded. The windows side adds its dialogs and
// links through TInstallUI (install_ui.h).
//
// Source folders are relative to the build's current folder ("Quillion",
// "Quillion\Data", "Quillion\Dict"), so the paths stored in the archive are
// short; each file has a fixed UniqueID (its archive member id).
#pragma once

#include <string>
#include <vector>

#include "installer/install.h"
#include "installer/install_file.h"
#include "installer/translator.h"
#include "platform/core/classes.h"

class TQnInstForm : public TComponent {
 public:
  // arguments: the command line without the program; installerFile: the
  // installer's own file ("" = this program).
  TQnInstForm(TComponent* owner, const std::vector<std::string>& arguments, const std::string& installerFile = {});
  std::string ClassName() const override { return "TQnInstForm"; }
  std::string Caption = "Install Quillion";
  int Width = 435, Height = 300;

  TInstall* Install1 = nullptr;
  TTranslator* MainTranslator = nullptr;
  TInstallGroup* Quillion = nullptr;
  TInstallGroup* Data = nullptr;
  TInstallGroup* Dict = nullptr;
  // The licence text shown by the licence page.
  std::vector<std::string> LicenseAgreement;
};

// A licence text as the licence page takes it: the file's lines are wrapped
// for a text editor, so each paragraph (lines up to a blank line) becomes
// one line that the page wraps to its own width; blank lines stay.
std::vector<std::string> LicenceParagraphs(const std::string& text);

// The nine tables the Data folder ships, blank.
const std::vector<std::string>& QuillionTables();
// The dictionary files of the nine interface languages, English first.
const std::vector<std::string>& QuillionDictionaries();
// Each file of the distribution as "folder\name" under "Quillion".
std::vector<std::string> QuillionDistributionFiles();
