// The mail page of the main window: folders, the mail list, showing a mail
// with its attachments, the Trash, sorting, printing, taking the sender into
// the contact book, getting and sending mail (Get email), reply, forward and
// mail from the clipboard.
//
// The page is idle or busy: busy from the start of a Get email transfer
// until it ends, whichever way it ends; while busy the folders, the list and
// Get email are disabled and the busy flag (MlqmMsg's Tag) is 1.
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <chrono>
#include <exception>
#include <memory>

#include "app/AddEmailFrm.h"
#include "app/CbEntryFrm.h"
#include "app/DataModu.h"
#include "app/MailSendFrm.h"
#include "app/MailStore.h"
#include "app/MainFrm.h"
#include "app/SelectRASFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "mail/codecs.h"
#include "mail/mail_utils.h"
#include "mail/ui/MailAddressDlg.h"
#include "platform/core/datetime.h"
#include "platform/core/event_pump.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/streams.h"
#include "platform/core/strings.h"
#include "platform/os/replace_file.h"
#include "platform/os/text_charsets.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

const char* const kRequiredFolders[] = {"InBox", "OutBox", "Sent", "Trash"};

std::string Quoted(const std::string& folder) {
  std::string quoted;
  for (char c : folder) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted;
}

std::string SelectedFolder(TTreeView* tree) {
  TTreeNode* node = tree->Selected();
  return node ? MailFolderOf(node->Item()) : std::string();
}

// Sends the tree's keys, drags and drops to the page's handlers.
class TreeHook : public QObject {
 public:
  TreeHook(TMnForm* form) : QObject(form), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        TKey key = VirtualKeyOf(*static_cast<QKeyEvent*>(event));
        if (key == VK_DELETE) {
          GuardedCall([&] { form_->MlTreeViewKeyDown(form_->MlTreeView, key, 0); });
          return true;
        }
        break;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        bool accept = false;
        const QPoint p = e->position().toPoint();
        GuardedCall([&] { form_->MlTreeViewDragOver(form_->MlTreeView, Source(e->source()), p.x(), p.y(), accept); });
        if (accept)
          e->acceptProposedAction();
        else
          e->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QPoint p = e->position().toPoint();
        GuardedCall([&] { form_->MlTreeViewDragDrop(form_->MlTreeView, Source(e->source()), p.x(), p.y()); });
        e->acceptProposedAction();
        return true;
      }
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static TObject* Source(QObject* source) { return source ? dynamic_cast<TObject*>(source) : nullptr; }
  TMnForm* form_;
};

// The attachment row: a click saves, the mouse over an item shows the hand.
class AttachmentHook : public QObject {
 public:
  AttachmentHook(TMnForm* form) : QObject(form), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
      GuardedCall([&] { form_->MlListView2MouseMove(form_->MlListView2, p.x(), p.y()); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TMnForm* form_;
};

// Pumps messages for ms milliseconds (the page keeps painting and Cancel
// stays reachable).
void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end && !EventPump().Terminated()) EventPump().HandleMessage(20);
}

}  // namespace

void RegisterMailHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  auto own = [&form, &handlers](const char* name, void (TMnForm::*fn)(TObject*)) {
    handlers[name] = [&form, fn](TObject* s) { (form.*fn)(s); };
  };
  own("WpBtnFileEmailClick", &TMnForm::WpBtnFileEmailClick);
  own("MlBtnNewFolderClick", &TMnForm::MlBtnNewFolderClick);
  own("BtnEmptyTrashClick", &TMnForm::BtnEmptyTrashClick);
  own("MlBtnPrintClick", &TMnForm::MlBtnPrintClick);
  own("MlBtnContBkAddClick", &TMnForm::MlBtnContBkAddClick);
  own("MlBtnGetNewMailClick", &TMnForm::MlBtnGetNewMailClick);
  own("MlBtnCancelClick", &TMnForm::MlBtnCancelClick);
  own("MlBtnReplyClick", &TMnForm::MlBtnReplyClick);
  own("MlBtnFwdClick", &TMnForm::MlBtnFwdClick);
  own("BtnAddEmailClick", &TMnForm::BtnAddEmailClick);
  own("BtnDecryptClick", &TMnForm::BtnDecryptClick);
  own("BtnAddPgpKeyClick", &TMnForm::BtnAddPgpKeyClick);
  own("BtnPgpEmailClick", &TMnForm::BtnPgpEmailClick);
  own("BtnPgpClick", &TMnForm::BtnPgpClick);
  InstallMailAddressDlg();

  TMnForm* f = &form;
  f->MlTreeView->OnChange = [f](TObject* s) { f->MlTreeViewChange(s); };
  f->MlTreeView->setAcceptDrops(true);
  f->MlTreeView->viewport()->setAcceptDrops(true);
  auto* tree = new TreeHook(f);
  f->MlTreeView->installEventFilter(tree);
  f->MlTreeView->viewport()->installEventFilter(tree);
  f->MlDBListView->OnClick = [f](TObject* s) { f->MlDBListViewClick(s); };
  f->MlDBListView->OnKeyDown = [f](TObject* s, TKey& k, TShiftState sh) { f->MlDBListViewKeyDown(s, k, sh); };
  f->MlDBListView->OnColumnClick = [f](TObject* s, TDBListColumn* c) {
    f->MlDBListViewColumnClick(s, c ? c->Index() : -1);
  };
  QObject::connect(f->MlListView2, &QListWidget::itemClicked, f,
                   [f] { GuardedCall([f] { f->MlListView2Click(f->MlListView2); }); });
  f->MlListView2->setMouseTracking(true);
  f->MlListView2->viewport()->setMouseTracking(true);
  f->MlListView2->viewport()->installEventFilter(new AttachmentHook(f));
}

// ---------------------------------------------------------------- folders

void TMnForm::MlTreeViewChange(TObject*) {
  MlRichEdit->Clear();
  MlListView2->clear();
  MlListView2->hide();
  const std::string folder = SelectedFolder(MlTreeView);
  TQdbTable* email = DataMod->EmailTbl;
  email->SetFilter("MailCategory = '" + Quoted(folder) + "'");
  email->SetFiltered(true);
  email->Refresh();
  const int rows = email->RecordCount();
  MlLblEmailsNum->SetCaption(std::to_string(rows));
  BtnEmptyTrash->setEnabled(rows > 0 && folder == "Trash");
  for (TSpeedButton* b : {MlBtnPrint, MlBtnReply, MlBtnFwd, MlBtnContBkAdd, BtnDecrypt, BtnAddPgpKey})
    b->setEnabled(rows > 0);
  ShownMailNumber = -1;
  if (rows > 0) MlDBListViewClick(this);
}

void TMnForm::ShowMailAgain() {
  TQdbTable* email = DataMod->EmailTbl;
  if (!email->Active()) return;
  const int shown = ShownMailNumber;
  email->Refresh();
  const int rows = email->RecordCount();
  MlLblEmailsNum->SetCaption(std::to_string(rows));
  BtnEmptyTrash->setEnabled(rows > 0 && SelectedFolder(MlTreeView) == "Trash");
  for (TSpeedButton* b : {MlBtnPrint, MlBtnReply, MlBtnFwd, MlBtnContBkAdd, BtnDecrypt, BtnAddPgpKey})
    b->setEnabled(rows > 0);
  MlRichEdit->Clear();
  MlListView2->clear();
  MlListView2->hide();
  ShownMailNumber = -1;
  if (rows == 0) return;
  if (shown >= 0) email->Locate("RecordNum", Variant(static_cast<int32_t>(shown)), TLocateOptions());
  MlDBListViewClick(this);
}

void TMnForm::MlBtnNewFolderClick(TObject*) {
  std::string name;
  if (!InputQuery("Mail Category", "Enter new mail category", name, false) || name.empty()) return;
  // The folder's name is stored in a 12-character field and quoted into the
  // list's filter: a longer name would be cut, a quote would break the filter.
  if (name.size() > 12 || name.find_first_of("'\"") != std::string::npos) {
    ShowMessage("Folder names have 1 to 12 characters and no quotes");
    return;
  }
  TQdbTable* folders = DataMod->ECatTbl;
  for (folders->First(); !folders->Eof(); folders->Next()) {
    if (AnsiUpperCase(folders->FieldByName("CategoryName")->AsString()) == AnsiUpperCase(name)) {
      ShowMessage("Category \"" + name + "\" already exists!");
      return;
    }
  }
  folders->Insert();
  folders->FieldByName("CategoryName")->SetAsString(name);
  folders->Post();
  AddMailFolderNode(MlTreeView, name, 0, 1, LanguageIndex());
}

void TMnForm::MlTreeViewKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  TTreeNode* node = MlTreeView->Selected();
  if (!node) return;
  const std::string name = MailFolderOf(node->Item());
  for (const char* required : kRequiredFolders) {
    if (name == required) {
      MessageDlg("The folder " + name + " is required by Qn Mail.\r\n  Can not delete ...", mtInformation, mbOK);
      return;
    }
  }
  if (DataMod->EmailTbl->RecordCount() > 0) {
    MessageDlg(name + "\r\nis not empty!", mtInformation, mbOK);
    return;
  }
  TQdbTable* folders = DataMod->ECatTbl;
  for (folders->First(); !folders->Eof(); folders->Next()) {
    if (folders->FieldByName("CategoryName")->AsString() == name) {
      folders->Delete();
      break;
    }
  }
  // The tree is made again from the folders; the InBox is shown.
  FillMailFolders();
  MlTreeViewChange(this);
}

void TMnForm::MlTreeViewDragOver(TObject*, TObject* Source, int X, int Y, bool& Accept) {
  Accept = dynamic_cast<TDBListView*>(Source) != nullptr && MlTreeView->itemAt(X, Y) != nullptr;
}

void TMnForm::MlTreeViewDragDrop(TObject*, TObject* Source, int X, int Y) {
  QTreeWidgetItem* item = MlTreeView->itemAt(X, Y);
  if (!item || !dynamic_cast<TDBListView*>(Source)) return;
  MoveMailTo(MailFolderOf(item));
  MlTreeView->viewport()->update();
}

void TMnForm::MoveMailTo(const std::string& folder) {
  TQdbTable* email = DataMod->EmailTbl;
  if (email->IsEmpty()) return;
  email->Edit();
  email->FieldByName("MailCategory")->SetAsString(folder);
  email->Post();
  const int rows = email->RecordCount();
  MlLblEmailsNum->SetCaption(std::to_string(rows));
  MlRichEdit->Clear();
  MlListView2->clear();
  MlListView2->hide();
  ShownMailNumber = -1;
  if (rows > 0) {
    MlDBListViewClick(this);
  } else {
    for (TSpeedButton* b : {MlBtnPrint, MlBtnReply, MlBtnFwd, MlBtnContBkAdd, BtnDecrypt, BtnAddPgpKey})
      b->setEnabled(false);
  }
}

// ---------------------------------------------------------------- the list

void TMnForm::MlDBListViewMouseDown(TObject*) {
  // The list starts dragging the selected mail itself once the mouse moved
  // past the drag threshold with the left button down.
}

void TMnForm::MlDBListViewClick(TObject*) {
  TQdbTable* email = DataMod->EmailTbl;
  if (email->IsEmpty()) return;
  THourglass hourglass;
  const int number = email->FieldByName("RecordNum")->AsInteger();
  const std::string file = MailFileName(number);
  ShownMailNumber = number;
  if (!FileExists(file)) {
    MlRichEdit->Clear();
    MlListView2->clear();
    MlListView2->hide();
    MlRichEdit->Lines().Add("Can not find mail file \r\n" + NativePath(file));
    return;
  }
  // A Sent mail that left without the server's answer says so while it is
  // in sight.
  if (DataMod->MlqmMsg->Tag() != 1) {
    const bool unconfirmed = email->FieldByName("SenderName")->AsString() == kUnconfirmedMark &&
                             email->FieldByName("MailCategory")->AsString() == "Sent";
    if (unconfirmed)
      MlStatusBar->SetPanelText(0, kUnconfirmedMark);
    else if (MlStatusBar->Panels(0).Text == kUnconfirmedMark)
      MlStatusBar->SetPanelText(0, "");
  }
  // A file that cannot be read leaves the view empty rather than showing
  // the mail before under this row.
  MlRichEdit->Clear();
  MlListView2->clear();
  MlListView2->hide();
  TqmMessage* msg = DataMod->MlqmMsg;
  msg->LoadFromFile(file);
  for (TSpeedButton* b : {MlBtnPrint, MlBtnReply, MlBtnFwd, MlBtnContBkAdd}) b->setEnabled(true);
  MlRichEdit->SetTextUtf8(MailViewUtf8(*msg));
  MlRichEdit->SetSelStart(0);
  if (msg->Attachments.Count() == 0) {
    MlListView2->hide();
    return;
  }
  MlListView2->show();
  for (int i = 0; i < msg->Attachments.Count(); ++i) {
    const std::string name = msg->Attachments.Items(i)->FileName();
    const std::string ext = ExtractFileExt(name).substr(0, 4);
    int image = 0;
    if (ext == ".doc" || ext == ".txt") image = 1;
    else if (ext == ".zip") image = 2;
    MlListView2->AddItem(name, image);
  }
}

void TMnForm::MailViewLines(TqmMessage& msg, TStrings& lines) {
  if (SetupForm->Line(setup_line::FullHeaders) == "Yes") {
    for (int i = 0; i < msg.Headers.Count(); ++i) lines.Add(msg.Headers[i]);
  } else {
    lines.Add(("From:  \t\t" + msg.Sender.Address()).substr(0, 255));
    lines.Add(msg.Recipients.Count() > 0 ? "To:  \t\t" + msg.Recipients.Items(0)->Address()
                                         : std::string("To:  \t\tNo Recipient Listed"));
    lines.Add("Date:  \t\t" + msg.Headers.GetFieldValue("Date"));
    lines.Add("Subject:\t\t" + msg.Subject);
  }
  lines.Add("");
  lines.Add("");
  for (int i = 0; i < msg.Body.Count(); ++i) lines.Add(msg.Body[i]);
}

namespace {

// The lines of a text, ended by CR LF, lone CR or lone LF; a final break
// adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  return lines.ToVector();
}

// A line of the suite's text, or of a raw header that is UTF-8, in UTF-8.
std::string LineUtf8(const std::string& line) {
  return UndeclaredTextIsUtf8(line) ? line : AnsiToUtf8(line);
}

}  // namespace

std::vector<std::string> TMnForm::MailWordsUtf8(TqmMessage& msg) {
  std::vector<std::string> words;
  if (msg.UnreadBody.Count() > 0) {
    for (int i = 0; i < msg.UnreadBody.Count(); ++i) words.push_back(AnsiToUtf8(msg.UnreadBody[i]));
  } else if (msg.HasBodySource()) {
    words = SplitLines(CharsetToUtf8(msg.BodyCharSet(), msg.BodySource()));
  } else {
    for (int i = 0; i < msg.Body.Count(); ++i) words.push_back(AnsiToUtf8(msg.Body[i]));
  }
  return words;
}

std::string TMnForm::MailViewUtf8(TqmMessage& msg) {
  TStringList lines;
  MailViewLines(msg, lines);
  // The header lines as MailViewLines gives them, but for the subject with
  // every character its header gave (the last of the short form's four)
  // and a raw header line that is UTF-8.
  const int head = std::max(0, lines.Count() - msg.Body.Count());
  const bool full = SetupForm->Line(setup_line::FullHeaders) == "Yes";
  std::string text;
  for (int i = 0; i < head; ++i) {
    const bool subject = !full && i == 3 && msg.HasSubjectSource();
    text += (subject ? "Subject:\t\t" + msg.SubjectSource() : full ? LineUtf8(lines[i]) : AnsiToUtf8(lines[i])) +
            "\r\n";
  }
  if (!msg.HasBodySource()) {
    for (int i = head; i < lines.Count(); ++i) text += AnsiToUtf8(lines[i]) + "\r\n";
    return text;
  }
  for (const std::string& line : SplitLines(CharsetToUtf8(msg.BodyCharSet(), msg.BodySource())))
    text += line + "\r\n";
  return text;
}

void TMnForm::MlDBListViewKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  if (SelectedFolder(MlTreeView) == "Trash" || DataMod->EmailTbl->IsEmpty()) return;
  MoveMailTo("Trash");
}

void TMnForm::MlDBListViewColumnClick(TObject*, int Column) {
  static const char* const fields[] = {"SenderAddress", "Subject", "MailDate"};
  if (Column < 0 || Column > 2) return;
  DataMod->EmailTbl->SetIndexFieldNames(fields[Column]);
}

void TMnForm::BtnEmptyTrashClick(TObject*) {
  if (MessageDlg("Are you SURE you want to delete email\r\n   in the Trash folder?", mtConfirmation, mbOKCancel) !=
      mrOk)
    return;
  MlRichEdit->Clear();
  MlListView2->hide();
  ShownMailNumber = -1;
  TQdbTable* email = DataMod->EmailTbl;
  auto finish = [this, email] {
    MlStatusBar->SetPanelText(0, "");
    BtnEmptyTrash->setEnabled(false);
    MlLblEmailsNum->SetCaption("0");
    email->Refresh();
    for (TSpeedButton* b : {MlBtnPrint, MlBtnReply, MlBtnFwd, MlBtnContBkAdd, BtnDecrypt, BtnAddPgpKey})
      b->setEnabled(false);
  };
  try {
    email->First();
    while (!email->IsEmpty() && !email->Eof()) {
      MlStatusBar->SetPanelText(0, "Deleting email from:  " + email->FieldByName("SenderAddress")->AsString());
      EventPump().ProcessMessages();
      const std::string file = MailFileName(email->FieldByName("RecordNum")->AsInteger());
      if (FileExists(file)) {
        if (uint32_t rc = DeleteFileAt(file); rc != 0)
          throw EInOutError("Cannot delete the mail file " + file + ": " + FileFailureText(rc),
                            static_cast<int>(rc));
      }
      email->Delete();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---------------------------------------------------------------- attachments

void TMnForm::MlListView2Click(TObject*) {
  const int index = MlListView2->currentRow();
  TqmMessage* msg = DataMod->MlqmMsg;
  if (index < 0 || index >= msg->Attachments.Count()) return;
  TqmAttItem* item = msg->Attachments.Items(index);
  // Proposed: the last part of the name only (a received name must not
  // point elsewhere); written under exactly the name the user confirmed.
  const std::string proposed = SafeAttachmentName(FitAnsiFileName(item->NamePart()));
  TSaveDialog dialog;
  dialog.Title = "Save EMail Attachment";
  dialog.FileName = proposed;
  dialog.Options = (1u << ofOverwritePrompt) | (1u << ofHideReadOnly);
  if (!dialog.Execute()) return;
  const auto& bytes = item->Data().Bytes();
  // The proposed name kept: the file gets the name the mail gave, with the
  // characters the suite's text shows as "?".
  if (!item->SystemName().empty() && ExtractFileName(dialog.FileName) == proposed) {
    const std::string folder = ResolveFileName(ExtractFilePath(dialog.FileName));
    const std::string name = SafeAttachmentName(item->SystemName());
    const std::string_view data(bytes.data(), bytes.size());
    // The user confirmed replacing the file of the proposed name only: a
    // name that differs from it on disk gets a new file.
    if (name == FileNameToUtf8(proposed))
      WriteNativeFile(folder + "/" + name, data);
    else
      WriteNewNativeFile(folder, name, data);
    return;
  }
  WriteNativeFile(ResolveFileName(dialog.FileName), std::string_view(bytes.data(), bytes.size()));
}

void TMnForm::MlListView2MouseMove(TObject*, int X, int Y) {
  if (MlListView2->itemAt(X, Y))
    MlListView2->viewport()->setCursor(Qt::PointingHandCursor);
  else
    MlListView2->viewport()->unsetCursor();
}

// ---------------------------------------------------------------- buttons

void TMnForm::MlBtnPrintClick(TObject*) { MlRichEdit->Print("Email"); }

void TMnForm::MlBtnContBkAddClick(TObject*) {
  TQdbTable* email = DataMod->EmailTbl;
  if (email->IsEmpty()) return;
  const std::string sender = email->FieldByName("SenderAddress")->AsString();
  TQdbTable* contacts = DataMod->CbContTbl;
  {
    TCbEntryForm dialog(this);
    contacts->Append();
    contacts->FieldByName("EMailAddress")->SetAsString(sender);
    dialog.ShowModal();
  }
  contacts->Refresh();
}

namespace {

// The compose window for the current document, or forwarding the shown
// mail; it is the global MailSendForm while it is open.
void ComposeMail(QWidget* owner, bool forward) {
  auto form = std::make_unique<TMailSendForm>(owner);
  MailSendForm = form.get();
  form->Forward = forward;
  form->ShowModal();
}

// Runs fn, which uses the shared message for another mail, and then shows
// the mail page's mail again, also after an error.
template <typename F>
void ThenShowMailAgain(TMnForm* form, F fn) {
  try {
    fn();
  } catch (...) {
    form->ShowMailAgain();
    throw;
  }
  form->ShowMailAgain();
}

}  // namespace

void TMnForm::WpBtnFileEmailClick(TObject*) {
  ThenShowMailAgain(this, [this] { ComposeMail(this, false); });
}

void TMnForm::MlBtnFwdClick(TObject*) {
  ThenShowMailAgain(this, [this] { ComposeMail(this, true); });
}

void TMnForm::MlBtnReplyClick(TObject*) {
  TQdbTable* email = DataMod->EmailTbl;
  if (email->IsEmpty()) return;
  ReplyAddress = email->FieldByName("SenderAddress")->AsString();
  // The subject comes from the mail's own header, whole and with every
  // character it gave; the list's column holds the start of it (in
  // encoded words where the suite's text lacks a character). Without the
  // mail the column's subject stands, decoded; its error shows when the
  // mail is to be quoted.
  const std::string column = email->FieldByName("Subject")->AsString();
  ReplySubject = "Re:  " + DecodeWords(column);
  ReplySubjectSource.clear();
  if (const std::string shown = MailColumnShown(column); shown != AnsiToUtf8(DecodeWords(column)))
    ReplySubjectSource = "Re:  " + shown;
  TqmMessage quoted(nullptr);
  std::exception_ptr unread;
  try {
    THourglass hourglass;
    quoted.LoadFromFile(MailFileName(email->FieldByName("RecordNum")->AsInteger()));
    if (!quoted.Subject.empty()) {
      ReplySubject = "Re:  " + quoted.Subject;
      ReplySubjectSource = quoted.HasSubjectSource() ? "Re:  " + quoted.SubjectSource() : std::string();
    }
  } catch (const Exception&) {
    unread = std::current_exception();
  }
  MnPageControl->SetActivePageIndex(0);
  WpBtnFileNewClick(this);
  RichEdit->Font().SetSize(10);
  RichEdit->SelAttributes().SetSize(10);
  if (SetupForm->Line(setup_line::QuoteReply) != "Yes") return;
  if (unread) std::rethrow_exception(unread);
  THourglass hourglass;
  TStrings& lines = RichEdit->Lines();
  lines.BeginUpdate();
  RichEdit->AddLineUtf8(AnsiToUtf8(ReplyAddress) + "  wrote:");
  // The sender's words with every character they hold, also from a mail
  // the reader could not take apart (its Body is the reader's explanation,
  // not the sender's).
  for (const std::string& line : MailWordsUtf8(quoted)) RichEdit->AddLineUtf8("> " + line);
  lines.EndUpdate();
  RichEdit->setFocus();
}

void TMnForm::BtnAddEmailClick(TObject*) {
  ThenShowMailAgain(this, [this] {
    TAddEmailForm form(this);
    form.ShowModal();
  });
}

// ---------------------------------------------------------------- Get email

void TMnForm::SetMailPageBusy(bool busy) {
  MlTreeView->setEnabled(!busy);
  MlDBListView->setEnabled(!busy);
  if (busy)
    MlDBListView->setCursor(Qt::WaitCursor);
  else
    MlDBListView->unsetCursor();
  MlBtnGetNewMail->setEnabled(!busy);
  MlBtnCancel->setVisible(busy);
}

namespace {

// Returns the page to its idle look with the busy flag 0 when the scope
// ends, whichever way it ends.
class TIdleAtEnd {
 public:
  explicit TIdleAtEnd(TMnForm* form) : form_(form) {}
  ~TIdleAtEnd() {
    form_->SetMailPageBusy(false);
    DataMod->MlqmMsg->SetTag(0);
    form_->MlStatusBar->SetPanelText(0, "");
    form_->MlProgressBar->SetPosition(0);
  }
  TIdleAtEnd(const TIdleAtEnd&) = delete;
  TIdleAtEnd& operator=(const TIdleAtEnd&) = delete;

 private:
  TMnForm* form_;
};

// Where a server gives no unique ids, nothing tells the next Get email
// which mails it stored already: the words that name the mails the last
// transfer stored that stay on the server (deletions asked for take effect
// only at the session's end), "" when none does.
std::string StoredAgainText(TqmPOP& pop, bool leaveOnServer) {
  const int count = pop.RetrievedCount();
  if (count == 0 || pop.HasUIDLs() || (!leaveOnServer && pop.QuitAccepted())) return "";
  std::string text = "\r\n\r\nThe server gives no ids to know its mails by, and keeps ";
  text += count == 1 ? std::string("the mail") : "the " + std::to_string(count) + " mails";
  text += " this Get email stored: the next Get email stores ";
  text += count == 1 ? "it" : "them";
  text += " again:";
  constexpr int kNamed = 10;
  TqmMessageList& list = pop.Messages();
  for (int i = 0; i < count && i < kNamed && i < list.Count(); ++i) {
    const TqmListMessage& mail = *list.Items(i);
    text += "\r\n    \"" + (mail.Subject.empty() ? std::string("(no subject)") : mail.Subject) + "\" from " +
            mail.Sender.Address();
  }
  if (count > kNamed) text += "\r\n    and " + std::to_string(count - kNamed) + " more";
  return text;
}

// The spam lists of the settings: every non-empty line of the range.
std::vector<std::string> SpamLines(int first) {
  std::vector<std::string> lines;
  for (int i = first; i < first + setup_line::SpamCount; ++i) {
    std::string line = SetupForm->Line(i);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

void TMnForm::MlBtnGetNewMailClick(TObject*) {
  // The retrieved mails join the list and its count, and the OutBox sends
  // use the shared message.
  ThenShowMailAgain(this, [this] { GetNewMail(); });
}

void TMnForm::GetNewMail() {
  TDataMod* dm = DataMod;
  // The periodic check drives the remote POP3 client inside its waits; a
  // transfer started then would share the client mid-session.
  if (dm->MailCheckRunning || dm->MlqmMsg->Tag() == 1) {
    ShowMessage("Quillion is checking for mail; try again in a moment");
    return;
  }
  TQdbTable* accounts = dm->MlAcctTbl;
  accounts->SetFiltered(false);
  if (accounts->IsEmpty()) {
    ShowMessage("There are no mail accounts\r\n entered in Setup ...");
    return;
  }
  {
    TSelectPopServerForm picker(this);
    if (picker.ShowModal() != mrOk) return;
  }
  if (accounts->IsEmpty()) return;
  if (accounts->FieldByName("DialUp")->AsBoolean() && dm->MlqsRas1->GetConnections().Count() == 0) {
    ShowMessage("No dial up connection to the Internet is active");
    return;
  }
  if (!dm->MlqmPOP->WinsockAvailable()) {
    ShowMessage("Can not find system file winsock.dll\r\nor wsock32.dll on this computer");
    return;
  }
  for (TqsSocket* client : {static_cast<TqsSocket*>(dm->MlqmPOP), static_cast<TqsSocket*>(dm->MlRmtPOP),
                            static_cast<TqsSocket*>(dm->MlSMTP)})
    client->SetWinsockLoaded(true);
  const bool leaveOnServer = SetupForm->Line(setup_line::LeaveOnServer) == "Yes";
  bool sendOutBox = false;
  {
    TQdbTable outbox(nullptr);
    outbox.SetTableName(AppDir + "Data/email");
    outbox.SetFilter("MailCategory = 'OutBox'");
    outbox.SetFiltered(true);
    outbox.Open();
    const bool any = !outbox.IsEmpty();
    outbox.Close();
    if (any) sendOutBox = MessageDlg("Send email in OutBox?", mtConfirmation, mbYesNo) == mrYes;
  }
  TIdleAtEnd idle(this);
  mailTransferCanceled_ = false;
  SetMailPageBusy(true);
  const std::string server = accounts->FieldByName("PopServer")->AsString();
  const std::string user = accounts->FieldByName("PopUserName")->AsString();
  const std::string stored = accounts->FieldByName("PopPassword")->AsString();
  std::string password;
  if (!stored.empty()) {
    dm->Encrypt->Action = atDecryption;
    dm->Encrypt->Input = stored;
    dm->Encrypt->Execute();
    password = dm->Encrypt->Output;
  } else if (!InputQuery("", "Enter mail password:", password, true) || password.empty()) {
    return;
  }
  struct TForget {
    TDataMod* dm;
    ~TForget() {
      dm->MlqmPOP->Password.clear();
      dm->MlRmtPOP->Password.clear();
    }
  } forget{dm};
  dm->MlqmPOP->SetServer(server);
  dm->MlqmPOP->UserName = user;
  dm->MlqmPOP->Password = password;
  dm->MlRmtPOP->SetServer(server);
  dm->MlRmtPOP->UserName = user;
  dm->MlRmtPOP->Password = password;

  dm->MlqmMsg->SetTag(1);
  std::string note;  // said after the end of the transfer
  MlStatusBar->SetPanelText(0, "Checking for Messages ...");
  dm->MlRmtPOP->UpdateInfo();
  TqmRemoteInfo& info = dm->MlRmtPOP->Info();
  if (info.Count() == 0) {
    MlStatusBar->SetPanelText(0, "");
  } else {
    MlStatusBar->SetPanelText(0, "Examining Messages for Spam ...");
    const std::vector<std::string> subjects = SpamLines(setup_line::SpamSubjects);
    const std::vector<std::string> senders = SpamLines(setup_line::SpamAddresses);
    for (int i = 0; i < info.Count(); ++i) {
      const std::string subject = info.Items(i)->Headers.GetFieldValue("Subject");
      for (const std::string& line : subjects) {
        if (subject.find(line) == std::string::npos) continue;
        dm->MlRmtPOP->MarkForDeletion(i);
        MlStatusBar->SetPanelText(0, "Deleting message with Subject containing:  " + line);
        PumpFor(500);
        StopIfMailCanceled();
      }
      const std::string from = info.Items(i)->Headers.GetFieldValue("From");
      for (const std::string& line : senders) {
        if (from.find(line) == std::string::npos) continue;
        dm->MlRmtPOP->MarkForDeletion(i);
        MlStatusBar->SetPanelText(0, "Deleting message from address containing:  " + line);
        PumpFor(500);
        StopIfMailCanceled();
      }
    }
    dm->MlRmtPOP->ProcessInfo();
    StopIfMailCanceled();
    // A mail is stored once: one stored by a Get cut before its deletions
    // took effect is deleted without being stored again, and one kept on
    // the server by the settings is not stored again by the next Get.
    TStoredUidls stored(user + "@" + server);
    struct TForgetStored {
      TDataMod* dm;
      ~TForgetStored() {
        dm->PopStoredIds = nullptr;
        dm->MlqmPOP->OnStoredBefore = nullptr;
      }
    } forgetStored{dm};
    dm->PopStoredIds = &stored;
    dm->MlqmPOP->OnStoredBefore = [&stored](TObject*, const std::string& id) { return stored.Has(id); };
    TqmPOP& pop = *dm->MlqmPOP;
    try {
      pop.RetrieveAll(leaveOnServer);
    } catch (Exception& e) {
      e.SetMessage(e.Message() + StoredAgainText(pop, leaveOnServer));
      throw;
    }
    if (!leaveOnServer && pop.QuitAccepted()) {
      stored.Clear();
    } else if (leaveOnServer && pop.AllUIDLsKnown()) {
      // What the server no longer lists is gone from it.
      std::vector<std::string> listed;
      for (int i = 0; i < pop.MessageCount(); ++i) listed.push_back(pop.UIDLOf(i));
      stored.KeepOnly(listed);
    }
    if (leaveOnServer && !pop.HasUIDLs() && pop.RetrievedCount() > 0) note = StoredAgainText(pop, true);
  }
  MessageDlg("There are no (more) messages waiting" + note, mtInformation, mbOK);
  if (!sendOutBox) return;

  TQdbTable* email = dm->EmailTbl;
  const std::string filter = email->Filter();
  struct TRestoreFilter {
    TQdbTable* email;
    std::string filter;
    ~TRestoreFilter() {
      try {
        email->SetFilter(filter);
      } catch (...) {
        // The filter was valid before the transfer; nothing to report.
      }
    }
  } restore{email, filter};
  dm->MlSMTP->SetServer(accounts->FieldByName("SmtpServer")->AsString());
  // A mail leaves the OutBox for Sent the moment the server takes it, and
  // its file then holds the octets the server was given: a program ended
  // before the session's close neither sends it again nor keeps another
  // text of it. A file that cannot be written keeps the mail as it was
  // stored, and the failure ends the sending once the row has moved.
  std::exception_ptr rewriteFailure;
  int number = 0;  // the row of the mail under way
  // The file of the mail under way takes the octets that left this
  // machine, or stays as it was and the failure is raised, its words after
  // lead.
  auto keepSentOctets = [&](const std::string& lead) {
    const std::string file = MailFileName(number);
    if (uint32_t rc = WriteFileReplacing(file, dm->MlSMTP->SentText()); rc != 0)
      throw EInOutError(lead + file + ": " + FileFailureText(rc), static_cast<int>(rc));
  };
  dm->MlSMTP->OnMailSent = [&](TObject*) {
    email->Edit();
    email->FieldByName("MailCategory")->SetAsString("Sent");
    email->FieldByName("MailDate")->SetAsDateTime(::Date());
    email->FieldByName("MailTime")->SetAsDateTime(::Time());
    email->Post();
    try {
      keepSentOctets("The mail was sent, but its copy in Sent could not be written to ");
    } catch (...) {
      rewriteFailure = std::current_exception();
    }
  };
  struct TForgetSent {
    TqmSMTP* smtp;
    ~TForgetSent() { smtp->OnMailSent = nullptr; }
  } forgetSent{dm->MlSMTP};
  email->SetFilter("MailCategory = 'OutBox'");
  email->First();
  while (!email->Eof() && !email->IsEmpty()) {
    StopIfMailCanceled();
    number = email->FieldByName("RecordNum")->AsInteger();
    dm->MlqmMsg->LoadFromFile(MailFileName(number));
    try {
      dm->MlSMTP->Send();
    } catch (...) {
      // Taken by the server: the row is in Sent already.
      if (dm->MlSMTP->MailTaken()) throw;
      // The mail left this machine without the server's answer: it may
      // have been delivered, so it leaves the OutBox (the next Get email
      // would send it again unasked) for Sent, marked as unconfirmed, its
      // file holding the octets that left. The send's failure is what the
      // user is told; a file that cannot be written keeps the mail as it
      // was stored, and the failure's words say that too.
      if (dm->MlSMTP->Unconfirmed()) {
        email->Edit();
        email->FieldByName("MailCategory")->SetAsString("Sent");
        email->FieldByName("SenderName")->SetAsString(kUnconfirmedMark);
        email->Post();
        std::string kept;
        try {
          keepSentOctets("its copy in Sent keeps the mail as it was in the OutBox, as the text that was sent "
                         "could not be written to ");
        } catch (const std::exception& failure) {
          kept = failure.what();
        }
        if (!kept.empty()) {
          try {
            throw;
          } catch (Exception& e) {
            e.SetMessage(e.Message() + "; " + kept);
            throw;
          }
        }
      }
      throw;
    }
    if (rewriteFailure) std::rethrow_exception(rewriteFailure);
  }
  MessageDlg("  E-Mail from OutBox has been sent!  ", mtInformation, mbOK);
}

void TMnForm::MlBtnCancelClick(TObject*) {
  TDataMod* dm = DataMod;
  // Every transfer of the page stops: getting mail (POP3) and sending the
  // OutBox (SMTP).
  mailTransferCanceled_ = true;
  for (TqmMailBase* client : {static_cast<TqmMailBase*>(dm->MlqmPOP), static_cast<TqmMailBase*>(dm->MlRmtPOP),
                              static_cast<TqmMailBase*>(dm->MlSMTP)}) {
    // Cancel can only be pressed while the transfer runs, from inside one
    // of its waits: a QUIT sent from here would cross the reply that wait
    // expects. The cancel ends the wait, and the interrupted step closes its
    // session.
    if (client->IsOpen()) client->Cancel();
  }
  // Mails stored from a server without unique ids: the session ends with
  // the server's answer, so that their deletions take effect.
  if (dm->MlqmPOP->IsOpen())
    MlStatusBar->SetPanelText(0, "Ending the session so that the server deletes the mails already stored"
                                 " (Cancel again stops at once)");
  // The page stays busy until the transfer beneath has ended (it turns the
  // page idle however it ends): no other transfer starts on a client the
  // cancelled one still holds.
}

void TMnForm::StopIfMailCanceled() const {
  if (mailTransferCanceled_) throw ECanceledError(MailErrorText(SOperationCanceled));
}
