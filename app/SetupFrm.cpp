/*
 * Edits the program's settings, which are kept as numbered text lines in a hidden memo bound to
 * the RefDocSrc record. The constructor builds the pages and ties controls to lines; FormShow
 * fills the controls from those lines, with loading_ raised where filling must not write back.
 * Later changes go through SetLine into the memo, and SetupOkBtnClick posts the record while
 * SetupCancelBtnClick drops the edit. Mail accounts take a separate path: their controls are bound
 * to MlAcctTbl and have their own Add, Edit, OK and Cancel buttons. DataMod must exist before the
 * form is made.
 */
#include "app/SetupFrm.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QMouseEvent>
#include <QTextBlock>
#include <utility>

#include "app/DataModu.h"
#include "app/Fontdlg.h"
#include "app/MainFrm.h"
#include "app/SetupLines.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/short_names.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

// Names the live setup form, or is null when there is none. The constructor sets it and the
// destructor clears it.
TSetupForm* SetupForm = nullptr;

// Picks the warning by the index of the main window's language list. Index 1 has no case of its
// own and takes the default English text, as does any index outside the cases, such as -1 for no
// selection. The leading spaces position the two lines of the label, and accented letters are
// written as single-byte escapes.
std::string SpamWarningText(int languageIndex) {
  switch (languageIndex) {
    case 0:
      return "      Belangrijk!  Bevallen gelezen de informatie in de\r\n  Helpen bestand v\xF3\xF3r maakt Spam "
             "Filter toevogingen.";
    case 2:
      // The literal is split after \xE9 because a hex escape takes in as many hex digits as follow
      // it; unsplit, the next letter e would be read as part of the number.
      return "           Important!  Plaire lire la information aux la\r\n       Aident fichier avant making "
             "Spam Filtre entr\xE9""es.";
    case 3:
      return "         Wichtig!  Erfreue gelesen das information im\r\n   Aufhelfe aktenheft bevor machend Spam "
             "Filter entries.";
    case 4:
      return "      Penting ! Bacalah petunjuk / informasi di dalam file\r\n      petunjuk pemakaian sebelum "
             "membuat Spam Filter";
    case 5:
      return "   Importante!  Accontentano legemmo gli informazione\r\n   negli Aiutano file prima facendo Spam "
             "Filtrano entries.";
    case 6:
      return "   Viktig! Behage lese informasjonen i hjelpen arkivere\r\n           foran gj\xF8re Spam Filter "
             "innskrivningene.";
    case 7:
      return "     Agradamos lea el informaci\xF3n en el Auxiliamos \r\n    archivamos ante making Spam Colamos "
             "entradas!";
    default:
      return "        Important!  Please read the information in the\r\n          Help file before making Spam "
             "Filter entries.";
  }
}

// ------------------------------------------------------------------ edits

TSetupEdit::TSetupEdit(QWidget* parent, const char* name) : QLineEdit(parent) {
  setObjectName(name);
  // textChanged also fires when code sets the text, not only when the user types. That is how a
  // picked file name reaches its settings line, and why handlers test loading_ while the form is
  // being filled. OnChange is looked up at signal time, so it can be assigned or replaced after
  // construction.
  QObject::connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) GuardedCall([this] { OnChange(nullptr); });
  });
}

std::string TSetupEdit::Text() const { return FromQString(text()); }

void TSetupEdit::SetText(const std::string& value) { setText(ToQString(value)); }

// The base class goes first so that the cursor and focus are in place before OnClick runs, which
// may open a modal dialog. Only the left button counts; a right click keeps its usual menu.
void TSetupEdit::mousePressEvent(QMouseEvent* event) {
  QLineEdit::mousePressEvent(event);
  if (OnClick && event->button() == Qt::LeftButton) GuardedCall([this] { OnClick(nullptr); });
}

// The memo is both a Qt widget and a TComponent, and each side has its own name, so both are set.
// Its lifetime hangs on the Qt parent, since the component side is given no owner.
TSetupMemo::TSetupMemo(QWidget* parent, const char* name) : QPlainTextEdit(parent), TComponent(nullptr) {
  TComponent::SetName(name);
  setObjectName(name);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (OnChange) GuardedCall([this] { OnChange(nullptr); });
  });
}

// An empty Qt document still has one block, so empty text is answered with 0 rather than 1. A
// trailing line break does count: "a" followed by a break is 2 lines.
int TSetupMemo::LineCount() const { return toPlainText().isEmpty() ? 0 : document()->blockCount(); }

// An index outside the text gives an empty string instead of failing. WriteSpam relies on this to
// blank the settings lines beyond the last entry.
std::string TSetupMemo::Line(int index) const {
  if (index < 0 || index >= LineCount()) return "";
  return FromQString(document()->findBlockByNumber(index).text());
}

// OnExit is where edited spam lists are copied to the settings lines, so this runs when the user
// moves to another control.
void TSetupMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (OnExit) GuardedCall([this] { OnExit(nullptr); });
}

// ------------------------------------------------------------------ form

namespace {

// The order of items matters for lists whose position is what gets stored: moving an item would
// change the meaning of settings already saved. An editable list also accepts text that is not
// among its items.
QComboBox* List(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                bool editable = false) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(editable);
  for (const char* item : items) combo->addItem(ToQString(item));
  return combo;
}

// Ties the edit to the current row of the accounts table. The field name must be one that table
// has, and DataMod must already be there.
TDBEdit* DbEdit(QWidget* parent, const char* name, const char* field) {
  auto* edit = new TDBEdit(parent, name);
  edit->SetDataSource(DataMod->MlAcctSrc);
  edit->SetDataField(field);
  return edit;
}

}  // namespace

TSetupForm::TSetupForm(QWidget* owner) try : TGradientForm(owner) {
  // Set before the pages are built, so the pointer names this form during construction. The
  // handler at the end takes it back if a later step throws.
  SetupForm = this;
  SetName("SetupForm");
  SetCaption("  Quillion Setup");
  SetPosition(poScreenCenter);
  SetBorderStyle(bsDialog);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  SetupPageControl = new TExtPageControl(this, "SetupPageControl");
  outer->addWidget(SetupPageControl, 1);
  BuildUser();
  BuildMail();
  BuildMailNews();
  BuildSpam();
  BuildSecurity();
  // The hidden page: the settings record itself.
  TabSheet1 = new TTabSheet(SetupPageControl, "TabSheet1", "");
  TabSheet1->SetTabVisible(false);
  DBMemoHide = new TDBMemo(TabSheet1, "DBMemoHide");
  // Line and SetLine work on this memo, so the source and field chosen here decide where all the
  // numbered settings are read and written.
  DBMemoHide->SetDataSource(DataMod->RefDocSrc);
  DBMemoHide->SetDataField("Memo1");
  // Zero means no limit on the number of lines. With a limit, Qt would drop lines from the top,
  // and every setting after them would move to another number.
  DBMemoHide->document()->setMaximumBlockCount(0);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  SetupOkBtn = new TButton(this, "SetupOkBtn", "OK");
  SetupOkBtn->SetDefault(true);
  SetupCancelBtn = new TButton(this, "SetupCancelBtn", "Cancel");
  SetupCancelBtn->SetCancel(true);
  // The handler sets the modal result itself, and only at its end, so a refused text can keep the
  // dialog open.
  SetupOkBtn->OnClick = [this](TObject* s) { SetupOkBtnClick(s); };
  SetupCancelBtn->OnClick = [this](TObject* s) { SetupCancelBtnClick(s); };
  buttons->addWidget(SetupOkBtn);
  buttons->addWidget(SetupCancelBtn);
  outer->addLayout(buttons);
  resize(560, 420);
  OnShow = [this](TObject* s) { FormShow(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
} catch (...) {
  // A form that could not be made (the settings record unreadable) is no
  // form to reach: the main window's later steps test SetupForm. The
  // failure goes on to the caller (a function-try-block rethrows).
  if (SetupForm == this) SetupForm = nullptr;
}

// The test matters if another form has been made since: the pointer then names that one and must
// be left alone.
TSetupForm::~TSetupForm() {
  if (SetupForm == this) SetupForm = nullptr;
}

std::string TSetupForm::Line(int index) const { return DBMemoHide->Line(index); }

// Skips the write when the line exists and already holds the text. The second test lets an empty
// text for a line past the end go through, so that the line comes to exist instead of being
// mistaken for an equal one.
void TSetupForm::SetLine(int index, const std::string& text) {
  if (DBMemoHide->Line(index) == text && index < DBMemoHide->LineCount()) return;
  DBMemoHide->SetLine(index, text);
}

// Makes the edit store its text in the given line at each change, except while FormShow is filling
// it. The edit has a single OnChange, so binding it again replaces the earlier line. With fileName
// set, the text is converted as a file name instead of as ordinary text.
void TSetupForm::BindLine(TSetupEdit* edit, int line, bool fileName) {
  edit->OnChange = [this, edit, line, fileName](TObject*) {
    if (!loading_) SetLine(line, fileName ? FileNameFromQString(edit->text()) : edit->Text());
  };
}

// Returns true when some text was refused, and the caller must then stop before posting. Controls
// are checked in the order of the table below and only the first refusal is reported, so a second
// bad text shows up on the next attempt.
bool TSetupForm::RefuseTextNoTableHolds() {
  // The lines were written as the controls changed (a character the
  // record cannot hold as '?'); they reach the table only by the post
  // that follows this check.
  const std::pair<QWidget*, QString> typed[] = {
      {EditName, EditName->text()},
      {EditAdd1, EditAdd1->text()},
      {EditAdd2, EditAdd2->text()},
      {EditAdd3, EditAdd3->text()},
      {EditFaxSender, EditFaxSender->text()},
      {EditFaxNumber, EditFaxNumber->text()},
      {EditYourEmailAdd, EditYourEmailAdd->text()},
      {MemoSpamSubject, MemoSpamSubject->toPlainText()},
      {MemoSpamAddresses, MemoSpamAddresses->toPlainText()},
      {EditPgpID, EditPgpID->text()},
      {CmBxTZ, CmBxTZ->currentText()},
  };
  // An empty refusal means the text is acceptable. Otherwise the loop climbs from the control
  // through its parents to the tab sheet that contains it and makes that page active, so the
  // message and the focus concern a control the user can see.
  for (const auto& [control, text] : typed) {
    const std::string refusal = TableTextRefusal(text);
    if (refusal.empty()) continue;
    for (QWidget* w = control; w; w = w->parentWidget()) {
      if (auto* page = dynamic_cast<TTabSheet*>(w)) {
        SetupPageControl->SetActivePage(page);
        break;
      }
    }
    MessageDlg(refusal, mtWarning, mbOK);
    control->setFocus();
    return true;
  }
  return false;
}

// Stores the zero-based position, not the item's text. Choosing "COM 3" in the port list, for
// instance, writes "2", and FormShow selects position 2 again from it.
void TSetupForm::BindIndexLine(QComboBox* combo, int line) {
  QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, line] {
    if (loading_) return;
    GuardedCall([&] { SetLine(line, std::to_string(combo->currentIndex())); });
  });
}

// Stores one of two words for the box. They differ by setting: ShowDos uses "1" and "0", others
// "Yes" and "No", and FormShow must compare with the same word. There is no loading_ test here, so
// setting a box from code may write its line too. The words are copied into the handler, which
// outlives this call.
void TSetupForm::BindYesNo(TCheckBox* box, int line, const char* yes, const char* no) {
  std::string y = yes, n = no;
  box->OnClick = [this, box, line, y, n](TObject*) { SetLine(line, box->Checked() ? y : n); };
}

// Builds the page first and binds the controls to their lines afterwards. The binding pairs here
// must agree with the line numbers FormShow reads, or a value would be shown from one line and
// saved in another.
void TSetupForm::BuildUser() {
  SetupTabSheetUser = new TTabSheet(SetupPageControl, "SetupTabSheetUser", "User");
  auto* grid = new QGridLayout(SetupTabSheetUser);
  auto* address = new QGroupBox("Return Address", SetupTabSheetUser);
  auto* a = new QVBoxLayout(address);
  EditName = new TSetupEdit(address, "EditName");
  EditAdd1 = new TSetupEdit(address, "EditAdd1");
  EditAdd2 = new TSetupEdit(address, "EditAdd2");
  EditAdd3 = new TSetupEdit(address, "EditAdd3");
  for (TSetupEdit* e : {EditName, EditAdd1, EditAdd2, EditAdd3}) a->addWidget(e);
  auto* fax = new QGroupBox("Fax Station", SetupTabSheetUser);
  auto* f = new QFormLayout(fax);
  EditFaxNumber = new TSetupEdit(fax, "EditFaxNumber");
  EditFaxSender = new TSetupEdit(fax, "EditFaxSender");
  EditFaxCoverPage = new TSetupEdit(fax, "EditFaxCoverPage");
  EditFaxCoverPage->setReadOnly(true);
  f->addRow("Fax Number", EditFaxNumber);
  f->addRow("Sender", EditFaxSender);
  f->addRow("Cover Page", EditFaxCoverPage);
  auto* modem = new QGroupBox("Modem", SetupTabSheetUser);
  auto* m = new QVBoxLayout(modem);
  SetupComboBoxComPort = List(modem, "SetupComboBoxComPort", {"COM 1", "COM 2", "COM 3", "COM 4"});
  SetupComboBoxTone = List(modem, "SetupComboBoxTone", {"Tone", "Pulse"});
  CmBxFaxClass = List(modem, "CmBxFaxClass", {"Auto Detect", "Class 1", "Class 2", "Class 2.0"});
  for (QComboBox* c : {SetupComboBoxComPort, SetupComboBoxTone, CmBxFaxClass}) m->addWidget(c);
  auto* words = new QGroupBox("Qn Words", SetupTabSheetUser);
  words->setObjectName("GpBxQnWords");
  auto* w = new QGridLayout(words);
  BtnFont = new TSpeedButton(words, "BtnFont", "Font for new documents");
  LblFontName = new QLabel(words);
  LblFontName->setObjectName("LblFontName");
  RtnAddFontSize = new QLabel(words);
  RtnAddFontSize->setObjectName("RtnAddFontSize");
  // These are in alphabetical order, which is not the order of the stored language numbers. The
  // list is therefore not bound with BindIndexLine; CmBxLangChange and FormShow translate between
  // position and number.
  CmBxLang = List(words, "CmBxLang",
                  {" Dutch", " English", " French", " German", " Italian", " Norwegian", " Spanish"});
  CmBxBackup = new QComboBox(words);
  CmBxBackup->setObjectName("CmBxBackup");
  // The position in this list is what gets stored and what BackupIntervalMs turns into a timer
  // interval, so the items and that function must stay in step.
  for (const std::string& item : BackupIntervalItems()) CmBxBackup->addItem(ToQString(item));
  w->addWidget(BtnFont, 0, 0);
  w->addWidget(LblFontName, 0, 1);
  w->addWidget(RtnAddFontSize, 0, 2);
  w->addWidget(CmBxLang, 1, 0, 1, 2);
  w->addWidget(new QLabel("Backup\nMinutes", words), 2, 0);
  w->addWidget(CmBxBackup, 2, 1);
  grid->addWidget(address, 0, 0);
  grid->addWidget(fax, 0, 1);
  grid->addWidget(modem, 1, 0);
  grid->addWidget(words, 1, 1);

  BindLine(EditName, setup_line::Name);
  BindLine(EditAdd1, setup_line::Address1);
  BindLine(EditAdd2, setup_line::Address2);
  BindLine(EditAdd3, setup_line::Address3);
  BindLine(EditFaxSender, setup_line::FaxSender);
  BindLine(EditFaxNumber, setup_line::FaxNumber);
  BindLine(EditFaxCoverPage, setup_line::FaxCoverPage, true);
  BindIndexLine(SetupComboBoxComPort, setup_line::ComPort);
  BindIndexLine(SetupComboBoxTone, setup_line::DialType);
  BindIndexLine(CmBxFaxClass, setup_line::FaxClass);
  // The edit is read-only, so a click is the way to fill it. FilePicker sets the text, and the
  // change handler bound above stores it.
  EditFaxCoverPage->OnClick = [this](TObject* s) { EditFaxCoverPageClick(s); };
  BtnFont->OnClick = [this](TObject* s) { BtnFontClick(s); };
  QObject::connect(CmBxLang, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) GuardedCall([this] { CmBxLangChange(this); });
  });
  QObject::connect(CmBxBackup, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) GuardedCall([this] { CmBxBackupChange(this); });
  });
}

// Builds one panel of controls bound to the accounts table, which the grid uses for its rows. The
// limit on the password length follows from the field's size: a size of 34 allows 34 / 2 - 1 = 16
// characters, which take 2 x 17 = 34 digits once scrambled. The limit never goes below 1.
void TSetupForm::BuildMail() {
  SetupTabSheetMail = new TTabSheet(SetupPageControl, "SetupTabSheetMail", "Email");
  auto* page = new QVBoxLayout(SetupTabSheetMail);
  DBCtrlGrid1 = new TDBCtrlGrid(SetupTabSheetMail, "DBCtrlGrid1");
  // Three lines per account, so the grid's three rows fit the page.
  auto* form = new QGridLayout(DBCtrlGrid1->Panel());
  form->setContentsMargins(6, 4, 6, 4);
  form->setVerticalSpacing(3);
  DBEditSmtpServer = DbEdit(DBCtrlGrid1->Panel(), "DBEditSmtpServer", "SmtpServer");
  DBEditSmtpUserName = DbEdit(DBCtrlGrid1->Panel(), "DBEditSmtpUserName", "SmtpUserName");
  DBEditPopServer = DbEdit(DBCtrlGrid1->Panel(), "DBEditPopServer", "PopServer");
  DBEditPopUserName = DbEdit(DBCtrlGrid1->Panel(), "DBEditPopUserName", "PopUserName");
  DBEditPopPassword = DbEdit(DBCtrlGrid1->Panel(), "DBEditPopPassword", "PopPassword");
  DBEditPopPassword->setEchoMode(QLineEdit::Password);
  // Only what fits the field once scrambled: 2 x (n + 1) hex digits.
  if (TField* field = DataMod->MlAcctTbl->FindField("PopPassword"))
    DBEditPopPassword->setMaxLength(std::max(1, field->Size() / 2 - 1));
  // textEdited fires only for the user's own typing, while textChanged would also fire when the
  // edit shows another account. The mark therefore means that a password was typed, not merely
  // displayed.
  QObject::connect(DBEditPopPassword, &QLineEdit::textEdited, this, [] {
    if (DataMod) DataMod->PasswordEdited = true;
  });
  DBCkBxDialUp = new TDBCheckBox(DBCtrlGrid1->Panel(), "DBCkBxDialUp", "Dial Up Account        ");
  DBCkBxRtnAdd = new TDBCheckBox(DBCtrlGrid1->Panel(), "DBCkBxRtnAdd", "Use Address");
  for (TDBCheckBox* box : {DBCkBxDialUp, DBCkBxRtnAdd}) box->SetDataSource(DataMod->MlAcctSrc);
  DBCkBxDialUp->SetDataField("DialUp");
  DBCkBxRtnAdd->SetDataField("ReturnAddress");
  const std::pair<const char*, QWidget*> fields[] = {
      {"SMTP Server", DBEditSmtpServer}, {"POP Server", DBEditPopServer},
      {"SMTP User Name", DBEditSmtpUserName}, {"POP User Name", DBEditPopUserName},
      {nullptr, nullptr}, {"POP Password", DBEditPopPassword}};
  // Entry i goes to row i / 2, with its label in column (i % 2) * 2 and its edit one column
  // further. POP Password, entry 5, lands in row 2, columns 2 and 3. The null entry 4 leaves
  // columns 0 and 1 of that row free for the two check boxes.
  for (int i = 0; i < 6; ++i) {
    if (!fields[i].first) continue;
    form->addWidget(new QLabel(fields[i].first, DBCtrlGrid1->Panel()), i / 2, (i % 2) * 2);
    form->addWidget(fields[i].second, i / 2, (i % 2) * 2 + 1);
  }
  auto* checks = new QHBoxLayout;
  checks->addWidget(DBCkBxDialUp);
  checks->addWidget(DBCkBxRtnAdd);
  form->addLayout(checks, 2, 0, 1, 2);
  form->setColumnStretch(1, 1);
  form->setColumnStretch(3, 1);
  DBCtrlGrid1->SetDataSource(DataMod->MlAcctSrc);
  // A click reported by the grid does the same as the Cancel button: an account edit still open is
  // dropped and the buttons return to their browsing state.
  DBCtrlGrid1->OnClick = [this](TObject* s) { BtnCancelClick(s); };
  DBCtrlGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBCtrlGrid1KeyDown(s, k, sh); };
  page->addWidget(DBCtrlGrid1, 1);
  auto* row = new QHBoxLayout;
  BtnAdd = new TButton(SetupTabSheetMail, "BtnAdd", "Add");
  BtnDelete = new TButton(SetupTabSheetMail, "BtnDelete", "Delete");
  BtnEdit = new TButton(SetupTabSheetMail, "BtnEdit", "Edit");
  BtnOK = new TButton(SetupTabSheetMail, "BtnOK", "OK");
  BtnCancel = new TButton(SetupTabSheetMail, "BtnCancel", "Cancel");
  BtnAdd->OnClick = [this](TObject* s) { BtnAddClick(s); };
  BtnDelete->OnClick = [this](TObject* s) { BtnDeleteClick(s); };
  BtnEdit->OnClick = [this](TObject* s) { BtnEditClick(s); };
  BtnOK->OnClick = [this](TObject* s) { BtnOKClick(s); };
  BtnCancel->OnClick = [this](TObject* s) { BtnCancelClick(s); };
  for (TButton* b : {BtnAdd, BtnDelete, BtnEdit, BtnOK, BtnCancel}) row->addWidget(b);
  row->addStretch(1);
  row->addWidget(new QLabel("Email Accounts:", SetupTabSheetMail));
  LblNumEmlAccts = new QLabel("0", SetupTabSheetMail);
  LblNumEmlAccts->setObjectName("LblNumEmlAccts");
  row->addWidget(LblNumEmlAccts);
  page->addLayout(row);
  // Comes last because it touches all five buttons, which must exist by then.
  SetAccountEditing(false);
}

void TSetupForm::BuildMailNews() {
  Mail_News = new TTabSheet(SetupPageControl, "Mail_News", "Email -2");
  auto* page = new QVBoxLayout(Mail_News);
  auto* getting = new QGroupBox(" Getting Email ", Mail_News);
  auto* g = new QGridLayout(getting);
  CkBoxFullHeaders = new TCheckBox(getting, "CkBoxFullHeaders", "Show Full Headers");
  CkBoxQuoteReply = new TCheckBox(getting, "CkBoxQuoteReply", "Quote message in reply");
  CkBxLvOnServer = new TCheckBox(getting, "CkBxLvOnServer", "Leave On Server");
  CmBxCkMail = new QComboBox(getting);
  CmBxCkMail->setObjectName("CmBxCkMail");
  // As with the backup list, the position is stored, so these items must match the intervals
  // CkMailIntervalMs gives.
  for (const std::string& item : CkMailIntervalItems()) CmBxCkMail->addItem(ToQString(item));
  g->addWidget(CkBoxFullHeaders, 0, 0);
  g->addWidget(CkBoxQuoteReply, 1, 0);
  g->addWidget(CkBxLvOnServer, 2, 0);
  g->addWidget(new QLabel("Check Mail Minutes", getting), 0, 1);
  g->addWidget(CmBxCkMail, 1, 1);
  auto* sending = new QGroupBox(" Sending Email ", Mail_News);
  auto* s = new QFormLayout(sending);
  EditSigFile = new QComboBox(sending);
  EditSigFile->setObjectName("EditSigFile");
  EditSigFile->setEditable(true);
  EditYourEmailAdd = new TSetupEdit(sending, "EditYourEmailAdd");
  s->addRow("Default Signature File", EditSigFile);
  s->addRow("Your email address", EditYourEmailAdd);
  page->addWidget(getting);
  page->addWidget(sending);
  page->addStretch(1);
  BindYesNo(CkBxLvOnServer, setup_line::LeaveOnServer, "Yes", "No");
  BindYesNo(CkBoxFullHeaders, setup_line::FullHeaders, "Yes", "No");
  BindYesNo(CkBoxQuoteReply, setup_line::QuoteReply, "Yes", "No");
  BindLine(EditYourEmailAdd, setup_line::EmailAddress);
  // Follows the text rather than the position, so a path typed by hand is stored just like one
  // picked from the list.
  QObject::connect(EditSigFile, &QComboBox::currentTextChanged, this, [this] {
    if (!loading_) GuardedCall([this] { SetLine(setup_line::SigFile, FileNameFromQString(EditSigFile->currentText())); });
  });
  QObject::connect(CmBxCkMail, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) GuardedCall([this] { CmBxCkMailChange(this); });
  });
}

void TSetupForm::BuildSpam() {
  SetupTabSheetSpam = new TTabSheet(SetupPageControl, "SetupTabSheetSpam", "Spam Filter");
  auto* grid = new QGridLayout(SetupTabSheetSpam);
  MemoSpamSubject = new TSetupMemo(SetupTabSheetSpam, "MemoSpamSubject");
  MemoSpamAddresses = new TSetupMemo(SetupTabSheetSpam, "MemoSpamAddresses");
  LabelSpamWarning = new QLabel(SetupTabSheetSpam);
  LabelSpamWarning->setObjectName("LabelSpamWarning");
  grid->addWidget(new QLabel("Delete mail if Subject contains:", SetupTabSheetSpam), 0, 0);
  grid->addWidget(new QLabel("Delete mail from these Addresses:", SetupTabSheetSpam), 0, 1);
  grid->addWidget(MemoSpamSubject, 1, 0);
  grid->addWidget(MemoSpamAddresses, 1, 1);
  grid->addWidget(LabelSpamWarning, 2, 0, 1, 2);
  // The memo reports its changes with a null sender, so each handler passes its own memo on. Both
  // lists share MemoSpamSubjectChange, which needs to know which one changed and does nothing
  // without a sender.
  MemoSpamSubject->OnChange = [this](TObject*) { MemoSpamSubjectChange(MemoSpamSubject); };
  MemoSpamAddresses->OnChange = [this](TObject*) { MemoSpamSubjectChange(MemoSpamAddresses); };
  MemoSpamSubject->OnExit = [this](TObject* s) { MemoSpamSubjectExit(s); };
  MemoSpamAddresses->OnExit = [this](TObject* s) { MemoSpamAddressesExit(s); };
}

// Most paths here are chosen through dialogs opened by a click, and the result is stored by the
// change handlers bound below. The time zone list is editable, so its text is stored, not its
// position.
void TSetupForm::BuildSecurity() {
  TabSheetSecurity = new TTabSheet(SetupPageControl, "TabSheetSecurity", "Security");
  auto* page = new QVBoxLayout(TabSheetSecurity);
  auto* pgp = new QGroupBox("PGP Information", TabSheetSecurity);
  auto* f = new QFormLayout(pgp);
  EditPgpExe = new TSetupEdit(pgp, "EditPgpExe");
  EditPgpPubring = new TSetupEdit(pgp, "EditPgpPubring");
  EditPgpSecring = new TSetupEdit(pgp, "EditPgpSecring");
  EditPgpID = new TSetupEdit(pgp, "EditPgpID");
  for (TSetupEdit* e : {EditPgpExe, EditPgpPubring, EditPgpSecring}) e->setReadOnly(true);
  CkBxShowDos = new TCheckBox(pgp, "CkBxShowDos", "Show DOS box");
  CkBxKeepPwd = new TCheckBox(pgp, "CkBxKeepPwd", "Remember Passphrase");
  CkBxHidePwd = new TCheckBox(pgp, "CkBxHidePwd", "Hide Passphrase Entry");
  CmBxTZ = List(pgp, "CmBxTZ",
                {"CST6CDT", "EST5EDT", "GMT0BST", "MET-1DST", "MSK-3MSD", "MST7", "MST7MDT", "NZT-13", "PST8PDT"},
                true);
  f->addRow("PGP .exe file", EditPgpExe);
  f->addRow("Public key ring", EditPgpPubring);
  f->addRow("Secret key ring", EditPgpSecring);
  f->addRow("Your PGP user ID", EditPgpID);
  f->addRow(CkBxShowDos);
  f->addRow(CkBxKeepPwd);
  f->addRow(CkBxHidePwd);
  f->addRow("TZ", CmBxTZ);
  page->addWidget(pgp);
  auto* other = new QFormLayout;
  EditPgpTmp = new TSetupEdit(TabSheetSecurity, "EditPgpTmp");
  EditPgpTmp->setReadOnly(true);
  EditMixExe = new TSetupEdit(TabSheetSecurity, "EditMixExe");
  other->addRow("Temp Files Directory", EditPgpTmp);
  other->addRow("MixMaster .exe file", EditMixExe);
  page->addLayout(other);
  page->addStretch(1);
  BindLine(EditPgpExe, setup_line::PgpExe, true);
  BindLine(EditPgpPubring, setup_line::PgpPubring, true);
  BindLine(EditPgpSecring, setup_line::PgpSecring, true);
  BindLine(EditPgpTmp, setup_line::PgpTmp, true);
  BindLine(EditPgpID, setup_line::PgpId);
  BindLine(EditMixExe, setup_line::MixExe, true);
  QObject::connect(CmBxTZ, &QComboBox::currentTextChanged, this, [this] {
    if (!loading_) GuardedCall([this] { SetLine(setup_line::TimeZone, FromQString(CmBxTZ->currentText())); });
  });
  BindYesNo(CkBxShowDos, setup_line::ShowDos, "1", "0");
  BindYesNo(CkBxHidePwd, setup_line::HidePwd, "Yes", "No");
  // This box has a handler of its own because clearing it must do more than write a line: it also
  // discards the remembered passphrase.
  CkBxKeepPwd->OnClick = [this](TObject* s) { CkBxKeepPwdClick(s); };
  EditPgpExe->OnClick = [this](TObject* s) { EditPgpExeClick(s); };
  EditPgpPubring->OnClick = [this](TObject* s) { EditPgpPubringClick(s); };
  EditPgpSecring->OnClick = [this](TObject* s) { EditPgpSecringClick(s); };
  EditMixExe->OnClick = [this](TObject* s) { EditMixExeClick(s); };
  EditPgpTmp->OnClick = [this](TObject* s) { EditPgpTmpClick(s); };
}

// ---------------------------------------------------------------- loading

void TSetupForm::FormCreate(TObject*) {
  if (MnForm) BtnFont->SetGlyph(MnForm->WpBtnFont->Glyph());
  ShowAccountCount();
  // Called directly so that empty Backup and CkMail lines have their defaults before the timers
  // read them below. FormShow is also the OnShow handler, so it has to be repeatable; it empties
  // the signature list and the memos before filling them.
  FormShow(this);
  DataMod->TimerBackup->SetInterval(BackupIntervalMs(LineNumber(Line(setup_line::Backup), 0, 5, 0)));
  DataMod->TimerCkMail->SetInterval(CkMailIntervalMs(LineNumber(Line(setup_line::CkMail), 0, 5, 0)));
}

// Fills the controls from the settings lines. loading_ is raised for the edits and lists, lowered
// for the check boxes, raised again for the spam memos and lowered at the end. A control added
// here must be filled in the matching stretch, or showing the form could change the record.
void TSetupForm::FormShow(TObject*) {
  loading_ = true;
  struct TextLine {
    TSetupEdit* edit;
    int line;
  };
  // The numbers must name the same lines as the setup_line constants given to BindLine for these
  // edits. Changing one side alone would show one setting and save another.
  const TextLine texts[] = {
      {EditName, 0},       {EditAdd1, 1},        {EditAdd2, 2},        {EditAdd3, 3},
      {EditFaxSender, 10}, {EditFaxNumber, 11},  {EditFaxCoverPage, 12}, {EditYourEmailAdd, 13},
      {EditPgpExe, 32},    {EditPgpPubring, 33}, {EditPgpSecring, 34}, {EditPgpTmp, 35},
      {EditPgpID, 36},     {EditMixExe, 40},
  };
  for (const TextLine& t : texts) t.edit->SetText(Line(t.line));
  CmBxTZ->setCurrentText(ToQString(Line(setup_line::TimeZone)));
  // Defaults are written with SetLine itself, which does not look at loading_, so they enter the
  // memo even during filling.
  if (Line(setup_line::FontName).empty()) SetLine(setup_line::FontName, "Times New Roman");
  LblFontName->setText(ToQString(Line(setup_line::FontName)));
  if (Line(setup_line::FontSize).empty()) SetLine(setup_line::FontSize, "12");
  RtnAddFontSize->setText(ToQString(Line(setup_line::FontSize)));
  // A missing or unusable port or dial type falls back to -1, which leaves the list with nothing
  // selected instead of suggesting a choice the user never made.
  SetupComboBoxComPort->setCurrentIndex(LineNumber(Line(setup_line::ComPort), 0, 3, -1));
  SetupComboBoxTone->setCurrentIndex(LineNumber(Line(setup_line::DialType), 0, 1, -1));
  // The stored number is first checked against 0 to 8, with 1 as the fallback, and then turned
  // into a position in the alphabetical list.
  CmBxLang->setCurrentIndex(LanguageListIndex(LineNumber(Line(setup_line::Language), 0, 8, 1)));
  EditSigFile->clear();
  // The blank first item lets the user choose no signature file. If the folder cannot be listed,
  // it is the only item.
  EditSigFile->addItem("");
  std::vector<std::string> files;
  const std::string sigDir = AppDir + "SigFiles/";
  if (ListDirectory(sigDir, &files) == 0) {
    for (const std::string& name : files)
      if (FileExists(sigDir + name)) EditSigFile->addItem(ToQString(sigDir + name));
  }
  // The list is editable, so the stored path appears even when it is not among the files found.
  EditSigFile->setCurrentText(ToQString(SignatureSetting(Line(setup_line::SigFile), sigDir)));
  // An empty line becomes "0", the same position the lists below fall back to, so the record and
  // the screen agree.
  for (int line : {setup_line::Backup, setup_line::FaxClass, setup_line::CkMail})
    if (Line(line).empty()) SetLine(line, "0");
  CmBxBackup->setCurrentIndex(LineNumber(Line(setup_line::Backup), 0, 5, 0));
  CmBxFaxClass->setCurrentIndex(LineNumber(Line(setup_line::FaxClass), 0, 3, 0));
  CmBxCkMail->setCurrentIndex(LineNumber(Line(setup_line::CkMail), 0, 5, 0));
  loading_ = false;
  // A box set to its other state writes the normalised value back.
  CkBxLvOnServer->SetChecked(Line(setup_line::LeaveOnServer) == "Yes");
  CkBoxFullHeaders->SetChecked(Line(setup_line::FullHeaders) == "Yes");
  CkBoxQuoteReply->SetChecked(Line(setup_line::QuoteReply) == "Yes");
  CkBxShowDos->SetChecked(Line(setup_line::ShowDos) == "1");
  CkBxKeepPwd->SetChecked(Line(setup_line::KeepPwd) == "1");
  CkBxHidePwd->SetChecked(Line(setup_line::HidePwd) == "Yes");
  // Clearing and filling the memos counts as a change, and MemoSpamSubjectChange must not act on
  // it.
  loading_ = true;
  MemoSpamSubject->clear();
  MemoSpamAddresses->clear();
  QStringList subjects, addresses;
  // Empty lines are skipped, so gaps close up: stored entries a, blank, b appear as a and b on
  // adjoining lines. The record keeps its gap until the memo is edited and written back.
  for (int i = 0; i < setup_line::SpamCount; ++i) {
    std::string s = Line(setup_line::SpamSubjects + i), a = Line(setup_line::SpamAddresses + i);
    if (!s.empty()) subjects << ToQString(s);
    if (!a.empty()) addresses << ToQString(a);
  }
  MemoSpamSubject->setPlainText(subjects.join('\n'));
  MemoSpamAddresses->setPlainText(addresses.join('\n'));
  // The modified mark decides whether a memo is written back on exit or on OK, so it must start
  // out clear; after this, only a real edit sets it.
  MemoSpamSubject->document()->setModified(false);
  MemoSpamAddresses->document()->setModified(false);
  SetupPageControl->SetActivePageIndex(0);
  // TSelectPopServerForm filters this same table and leaves the filter on. Here all accounts must
  // be visible, including those with no POP server.
  DataMod->MlAcctTbl->SetFiltered(false);
  // Without a main window, index 1 selects the English text.
  LabelSpamWarning->setText(ToQString(SpamWarningText(MnForm ? MnForm->MnComboBoxLang->currentIndex() : 1)));
  loading_ = false;
}

// ---------------------------------------------------------------- handlers

void TSetupForm::SetupOkBtnClick(TObject*) {
  // Checks before anything is posted. A refusal leaves the record in its edit state and the dialog
  // open, so the user can correct the text and press OK again.
  if (RefuseTextNoTableHolds()) return;
  // The memo that has the focus has not been left yet: keep its lines.
  if (MemoSpamSubject->Modified()) WriteSpam(MemoSpamSubject, setup_line::SpamSubjects);
  if (MemoSpamAddresses->Modified()) WriteSpam(MemoSpamAddresses, setup_line::SpamAddresses);
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // Posting is only valid while the record is being edited or inserted. If nothing was changed,
  // there is nothing to post.
  if (refdocs->State() == dsEdit || refdocs->State() == dsInsert) refdocs->Post();
  // An account edit still open is dropped, not saved: only the Email page's own OK button posts an
  // account.
  BtnCancelClick(this);
  SetModalResult(mrOk);
}

// Throws away the settings changed since the record went into edit. Accounts already posted or
// deleted on the Email page are not brought back, because those changes went straight to their own
// table.
void TSetupForm::SetupCancelBtnClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  if (refdocs->State() == dsEdit || refdocs->State() == dsInsert) refdocs->Cancel();
  BtnCancelClick(this);
  SetModalResult(mrCancel);
}

// A negative answer means the position stands for no language, such as when nothing is selected.
// The stored language is then kept.
void TSetupForm::CmBxLangChange(TObject*) {
  const int language = LanguageOfListIndex(CmBxLang->currentIndex());
  if (language >= 0) SetLine(setup_line::Language, std::to_string(language));
}

// Stores the position and restarts the running timer's interval to match, so a new choice takes
// effect without waiting for OK.
void TSetupForm::CmBxBackupChange(TObject*) {
  const int index = CmBxBackup->currentIndex();
  SetLine(setup_line::Backup, std::to_string(index));
  DataMod->TimerBackup->SetInterval(BackupIntervalMs(index));
}

void TSetupForm::CmBxCkMailChange(TObject*) {
  const int index = CmBxCkMail->currentIndex();
  SetLine(setup_line::CkMail, std::to_string(index));
  DataMod->TimerCkMail->SetInterval(CkMailIntervalMs(index));
}

void TSetupForm::CkBxKeepPwdClick(TObject*) {
  if (CkBxKeepPwd->Checked()) {
    SetLine(setup_line::KeepPwd, "1");
  } else {
    SetLine(setup_line::KeepPwd, "0");
    // Forgets the passphrase at once rather than when the dialog closes.
    PgpPassphrase.clear();
  }
}

// Keeps a spam list within SpamCount lines by taking back the change that went over. The undo
// changes the text again, so this handler is entered a second time before the first call ends.
void TSetupForm::MemoSpamSubjectChange(TObject* Sender) {
  auto* memo = dynamic_cast<TSetupMemo*>(Sender);
  if (!memo) return;
  if (loading_) return;
  if (memo->LineCount() > setup_line::SpamCount) memo->undo();
  // Only the last change can ever be undone.
  memo->setUndoRedoEnabled(false);
  memo->setUndoRedoEnabled(true);
}

// Writes all SpamCount lines, not just those in use. With 3 entries in the memo, the first 3 lines
// get text and the rest become empty, which removes entries the user deleted. Clearing the
// modified mark keeps OK from writing the same list again.
void TSetupForm::WriteSpam(TSetupMemo* memo, int firstLine) {
  for (int i = 0; i < setup_line::SpamCount; ++i) SetLine(firstLine + i, memo->Line(i));
  memo->document()->setModified(false);
}

void TSetupForm::MemoSpamSubjectExit(TObject*) {
  if (MemoSpamSubject->Modified()) WriteSpam(MemoSpamSubject, setup_line::SpamSubjects);
}

void TSetupForm::MemoSpamAddressesExit(TObject*) {
  if (MemoSpamAddresses->Modified()) WriteSpam(MemoSpamAddresses, setup_line::SpamAddresses);
}

void TSetupForm::BtnFontClick(TObject*) {
  // Name and size only: style and colours belong to the word processor.
  TFontForm dialog(this);
  // The two labels hold the current choice, so the dialog opens with it. They are also what a
  // later opening reads, which is why they are updated together with the lines below.
  dialog.FontName->SetText(FromQString(LblFontName->text()));
  dialog.FontSize->SetText(FromQString(RtnAddFontSize->text()));
  dialog.FontStyle->SetText("Regular");
  for (QWidget* w : std::initializer_list<QWidget*>{dialog.FontStyle, dialog.FontStyleList, dialog.FontColor,
                                                    dialog.BackgroundColor})
    w->setEnabled(false);
  if (dialog.ShowModal() != mrOk) return;
  // The size must be a number from 1 to 1638, and 0 serves as the answer for anything else. A size
  // of 12 passes, while 2000 gives 0 and ends the handler before any label or line is touched.
  const std::string name = dialog.FontName->Text();
  const std::string size = dialog.FontSize->Text();
  // A name or size the editors could not use leaves the stored font as it is.
  if (name.empty() || !IsLineNumber(size) || LineNumber(size, 1, 1638, 0) == 0) return;
  LblFontName->setText(ToQString(name));
  SetLine(setup_line::FontName, name);
  RtnAddFontSize->setText(ToQString(size));
  SetLine(setup_line::FontSize, size);
}

// Puts the chosen file into the edit, whose change handler then stores it. Cancelling the dialog
// empties the edit and so clears the setting; for the read-only edits this is how a path is
// removed.
void TSetupForm::FilePicker(TSetupEdit* edit, const char* title, const std::string& initialDir,
                            const char* filter) {
  TOpenDialog dialog;
  dialog.Title = title;
  dialog.InitialDir = initialDir;
  dialog.Filter = filter;
  if (dialog.Execute()) {
    edit->SetText(dialog.FileName);
  } else {
    edit->SetText("");
  }
}

void TSetupForm::EditFaxCoverPageClick(TObject*) {
  FilePicker(EditFaxCoverPage, "Select Fax Cover Page File", AppDir + "Docs", "");
}

void TSetupForm::EditPgpExeClick(TObject*) {
  FilePicker(EditPgpExe, "Select PGP .exe file", "C:\\", ".exe files (*.exe)|*.exe");
}

void TSetupForm::EditPgpPubringClick(TObject*) {
  FilePicker(EditPgpPubring, "Select PGP public key ring", "C:\\", ".pgp files (*.pgp)|*.pgp");
}

void TSetupForm::EditPgpSecringClick(TObject*) {
  FilePicker(EditPgpSecring, "Select PGP secret key ring", "C:\\", ".pgp files (*.pgp)|*.pgp");
}

void TSetupForm::EditMixExeClick(TObject*) {
  FilePicker(EditMixExe, "Select MixMaster .exe file", "C:\\", ".exe files (*.exe)|*.exe");
}

void TSetupForm::EditPgpTmpClick(TObject*) {
  // Serves as the starting folder and then receives the chosen one. As in FilePicker, cancelling
  // clears the setting.
  std::string folder = "C:\\";
  if (!SelectDirectory("Temp Files Directory", folder)) {
    EditPgpTmp->SetText("");
    return;
  }
  std::string shortName = GetShortName(folder);
  // Where no short name is available, the full path is used instead, so the setting is not lost.
  if (shortName.empty()) shortName = folder;
  // The stored folder always ends in a delimiter, of the kind the path already uses: "/tmp/x"
  // becomes "/tmp/x/", and "C:\TEMP" becomes "C:\TEMP\". A path that already ends in one is left
  // alone.
  if (!IsPathDelimiter(shortName.back())) shortName += shortName.find('/') != std::string::npos ? "/" : "\\";
  EditPgpTmp->SetText(shortName);
}

std::string TSetupForm::GetShortName(const std::string& path) { return ShortPathName(path); }

// ---------------------------------------------------------------- accounts

void TSetupForm::ShowAccountCount() {
  // The table is asked for its count only while it is open; a closed one is shown as 0.
  TQdbTable* accounts = DataMod->MlAcctTbl;
  LblNumEmlAccts->setText(QString::number(accounts->Active() ? accounts->RecordCount() : 0));
}

// The buttons have two opposite states: Add, Delete and Edit while browsing, OK and Cancel while
// an account is open. This keeps a second edit from being started from the buttons before the
// first is finished.
void TSetupForm::SetAccountEditing(bool editing) {
  BtnAdd->setEnabled(!editing);
  BtnDelete->setEnabled(!editing);
  BtnEdit->setEnabled(!editing);
  BtnOK->setEnabled(editing);
  BtnCancel->setEnabled(editing);
}

void TSetupForm::BtnAddClick(TObject*) {
  SetAccountEditing(true);
  // Reset before the new row is opened, so the mark tells only about typing done for this account.
  DataMod->PasswordEdited = false;
  DataMod->MlAcctTbl->Append();
  DBEditSmtpServer->setFocus();
}

void TSetupForm::BtnEditClick(TObject*) {
  DataMod->PasswordEdited = false;
  DataMod->MlAcctTbl->Edit();
  SetAccountEditing(true);
  DBEditSmtpServer->setFocus();
}

// Saves the open account, rereads the table and returns the buttons to browsing. If Post throws,
// the last step is not reached, so OK and Cancel stay enabled and the user can correct the row or
// give it up.
void TSetupForm::BtnOKClick(TObject*) {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  if (accounts->State() == dsEdit || accounts->State() == dsInsert) accounts->Post();
  accounts->Refresh();
  SetAccountEditing(false);
}

// Also called by the dialog's OK and Cancel and by a click on the grid, so it must work when no
// account is being edited and when the table is closed. The state and Active tests cover those
// cases.
void TSetupForm::BtnCancelClick(TObject*) {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  if (accounts->State() == dsEdit || accounts->State() == dsInsert) accounts->Cancel();
  DataMod->PasswordEdited = false;
  if (accounts->Active()) accounts->Refresh();
  SetAccountEditing(false);
}

void TSetupForm::BtnDeleteClick(TObject*) {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  // Checked before the question is built, because the question takes its text from the current row
  // and an empty table has none.
  if (accounts->RecordCount() == 0) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  auto text = [accounts](const char* field) { return accounts->FieldByName(field)->AsString(); };
  const std::string question = "Are you sure you want to delete\r\n" + text("SmtpServer") + "  " +
                               text("PopServer") + "\r\n" + text("SmtpUserName") + "   " +
                               text("PopUserName") + " ?";
  // Any answer other than Yes keeps the account. A confirmed deletion acts on the table directly,
  // so the dialog's Cancel does not undo it.
  if (MessageDlg(question, mtConfirmation, mbYesCancel) != mrYes) return;
  accounts->Delete();
  accounts->Refresh();
}

void TSetupForm::DBCtrlGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState) {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  // Delete removes the account only while browsing. During an edit the key belongs to the text
  // being typed. Setting Key to 0 marks it as used, so that it is not handled a second time.
  if (Key == VK_DELETE && accounts->State() != dsEdit && accounts->State() != dsInsert) {
    BtnDeleteClick(Sender);
    Key = 0;
  }
}
