// "  Send Email": composes one mail from the word processor's current
// document (or, when forwarding, from the mail shown on the mail page) and
// sends it at once over SMTP or stores it in the OutBox. The mail is built in
// the data module's shared message MlqmMsg.
//
// The copy list goes out as CC or BCC; attachments may be zipped into one
// archive (with an optional password) that is built in a private temporary
// folder and removed as soon as it is attached; the From list lives in
// AppDir + "from.txt". Every mail gets a Date header. A send or store that
// fails leaves the window open with the error and everything typed in it,
// and the document as it was: the chosen signature is added to every mail
// built and to the document once the mail is sent or stored, never twice.
// Closing the window with fields typed asks first.
#ifndef QN_APP_MAILSENDFRM_H
#define QN_APP_MAILSENDFRM_H

#include <QRadioButton>
#include <exception>
#include <string>
#include <vector>

#include "controls/ui/qnStatus.h"
#include "mail/smtp.h"
#include "platform/ui/buttons.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TMailSendForm : public TGradientForm {
 public:
  // REQUIRES: DataMod, MnForm and SetupForm exist.
  explicit TMailSendForm(QWidget* owner);
  ~TMailSendForm() override;
  std::string ClassName() const override { return "TMailSendForm"; }

  // Set: forwarding the shown mail; cleared: sending the current document.
  // Read when the window is shown.
  bool Forward = false;

  QWidget* PnlFields;  // the group of fields disabled while sending
  TEdit *MlSendEditTo, *MlSendEditSubject;
  TListBox* MlSendListBoxCc;
  TLabel* LabelCcCount;
  QRadioButton *MlSendRdBtnCc, *MlSendRdBtnBcc;
  TSpeedButton *MlSendBtnSrchCb, *MlSendBtnSrchCb2, *MlSendBtnAttachFiles;
  TListBox* MlSendListBoxAttachedFiles;
  TLabel* LabelAtchFileCount;
  TCheckBox* CkBxZipAtchs;
  TLabel* LblZipPassword;
  TEdit* EditZipPassword;
  TComboBox* CmBxSigfile;
  TComboBox* CmBxFrom;
  TButton* BtnDelFrom;
  TDBGrid* GridMlAcct;
  TButton *MlSendBtnOk, *BtnOutBox, *MlSendBtnCancel, *MlSendBtnExit;
  TqnStatusBar* MlSendStatusBar;
  TProgressBar* MlSendProgressBar;
  TqmSMTP* qmSMTP1;

  void FormCreate(TObject* Sender);
  virtual void FormShow(TObject* Sender);
  virtual void FormClose(TObject* Sender, TCloseAction& Action);
  void MlSendEditToChange(TObject* Sender);
  virtual void MlSendBtnSrchCbClick(TObject* Sender);
  void MlSendBtnSrchCb2Click(TObject* Sender);
  void MlSendListBoxCcDblClick(TObject* Sender);
  void MlSendListBoxCcKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  virtual void MlSendBtnAttachFilesClick(TObject* Sender);
  void MlSendListBoxAttachedFilesDblClick(TObject* Sender);
  void MlSendListBoxAttachedFilesKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void CkBxZipAtchsClick(TObject* Sender);
  void GridMlAcctCellClick(TColumn& Column);
  void CmBxFromExit(TObject* Sender);
  void BtnDelFromClick(TObject* Sender);
  virtual void MlSendBtnOkClick(TObject* Sender);
  virtual void BtnOutBoxClick(TObject* Sender);
  void MlSendBtnCancelClick(TObject* Sender);
  void MlSendBtnExitClick(TObject* Sender);
  void qmSMTP1Open(TObject* Sender);
  void qmSMTP1Prepare(TObject* Sender);
  void qmSMTP1Sending(TObject* Sender);
  void qmSMTP1Progress(TObject* Sender, int Perc, int Transferred);
  void qmSMTP1MailSent(TObject* Sender);
  void qmSMTP1Closing(TObject* Sender);
  virtual void qmSMTP1Closed(TObject* Sender);
  void qmSMTP1Error(TObject* Sender, std::string& Msg);

  // Adds the files to the attachment list as the open dialog's answer does.
  void AttachFiles(const std::vector<std::string>& files);

  // Closing by the close box, Alt+F4, Escape or Exit while To, Subject,
  // the copies or the attachments differ from what the window opened with
  // asks before they are dropped; No keeps the window open as it was.
  // Closing while a send is under way always asks: Yes cancels the send
  // (nothing goes out, nothing is shown after the window is gone) and
  // closes the window; the time the question stands does not count toward
  // the send's time-out. Once the mail's end has been let go to the server
  // it may deliver the mail whatever the client does, so the window stays
  // until the server has answered (and a mail it took goes into Sent).
  void FormCloseQuery(TObject* Sender, bool& CanClose);

 protected:
  // Builds the mail in MlqmMsg; false when the zip name was cancelled
  // (nothing is to be sent or stored).
  virtual bool BuildMail();
  // The parts of building. StartMail, which every window that sends a
  // mail calls first: the shared message emptied (a forward keeps the shown
  // mail's body and attachments), then sender, recipients, copies, subject
  // and Date. AddAttachments: the attachments (false when the zip name was
  // cancelled).
  void StartMail();
  // The chosen signature file's text, empty when none is chosen or the file
  // is gone; a file that cannot be read raises the file error.
  std::string SignatureText();
  // What signing adds after text: an empty line and the signature; nothing
  // when the text already ends with that signature.
  static std::string SignatureTail(const std::string& text, const std::string& signature);
  // The chosen signature added to the document at once, unless the
  // document already ends with it.
  void AppendSignature();
  // The signature of the mail built last added to the document, once that
  // mail went out or was stored.
  void SignDocument();
  bool AddAttachments();
  // The forwarded mail's body: the mail view's text as the window found
  // it when it opened (TMnForm::MailViewLines, never the view's wrapped
  // lines), the body in its own charset and bytes, the quoted subject line
  // with every character the mail's header gave.
  void ForwardBody(TqmMessage& msg);
  // Sends or stores under the busy look; the idle look comes back after.
  void SetBusy(bool busy);
  // After a failed send or store: the idle look, the error on the status
  // bar, and the window stays open with everything typed into it.
  // REQUIRES: called inside a catch handler (it reads the exception).
  void KeepAfterFailure();
  // True from the moment Send has built the mail in MlqmMsg until the next
  // Send.
  bool MailBuilt() const { return built_; }
  // True once the server took the mail of the current Send (its answer
  // after the data): the mail went, whatever fails after.
  bool MailTaken() const { return keptSent_; }
  // Stores the built mail in the folder; mark goes into the row's name
  // column (a Sent row keeps the recipient in its address column and no
  // name). text, when given, is stored as it stands instead of the built
  // mail written again: the octets the server was given.
  void StoreAs(const std::string& category, const std::string& mark = "", const std::string* text = nullptr);
  // The mail that left in this send goes into Sent as the server was given
  // it, and the document takes its signature.
  void KeepSent(const std::string& mark);
  bool ReturnAddressMissing();
  void RemoveAttachment();
  void ShowCounts();
  bool MailPageBusy() const;
  void Report(const std::string& text);
  void reject() override;

 private:
  bool selecting_ = false;  // the To picker runs
  bool sending_ = false;    // Send's connection is under way
  // The user closed the window during the send: the send was cancelled
  // and ends without a word, since there is no window left to speak in.
  bool abandoned_ = false;
  // What the mail built last added to the document's text (the
  // signature); the document takes it once the mail is sent or stored.
  std::string signatureTail_;
  // The signature file the user was told of (characters it loses).
  std::string warnedSignature_;
  bool built_ = false;
  // A send from this window ended without the server's answer after the
  // mail had left: it is kept in Sent, and a next send or store asks first.
  bool unconfirmed_ = false;
  // The server took the mail of this send: its Sent copy was stored (or
  // keepFailure_ holds why not) the moment the answer came, before the user
  // was told, so that nothing that ends the program then loses it.
  bool keptSent_ = false;
  std::exception_ptr keepFailure_;
  // To, Subject, the copies and the attachments.
  struct TFields {
    std::string To, Subject;
    std::vector<std::string> Copies, Attachments;
    bool operator==(const TFields&) const = default;
  };
  TFields Fields() const;
  // True when nothing typed would be lost, or the user agrees to lose it.
  bool DiscardTyped();
  TFields opened_;           // as the window showed them when it opened
  bool discarding_ = false;  // Exit has the user's leave to drop them
  // The forwarded mail's subject as shown, and with every character its
  // header gave (UTF-8, empty when the shown text holds them all).
  std::string shownSubject_;
  std::string shownSubjectSource_;
  // The forwarded mail's text (MailViewLines), how many of its last lines
  // are the body, and the body's own charset and bytes (empty charset: the
  // body is the suite's text). Kept from the opening so that a send tried
  // again builds the same mail.
  TStringList forwardText_;
  int forwardBodyLines_ = 0;
  std::string forwardCharSet_;
  std::string forwardBytes_;
};

// The compose window while one is open (the recipient picker writes into it).
extern TMailSendForm* MailSendForm;

// "  Select Email Recipient": the contacts with their addresses. The copy
// picker takes several rows: a click with Ctrl held marks or unmarks a
// row; OK with no row marked takes the current row.
class TMlSendSelectForm : public TGradientForm {
 public:
  explicit TMlSendSelectForm(QWidget* owner);
  std::string ClassName() const override { return "TMlSendSelectForm"; }

  TDBGrid* MlSendSelectGrid;
  TComboBox* MlSndCbComboBoxSort;
  TButton *MlSendSelectBtnOK, *MlSendSelectBtnCancel;
  bool MultiSelect = false;

  void FormCreate(TObject* Sender);
  virtual void FormClose(TObject* Sender, TCloseAction& Action);
  void MlSndCbComboBoxSortChange(TObject* Sender);
  void MlSendSelectBtnOKClick(TObject* Sender);
  // Marks the current row, or unmarks it when it was marked.
  void ToggleCurrentRow();
  // The addresses of the marked rows in marking order, else the current row's.
  std::vector<std::string> SelectedAddresses() const;

 private:
  std::vector<std::string> marked_;
};

#endif  // QN_APP_MAILSENDFRM_H
