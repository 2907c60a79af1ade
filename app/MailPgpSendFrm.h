// "  Send PGP Email": sends the word processor's current document encrypted
// (and optionally signed) for one contact's PGP key, optionally passed
// through a chain of Mixmaster remailers, over SMTP or into the OutBox. It
// is the compose window without copies, plus the PGP and remailer steps.
#ifndef QN_APP_MAILPGPSENDFRM_H
#define QN_APP_MAILPGPSENDFRM_H

#include <QTreeWidget>
#include <string>

#include "app/MailSendFrm.h"

// The e-mail address of the contact picked last (its PGP user ID is
// PgpRecipientId of the main window's unit).
extern std::string PgpRecipientAddress;

class TMailPgpSendForm : public TMailSendForm {
 public:
  // REQUIRES: DataMod, MnForm and SetupForm exist.
  explicit TMailPgpSendForm(QWidget* owner);
  std::string ClassName() const override { return "TMailPgpSendForm"; }

  TCheckBox* CkBxPgpSign;
  QTreeWidget* LvMix;  // remailers: name, address
  TListBox* LbMix;     // the chain, in the order the mail passes it
  TButton *BtnMixAdd, *BtnMixRemove, *BtnMixUp, *BtnMixDown;
  TLabel* LblMix;

  void FormClose(TObject* Sender, TCloseAction& Action) override;
  void MlSendBtnSrchCbClick(TObject* Sender) override;
  void MlSendBtnAttachFilesClick(TObject* Sender) override;
  void MlSendBtnOkClick(TObject* Sender) override;
  void BtnOutBoxClick(TObject* Sender) override;
  void qmSMTP1Closed(TObject* Sender) override;
  void BtnMixAddClick(TObject* Sender);
  void BtnMixRemoveClick(TObject* Sender);
  void BtnMixUpClick(TObject* Sender);
  void BtnMixDownClick(TObject* Sender);
  void LvMixDblClick(TObject* Sender);
  void LbMixDblClick(TObject* Sender);

 protected:
  bool BuildMail() override;

 private:
  void ReadRemailers();
  bool RecipientPicked();
  // The document replaced by a file's lines.
  void DocumentFrom(const std::string& file);
};

// "  Select PGP Email Recipient": the contacts that have both an e-mail
// address and a PGP user ID.
class TMailPgpSelectForm : public TMlSendSelectForm {
 public:
  explicit TMailPgpSelectForm(QWidget* owner);
  std::string ClassName() const override { return "TMailPgpSelectForm"; }
};

#endif  // QN_APP_MAILPGPSENDFRM_H
