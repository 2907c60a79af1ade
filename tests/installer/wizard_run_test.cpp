// qninstall as a user runs it, headless: a distribution built by
// "qninstall -b" from a staged Quillion folder, then setup.exe answered by a
// QN_UI_SCRIPT (English, Next, Next, the default folder, Finish) in a home
// whose path holds a blank. The files, the three launchers, the uninstall
// data; a second install over the first; Cancel; a script that does not fit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/common/peer_unavailable.h"
#include "install_fixture.h"
#include "installer/desktop_entry.h"
#include "installer/path_expansion.h"
#include "installer/qn_inst_form.h"
#include "installer/uninstall_data.h"
#include "platform/os/registry_store.h"
#include "platform/os/sha256.h"

namespace fs = std::filesystem;

namespace {

const std::string kQninstall = std::string(QN_TEST_BINARY_DIR) + "/installer/tools/qninstall";

const char kScript[] =
    "form TSelectLanguageForm LanguageGrid=English press ProceedBtn; form TWelcomeForm press ProceedBtn; "
    "form TLicenseForm press ProceedBtn; form TSelectDestinationForm press ProceedBtn; "
    "form TGoodInstallForm press FinishBtn";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct TResult {
  int Status = -1;
  std::string Err;
};

// Runs command in folder, headless, with the script (if any).
TResult RunProgram(const TInstallRoot& r, const std::string& folder, const std::string& command,
                   const std::string& script) {
  const std::string err = r.Root + "/stderr.txt";
  std::string env = "cd " + Quote(folder) + " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen ";
  if (!script.empty()) env += "QN_UI_SCRIPT=" + Quote(script) + " ";
  int status = std::system((env + command + " 2>" + Quote(err) + " >/dev/null").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(err)};
}

bool HasWizard() {
  // Built without windows, qninstall has no wizard to script.
  return fs::exists(std::string(QN_TEST_BINARY_DIR) + "/installer/ui/libqn_installer_ui.a");
}

class WizardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kQninstall) || !HasWizard()) QN_NOT_BUILT("qninstall with its wizard is not built");
    stage = r.Source + "/Quillion";
    fs::create_directories(stage + "/Data");
    fs::create_directories(stage + "/Dict");
    for (const std::string& rel : QuillionDistributionFiles()) {
      std::string native = rel;
      std::replace(native.begin(), native.end(), '\\', '/');
      // The program is several of the archive's blocks long, so a run can
      // be stopped in the middle of it.
      std::string bytes = "bytes of " + native + "\n";
      if (native == "quillion")
        for (int i = 0; i < 12; ++i) bytes += bytes;
      WriteAll(stage + "/" + native, bytes);
    }
    fs::copy_file(kQninstall, r.Source + "/qninstall");
    WriteAll(r.Source + "/BUILD.INF", r.Dist + "\n");
    TResult b = RunProgram(r, r.Source, "./qninstall -b", "");
    ASSERT_EQ(b.Status, 0) << b.Err;
    ASSERT_TRUE(fs::exists(r.Dist + "/setup.exe"));
    dest = XdgDataHome() + "/Quillion";
    key = UninstallKey("Quillion");
    // The launchers' folders an install will make here.
    for (const std::string& l : Launchers())
      for (fs::path p = fs::path(l).parent_path(); !fs::exists(p); p = p.parent_path()) linkFolders.insert(p.string());
  }
  std::string XdgDataHome() const { return r.Root + "/.local/share"; }
  TResult RunSetupWith(const std::string& script) { return RunProgram(r, r.Root, Quote(r.Dist + "/setup.exe"), script); }
  std::vector<std::string> Launchers() const {
    return {r.Root + "/Desktop/Quillion.desktop", XdgDataHome() + "/applications/Programs/Quillion/Quillion.desktop",
            XdgDataHome() + "/applications/Quillion.desktop"};
  }

  // The uninstall data as sorted lines: each Files line, then each record.
  std::vector<std::string> UninstallData() const {
    std::vector<std::string> out = UninstallFileLines(key);
    std::sort(out.begin(), out.end());
    std::vector<std::string> records;
    for (const TInstalledRecord& rec : InstalledRecords(key))
      records.push_back(std::string(InstalledKindName(rec.Kind)) + ";" + std::to_string(rec.Size) + ";" + rec.Sha256 +
                        ";" + rec.Path);
    std::sort(records.begin(), records.end());
    out.insert(out.end(), records.begin(), records.end());
    return out;
  }
  // The paths of the records of one kind; a path recorded twice fails.
  std::set<std::string> Records(TInstalledKind kind) const {
    std::set<std::string> out;
    for (const TInstalledRecord& rec : InstalledRecords(key))
      if (rec.Kind == kind) {
        EXPECT_TRUE(out.insert(rec.Path).second) << rec.Path << " recorded twice";
      }
    return out;
  }
  // As on a machine this product was never installed on.
  void Forget() const {
    fs::remove_all(dest);
    for (const std::string& l : Launchers()) fs::remove(l);
    std::error_code notEmpty;
    for (auto f = linkFolders.rbegin(); f != linkFolders.rend(); ++f) fs::remove(*f, notEmpty);
    fs::remove_all(RegistryFolder());
  }

  TInstallRoot r;
  std::string stage, dest, key;
  std::set<std::string> linkFolders;
};

TEST_F(WizardRun, InstallsEverythingAndListsExactlyWhatItWrote) {
  TResult run = RunSetupWith(kScript);
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::set<std::string> expected;
  for (const std::string& rel : QuillionDistributionFiles()) {
    std::string native = rel;
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_EQ(ReadAll(dest + "/" + native), ReadAll(stage + "/" + native)) << native;
    expected.insert(dest + "/" + native);
  }
  for (const std::string& l : Launchers()) {
    ASSERT_TRUE(fs::exists(l)) << l;
    EXPECT_EQ(std::system(("desktop-file-validate " + Quote(l) + " >/dev/null 2>&1").c_str()), 0) << l;
    TDesktopEntry e;
    ASSERT_TRUE(ReadDesktopEntry(l, e));
    EXPECT_EQ(e.Program, dest + "/quillion");
    EXPECT_EQ(e.Path, dest);
    expected.insert(l);
  }
  // The uninstall data, read from the store the run wrote.
  setenv("XDG_CONFIG_HOME", (r.Root + "/.config").c_str(), 1);
  EXPECT_EQ(RegReadString(4, key, "DisplayName", ""), "Quillion");
  EXPECT_EQ(RegReadString(4, key, "UninstallString", ""), "\"" + dest + "/uninstall.exe\" Quillion");
  std::vector<std::string> lines = UninstallFileLines(key);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  EXPECT_EQ(lines.size(), expected.size());
  for (const TInstalledRecord& rec : InstalledRecords(key)) {
    if (rec.Kind != TInstalledKind::File) continue;
    EXPECT_EQ(rec.Sha256, Sha256FileHex(rec.Path)) << rec.Path;
    EXPECT_EQ(rec.Size, static_cast<int64_t>(fs::file_size(rec.Path))) << rec.Path;
  }
  // The folders it made and the values it set, exactly.
  std::set<std::string> folders{dest}, values{InstalledValuePath(key, "DisplayName"),
                                               InstalledValuePath(key, "UninstallString")};
  for (const auto& e : fs::recursive_directory_iterator(stage))
    if (e.is_directory()) folders.insert(dest + "/" + fs::relative(e.path(), stage).string());
  folders.insert(linkFolders.begin(), linkFolders.end());
  EXPECT_EQ(Records(TInstalledKind::Folder), folders);
  EXPECT_EQ(Records(TInstalledKind::Value), values);
  EXPECT_EQ(Records(TInstalledKind::Counter), std::set<std::string>{});
  // No bookkeeping record and no loader folder stay behind.
  EXPECT_FALSE(RegKeyExists(TRegRoot::LocalMachine, "\\SOFTWARE\\Pellamore\\Install"));
  bool loaderLeft = false;
  if (fs::exists(r.Root + "/.cache/qninstall"))
    for (const auto& e : fs::directory_iterator(r.Root + "/.cache/qninstall")) loaderLeft = loaderLeft || e.is_directory();
  EXPECT_FALSE(loaderLeft);

  // A second install over the first keeps the user's changed table and his
  // own document, and lists neither.
  fs::create_directories(dest + "/Docs");
  WriteAll(dest + "/Docs/letter.doc", "the user's letter");
  WriteAll(dest + "/Data/contacts.DAT", "the user's contacts");
  TResult again = RunSetupWith(kScript);
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(ReadAll(dest + "/Data/contacts.DAT"), "the user's contacts");
  EXPECT_EQ(ReadAll(dest + "/Docs/letter.doc"), "the user's letter");
  lines = UninstallFileLines(key);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("contacts.DAT"), std::string::npos) << l;
    EXPECT_EQ(l.find("letter.doc"), std::string::npos) << l;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), dest + "/quillion"), lines.end());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << "a file listed twice";
  // The user's folder is not ours; what the first install made still is.
  EXPECT_EQ(Records(TInstalledKind::Folder), folders);
  EXPECT_EQ(Records(TInstalledKind::Value), values);
}

TEST_F(WizardRun, KilledMidFileOrBetweenFilesThenARerunEqualsACleanInstall) {
  ASSERT_EQ(RunSetupWith(kScript).Status, 0);
  const std::vector<std::string> clean = UninstallData();
  ASSERT_FALSE(clean.empty());
  const std::string pages =
      "form TSelectLanguageForm LanguageGrid=English press ProceedBtn; form TWelcomeForm press ProceedBtn; "
      "form TLicenseForm press ProceedBtn; form TSelectDestinationForm press ProceedBtn; ";
  // Each file gives a copy progress step per block and one when it is in
  // place; the files go in the reverse order of the form (the dictionaries
  // the form lists last, Dict, Data, then the program's folder), each
  // dictionary one block here. Four steps after the dictionaries a blank
  // table the rerun keeps is in place; 48 after them the program is half
  // written.
  const int dictionarySteps = 2 * static_cast<int>(QuillionDictionaries().size());
  const std::string midProgram = "kill " + std::to_string(dictionarySteps + 48);
  for (const std::string& kill : {"kill " + std::to_string(dictionarySteps + 4), midProgram}) {
    Forget();
    TResult killed = RunSetupWith(pages + kill);
    EXPECT_NE(killed.Status, 0) << kill;
    EXPECT_FALSE(fs::exists(dest + "/quillion")) << kill;
    EXPECT_EQ(fs::exists(dest + "/quillion.qnpart"), kill == midProgram) << kill;
    TResult again = RunSetupWith(kScript);
    ASSERT_EQ(again.Status, 0) << kill << ": " << again.Err;
    for (const std::string& rel : QuillionDistributionFiles()) {
      std::string native = rel;
      std::replace(native.begin(), native.end(), '\\', '/');
      EXPECT_EQ(ReadAll(dest + "/" + native), ReadAll(stage + "/" + native)) << kill << ": " << native;
    }
    EXPECT_FALSE(fs::exists(dest + "/quillion.qnpart")) << kill;
    const std::vector<std::string> data = UninstallData();
    EXPECT_EQ(data, clean) << kill;
    for (size_t i = 1; i < data.size(); ++i) EXPECT_NE(data[i], data[i - 1]) << kill << ": listed twice";
    for (const std::string& d : data)
      EXPECT_NE(std::find(clean.begin(), clean.end(), d), clean.end()) << kill << ": only after the rerun: " << d;
    for (const std::string& c : clean)
      EXPECT_NE(std::find(data.begin(), data.end(), c), data.end()) << kill << ": missing after the rerun: " << c;
  }
}

TEST_F(WizardRun, CancelInstallsNothingAndAnUnexpectedPageEndsWithStatusThree) {
  TResult cancel = RunSetupWith("form TSelectLanguageForm press ProceedBtn; form TWelcomeForm press CancelBtn; "
                         "form TBadInstallForm press FinishBtn");
  EXPECT_EQ(cancel.Status, 1) << cancel.Err;
  EXPECT_FALSE(fs::exists(dest + "/quillion"));
  for (const std::string& l : Launchers()) EXPECT_FALSE(fs::exists(l)) << l;

  TResult wrong = RunSetupWith("form TWelcomeForm press ProceedBtn");
  EXPECT_EQ(wrong.Status, 3);
  EXPECT_NE(wrong.Err.find("form TWelcomeForm press ProceedBtn"), std::string::npos) << wrong.Err;
  EXPECT_NE(wrong.Err.find("TSelectLanguageForm"), std::string::npos) << wrong.Err;
  EXPECT_FALSE(fs::exists(dest + "/quillion"));
}

}  // namespace
