/*
 * Runs the PGP program for the key rings and shows its listings in a list box. A listing is
 * captured in a file, filtered into the box and deleted. The text of the selected line then drives
 * the rest: its first three letters decide which key buttons are enabled, and a fixed column range
 * gives the user ID passed to the export, fingerprint and remove runs. The listing's column layout
 * is therefore part of the logic, and changing how lines are shown can break the key actions.
 */
#include "app/PgpFrm.h"

#include <QBoxLayout>
#include <QFont>

#include "app/MainFrm.h"
#include "app/PgpSetup.h"
#include "app/SetupFrm.h"
#include "mail/pgp_runs.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"

namespace {

// The user ID of a listing line: 48 characters from column 31.
std::string UserIdOf(const std::string& line) { return line.size() > 30 ? line.substr(30, 48) : std::string(); }

// Confirms replacing an existing target and removes it; false when the user
// keeps it.
bool ReplaceConfirmed(const std::string& name) {
  if (!FileExists(name)) return true;
  if (MessageDlg("\"" + name + "\"\r\nexists already. Replace it?", mtConfirmation, mbOKCancel) != mrOk)
    return false;
  // The old file goes before the program runs, so a file of that name found afterwards was made by
  // the run.
  DeleteFileAt(name);
  return true;
}

}  // namespace

// Builds the controls in code, then connects the handlers, and calls Created() last, when
// everything the handlers use is in place.
TPgpForm::TPgpForm(QWidget* owner) : TGradientForm(owner) {
  SetName("PgpForm");
  SetCaption("    PGP actions");
  SetPosition(poScreenCenter);
  SetBorderStyle(bsDialog);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  ListBoxKeys = new TListBox(this, "ListBoxKeys");
  ListBoxKeys->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont fixed("Monospace");
  fixed.setStyleHint(QFont::TypeWriter);
  ListBoxKeys->setFont(fixed);
  outer->addWidget(ListBoxKeys, 1);
  auto* column = new QVBoxLayout;
  outer->addLayout(column);
  // Takes the member pointer by reference, so one call both creates the button and stores it; the
  // order of the calls is the order down the column.
  auto add = [&](TButton*& b, const char* name, const char* caption) {
    b = new TButton(this, name, caption);
    column->addWidget(b);
  };
  add(BtnPubKeys, "BtnPubKeys", "Show Public Keys");
  add(BtnPubKeysVfy, "BtnPubKeysVfy", "Public Keys - Verifiers");
  add(BtnSecKeys, "BtnSecKeys", "Show Secret Keys");
  column->addSpacing(8);
  add(BtnAddPubKeyfile, "BtnAddPubKeyfile", "Add a Public Key file");
  add(BtnMakePubKeyfile, "BtnMakePubKeyfile", "Create Public Key file");
  add(BtnViewFingPrint, "BtnViewFingPrint", "Show Key Fingerprint");
  add(BtnRmvPubKey, "BtnRmvPubKey", "Remove a Public Key");
  column->addSpacing(8);
  add(BtnMakeSecKeyfile, "BtnMakeSecKeyfile", "Create Secret Key File");
  add(BtnRmvSecKey, "BtnRmvSecKey", "Remove a Secret Key");
  add(BtnMakeKeyPair, "BtnMakeKeyPair", "Create New Key Pair");
  column->addSpacing(8);
  add(BtnConvEncrypt, "BtnConvEncrypt", "Convential Encrypt");
  column->addStretch(1);
  add(BtnOK, "BtnOK", "OK");
  BtnOK->ModalResult = mrOk;
  // Lets Esc close the window as OK does.
  BtnOK->SetCancel(true);
  // No key line is selected yet, so the buttons that need one start disabled.
  SetKeyButtons(false, false);

  BtnPubKeys->OnClick = [this](TObject* s) { BtnPubKeysClick(s); };
  BtnPubKeysVfy->OnClick = [this](TObject* s) { BtnPubKeysVfyClick(s); };
  BtnSecKeys->OnClick = [this](TObject* s) { BtnSecKeysClick(s); };
  ListBoxKeys->OnClick = [this](TObject* s) { ListBoxKeysClick(s); };
  BtnAddPubKeyfile->OnClick = [this](TObject* s) { BtnAddPubKeyfileClick(s); };
  BtnMakePubKeyfile->OnClick = [this](TObject* s) { BtnMakePubKeyfileClick(s); };
  BtnMakeSecKeyfile->OnClick = [this](TObject* s) { BtnMakeSecKeyfileClick(s); };
  BtnMakeKeyPair->OnClick = [this](TObject* s) { BtnMakeKeyPairClick(s); };
  BtnConvEncrypt->OnClick = [this](TObject* s) { BtnConvEncryptClick(s); };
  BtnViewFingPrint->OnClick = [this](TObject* s) { BtnViewFingPrintClick(s); };
  BtnRmvPubKey->OnClick = [this](TObject* s) { BtnRmvPubKeyClick(s); };
  BtnRmvSecKey->OnClick = [this](TObject* s) { BtnRmvSecKeyClick(s); };
  resize(720, 420);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  Created();
}

TPgpForm::~TPgpForm() = default;

void TPgpForm::FormCreate(TObject*) {
  // The file made here serves the runs started from this window; FormClose removes it.
  if (MnForm) MnForm->MakePgpPif();
}

void TPgpForm::FormClose(TObject*, TCloseAction&) { DeleteFileAt(PgpSettingsNow().Temp + "doPGP.pif"); }

// Switches the two groups of buttons that act on a selected key: pub for the public ring, sec for
// the secret ring.
void TPgpForm::SetKeyButtons(bool pub, bool sec) {
  BtnMakePubKeyfile->setEnabled(pub);
  BtnViewFingPrint->setEnabled(pub);
  BtnRmvPubKey->setEnabled(pub);
  BtnMakeSecKeyfile->setEnabled(sec);
  BtnRmvSecKey->setEnabled(sec);
}

void TPgpForm::ShowLines(const std::string& file, bool indentSigs) {
  for (const std::string& line : PgpFileLines(file)) {
    // Lines that begin with a letter: headers and key lines; indented
    // lines (further user IDs) and counts are left out.
    if (line.empty() || static_cast<unsigned char>(line[0]) <= '9') continue;
    // Signature lines are set in by six spaces to stand under their key. Key lines must stay
    // unshifted, since ListBoxKeysClick reads their start and SelectedUserId their columns.
    ListBoxKeys->Items().Add(indentSigs && line.compare(0, 3, "sig") == 0 ? "      " + line : line);
  }
}

// Shows one listing: 0 is the public keys, 1 the public keys with their signatures, 2 the secret
// keys. The list is emptied and the key buttons are disabled first, so a failed run leaves an
// empty list and not the lines of the previous one.
void TPgpForm::Listing(int kind) {
  ListBoxKeys->Clear();
  SetKeyButtons(false, false);
  const TPgpSettings s = PgpSettingsNow();
  const TPgpRun run = kind == 2 ? PgpListSecretKeysRun(s) : PgpListKeysRun(s, kind == 1);
  THourglass hourglass;
  if (RunPgp(run)) ShowLines(run.StdoutFile, kind == 1);
  // Removed whether or not the run succeeded, so the key listing does not stay on disk.
  DeleteFileAt(run.StdoutFile);
}

void TPgpForm::BtnPubKeysClick(TObject*) { Listing(0); }
void TPgpForm::BtnPubKeysVfyClick(TObject*) { Listing(1); }
void TPgpForm::BtnSecKeysClick(TObject*) { Listing(2); }

// Gives an empty string when nothing is selected or the line has 30 characters or fewer. A line of
// 50 characters gives its last 20; nothing is trimmed, and a longer ID is cut at 48.
std::string TPgpForm::SelectedUserId() const {
  const int i = ListBoxKeys->ItemIndex();
  if (i < 0) return "";
  return UserIdOf(ListBoxKeys->Items()[i]);
}

void TPgpForm::ListBoxKeysClick(TObject*) {
  const int i = ListBoxKeys->ItemIndex();
  const std::string line = i < 0 ? std::string() : ListBoxKeys->Items()[i];
  // Headers, signature lines and an empty selection match neither prefix and disable all five
  // buttons.
  SetKeyButtons(line.compare(0, 3, "pub") == 0, line.compare(0, 3, "sec") == 0);
}

void TPgpForm::BtnAddPubKeyfileClick(TObject*) {
  TFileDialogRequest dialog;
  dialog.Title = "Select key file to add to public key ring";
  dialog.Filter = "Key files (*.asc;*.pgp;*.gpg)|*.asc;*.pgp;*.gpg|All files (*.*)|*.*";
  // Options is a bit set, so the option's number is shifted into its mask.
  dialog.Options = 1u << ofFileMustExist;
  if (!Prompts().OpenDialog(dialog)) return;
  // Starts as a failure, so a run that never sets the code is reported as one.
  int exitCode = -1;
  RunPgp(PgpAddKeyFileRun(PgpSettingsNow(), dialog.FileName), &exitCode);
  // The program's own messages have no console here: a failure is said.
  if (exitCode != 0) ShowMessage("PGP could not add the keys of\r\n\"" + dialog.FileName + "\"");
}

// Writes the selected key to a file the user names. The ID and the line are read before the dialog
// opens; the ID goes to the program and the whole line into the closing message.
void TPgpForm::Export(bool secret) {
  const std::string id = SelectedUserId();
  const int line = ListBoxKeys->ItemIndex();
  const std::string lineText = line < 0 ? std::string() : ListBoxKeys->Items()[line];
  TFileDialogRequest dialog;
  dialog.Title = secret ? "Name for key file extracted from secret key ring"
                        : "Name for key file extracted from public key ring";
  dialog.Filter = "Key files (*.asc)|*.asc";
  dialog.DefaultExt = "asc";
  if (!Prompts().SaveDialog(dialog)) return;
  // Forces the extension, so "key.txt" becomes "key.asc". The question about replacing a file must
  // use this final name, not the one from the dialog.
  const std::string file = ChangeFileExt(dialog.FileName, ".asc");
  if (!ReplaceConfirmed(file)) return;
  if (RunPgp(PgpExportKeyRun(PgpSettingsNow(), id, file, secret))) {
    ShowMessage(std::string(secret ? "The secret key file" : "The public key file") + "\r\n\"" + file +
                "\"\r\nfor the user ID\r\n\"" + lineText + "\"\r\n\r\nhas been created!");
  } else {
    ShowMessage("Error creating key file");
  }
}

void TPgpForm::BtnMakePubKeyfileClick(TObject*) { Export(false); }
void TPgpForm::BtnMakeSecKeyfileClick(TObject*) { Export(true); }

void TPgpForm::Remove(bool secret) {
  const int line = ListBoxKeys->ItemIndex();
  if (line < 0) return;
  // Read while the line is still in the list; both the run and the failure message need it later.
  const std::string id = SelectedUserId();
  if (MessageDlg(std::string(secret ? "Remove the secret key\r\n" : "Remove the public key\r\n") + id + "  ?",
                 mtConfirmation, mbOKCancel) != mrOk)
    return;
  int exitCode = -1;
  RunPgp(PgpRemoveKeyRun(PgpSettingsNow(), id, secret), &exitCode);
  ListBoxKeys->Items().Delete(line);
  SetKeyButtons(false, false);
  if (exitCode != 0) ShowMessage("PGP could not remove the key\r\n\"" + id + "\"");
}

void TPgpForm::BtnRmvPubKeyClick(TObject*) { Remove(false); }
void TPgpForm::BtnRmvSecKeyClick(TObject*) { Remove(true); }

void TPgpForm::BtnMakeKeyPairClick(TObject*) {
  int exitCode = -1;
  RunPgp(PgpNewKeyPairRun(PgpSettingsNow()), &exitCode);
  // The list is not read again here; a new pair shows up at the next listing.
  if (exitCode != 0) ShowMessage("PGP did not create a key pair");
}

void TPgpForm::BtnViewFingPrintClick(TObject*) {
  const TPgpRun run = PgpFingerprintRun(PgpSettingsNow(), SelectedUserId());
  int exitCode = -1;
  // The listing gives way to the fingerprint only when the program ran and reported success;
  // otherwise the keys stay on show.
  if (RunPgp(run, &exitCode) && exitCode == 0) {
    ListBoxKeys->Clear();
    for (const std::string& line : PgpFileLines(run.StdoutFile)) ListBoxKeys->Items().Add(line);
  }
  DeleteFileAt(run.StdoutFile);
}

void TPgpForm::BtnConvEncryptClick(TObject*) {
  TFileDialogRequest dialog;
  dialog.Title = "Select file to make secure";
  dialog.Filter = "All files (*.*)|*.*";
  dialog.Options = 1u << ofFileMustExist;
  if (!Prompts().OpenDialog(dialog)) return;
  std::string passphrase;
  // The passphrase is masked only when the setup window exists and its box is ticked.
  const bool masked = SetupForm && SetupForm->CkBxHidePwd->isChecked();
  // This passphrase is never remembered.
  if (!Prompts().InputQuery("PGP Conventional Encrypt", "Enter password:  ", passphrase, masked)) return;
  // Asked after the passphrase, so cancelling that prompt leaves an existing encrypted file alone.
  // The suffix is added to the full name: "notes.txt" gives "notes.txt.pgp".
  if (!ReplaceConfirmed(dialog.FileName + ".pgp")) return;
  int exitCode = -1;
  RunPgp(PgpConventionalRun(PgpSettingsNow(), dialog.FileName, passphrase), &exitCode);
  // An exit code of 0 is not enough: the output must exist too. A leftover cannot pass for it,
  // because ReplaceConfirmed has removed any earlier file.
  if (exitCode != 0 || !FileExists(dialog.FileName + ".pgp"))
    ShowMessage("PGP could not encrypt\r\n\"" + dialog.FileName + "\"");
}
