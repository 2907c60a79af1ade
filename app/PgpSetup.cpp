/*
 * Turns the setup form's lines into what one run of the PGP program needs, and looks after the
 * passphrase and scratch files around it. PgpSettingsNow reads the lines afresh at each call, so a
 * changed setting takes effect with the next run. The private scratch folder and the remembered
 * PgpPassphrase are the only state that lasts between calls.
 */
#include "app/PgpSetup.h"

#include <fstream>
#include <sstream>

#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/private_files.h"
#include "platform/ui/prompts.h"

namespace {

// Without a setup form a setting reads as empty, so the defaults for an empty line apply.
std::string Line(int line) { return SetupForm ? SetupForm->Line(line) : std::string(); }

// The private scratch folder of this run (mode 0700), made at first use and
// removed when the program ends. Only the empty folder goes: every PGP
// function removes its own scratch files, and a file some run left behind
// is kept for the user to see rather than deleted unseen.
struct TRunScratchFolder {
  std::string Path;
  TRunScratchFolder() {
    const std::string made = CreatePrivateTempDirectory("quillion-pgp");
    // Path stays empty when the folder could not be made; PgpSettingsNow then raises and the
    // destructor has nothing to remove.
    if (!made.empty()) Path = IncludeTrailingPathDelimiter(made);
  }
  ~TRunScratchFolder() {
    if (!Path.empty()) RemoveDirectoryAt(ExcludeTrailingPathDelimiter(Path));
  }
};

const std::string& RunScratchFolder() {
  // Made once, when the scratch setting is first found empty. A failed attempt is not repeated:
  // later calls get the same empty path.
  static const TRunScratchFolder folder;
  return folder.Path;
}

}  // namespace

std::string PgpProgram() {
  const std::string program = Line(setup_line::PgpExe);
  return program.empty() ? AppDir + "qnpgp" : program;
}

TPgpSettings PgpSettingsNow() {
  TPgpSettings s;
  s.Program = PgpProgram();
  s.PubRing = Line(setup_line::PgpPubring);
  s.SecRing = Line(setup_line::PgpSecring);
  s.Temp = Line(setup_line::PgpTmp);
  if (s.Temp.empty()) {
    s.Temp = RunScratchFolder();
  } else {
    s.Temp = IncludeTrailingPathDelimiter(s.Temp);
  }
  // The empty test comes first, so EnsurePrivateFolder is not called with an empty path.
  if (s.Temp.empty() || !EnsurePrivateFolder(ExcludeTrailingPathDelimiter(s.Temp)))
    throw EInOutError("Cannot make the PGP scratch folder " + s.Temp, 3);
  s.OwnId = Line(setup_line::PgpId);
  s.TimeZone = Line(setup_line::TimeZone);
  s.MixProgram = Line(setup_line::MixExe);
  return s;
}

bool PgpProgramFound() {
  const std::string program = PgpProgram();
  if (FileExists(program)) return true;
  ShowMessage("Can not find the PGP .exe file\r\n\"" + program + "\"");
  return false;
}

bool PgpAskPassphrase(const std::string& caption, std::string& passphrase) {
  if (!PgpPassphrase.empty()) {
    passphrase = PgpPassphrase;
    return true;
  }
  std::string typed;
  const bool masked = SetupForm && SetupForm->CkBxHidePwd->isChecked();
  if (!Prompts().InputQuery(caption, "Enter password:  ", typed, masked)) return false;
  // An empty answer leaves PgpPassphrase empty, so the next call asks again.
  if (SetupForm && SetupForm->CkBxKeepPwd->isChecked()) PgpPassphrase = typed;
  passphrase = typed;
  return true;
}

void WritePgpScratch(const std::string& name, const std::string& bytes) {
  if (WritePrivateFile(name, bytes) != 0) throw EInOutError("Cannot create " + name, 5);
}

std::vector<std::string> PgpFileLines(const std::string& name) {
  std::vector<std::string> lines;
  // A missing file and an empty one give the same result, no lines.
  std::ifstream in(ResolveFileName(name), std::ios::binary);
  if (!in) return lines;
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the second half of "\r\n" so that it counts as one end: "a\r\n\r\nb" gives "a",
    // "" and "b". An end at the very end of the text adds no empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}
