// The settings dialog and the access path to the settings record.
//
// Its hidden memo DBMemoHide shows the settings record (the refdocs row
// "SetupRecord", to which refdocs is filtered at rest); every part of the
// program reads and writes settings lines through Line and SetLine. The
// dialog's controls always reflect the lines, since other parts read some
// controls directly (the modem port, the PGP paths, the mail options).
// Every handler writes its line at once into the record being edited; OK
// posts, Cancel discards. Lines are Windows-1252 texts: a path keeps every
// character as the escapes of a file name, and OK refuses a typed text
// with a character the record cannot hold before it posts anything. Timer
// intervals take effect at once and are not undone by Cancel.
#ifndef QN_APP_SETUPFRM_H
#define QN_APP_SETUPFRM_H

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>

#include "controls/ui/ExtPage.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dbcgrids.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/forms.h"

// A one-line edit with the click and change events the dialog binds.
class TSetupEdit : public QLineEdit {
 public:
  TSetupEdit(QWidget* parent, const char* name);
  std::string Text() const;
  // Sets the text; a different text runs OnChange.
  void SetText(const std::string& text);
  TNotifyEvent OnChange;
  TNotifyEvent OnClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// A memo that runs OnChange after each change and OnExit when it loses
// the focus.
class TSetupMemo : public QPlainTextEdit, public TComponent {
 public:
  TSetupMemo(QWidget* parent, const char* name);
  std::string ClassName() const override { return "TSetupMemo"; }
  TNotifyEvent OnChange;
  TNotifyEvent OnExit;
  bool Modified() const { return document()->isModified(); }
  int LineCount() const;
  std::string Line(int index) const;

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

class TSetupForm : public TGradientForm {
 public:
  // REQUIRES: DataMod exists with its tables open. Runs FormCreate.
  explicit TSetupForm(QWidget* owner);
  ~TSetupForm() override;
  std::string ClassName() const override { return "TSetupForm"; }

  // The settings lines: "" past the end; writing past the end does nothing.
  std::string Line(int index) const;
  void SetLine(int index, const std::string& text);

  TButton *SetupOkBtn, *SetupCancelBtn;
  TExtPageControl* SetupPageControl;
  TTabSheet *SetupTabSheetUser, *SetupTabSheetMail, *Mail_News, *SetupTabSheetSpam, *TabSheetSecurity,
      *TabSheet1;
  TSetupEdit *EditName, *EditAdd1, *EditAdd2, *EditAdd3;
  TSetupEdit *EditFaxNumber, *EditFaxSender, *EditFaxCoverPage;
  QComboBox *SetupComboBoxComPort, *SetupComboBoxTone, *CmBxFaxClass;
  TSpeedButton* BtnFont;
  QLabel *LblFontName, *RtnAddFontSize;
  QComboBox *CmBxLang, *CmBxBackup;
  TDBCtrlGrid* DBCtrlGrid1;
  TDBEdit *DBEditSmtpServer, *DBEditSmtpUserName, *DBEditPopServer, *DBEditPopUserName, *DBEditPopPassword;
  TDBCheckBox *DBCkBxDialUp, *DBCkBxRtnAdd;
  TButton *BtnAdd, *BtnDelete, *BtnEdit, *BtnOK, *BtnCancel;
  QLabel* LblNumEmlAccts;
  TCheckBox *CkBoxFullHeaders, *CkBoxQuoteReply, *CkBxLvOnServer;
  QComboBox* CmBxCkMail;
  QComboBox* EditSigFile;
  TSetupEdit* EditYourEmailAdd;
  TSetupMemo *MemoSpamSubject, *MemoSpamAddresses;
  QLabel* LabelSpamWarning;
  TSetupEdit *EditPgpExe, *EditPgpPubring, *EditPgpSecring, *EditPgpID, *EditPgpTmp, *EditMixExe;
  TCheckBox *CkBxShowDos, *CkBxKeepPwd, *CkBxHidePwd;
  QComboBox* CmBxTZ;
  TDBMemo* DBMemoHide;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void SetupOkBtnClick(TObject* Sender);
  void SetupCancelBtnClick(TObject* Sender);
  void CmBxLangChange(TObject* Sender);
  void CmBxBackupChange(TObject* Sender);
  void CmBxCkMailChange(TObject* Sender);
  void CkBxKeepPwdClick(TObject* Sender);
  void MemoSpamSubjectChange(TObject* Sender);
  void MemoSpamSubjectExit(TObject* Sender);
  void MemoSpamAddressesExit(TObject* Sender);
  void BtnFontClick(TObject* Sender);
  void EditFaxCoverPageClick(TObject* Sender);
  void EditPgpExeClick(TObject* Sender);
  void EditPgpPubringClick(TObject* Sender);
  void EditPgpSecringClick(TObject* Sender);
  void EditMixExeClick(TObject* Sender);
  void EditPgpTmpClick(TObject* Sender);
  void BtnAddClick(TObject* Sender);
  void BtnEditClick(TObject* Sender);
  void BtnOKClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);
  void BtnDeleteClick(TObject* Sender);
  void DBCtrlGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // The short (8.3) form of a path: the path itself on this system, ""
  // when it does not exist.
  std::string GetShortName(const std::string& path);

  // LblNumEmlAccts := the number of mailaccts rows.
  void ShowAccountCount();
  // Browsing (add, delete, edit enabled) or editing (OK, Cancel enabled).
  void SetAccountEditing(bool editing);

 private:
  void BuildUser();
  void BuildMail();
  void BuildMailNews();
  void BuildSpam();
  void BuildSecurity();
  // fileName: the line keeps the edit's text as a file name (every
  // character kept, see FileNameFromQString).
  void BindLine(TSetupEdit* edit, int line, bool fileName = false);
  // Text a table cannot hold in a text control of the dialog: the box
  // naming its characters, then the control's page and the focus in it.
  // Answers whether one was refused.
  bool RefuseTextNoTableHolds();
  void BindIndexLine(QComboBox* combo, int line);
  void BindYesNo(TCheckBox* box, int line, const char* yes, const char* no);
  void FilePicker(TSetupEdit* edit, const char* title, const std::string& initialDir, const char* filter);
  void WriteSpam(TSetupMemo* memo, int firstLine);
  bool loading_ = false;
};

extern TSetupForm* SetupForm;

// The spam warning of the settings dialog for a language index.
std::string SpamWarningText(int languageIndex);

#endif  // QN_APP_SETUPFRM_H
