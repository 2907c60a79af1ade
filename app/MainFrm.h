// The main window and the program entry.
//
// The entry keeps one running copy per user (a later start brings the
// running one forward and ends), shows the splash form, creates the four
// long-lived forms in order (main window, data module, settings dialog,
// find and replace) and runs the message loop until the main window closes.
//
// TMnForm is the page model every organiser page refers to: a top panel
// with the setup, help, about, exit and connect buttons and the language
// list, and seven pages (word processor, contacts, calendar, mail, web
// marks, reference, utilities), each a frame of named controls bound to the
// data module's sources. Its start-up step (B007F, on the first showing)
// applies the settings, fills the reference list and the mail folders,
// reopens documents left in Backup by a crash and restores the window
// state; closing saves open documents (asking), empties Backup, saves the
// proxy list and the window state.
#ifndef QN_APP_MAINFRM_H
#define QN_APP_MAINFRM_H

#include <QComboBox>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Enhcalnd.h"
#include "controls/ui/DBVGrids.h"
#include "controls/ui/ExtPage.h"
#include "controls/ui/adblist.h"
#include "controls/ui/qnRich.h"
#include "controls/ui/qnStatus.h"
#include "controls/ui/PrevPrinter.h"
#include "platform/core/types.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/application.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"

class TqmMessage;

// The program folder with a trailing separator; every data, mail, fax,
// backup, document and dictionary path starts with it.
extern std::string AppDir;
// The main window's fixed caption (the year range ends in the build year).
extern const std::string MainCaption;
// Letter fields filled by the start-a-letter picker.
extern std::string LtrGreeting, LtrFirstName, LtrLastName, LtrCompany;
extern std::string LtrAddress1, LtrAddress2, LtrAddress3;
// Mail-side values (the mail subsystem's). ReplySubjectSource is
// ReplySubject with every character the replied mail's header gave (UTF-8;
// empty when ReplySubject holds them all).
extern std::string PgpPassphrase, ReplyAddress, ReplySubject, ReplySubjectSource, PgpRecipientId;

// The language list of the main window, index = language index 0..8.
const std::vector<std::string>& LanguageNames();
// The years offered by the calendar's year list: 1998 to the current year
// plus 10; a year's index is year - 1998.
int FirstCalendarYear();
int LastCalendarYear();
// The scrambler key for stored account passwords: "Key" of section
// [Scrambler] in AppDir + "Quillion.ini", else the default every build
// shares (stored passwords depend on it).
std::string ScramblerKey();

class TMultiLang;

// The mail folder a node of the folder tree stands for; the node shows its
// name in the interface language, the folder keeps the name it is stored
// under. AddMailFolderNode adds such a node.
std::string MailFolderOf(QTreeWidgetItem* item);
TTreeNode* AddMailFolderNode(TTreeView* tree, const std::string& folder, int imageIndex, int selectedIndex,
                             int language);

class TMnForm : public TGradientForm {
 public:
  // REQUIRES: AppDir is set. Builds the window and runs FormCreate; a
  // missing Data folder leaves DataMissing() true (the entry then ends the
  // program after the message).
  TMnForm();
  ~TMnForm() override;
  std::string ClassName() const override { return "TMnForm"; }
  bool DataMissing() const { return dataMissing_; }

  // ---- top panel
  TPanel* MnPanel;
  TSpeedButton *MnBtnSetup, *MnBtnHelp, *MnBtnAbout, *MnBtnExit, *BtnNetConnect;
  TComboBox* MnComboBoxLang;
  TExtPageControl* MnPageControl;

  // ---- page 0: word processor
  TTabSheet* WpTabSheet;
  TPanel* PnlWpBtns;
  TSpeedButton *WpBtnFileNew, *WpBtnStartLtr, *WpBtnFileOpen, *WpBtnFileSave, *WpBtnFileClose;
  TSpeedButton *BtnPrtPrev, *WpBtnFilePrint, *WpBtnFileEmail, *BtnPgpEmail, *WpBtnFax;
  TSpeedButton *WpBtnReplace, *WpBtnUndo, *WpBtnSpellCk, *WpBtnFont;
  TCheckBox* CkBoxText;
  TExtPageControl* PageControl1;
  TTabSheet* TabSheet;     // the current document's tab
  TqnRichEdit* RichEdit;  // and its editor
  THeaderControl* WpStatusBar;

  // ---- page 1: contacts
  TTabSheet* CbTabSheet;
  TPanel* CbPanel;
  TSpeedButton *CbBtnAdd, *CbBtnDelete, *CbBtnEdit, *CbBtnPhone, *CbBtnPrint;
  TSpeedButton *CbBtnAddNote, *CbBtnNoteDelete, *CbBtnNoteEdit, *BtnCoPhoneCodes;
  TLabel *CbLabelContacts, *CbLabelNotes;
  TComboBox* CmBxContSort;
  TDBGrid* CbDBGridContacts;
  TVDBGrid* CbVertGrid;
  TExtTabControl* TabCtlContacts;
  TDBGrid* CbDBGridNotes;

  // ---- page 2: calendar
  TTabSheet* ClTabSheet;
  TPanel* ClPanel1;
  TSpeedButton *ClBtnTaskAdd, *ClBtnTaskDelete, *ClBtnTaskEdit, *ClBtnApptAdd, *ClBtnApptDelete;
  TSpeedButton *ClBtnApptEdit, *ClBtnPrint, *ClBtnSearch, *BtnYearCal, *ClBtnMonthView;
  TLabel *ClLabelTasks, *ClLabelAppts;
  TBaseCalendar* ClCalendar;
  TPanel* ClPanel2;
  TSpeedButton *ClBtnYearDown, *ClBtnMonthDown, *ClBtnMonthUp, *ClBtnYearUp;
  TComboBox *ClComboBoxMonth, *ClComboBoxYear;
  TDBGrid *ClDBGridTasks, *ClDBGridAppts;

  // ---- page 3: mail
  TTabSheet* MlTabSheet;
  TPanel* MlPanel1;
  TSpeedButton *MlBtnGetNewMail, *MlBtnCancel, *MlBtnPrint, *MlBtnReply, *MlBtnContBkAdd;
  TSpeedButton *MlBtnNewFolder, *BtnEmptyTrash, *BtnDecrypt, *BtnAddPgpKey, *BtnAddEmail;
  TSpeedButton *BtnEmailDomain, *MlBtnFwd;
  TLabel *MlLblEmails, *MlLblEmailsNum;
  TTreeView* MlTreeView;
  TDBListView* MlDBListView;
  TListView* MlListView2;
  TqnRichEdit* MlRichEdit;
  TqnStatusBar* MlStatusBar;
  TProgressBar* MlProgressBar;

  // ---- page 4: web marks
  TTabSheet* WmTabSheet;
  TPanel* WmPanel;
  TSpeedButton *WmBtnAdd, *WmBtnDelete, *WmBtnEdit, *WmBtnPrint, *WmBtnSearch;
  TLabel* WmLabelSort;
  TComboBox* WmComboBoxSort;
  TLabel* WmLabelProxy;
  TComboBox* CmBxProxy;
  TSpeedButton* BtnDelProxy;
  TDBGrid* WmDBGrid;

  // ---- page 5: reference
  TTabSheet* RfTabSheet;
  TGroupBox *GpBxRefDocs, *GpBxSysInfo, *GpBxSendFax, *GpBxRecvFax;
  TSpeedButton *RfBtnDocSrch, *BtnRefDocFile;
  TComboBox* RfCmBxDocs;
  TSpeedButton *BtnSysInfo, *BtnMemInfo, *BtnDrvInfo, *BtnVidInfo;
  TSpeedButton *BtnSentFaxLog, *BtnViewSentFaxes, *BtnViewRecvFaxes, *BtnRecvFaxLog;

  // ---- page 6: utilities
  TTabSheet* TabUtils;
  TPanel* PnlUtil;
  TSpeedButton *BtnConvert, *BtnAmort, *BtnZip, *BtnRecvFax, *BtnPgp, *BtnWipeFile, *BtnMix;
  TSpeedButton *BtnNetStat, *BtnDiskUsage;

  // ---- outside the pages
  TqnRichEdit* RichEditLoad;
  TImageList* ImageList1;
  TMultiLang* MultiLang = nullptr;  // owned by the window
  TPreviewPrinter Preview;  // portrait, inches, no page numbers, fit to page
  TTrayIcon* Tray() const { return tray_.get(); }

  // ---- handlers of this window
  void FormCreate(TObject* Sender);
  void B007F(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormDestroy(TObject* Sender);
  void TrayClick();
  void TrayRightClick();
  void MnBtnExitClick(TObject* Sender);
  void MnBtnAboutClick(TObject* Sender);
  void MnBtnSetupClick(TObject* Sender);
  void MnBtnHelpClick(TObject* Sender);
  void MnComboBoxLangChange(TObject* Sender);
  void WpBtnFileNewClick(TObject* Sender);
  void WpBtnFileSaveClick(TObject* Sender);
  void WpBtnFileCloseClick(TObject* Sender);
  void PageControl1Change(TObject* Sender);
  // The word-processor page (MainFrmDocuments.cpp).
  void WpBtnFileOpenClick(TObject* Sender);
  void WpBtnFilePrintClick(TObject* Sender);
  void BtnPrtPrevClick(TObject* Sender);
  void WpBtnStartLtrClick(TObject* Sender);
  void WpBtnReplaceClick(TObject* Sender);
  void WpBtnUndoClick(TObject* Sender);
  void WpBtnSpellCkClick(TObject* Sender);
  void WpBtnFontClick(TObject* Sender);
  void CkBoxTextClick(TObject* Sender);
  void RichEditChange(TObject* Sender);
  void RichEditMouseDown(TObject* Sender);
  void FormKeyUp(TObject* Sender, TKey& Key, TShiftState Shift);
  void WpStatusBarSectionClick(TObject* Sender, int Section);
  // Asks for a file name and saves the current document; false when the
  // dialog was cancelled, or the question before replacing a file without
  // parts the document held (TRichEdit::LostParts). Raises the write error.
  bool SaveCurrentDocument();
  // Asks about the active document's changes, if it has any: Yes saves them
  // (a save cancelled or failed counts as Cancel), No lets them go. Answers
  // false on Cancel, with the document as it was.
  bool SettleDocumentChanges();
  // Closes the active document without a question (the last one is
  // emptied to an untitled one).
  void CloseActiveDocument();
  void BtnNetConnectClick(TObject* Sender);
  void BtnYearCalClick(TObject* Sender);
  void BtnMixClick(TObject* Sender);  // MainFrmMix.cpp
  // ---- the fax functions (MainFrmFax.cpp)
  void WpBtnFaxClick(TObject* Sender);
  void BtnRecvFaxClick(TObject* Sender);
  void BtnSentFaxLogClick(TObject* Sender);
  void BtnRecvFaxLogClick(TObject* Sender);
  void BtnViewSentFaxesClick(TObject* Sender);
  void BtnViewRecvFaxesClick(TObject* Sender);
  // Before the program quits, a fax session still running is asked about
  // (false: the user would rather not quit), and once every question has
  // had its answer it is ended as its Cancel ends it.
  bool MayEndFaxSessionToQuit();
  void EndFaxSessionToQuit();

  // ---- the contacts page (MainFrmContacts.cpp)
  void CbBtnAddClick(TObject* Sender);
  void CbBtnEditClick(TObject* Sender);
  void CbBtnDeleteClick(TObject* Sender);
  void CbBtnPhoneClick(TObject* Sender);
  void CbBtnAddNoteClick(TObject* Sender);
  void CbBtnNoteEditClick(TObject* Sender);
  void CbBtnNoteDeleteClick(TObject* Sender);
  void CbDBGridContactsKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void CbDBGridNotesKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void TabCtlContactsChange(TObject* Sender);
  void CmBxContSortChange(TObject* Sender);
  // ---- the calendar page (MainFrmCalendar.cpp)
  void ClCalendarChange(TObject* Sender);
  void ClComboBoxMonthChange(TObject* Sender);
  void ClComboBoxYearChange(TObject* Sender);
  void ClBtnMonthDownClick(TObject* Sender);
  void ClBtnMonthUpClick(TObject* Sender);
  void ClBtnYearDownClick(TObject* Sender);
  void ClBtnYearUpClick(TObject* Sender);
  void ClBtnTaskAddClick(TObject* Sender);
  void ClBtnTaskEditClick(TObject* Sender);
  void ClBtnTaskDeleteClick(TObject* Sender);
  void ClBtnApptAddClick(TObject* Sender);
  void ClBtnApptEditClick(TObject* Sender);
  void ClBtnApptDeleteClick(TObject* Sender);
  void ClDBGridTasksKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void ClDBGridApptsKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void ClDBGridTasksDrawColumnCell(TObject* Sender, const TRect& Rect, int DataCol, TColumn& Column,
                                   TGridDrawState State);
  void ClDBGridApptsDrawColumnCell(TObject* Sender, const TRect& Rect, int DataCol, TColumn& Column,
                                   TGridDrawState State);
  void ClBtnSearchClick(TObject* Sender);
  void ClBtnMonthViewClick(TObject* Sender);
  // ---- the mail page (MainFrmMail.cpp)
  void WpBtnFileEmailClick(TObject* Sender);
  void MlTreeViewChange(TObject* Sender);
  void MlTreeViewKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void MlTreeViewDragOver(TObject* Sender, TObject* Source, int X, int Y, bool& Accept);
  void MlTreeViewDragDrop(TObject* Sender, TObject* Source, int X, int Y);
  void MlDBListViewMouseDown(TObject* Sender);
  void MlDBListViewClick(TObject* Sender);
  void MlDBListViewKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void MlDBListViewColumnClick(TObject* Sender, int Column);
  void MlListView2Click(TObject* Sender);
  void MlListView2MouseMove(TObject* Sender, int X, int Y);
  void MlBtnNewFolderClick(TObject* Sender);
  void BtnEmptyTrashClick(TObject* Sender);
  void MlBtnPrintClick(TObject* Sender);
  void MlBtnContBkAddClick(TObject* Sender);
  void MlBtnGetNewMailClick(TObject* Sender);
  void MlBtnCancelClick(TObject* Sender);
  void MlBtnReplyClick(TObject* Sender);
  void MlBtnFwdClick(TObject* Sender);
  void BtnAddEmailClick(TObject* Sender);
  // ---- the PGP buttons (MainFrmPgp.cpp)
  void BtnDecryptClick(TObject* Sender);
  void BtnAddPgpKeyClick(TObject* Sender);
  void BtnPgpEmailClick(TObject* Sender);
  void BtnPgpClick(TObject* Sender);
  // The mail page's idle and busy looks (busy: folders and list disabled,
  // Get email disabled, Cancel shown).
  void SetMailPageBusy(bool busy);
  // The transfer of Get email.
  void GetNewMail();
  // Moves the current mail row to folder and shows the mail now under the
  // cursor.
  void MoveMailTo(const std::string& folder);
  // After the shared message MlqmMsg served another mail (a send, a mail
  // stored, Get email) and rows were added: the folder's rows and their
  // count are shown again, and the view and MlqmMsg hold the mail the view
  // showed (or, when it left the folder, the mail under the cursor), so
  // that Forward, Reply and the attachments act on the mail in sight.
  void ShowMailAgain();
  // RecordNum of the mail the view shows; -1 while it shows none.
  int ShownMailNumber = -1;
  // ---- the web marks and reference pages (MainFrmWebMarks.cpp)
  void WmBtnAddClick(TObject* Sender);
  void WmBtnEditClick(TObject* Sender);
  void WmBtnDeleteClick(TObject* Sender);
  void WmDBGridKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void WmComboBoxSortChange(TObject* Sender);
  void WmBtnSearchClick(TObject* Sender);
  void WmDBGridDblClick(TObject* Sender);
  void CmBxProxyExit(TObject* Sender);
  void BtnDelProxyClick(TObject* Sender);
  void RfBtnDocSrchClick(TObject* Sender);
  void BtnRefDocFileClick(TObject* Sender);
  // ---- the pages' print buttons (MainFrmPrint.cpp)
  void CbBtnPrintClick(TObject* Sender);
  void ClBtnPrintClick(TObject* Sender);
  void WmBtnPrintClick(TObject* Sender);
  // Each page's settings and handler bindings, run once while the window
  // is built; they register the page's handlers by name.
  void SetUpContactsPage(std::map<std::string, TNotifyEvent>& handlers);
  void SetUpCalendarPage(std::map<std::string, TNotifyEvent>& handlers);
  void SetUpWebMarksPage(std::map<std::string, TNotifyEvent>& handlers);

  // Services for other parts.
  bool MixInstalled();  // MainFrmMix.cpp
  int WinExecAndWait32(const std::string& commandLine, uint16_t showState);
  bool ComPortBusy();
  void WipeFile(const std::string& fileName, int32_t passes);
  void MakePgpPif();

  // The handlers of the buttons and of the tray and popup menus, by name
  // ("<button>Click"); RunHandler answers false for a name without one.
  bool RunHandler(const std::string& name, TObject* Sender);
  bool HasHandler(const std::string& name) const { return handlers_.count(name) > 0; }
  // The handler names the main window's buttons are bound to.
  const std::vector<std::string>& ButtonHandlers() const { return buttonHandlers_; }

  // Binds the page controls to the data module's sources (the window is
  // made before the data module). REQUIRES: DataMod exists.
  void BindDataSources();

  // What the data module and the pickers need of the window.
  TDateTime CalendarDate() const;
  void SetCalendarDate(TDateTime date);
  int DocumentCount() const;
  TqnRichEdit* DocumentEditor(int index) const;
  bool DocumentModified(int index) const;
  bool DocumentPlainText(int index) const;
  // Saves a document's text as rich text, or plain text in plain-text mode.
  void SaveDocumentTo(int index, const std::string& fileName);
  std::string DocumentCaption(int index) const;
  void SetDocumentCaption(int index, const std::string& caption);
  // Frees a document tab (not the last one) and activates the first tab.
  void FreeDocument(int index);
  void ActivateDocument(int index);
  std::string MailViewText() const;
  // The mail view's text for a mail, one paragraph a line as the mail
  // holds them (the view wraps them as its width allows): the header lines
  // (all of them or From, To, Date and Subject, as the settings say), two
  // empty lines, the body's lines.
  static void MailViewLines(TqmMessage& msg, TStrings& lines);
  // The same text with every character the mail gave, in UTF-8, each line
  // ended by CR LF: the subject from its header, the body in its own
  // charset. MailViewLines holds Windows-1252, "?" where it lacks one.
  static std::string MailViewUtf8(TqmMessage& msg);
  // The lines of a mail's body (a reply quotes them) with every character
  // the mail gave, in UTF-8: the sender's words also from a mail the reader
  // could not take apart (UnreadBody), the body in its own charset.
  static std::vector<std::string> MailWordsUtf8(TqmMessage& msg);
  bool MailViewHasSelection() const;
  void CopyMailView(bool all);

 private:
  // Set by the page's Cancel during a Get email transfer, cleared when the
  // next one starts: the transfer stops at its next step even where no
  // client was waiting when Cancel was pressed.
  bool mailTransferCanceled_ = false;
  // Raises the cancel error when the page's Cancel was pressed.
  void StopIfMailCanceled() const;
  void BuildTopPanel();
  void BuildWordProcessor();
  void BuildContacts();
  void BuildCalendar();
  void BuildMail();
  void BuildWebMarks();
  void BuildReference();
  void BuildUtilities();
  void ShareGlyphs();
  void BindHandlers();
  void Bind(TSpeedButton* button, const std::string& handler);
  TqnRichEdit* NewEditor(QWidget* tab, const std::string& name);
  void FillStatusBar();
  // The texts of the active language that no word list group holds: the
  // calendar's weekday headers, the mail list's titles, the standard mail
  // folders, the status bar's words and date. Runs after every switch.
  void ShowLanguageTexts();
  int LanguageIndex() const;
  std::string TypingModeText() const;
  std::string StartDateText() const;
  void FillCombos();
  void LoadProxies();
  void SaveProxies();
  void FillReferenceDocs();
  void FillMailFolders();
  void RecoverBackups();
  void RestoreWindowState();
  void StoreWindowState();
  void EmptyBackup();

  std::map<std::string, TNotifyEvent> handlers_;
  std::vector<std::string> buttonHandlers_;
  std::unique_ptr<TTrayIcon> tray_;
  bool dataMissing_ = false;
  bool started_ = false;
};

extern TMnForm* MnForm;

// The program: answers its exit code.
int QuillionMain(int argc, char** argv);

#endif  // QN_APP_MAINFRM_H
