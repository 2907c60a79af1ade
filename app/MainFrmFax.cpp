// The suite's fax functions on the main window: fax the open document,
// wait for one fax, show the sent and received logs, and open the
// view-faxes window on either folder. Sending and receiving run in the
// background; the data module's finish and error handlers close the port,
// which makes the functions available again.
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <map>
#include <string>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/Pickers.h"
#include "app/SetupFrm.h"
#include "fax/qc_fax.h"
#include "fax/qc_fax_converter.h"
#include "fax/ui/ViewFaxFrm.h"
#include "fax/ui/qc_fax_status_window.h"
#include "fax/view_faxes.h"
#include "platform/core/event_pump.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/richedit.h"

namespace {

const char* const kPortBusy = "Modem is being used,\r\nor wrong COM port in Setup";

// The component whose session holds the port, if any.
TQcCustomAbstractFax* RunningFax() {
  for (TQcCustomAbstractFax* fax : {static_cast<TQcCustomAbstractFax*>(DataMod->SendFax),
                                    static_cast<TQcCustomAbstractFax*>(DataMod->RecvFax)})
    if (fax->InProgress()) return fax;
  return nullptr;
}

void ViewFaxes(TMnForm& main, const char* caption) {
  TViewFaxForm form(&main, AppDir, main.MnBtnExit->Glyph(), main.WpBtnFilePrint->Glyph());
  form.SetCaption(caption);
  form.ShowModal();
}

TFaxClass FaxClassOfSetup() {
  switch (SetupForm->CmBxFaxClass->currentIndex()) {
    case 1: return fcClass1;
    case 2: return fcClass2;
    case 3: return fcClass2_0;
    default: return fcDetect;
  }
}

// Steps 1 and 2 of both fax functions: the port of the settings; false
// (after raising the status window or saying why) when no session may
// start now. An open port belongs to the running session, so it is left
// as it is: giving an open port another number reopens it elsewhere and
// pulls the line from under that session.
bool PortReady(TMnForm& main) {
  if (DataMod->ComPort->Open()) {
    // The session's own window comes forward, and the click is answered:
    // a session under way, or one that is still ending (its hang-up takes
    // a few seconds after its error or cancel).
    DataMod->FaxStat->BringToFront();
    const TQcCustomAbstractFax* fax = RunningFax();
    if (fax != nullptr && !fax->Ending())
      ShowMessage(std::string(fax->IsSender() ? "A fax is being sent" : "Quillion is receiving a fax or waiting for one") +
                  ".\r\nEnd it with Cancel in its \"Fax Status\" window before starting another.");
    else
      ShowMessage("The last fax session is still ending.\r\nTry again once its window has closed.");
    return false;
  }
  DataMod->ComPort->SetComNumber(static_cast<uint16_t>(SetupForm->SetupComboBoxComPort->currentIndex() + 1));
  if (main.ComPortBusy()) {
    ShowMessage(kPortBusy);
    return false;
  }
  return true;
}

// The log window: the zip tool's comment window, read-only, with its OK
// button alone.
class TFaxLogForm : public TGradientForm {
 public:
  TFaxLogForm(QWidget* owner, const std::string& caption, const std::string& text) : TGradientForm(owner) {
    SetName("ZipCommentForm");
    SetCaption(caption);
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, CaptionHeight() + 8, 14, 8);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo1");
    Memo->setFixedWidth(510);
    Memo->setMinimumHeight(220);
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setPlainText(ToQString(text));
    layout->addWidget(Memo);
    BtnOK = new TButton(this, "BtnOK", "OK");
    BtnOK->ModalResult = mrOk;
    BtnOK->SetDefault(true);
    auto* row = new QHBoxLayout;
    row->addSpacing(224 - 14);
    row->addWidget(BtnOK);
    row->addStretch(1);
    layout->addLayout(row);
    setFixedWidth(550);
    Created();
  }
  QPlainTextEdit* Memo;
  TButton* BtnOK;
};

// noFaxes: what the log's button says while its folder holds no fax and
// no log; a log missing beside faxes is named as missing.
void ShowFaxLog(TMnForm& main, const std::string& path, const std::string& caption, const char* noFaxes) {
  DataMod->FaxLog->SetFaxHistoryName(path);
  if (!FileExists(path)) {
    if (ScanFaxFolder(ExtractFilePath(path)).empty())
      ShowMessage(noFaxes);
    else
      ShowMessage("Can not find the fax log file\r\n\" " + path + " \"");
    return;
  }
  TStringList lines;
  lines.LoadFromFile(path);
  TFaxLogForm form(&main, caption, lines.Text());
  form.ShowModal();
}

}  // namespace

void TMnForm::WpBtnFaxClick(TObject*) {
  if (!PortReady(*this)) return;
  TQdbTable* contacts = DataMod->CbContTbl;
  TFxSendSelectForm picker(this);
  const std::string textFile = AppDir + "ASndFile.txt";
  struct TCleanUp {
    std::string file;
    ~TCleanUp() { DeleteFileAt(file); }
  } cleanUp{textFile};
  contacts->SetFilter("FaxNumber > 0");
  contacts->First();
  if (contacts->Eof()) {
    ShowMessage("No Contacts with a Fax number!");
    contacts->SetFiltered(false);
    return;
  }
  if (picker.ShowModal() != mrOk) return;

  std::string name = ChangeFileExt(TabSheet->Caption(), ".QFX");
  while (FileExists(AppDir + "Fax-Sent/" + name)) {
    ShowMessage(
        "A file by this name already exists in the Fax-Sent folder.\r\nPlease choose another name for this fax "
        "file");
    std::string entered;
    for (;;) {
      if (!InputQuery("Fax file name", "Enter file name", entered)) return;
      // A name of nothing but its extension names no fax: ".QFX" would be
      // made and sent as a hidden file nobody picked.
      // A folder in the name would make (and send) the file outside
      // Fax-Sent, wherever the path leads. The suite's file names take a
      // backslash as a folder's end, as they take "/" ("..\x" leaves
      // Fax-Sent as "../x" does): neither is a byte of a fax's name.
      if (entered.find_first_of("/\\") != std::string::npos) {
        ShowMessage("The fax file is made in the Fax-Sent folder: its name cannot hold a \"/\" or a \"\\\".\r\n"
                    "Please enter a name for this fax file");
        continue;
      }
      if (!ChangeFileExt(entered, "").empty()) break;
      ShowMessage("The fax file needs a name.\r\nPlease enter a name for this fax file");
    }
    name = ChangeFileExt(entered, ".QFX");
  }
  const std::string faxPath = AppDir + "Fax-Sent/" + name;

  // The document's lines as they wrap at the fax page's 480 pixels.
  RichEditLoad->Clear();
  RichEditLoad->Lines().Add("");
  RichEditLoad->Lines().Add("");
  RichEditLoad->SetPlainText(true);
  TRect faxWidth = Rect(0, 0, 480, 700);
  RichEdit->Perform(EM_SETRECT, 0, reinterpret_cast<intptr_t>(&faxWidth));
  for (int i = 0; i < RichEdit->Lines().Count(); ++i) RichEditLoad->Lines().Add(RichEdit->Lines()[i]);
  TRect whole = Rect(0, 0, RichEdit->width(), RichEdit->height());
  RichEdit->Perform(EM_SETRECT, 0, reinterpret_cast<intptr_t>(&whole));
  RichEditLoad->Lines().SaveToFile(textFile);
  RichEditLoad->SetPlainText(false);

  TQcSendFax* send = DataMod->SendFax;
  send->SetStatusDisplay(DataMod->FaxStat);
  DataMod->FaxStat->SetFax(send);
  DataMod->FaxLog->SetFax(send);
  DataMod->FaxLog->SetFaxHistoryName(AppDir + "Fax-Sent/QnFaxSnd.LOG");
  send->SetFaxClass(FaxClassOfSetup());
  DataMod->FaxConv->SetDocumentFile(textFile);
  DataMod->FaxConv->SetOutFileName(faxPath);
  DataMod->FaxConv->ConvertToFile();
  DataMod->SentFaxMade = faxPath;
  send->SetFaxFile(faxPath);
  const std::string cover = FileNameFromQString(SetupForm->EditFaxCoverPage->text());
  send->SetCoverFile(!cover.empty() && FileExists(cover) ? cover : std::string());
  send->SetHeaderSender(FromQString(SetupForm->EditFaxSender->text()));
  send->SetStationID(FromQString(SetupForm->EditFaxNumber->text()));
  send->SetToneDial(SetupForm->SetupComboBoxTone->currentIndex() == 0);
  try {
    send->StartSendSession();
    DataMod->WatchEndSignals(send);
  } catch (...) {
    // No session, no finish: the file made for it goes here.
    DataMod->SentFaxMade.clear();
    DeleteFileAt(faxPath);
    throw;
  }
}

void TMnForm::BtnRecvFaxClick(TObject*) {
  if (!PortReady(*this)) return;
  TQcReceiveFax* recv = DataMod->RecvFax;
  recv->SetStatusDisplay(DataMod->FaxStat);
  recv->SetFaxClass(FaxClassOfSetup());
  DataMod->FaxStat->SetFax(recv);
  DataMod->FaxLog->SetFax(recv);
  DataMod->FaxLog->SetFaxHistoryName(AppDir + "Fax-Recv/QnFaxRcv.LOG");
  // Red while the session waits for a call, drawn before the modem is
  // first spoken to: its error (or the end of the session) turns it back.
  BtnRecvFax->SetFontColor(clRed);
  BtnRecvFax->repaint();
  try {
    recv->StartReceiveSession();
    DataMod->WatchEndSignals(recv);
  } catch (...) {
    BtnRecvFax->SetFontColor(clWindowText);
    throw;
  }
}

bool TMnForm::MayEndFaxSessionToQuit() {
  TQcCustomAbstractFax* fax = RunningFax();
  if (fax == nullptr) return true;
  // A session already ending (cancelled, or failed and hanging up) is not
  // asked about again: the quit waits for its end as a Yes does.
  if (fax->Ending()) return true;
  const std::string what = fax->IsSender() ? "A fax is being sent." : "Quillion is receiving a fax or waiting for one.";
  return MessageDlg(what + "\r\n" + "Do you want to end the call and quit?", mtConfirmation, mbYesNo) == mrYes;
}

void TMnForm::EndFaxSessionToQuit() {
  // The session may have ended on its own while the other questions were
  // asked.
  TQcCustomAbstractFax* fax = RunningFax();
  if (fax == nullptr) return;
  // As its Cancel ends it: the modem is hung up, the pages stay as a cancel
  // keeps them, the log gets the call's ending, and the session's finish
  // tells the user and lets the port go. One already ending is only waited for.
  if (!fax->Ending()) fax->AbortSession();
  while ((fax->InProgress() || DataMod->ComPort->Open()) && !EventPump().Terminated()) EventPump().HandleMessage(20);
}

void TMnForm::BtnSentFaxLogClick(TObject*) {
  ShowFaxLog(*this, AppDir + "Fax-Sent/QnFaxSnd.LOG", "View Sent Fax Log", "No fax has been sent yet.");
}

void TMnForm::BtnRecvFaxLogClick(TObject*) {
  ShowFaxLog(*this, AppDir + "Fax-Recv/QnFaxRcv.LOG", "View Received Fax Log",
             "No fax has been received yet.");
}

void TMnForm::BtnViewSentFaxesClick(TObject*) { ViewFaxes(*this, ViewSentFaxesCaption); }

void TMnForm::BtnViewRecvFaxesClick(TObject*) { ViewFaxes(*this, ViewRecvFaxesCaption); }

void RegisterFaxHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  TMnForm* main = &form;
  handlers["WpBtnFaxClick"] = [main](TObject* s) { main->WpBtnFaxClick(s); };
  handlers["BtnRecvFaxClick"] = [main](TObject* s) { main->BtnRecvFaxClick(s); };
  handlers["BtnSentFaxLogClick"] = [main](TObject* s) { main->BtnSentFaxLogClick(s); };
  handlers["BtnRecvFaxLogClick"] = [main](TObject* s) { main->BtnRecvFaxLogClick(s); };
  handlers["BtnViewSentFaxesClick"] = [main](TObject* s) { main->BtnViewSentFaxesClick(s); };
  handlers["BtnViewRecvFaxesClick"] = [main](TObject* s) { main->BtnViewRecvFaxesClick(s); };
}
