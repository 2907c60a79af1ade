// The data module's handlers of the mail, dial-up and fax components: the
// transfer texts on the mail page, storing each retrieved mail, the
// periodic mail check, the dial-up captions and the end-of-fax messages.
#include <chrono>
#include <iostream>
#include <utility>

#include "app/DataModu.h"
#include "app/MailStore.h"
#include "app/MainFrm.h"
#include "fax/fax_figures.h"
#include "fax/qc_errors.h"
#include "mail/mail_utils.h"
#include "platform/core/event_pump.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/ui/prompts.h"

namespace {

void Panel(const std::string& text) {
  if (MnForm) MnForm->MlStatusBar->SetPanelText(0, text);
}

void Progress(int percent) {
  if (MnForm) MnForm->MlProgressBar->SetPosition(percent);
}

}  // namespace

void TDataMod::BindMailEvents() {
  MlqmPOP->OnOpen = [this](TObject* s) { MlqmPOPOpen(s); };
  MlqmPOP->OnClosing = [this](TObject* s) { MlqmPOPClosing(s); };
  MlqmPOP->OnClosed = [this](TObject* s) { MlqmPOPClosed(s); };
  MlqmPOP->OnCancel = [this](TObject* s) { MlqmPOPCancel(s); };
  MlqmPOP->OnError = [this](TObject* s, std::string& m) { MlqmPOPError(s, m); };
  MlqmPOP->OnProgress = [this](TObject* s, int p, int t) { MlqmPOPProgress(s, p, t); };
  MlqmPOP->OnRetrieving = [this](TObject* s, int n) { MlqmPOPRetrieving(s, n); };
  MlqmPOP->OnRetrieved = [this](TObject* s, int n) { MlqmPOPRetrieved(s, n); };
  MlRmtPOP->OnError = [this](TObject* s, std::string& m) { MlRmtPOPError(s, m); };
  MlSMTP->OnOpen = [this](TObject* s) { MlSMTPOpen(s); };
  MlSMTP->OnPrepare = [this](TObject* s) { MlSMTPPrepare(s); };
  MlSMTP->OnSending = [this](TObject* s) { MlSMTPSending(s); };
  MlSMTP->OnProgress = [this](TObject* s, int p, int t) { MlSMTPProgress(s, p, t); };
  MlSMTP->OnClosing = [this](TObject* s) { MlSMTPClosing(s); };
  MlSMTP->OnClosed = [this](TObject* s) { MlSMTPClosed(s); };
  MlSMTP->OnError = [this](TObject* s, std::string& m) { MlSMTPError(s, m); };
  MlqsRas1->OnStatusChange = [this](TObject* s, const std::string& t) { MlqsRas1StatusChange(s, t); };
  MlqsRas1->OnDisconnected = [this](TObject* s) { MlqsRas1Disconnected(s); };
  SendFax->OnFaxError = [this](TObject* s, int c) { SendFaxFaxError(s, c); };
  RecvFax->OnFaxError = [this](TObject* s, int c) { RecvFaxFaxError(s, c); };
  SendFax->OnFaxFinish = [this](TObject* s, int c) { SendFaxFaxFinish(s, c); };
  RecvFax->OnFaxFinish = [this](TObject* s, int c) { RecvFaxFaxFinish(s, c); };
}

void TDataMod::MlqmPOPOpen(TObject*) { Panel("Opening connection"); }
void TDataMod::MlqmPOPClosing(TObject*) { Panel("Closing connection"); }

void TDataMod::MlqmPOPClosed(TObject*) {
  Panel("Connection closed");
  Progress(0);
}

void TDataMod::MlqmPOPCancel(TObject*) { Panel("Canceled"); }

void TDataMod::MlqmPOPError(TObject*, std::string& Msg) {
  if (MnForm) MnForm->MlStatusBar->SetSimpleText(Msg);
}

void TDataMod::MlqmPOPProgress(TObject*, int Perc, int) { Progress(Perc); }

void TDataMod::MlqmPOPRetrieving(TObject*, int Num) {
  Panel("Retrieving message " + std::to_string(Num + 1) + " of " + std::to_string(MlqmPOP->MessageCount()));
}

void TDataMod::MlqmPOPRetrieved(TObject*, int Num) {
  TqmMessageList& list = MlqmPOP->Messages();
  if (list.Count() == 0) return;
  TqmListMessage* msg = list.Items(list.Count() - 1);
  TStoredMail row;
  row.Category = "InBox";
  row.Subject = msg->Subject.empty() ? std::string("(no subject)") : msg->Subject;
  row.SenderName = msg->Sender.Name();
  row.SenderAddress = msg->Sender.Address();
  // The row keeps what its columns can hold of every character the mail
  // gave, and the list shows it as the mail has it.
  row.SenderNameUtf8 = MailSenderNameUtf8(*msg);
  if (!msg->Subject.empty())
    row.SubjectUtf8 = msg->HasSubjectSource() ? msg->SubjectSource() : AnsiToUtf8(msg->Subject);
  const TDateTime date = ParseMailDate(msg->Headers.GetFieldValue("Date"));
  row.Date = date;
  row.Time = date;
  // The mail file keeps the text as it came: read again, it gives the same
  // message, and nothing of the sender's is lost to the suite's text.
  if (msg->Source.empty()) {
    StoreMail(*msg, row);
  } else {
    StoreMailText(msg->Source, row);
    std::string().swap(msg->Source);  // stored; a long transfer need not hold every text twice
  }
  // Stored: a session cut before its QUIT leaves the mail on the server,
  // and the next Get deletes it there without storing it again.
  if (PopStoredIds) PopStoredIds->Add(MlqmPOP->UIDLOf(Num));
}

void TDataMod::MlRmtPOPError(TObject*, std::string&) { MlRmtPOP->Cancel(); }

void TDataMod::MlSMTPOpen(TObject*) {
  if (MlqmMsg->Tag() == 1) Panel("Connecting to: " + MlSMTP->Server());
}
void TDataMod::MlSMTPPrepare(TObject*) {
  if (MlqmMsg->Tag() == 1) Panel("Preparing E-Mail....");
}
void TDataMod::MlSMTPSending(TObject*) {
  if (MlqmMsg->Tag() == 1) Panel("Sending message...");
}
void TDataMod::MlSMTPProgress(TObject*, int Perc, int) {
  if (MlqmMsg->Tag() == 1) Progress(Perc);
}
void TDataMod::MlSMTPClosing(TObject*) {
  if (MlqmMsg->Tag() == 1) Panel("Closing connection");
}
void TDataMod::MlSMTPClosed(TObject*) {
  if (MlqmMsg->Tag() != 1) return;
  Panel("Connection closed");
  Progress(0);
}
void TDataMod::MlSMTPError(TObject*, std::string& Msg) {
  if (MlqmMsg->Tag() == 1) Panel(Msg);
}

void TDataMod::MlqsRas1StatusChange(TObject*, const std::string& Status) {
  if (MnForm) MnForm->SetCaption(MainCaption + " -         " + Status + " - " + MlqsRas1->Service());
}

void TDataMod::MlqsRas1Disconnected(TObject*) {
  if (!MnForm) return;
  MnForm->SetCaption(MainCaption + " -         " + MlqsRas1->Service() + "  Disconnected");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end && !EventPump().Terminated()) EventPump().HandleMessage(20);
  MnForm->SetCaption(MainCaption);
}

namespace {

// The one message of a session's end: "OK"; a cancel the user asked for;
// what the far end did when it ended the call (the engine gives the same
// -6005 for that); or the failure, each in the words of the fax log (what
// went wrong, how far the fax came, a page left incomplete).
std::string FaxEndText(const TQcCustomAbstractFax& fax, int code) {
  TFaxFigures figures = fax.Figures();
  if (code == 0) return FaxDoneText(figures);
  figures.LastErrorCode = code;
  if (code == kFaxCancelled) return FaxFailureText(figures);
  return "Fax error: " + FaxFailureText(figures);
}

}  // namespace

void TDataMod::WatchEndSignals(TQcCustomAbstractFax* fax) {
  FaxSignalWatch.reset();  // one watch at a time: the last session's, if any, goes first
  FaxEndSignal = 0;
  FaxSignalWatch = std::make_unique<TEndSignalWatch>([this, fax](int signal) {
    // On the watch's thread: the cancel is handed to the port's thread as
    // the Cancel button hands it.
    FaxEndSignal = signal;
    fax->AbortSession();
  });
}

int TDataMod::EndSignalWatch() {
  FaxSignalWatch.reset();
  return FaxEndSignal.exchange(0);
}

namespace {

// The session's end told where nobody waits for a box: the program ends
// by the signal that ended the session, its message on standard error.
void EndFaxBySignal(int signal, const std::string& text) {
  std::cerr << text << std::endl;
  EndBySignal(signal);
}

}  // namespace

// Each session is told of once, at its end, with the port already free:
// an error report comes while the session still hangs up on the port, and
// the finish that follows carries its code as the session's last error
// (both components end the session on an error). The finish closes the
// port (its lock file goes with it) and sets the label back before its
// message, which may wait long for the user.
void TDataMod::SendFaxFaxError(TObject*, int) {}

void TDataMod::RecvFaxFaxError(TObject*, int) {}

void TDataMod::SendFaxFaxFinish(TObject*, int ErrorCode) {
  std::string text = FaxEndText(*SendFax, ErrorCode);
  // A fax file this send made and did not get through goes, so that
  // Fax-Sent holds what was sent and the name is free for the next try; one
  // with pages through stays, and the user is told where.
  const std::string made = std::exchange(SentFaxMade, std::string());
  if (ErrorCode != 0 && !made.empty()) {
    if (SendFax->Figures().PagesConfirmed == 0)
      DeleteFileAt(made);
    else
      text += "\r\nThe fax stays in Fax-Sent as " + ExtractFileName(made) + ".";
  }
  ComPort->SetOpen(false);
  if (const int signal = EndSignalWatch(); signal != 0) return EndFaxBySignal(signal, text);
  ShowMessage(text);
}

void TDataMod::RecvFaxFaxFinish(TObject*, int ErrorCode) {
  const std::string text = FaxEndText(*RecvFax, ErrorCode);
  ComPort->SetOpen(false);
  if (MnForm) {
    MnForm->BtnRecvFax->SetFontColor(clWindowText);
    MnForm->BtnRecvFax->repaint();
  }
  if (const int signal = EndSignalWatch(); signal != 0) return EndFaxBySignal(signal, text);
  ShowMessage(text);
}

void TDataMod::TimerCkMailTimer(TObject*) {
  // No dial-up connection, no check.
  if (MlqsRas1->GetConnections().Count() == 0) return;
  // Get email uses the same remote client; it refuses to start while this
  // flag is up, and a check does not start inside a transfer either.
  if (MailCheckRunning) return;
  TimerCkMail->SetEnabled(false);
  MailCheckRunning = true;
  struct TEnd {
    TDataMod* dm;
    ~TEnd() {
      dm->MailCheckRunning = false;
      dm->TimerCkMail->SetEnabled(true);
      dm->MlRmtPOP->Password.clear();
    }
  } end{this};
  // The socket library may not be loaded yet when no transfer ran since the
  // start; without it every listing would fail. Where it cannot load, each
  // account is reported as unreachable.
  if (MlRmtPOP->WinsockAvailable()) MlRmtPOP->SetWinsockLoaded(true);
  std::string notes;
  for (MlAcctTbl->First(); !MlAcctTbl->Eof(); MlAcctTbl->Next()) {
    if (!MlAcctTbl->FieldByName("DialUp")->AsBoolean()) continue;
    if (MlAcctTbl->FieldByName("PopPassword")->AsString().empty()) continue;
    if (MlqmMsg->Tag() == 1) continue;
    const std::string user = MlAcctTbl->FieldByName("PopUserName")->AsString();
    const std::string server = MlAcctTbl->FieldByName("PopServer")->AsString();
    try {
      MlRmtPOP->SetServer(server);
      MlRmtPOP->UserName = user;
      Encrypt->Action = atDecryption;
      Encrypt->Input = MlAcctTbl->FieldByName("PopPassword")->AsString();
      Encrypt->Execute();
      MlRmtPOP->Password = Encrypt->Output;
      MlRmtPOP->UpdateInfo();
      if (MlRmtPOP->Info().Count() > 0)
        notes += user + "@" + server + "  -  " + std::to_string(MlRmtPOP->Info().Count()) + " message(s)\r\n";
    } catch (const Exception&) {
      notes += user + "@" + server + " - Could not connect to server!\r\n";
    }
    MlRmtPOP->Password.clear();
  }
  if (!notes.empty()) ShowMessage("You have mail on the following server(s)\r\n\r\n" + notes);
}
