// The word processor's popup menu (WpMenu) on the data module: clipboard,
// select all, paragraph alignment and bullets, inserting a character, a
// file or the user's PGP public key, and the document statistics. Each acts
// on the main window's current document.
#include <algorithm>

#include "app/CharMapFrm.h"
#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/PgpSetup.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "app/WpDocuments.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/run_with_environment.h"
#include "platform/ui/prompts.h"

namespace {

// Null until the main form exists. The handlers below test for it and then do nothing.
TqnRichEdit* Current() { return MnForm ? MnForm->RichEdit : nullptr; }

}  // namespace

void TDataMod::BindWpMenu() {
  const std::pair<const char*, void (TDataMod::*)(TObject*)> items[] = {
      {"Cut1", &TDataMod::Cut1Click},
      {"Copy1", &TDataMod::Copy1Click},
      {"Paste1", &TDataMod::Paste1Click},
      {"SelectAll1", &TDataMod::DataModuleFormSelectAll1Click},
      {"Left1", &TDataMod::Left1Click},
      {"Center1", &TDataMod::Center1Click},
      {"Right1", &TDataMod::Right1Click},
      {"Bullet1", &TDataMod::Bullet1Click},
      {"Character1", &TDataMod::DataModuleFormCharacter1Click},
      {"InsertFile1", &TDataMod::InsertFile1Click},
      {"PGPpublickey1", &TDataMod::DataModuleFormPGPpublickey1Click},
      {"DocStats1", &TDataMod::DataModuleFormDocStats1Click},
  };
  // An item the menu does not have is skipped, so a name here that differs from the menu's leaves
  // that command without a handler and gives no error.
  for (const auto& item : items)
    if (TMenuItem* m = WpMenu->FindItem(item.first)) {
      // Copied out and captured by value because the table is local to this method, while the
      // handler runs long after it has returned.
      auto fn = item.second;
      m->OnClick = [this, fn](TObject* s) { (this->*fn)(s); };
    }
}

void TDataMod::Cut1Click(TObject*) {
  if (TqnRichEdit* e = Current()) e->CutToClipboard();
}

void TDataMod::Copy1Click(TObject*) {
  if (TqnRichEdit* e = Current()) e->CopyToClipboard();
}

void TDataMod::Paste1Click(TObject*) {
  if (TqnRichEdit* e = Current()) e->PasteFromClipboard();
}

void TDataMod::DataModuleFormSelectAll1Click(TObject*) {
  if (TqnRichEdit* e = Current()) e->SelectAll();
}

namespace {

// Applies both paragraph settings on each call, so choosing an alignment also removes a bullet,
// and choosing the bullet also sets the paragraph to the left. The check marks then move as a
// group: the four names are compared as strings with the chosen one, which leaves just that item
// checked. A new item of this group must be added to the list of names too, or its mark will not
// follow.
void Align(TPopupMenu* menu, const char* item, TAlignment alignment, TNumberingStyle numbering) {
  TqnRichEdit* e = Current();
  if (!e) return;
  e->Paragraph().SetNumbering(numbering);
  e->Paragraph().SetAlignment(alignment);
  for (const char* name : {"Left1", "Center1", "Right1", "Bullet1"})
    if (TMenuItem* m = menu->FindItem(name)) m->Checked = std::string(name) == item;
}

}  // namespace

void TDataMod::Left1Click(TObject*) { Align(WpMenu, "Left1", taLeftJustify, nsNone); }
void TDataMod::Center1Click(TObject*) { Align(WpMenu, "Center1", taCenter, nsNone); }
void TDataMod::Right1Click(TObject*) { Align(WpMenu, "Right1", taRightJustify, nsNone); }
void TDataMod::Bullet1Click(TObject*) { Align(WpMenu, "Bullet1", taLeftJustify, nsBullet); }

void TDataMod::DataModuleFormCharacter1Click(TObject*) {
  TqnRichEdit* e = Current();
  if (!e) return;
  // The form lives on the stack, so it is gone when this handler returns. The editor and the font
  // have to be set before ShowModal, which does not return until the user closes the form. Taking
  // name, size and charset from the selection makes the map show the characters as they will look
  // in the text.
  TCharMapForm form(MnForm);
  form.Editor = e;
  form.CharMap->Font().SetName(e->SelAttributes().Name());
  form.CharMap->Font().SetSize(e->SelAttributes().Size());
  form.CharMap->SetCharset(e->SelAttributes().Charset());
  form.ShowModal();
}

void TDataMod::InsertFile1Click(TObject*) {
  TqnRichEdit* e = Current();
  if (!e) return;
  TOpenDialog dialog;
  dialog.Title = "Select File to Insert";
  dialog.InitialDir = AppDir + "Docs";
  if (!dialog.Execute()) return;
  const std::string bytes = ReadDocumentFile(dialog.FileName);
  size_t at = 0;
  // SFF_SELECTION makes the control replace the selection, not the whole document. The callback
  // hands out the file piece by piece and at remembers how far it got: 10000 bytes asked for in
  // pieces of 4096 go out as 4096, 4096 and 1808, and a further call gets 0, which means the end.
  e->StreamIn(SF_RTF | SFF_SELECTION, [&](char* buffer, int32_t requested) {
    // A negative request is raised to 0 before the cast, since as a size_t it would become huge
    // and let the copy run past the buffer.
    const size_t n = std::min(static_cast<size_t>(std::max(requested, 0)), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, buffer);
    at += n;
    return static_cast<int32_t>(n);
  });
}

// Has PGP write the user's key to a scratch file, then adds that file's lines to the document.
// From the try on, cleanUp runs on each way out, so neither the key file nor the helper files are
// meant to stay behind.
void TDataMod::DataModuleFormPGPpublickey1Click(TObject*) {
  TqnRichEdit* e = Current();
  if (!e || !SetupForm) return;
  const std::string exe = SetupForm->Line(setup_line::PgpExe);
  if (!FileExists(exe)) {
    InformationBox("Can not find the PGP .exe file\r\n\"" + exe + "\"");
    return;
  }
  // The scratch folder every PGP function uses (private to the user when
  // settings line 35 names none): the exported key is nobody else's, and
  // "doPGP.pif" is made and removed there.
  const std::string temp = PgpSettingsNow().Temp;
  const std::string userId = SetupForm->Line(setup_line::PgpId);
  const std::string keyRing = SetupForm->Line(setup_line::PgpPubring);
  // The names are joined to temp directly, so it has to end with a path separator.
  const std::string keyFile = temp + "myKey.asc";
  auto cleanUp = [&] {
    DeleteFileAt(keyFile);
    DeleteFileAt(temp + "doPGP.pif");
    // A batch file left by an older run may hold the user's paths: wipe it.
    if (FileExists(temp + "doPGP.bat")) {
      // A failed wipe is swallowed because cleanUp also runs while another exception is being
      // handled, and that one should reach the caller.
      try {
        MnForm->WipeFile(temp + "doPGP.bat", 7);
      } catch (const Exception&) {
      }
    }
  };
  try {
    MnForm->MakePgpPif();
    std::vector<std::string> environment;
    // Variables the user has already set win; only the absent ones are supplied, and only to this
    // process.
    if (!EnvironmentVariableSet("PGPPATH")) environment.push_back("PGPPATH=" + ExtractFilePath(exe));
    if (!EnvironmentVariableSet("TZ"))
      environment.push_back("TZ=" + SetupForm->Line(setup_line::TimeZone));
    int exitCode = 0;
    RunProcessWithEnvironment({exe, "-kxa", userId, keyFile, keyRing}, "", environment, &exitCode);
    // Whether the key file exists decides between success and the message; exitCode is not looked
    // at.
    if (FileExists(keyFile)) {
      TStringList lines;
      lines.LoadFromFile(keyFile);
      // Add puts the key at the end of the document, wherever the cursor is.
      for (int i = 0; i < lines.Count(); ++i) e->Lines().Add(lines[i]);
    } else {
      InformationBox("The public key ring\r\n\"" + keyRing + "\"\r\ndoes not have a key for your user ID\r\n\"" +
                     userId + "\"");
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

void TDataMod::DataModuleFormDocStats1Click(TObject*) {
  TqnRichEdit* e = Current();
  if (!e) return;
  // MnForm needs no test of its own here, as Current gives an editor only when the form exists.
  InformationBox("Name:   " + MnForm->TabSheet->Caption() + "\r\n" + "Lines:    " +
                 std::to_string(e->Lines().Count()) + "\r\n" + "Words:  " +
                 std::to_string(CountWords(e->Text())));
}
