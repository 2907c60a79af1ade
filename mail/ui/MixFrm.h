// "  MixMaster Files": the remailer list (type2.lis) and the remailers' key
// ring (pubring.mix) of the Mixmaster folder with their dates, and a fetch
// of fresh copies over HTTP from a download location the user keeps in
// AppDir + "mixfiles.txt" (one location a line; each ends with a path
// separator, the file names are appended to it). The user sees the new
// file's Last-Modified and Content-Length lines and decides whether it
// replaces the old one; a replaced file is written whole or not at all.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "mail/http.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TMixForm : public TGradientForm {
 public:
  // mixProgram: the Mixmaster program (its folder is {MIX}); appDir: the
  // program folder with a trailing separator.
  TMixForm(QWidget* owner, const std::string& mixProgram, const std::string& appDir);
  std::string ClassName() const override { return "TMixForm"; }

  // The folder of the Mixmaster program, with a trailing separator.
  const std::string& MixDir() const { return mixDir_; }
  // The glyphs of the main window's mail Cancel and Exit buttons.
  void TakeGlyphs(const QIcon& cancel, const QIcon& exit);

  QPlainTextEdit* MemoMixList;
  QPlainTextEdit* MemoMixRing;
  TLabel* LblListFileDate;
  TLabel* LblRingFileDate;
  TComboBox* CmBxMixUrls;
  TButton* BtnDelete;
  TButton* BtnUpdateFiles;
  TButton* BtnCancel;
  TButton* BtnExit;
  TLabel* LblMsgs;
  TqsHTTP* HTTP;

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Fetches both files; failures and Cancel pass on as the HTTP client's
  // exception after the window is set back.
  void BtnUpdateFilesClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  void BtnDeleteClick(TObject* Sender);
  void CmBxMixUrlsExit(TObject* Sender);
  void HTTPOpen(TObject* Sender);
  void HTTPSending(TObject* Sender);
  void HTTPProgress(TObject* Sender, int Perc, int Transferred);
  void HTTPClosed(TObject* Sender);
  void HTTPCancel(TObject* Sender);
  void HTTPError(TObject* Sender, std::string& Msg);

 private:
  // Dates, memos and the location list.
  void ShowFiles();
  void SaveLocations();
  // GET of location + name; true when the status line holds "404".
  bool Fetch(const std::string& name);
  // Shows the file's header lines and replaces {MIX}target on Yes.
  void OfferReplacement(const std::string& target);

  std::string mixProgram_;
  std::string mixDir_;
  std::string appDir_;
};

// True when the Mixmaster program exists and its folder holds "type2.lis",
// "pubring.mix" and "mixrand.bin" (tested in this order, stopping at the
// first one missing).
bool MixmasterInstalled(const std::string& mixProgram);
