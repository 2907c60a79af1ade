/*
 * Builds the installer's main form in code and lists the files it ships. The constructor puts the
 * form into loading, creates the engine, the translator, the groups with their files and then the
 * links, and ends the loading once the properties are stored. File ids are handed out in the order
 * of creation, so that order must hold between builds. The table and dictionary lists feed both
 * the form and the distribution list.
 */
#include "installer/qn_inst_form.h"

#include <algorithm>

#include "installer/install_ui.h"
#include "installer/qn_inst_links.h"

std::string QuillionLicenceText();

namespace {

// The component enters loading before its name or properties are set, so setters that test for it
// store the value and skip their checks and derived defaults.
template <typename T, typename... A>
T* Make(TComponent* form, const std::string& name, A&&... args) {
  T* c = new T(form, std::forward<A>(args)...);
  c->BeginLoading();
  if (!name.empty()) c->SetName(name);
  return c;
}

}  // namespace

std::vector<std::string> LicenceParagraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  bool inParagraph = false;
  // Trailing blanks go first, so a line of spaces alone counts as blank and ends the paragraph.
  // The lines "a", "b", "", "c" come out as "a b", "", "c".
  auto endLine = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) {
      out.emplace_back();
      inParagraph = false;
    } else if (inParagraph) {
      // Only continuation lines lose their indent; the first line of a paragraph keeps it.
      out.back() += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
    } else {
      out.push_back(line);
      inParagraph = true;
    }
    line.clear();
  };
  for (char c : text) {
    if (c == '\n')
      endLine();
    else if (c != '\r')
      line += c;
  }
  // Takes a last line that has no line break; a text ending with one gets no extra blank entry.
  if (!line.empty()) endLine();
  return out;
}

// The constructor numbers the table files in this order, so inserting or moving a name changes the
// ids of the files after it.
const std::vector<std::string>& QuillionTables() {
  static const std::vector<std::string> tables = {"calappts", "caltasks", "cbnotes",  "contacts", "email",
                                                  "mailaccts", "mailcats", "refdocs", "webmarks"};
  return tables;
}

const std::vector<std::string>& QuillionDictionaries() {
  // The spell checker's dictionary for each interface language.
  static const std::vector<std::string> names = {"english.dct", "dutch.dct",   "french.dct",
                                                 "german.dct",  "indonesi.dct", "italian.dct",
                                                 "norwegia.dct", "spanish.dct", "swedish.dct"};
  return names;
}

// Kept apart from the constructor's file calls, so a file named in one must be named in the other.
// Both give 34: six named here, 18 for the nine tables, the blob file and nine dictionaries.
std::vector<std::string> QuillionDistributionFiles() {
  std::vector<std::string> out = {"proxies.txt", "qnLicens.txt", "quillion", "mixfiles.txt", "qnpgp", "quillion.svg"};
  for (const auto& t : QuillionTables())
    for (const char* ext : {".DAT", ".IDX"}) out.push_back("Data\\" + t + ext);
  out.push_back("Data\\refdocs.BLB");
  for (const auto& d : QuillionDictionaries()) out.push_back("Dict\\" + d);
  return out;
}

TQnInstForm::TQnInstForm(TComponent* owner, const std::vector<std::string>& arguments, const std::string& installerFile)
    : TComponent(owner) {
  BeginLoading();
  SetName("QnInstForm");
  EnsureStandardSpecifiers(this);
  // What the form owns by now did not come through Make, so it is put into loading here.
  for (TComponent* c : {static_cast<TComponent*>(this)})
    for (int i = 0; i < c->ComponentCount(); ++i) c->Components(i)->BeginLoading();

  Install1 = Make<TInstall>(this, "Install1");
  Install1->Arguments = arguments;
  if (!installerFile.empty()) Install1->InstallerFile = installerFile;
  Install1->SetDestDir("\\Quillion");
  Install1->SetDestDirType(FindStandardSpecifier<TqiProgramFiles>());
  Install1->SetArchiveFileType(FindStandardSpecifier<TqiMainArchiveFile>());
  Install1->Information.CompanyName = "Marbelund";
  Install1->Information.ProductName = "Quillion";
  Install1->Information.Version = "1.7";
  Install1->Reboot = false;
  Install1->SetUseLoadingProgram(true);
  Install1->SetHideMainForm(false);
  Install1->BuildInfo.OCXName = "qnsetup";
  Install1->BuildInfo.SignCode = false;

  MainTranslator = Make<TTranslator>(this, "MainTranslator");
  MainTranslator->LoadBuiltInTables();

  LicenseAgreement = LicenceParagraphs(QuillionLicenceText());

  InstallUI().AddWizardComponents(this, Install1);

  int id = 0;
  auto group = [&](const std::string& name, TInstallContainer* holder, const std::string& destDir) {
    auto* g = Make<TInstallGroup>(this, name);
    g->Description = name;
    g->SetContainer(holder);
    g->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
    g->SetDestDir(destDir);
    g->SetArchiveFileType(FindStandardSpecifier<TqiContainerArchiveFile>());
    g->SetInstallTypes(kAllInstallTypes);
    g->DialogOptions.AllowChangeDir = false;
    g->DialogOptions.AllowExcludeInclude = false;
    return g;
  };
  // Each call takes the next id, so a new file belongs after the last call. The first four files
  // get 0 to 3, the tables 4 to 21.
  auto file = [&](TInstallGroup* holder, const std::string& componentName, const std::string& dir,
                  const std::string& name, TOverwriteType mode) {
    auto* f = Make<TInstallFile>(this, componentName);
    f->SetUniqueID(id++);
    f->SetContainer(holder);
    f->SetIncludeFromDir(dir);
    f->SetFileName(name);
    f->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
    f->SetArchiveFileType(FindStandardSpecifier<TqiContainerArchiveFile>());
    f->SetInstallTypes(kAllInstallTypes);
    f->OverwriteMode = mode;
    return f;
  };

  Quillion = group("Quillion", Install1, "");
  // The user's lists and tables are never overwritten by a later install.
  file(Quillion, "proxiestxt", "Quillion", "proxies.txt", owNever);
  file(Quillion, "qnLicenstxt", "Quillion", "qnLicens.txt", owAlways);
  TInstallFile* program = file(Quillion, "Quillionexe", "Quillion", "quillion", owAlways);
  file(Quillion, "mixfilestxt", "Quillion", "mixfiles.txt", owNever);
  Data = group("Data", Quillion, "\\Data");
  // Only the reference documents hold memo blobs: the other tables have no
  // blob file.
  for (const auto& t : QuillionTables())
    for (const char* ext : {".DAT", ".IDX"}) file(Data, t + std::string(ext + 1), "Quillion\\Data", t + ext, owNever);
  // Gets id 22; english.dct gets 23 here, and the later dictionary loop skips it so that it is not
  // added twice.
  file(Data, "refdocsBLB", "Quillion\\Data", "refdocs.BLB", owNever);
  Dict = group("Dict", Quillion, "\\Dict");
  file(Dict, "englishdct", "Quillion\\Dict", "english.dct", owAlways);
  // The mail functions' PGP program lives beside the suite's program; it
  // came last, so the ids of the files before it stay as they were.
  file(Quillion, "qnpgp", "Quillion", "qnpgp", owAlways);
  // Every interface language's dictionary, so that a check in any of them
  // finds its own; these came after the others, whose ids stay as they were.
  for (const auto& d : QuillionDictionaries())
    if (d != "english.dct") file(Dict, d.substr(0, d.size() - 4) + "dct", "Quillion\\Dict", d, owAlways);
  // The program's icon beside it, which its launchers show; last, like
  // every file added after the first release.
  file(Quillion, "Quillionsvg", "Quillion", "quillion.svg", owAlways);

  // Must run while the form is loading: the link setters then keep the given name instead of
  // deriving one from the program.
  AddQuillionLinks(this, Install1, program);
  InstallUI().AddAfterFileComponents(this, Install1);

  EndLoading();
}
