// The main window's PGP buttons: decrypting the shown mail, adding the key
// block of the shown mail to the public ring, and opening the PGP mail and
// key ring windows. They work on the mail view's text, never on the stored
// mail, and run the PGP program as mail/pgp_runs.h describes.
#include <algorithm>

#include "app/MailPgpSendFrm.h"
#include "app/MainFrm.h"
#include "app/PgpFrm.h"
#include "app/PgpSetup.h"
#include "mail/pgp_runs.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/os/wipe_file.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"

namespace {

// The block of the mail view from its begin marker to `tail` characters past
// the start of its end marker, selected; the end marker is looked for after
// the begin marker. False (with the message) when a marker is missing.
bool SelectBlock(TqnRichEdit* view, const std::string& begin, const std::string& end, int tail,
                 const std::string& noBlock, const std::string& noEnd) {
  const int from = view->FindText(begin, 0, -1, TSearchTypes{stMatchCase});
  if (from < 0) {
    ShowMessage(noBlock);
    return false;
  }
  view->SetSelStart(from);
  view->SetSelLength(0);
  const int to = view->FindText(end, from, -1, TSearchTypes{stMatchCase});
  if (to < 0) {
    ShowMessage(noEnd);
    return false;
  }
  view->SetSelStart(from);
  view->SetSelLength(std::min(to + tail, view->GetTextLen()) - from);
  return true;
}

// The selected block as a file: line ends made "\n" whatever the editor
// keeps.
std::string BlockText(TqnRichEdit* view) {
  const std::string text = view->SelText();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i] == '\x0b' ? '\n' : text[i]);
    }
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// Removes the named scratch files when the step ends, however it ends.
class TScratchFiles {
 public:
  explicit TScratchFiles(std::vector<std::string> names) : names_(std::move(names)) {}
  ~TScratchFiles() {
    for (const std::string& name : names_) DeleteFileAt(name);
  }
  TScratchFiles(const TScratchFiles&) = delete;
  TScratchFiles& operator=(const TScratchFiles&) = delete;

 private:
  std::vector<std::string> names_;
};

}  // namespace

void TMnForm::BtnDecryptClick(TObject*) {
  if (!PgpProgramFound()) return;
  if (!SelectBlock(MlRichEdit, "-----BEGIN PGP MESSAGE", "-----END PGP MESSAGE", 25, "No PGP MESSAGE in this email",
                   "The END descriptor is missing\r\nfrom the PGP message block"))
    return;
  std::string passphrase;
  if (!PgpAskPassphrase("Decrypt PGP message", passphrase)) return;
  const TPgpSettings s = PgpSettingsNow();
  // The decrypted text is wiped rather than deleted: it was never meant to
  // stay on disk.
  struct TWipe {
    std::string Name;
    ~TWipe() {
      if (FileExists(Name)) {
        try {
          WipeFileContents(Name, 1);
        } catch (const Exception&) {
          DeleteFileAt(Name);
        }
      }
    }
  } plain{s.Temp + "MyMsg"};
  TScratchFiles scratch({s.Temp + "MyMsg.pgp", s.Temp + "theFile", s.Temp + "doPGP.pif"});
  MakePgpPif();
  WritePgpScratch(s.Temp + "MyMsg.pgp", BlockText(MlRichEdit));
  bool decrypted;
  {
    THourglass hourglass;
    decrypted = RunPgp(PgpDecryptRun(s, passphrase));
  }
  if (!decrypted) {
    ShowMessage("Could not decrypt this email message");
    MlRichEdit->SetSelLength(0);
    return;
  }
  MlRichEdit->Lines().Clear();
  for (const std::string& line : PgpFileLines(s.Temp + "MyMsg")) MlRichEdit->Lines().Add(line);
  MlRichEdit->Lines().Add("");
  // PGP's verdicts: good and bad signatures, and when the signature was made.
  for (const std::string& line : PgpFileLines(s.Temp + "theFile")) {
    const std::string head = line.substr(0, 4);
    if (head == "Good" || head == "Sign" || line.compare(0, 3, "Bad") == 0) MlRichEdit->Lines().Add(line);
  }
}

void TMnForm::BtnAddPgpKeyClick(TObject*) {
  if (!PgpProgramFound()) return;
  if (!SelectBlock(MlRichEdit, "-----BEGIN PGP PUBLIC KEY", "-----END PGP PUBLIC KEY", 34,
                   "No PGP key block in this email", "The END descriptor is missing\r\nfrom the PGP public key block"))
    return;
  const TPgpSettings s = PgpSettingsNow();
  TScratchFiles scratch({s.Temp + "KeyToAdd.pgp", s.Temp + "doPGP.pif"});
  MakePgpPif();
  WritePgpScratch(s.Temp + "KeyToAdd.pgp", BlockText(MlRichEdit));
  int exitCode = -1;
  {
    THourglass hourglass;
    RunPgp(PgpAddMailKeyRun(s), &exitCode);
  }
  MlRichEdit->SetSelLength(0);
  // No console shows the program's own report here: a failure is said.
  if (exitCode != 0) ShowMessage("PGP could not add the key of this email");
}

void TMnForm::BtnPgpEmailClick(TObject*) {
  if (!PgpProgramFound()) return;
  try {
    TMailPgpSendForm form(this);
    form.ShowModal();
  } catch (...) {
    ShowMailAgain();
    throw;
  }
  ShowMailAgain();
}

void TMnForm::BtnPgpClick(TObject*) {
  if (!PgpProgramFound()) return;
  TPgpForm form(this);
  form.ShowModal();
}
