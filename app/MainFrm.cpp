/*
 * Builds the organiser's main window in code, sends its button clicks to handlers found by name,
 * and holds the program's start-up and shutdown. QuillionMain creates the form first, while
 * DataMod is still null, so the grids start without data; the data module and setup form come
 * next, and BindDataSources then joins the grids to the tables. The first showing runs B007F,
 * which applies the stored settings and therefore needs both of them. On closing, FormClose
 * settles every document before it ends or deletes anything, then stores the window state in the
 * settings record. The state shared throughout is AppDir, the DataMod and SetupForm globals, and
 * the RefDocTbl filter that selects the settings record.
 */
#include "app/MainFrm.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QGridLayout>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/AboutFrm.h"
#include "app/ContactCard.h"
#include "app/DataModu.h"
#include "app/MailList.h"
#include "app/FindReplaceFrm.h"
#include "app/MLang.h"
#include "app/MnFormLang.h"
#include "app/MnFormTexts.h"
#include "app/PgpSetup.h"
#include "app/SelectRASFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "app/SplashFrm.h"
#include "app/YearCalFrm.h"
#include "controls/ui/rich_text_qt.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/streams.h"
#include "platform/os/com_port_busy.h"
#include "platform/os/command_line.h"
#include "platform/os/display.h"
#include "platform/os/process_control.h"
#include "platform/os/replace_file.h"
#include "platform/os/user_dirs.h"
#include "platform/os/wipe_file.h"
#include "platform/ui/console_prompts.h"
#include "platform/ui/lock_keys.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

#ifndef QN_BUILD_YEAR
// __DATE__ has the form "Mmm dd yyyy", so characters 7 to 10 are the digits of the year: "2024"
// gives 2*1000 + 0*100 + 2*10 + 4 = 2024. A build that defines the macro itself takes precedence.
#define QN_BUILD_YEAR (__DATE__[7] - '0') * 1000 + (__DATE__[8] - '0') * 100 + \
                      (__DATE__[9] - '0') * 10 + (__DATE__[10] - '0')
#endif

// The program's folder with its trailing delimiter, so names are appended directly, as in AppDir +
// "Data". Empty until QuillionMain sets it, which must happen before the form is built: FormCreate
// already looks for folders under it.
std::string AppDir;
// More than a title: it is also part of the key by which QuillionMain recognises a running copy,
// so two builds whose captions differ do not count as the same program. BtnNetConnectClick puts it
// back when a connection is cancelled.
const std::string MainCaption =
    "Quillion 1.7   (c) 1998-" + std::to_string(QN_BUILD_YEAR) + " Quillion";
std::string LtrGreeting, LtrFirstName, LtrLastName, LtrCompany;
std::string LtrAddress1, LtrAddress2, LtrAddress3;
std::string PgpPassphrase, ReplyAddress, ReplySubject, ReplySubjectSource, PgpRecipientId;
// Set at the top of the form's constructor, before any control exists, and cleared by the
// destructor. Code that runs during construction may find it set while later pages are still
// missing.
TMnForm* MnForm = nullptr;

// Registers the handlers of the organiser and word-processor pages that
// come with those pages (MainFrmPages.cpp).
void RegisterPageHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers);
// The utility tools that exist (MainFrmUtilities.cpp).
void RegisterUtilityHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers);
// The word-processor page's handlers (MainFrmDocuments.cpp).
void RegisterDocumentHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers);
// The mail page (MainFrmMail.cpp).
void RegisterMailHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers);
// The fax functions (MainFrmFax.cpp).
void RegisterFaxHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers);

// The position of a name is the language number: it is the index in MnComboBoxLang, the value kept
// in the settings line and the argument of SetActiveLanguage. English is 1. Reordering the names
// or inserting one in the middle would change the meaning of settings already stored.
const std::vector<std::string>& LanguageNames() {
  static const std::vector<std::string> names{"Dutch",   "English",   "French",  "German", "Indonesian",
                                              "Italian", "Norwegian", "Spanish", "Swedish"};
  return names;
}

// Base of the year list: a year's index in ClComboBoxYear is the year minus this one, so 2024
// stands at 26. FillCombos and BtnYearCalClick both count on it.
int FirstCalendarYear() { return 1998; }

// Ten years past today's, worked out anew at every call. BuildCalendar fills the year list from it
// once, so a run that passes New Year keeps the list it started with.
int LastCalendarYear() {
  int y, m, d;
  DecodeDate(::Date(), y, m, d);
  return y + 10;
}

// Reads the file afresh at each call and answers the first non-empty "Key=" line inside the
// [Scrambler] section. Section and key names must match exactly, case included. A missing file,
// section or value gives the default at the end.
std::string ScramblerKey() {
  std::ifstream in(NativePath(AppDir + "Quillion.ini"));
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    // A file with CR LF line ends would otherwise leave a CR on the header, which would then not
    // equal "[Scrambler]", and one at the end of the key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Any other header switches the flag off again, so a "Key=" line of a different section is
      // not taken.
      inSection = line == "[Scrambler]";
    } else if (inSection && line.rfind("Key=", 0) == 0 && line.size() > 4) {
      // "Key=" is four characters, so "Key=12" gives "12". A bare "Key=" fails the size test above
      // and the search goes on.
      return line.substr(4);
    }
  }
  return "7193";
}

namespace {

// Characters a document editor holds at most.
constexpr int kDocumentMaxLength = 5000000;

// Drawn at 22 pixels, the icon size Button sets, so the letters are not scaled.
QIcon Glyph(const char* letters, TColor color) { return LetterGlyph(letters, color, 22); }

// The name given here is part of the dispatch: BindHandlers adds "Click" to it to find the
// button's handler. Without letters the button has no glyph until ShareGlyphs copies one from a
// related button. With a null layout the caller places the button, as BuildUtilities does.
TSpeedButton* Button(QWidget* parent, QLayout* layout, const char* name, const char* hint,
                     const char* caption = "", const char* letters = nullptr,
                     TColor color = clNavy) {
  auto* button = new TSpeedButton(parent, name, hint, caption);
  if (letters) button->SetGlyph(Glyph(letters, color));
  button->setIconSize(QSize(22, 22));
  if (layout) layout->addWidget(button);
  return button;
}

TLabel* Label(QWidget* parent, const char* name, const char* caption) {
  return new TLabel(parent, name, caption);
}

TComboBox* Combo(QWidget* parent, const char* name, bool editable = false) {
  return new TComboBox(parent, name, editable ? csDropDown : csDropDownList);
}

// source may be null, which is the case when the form is built before the data module;
// BindDataSources sets it later. A read-only grid selects whole rows instead of opening a cell
// editor.
TDBGrid* Grid(QWidget* parent, const char* name, TDataSource* source,
              std::vector<TColumn> columns, bool readOnly = true) {
  auto* grid = new TDBGrid(parent, name);
  if (!columns.empty()) grid->SetColumns(std::move(columns));
  grid->SetDataSource(source);
  if (readOnly) {
    grid->SetReadOnly(true);
    // A local set is changed and handed back, so nothing takes effect before SetOptions.
    TDBGridOptions options = grid->Options();
    options.Exclude(dgEditing);
    options.Include(dgRowSelect);
    grid->SetOptions(options);
  }
  return grid;
}

TColumn Col(const char* field, const char* title = "", int width = 0) {
  TColumn c;
  c.FieldName = field;
  c.Title.Caption = title;
  c.Width = width;
  return c;
}

QHBoxLayout* Row(QWidget* w) {
  auto* layout = new QHBoxLayout(w);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(1);
  return layout;
}

}  // namespace

// The order matters. ImageList1 must exist before BuildMail uses it, all pages must exist before
// BindHandlers reads the buttons' names, and the form's events must be assigned before Created is
// called at the end. DataMod may still be null throughout.
TMnForm::TMnForm() : TGradientForm(nullptr) {
  MnForm = this;
  // The editors read and write documents and backups as RTF.
  InstallRtfCodec();
  SetName("MnForm");
  SetBorderStyle(bsSingle);
  SetKeyPreview(true);
  // The word processor's preview prints the document alone: no header,
  // footer or page number; the editor's own margins place the text.
  Preview.TextOptions().PrintPageNumber = pnNone;
  Font().SetName("Arial");
  Font().SetSize(8);
  SetClientSize(592, 381);
  // Made ahead of the pages because BuildMail gives it to MlListView2 for its large images.
  ImageList1 = new TImageList(this, 32, 32);
  ImageList1->SetName("ImageList1");
  ImageList1->Add(LetterGlyph("?", clGray, 32));
  ImageList1->Add(LetterGlyph("D", clNavy, 32));
  ImageList1->Add(LetterGlyph("Z", clMaroon, 32));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(2, 2, 2, 2);
  outer->setSpacing(2);
  BuildTopPanel();
  outer->addWidget(MnPanel);
  MnPageControl = new TExtPageControl(this, "MnPageControl");
  outer->addWidget(MnPageControl, 1);
  BuildWordProcessor();
  BuildContacts();
  BuildCalendar();
  BuildMail();
  BuildWebMarks();
  BuildReference();
  BuildUtilities();
  // A second editor that the user does not see or reach: hidden, disabled and without margins. It
  // takes documents up to the same length limit as kDocumentMaxLength states.
  RichEditLoad = new TqnRichEdit(this, "RichEditLoad");
  RichEditLoad->SetMaxLength(kDocumentMaxLength);
  RichEditLoad->hide();
  RichEditLoad->setEnabled(false);
  RichEditLoad->document()->setDocumentMargin(0);
  // The four setters are called through member pointers, so each page margin becomes 0 as well as
  // the document margin set above.
  for (auto setMargin : {&TMargin::SetLeft, &TMargin::SetTop, &TMargin::SetRight, &TMargin::SetBottom})
    (RichEditLoad->Margins().*setMargin)(0);
  // Must follow all the Build methods: it collects the button pointers they fill in and asks every
  // one for its name.
  BindHandlers();
  MultiLang = CreateMnFormLanguages(*this);
  // Translated titles of the contact card are longer than the English ones.
  MultiLang->AfterLanguageChanged = [this](TObject*, uint8_t) {
    FitContactCardTitles(CbVertGrid);
    ShowLanguageTexts();
  };

  // Assigned before Created so that they are in place when it runs. FormCreate in turn sets
  // OnShow, which brings in B007F.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };
  Created();
}

TMnForm::~TMnForm() {
  // The form's own handler reaches its members (the tray icon): it runs
  // here while they live, not from the base form's destructor after them.
  if (OnDestroy) {
    // The handler is moved out and the member emptied before the call, so the base destructor
    // finds nothing to run a second time. The explicit nullptr is needed because a moved-from
    // function object need not be empty.
    TNotifyEvent handler = std::move(OnDestroy);
    OnDestroy = nullptr;
    GuardedCall([&] { handler(this); });
  }
  // The global is cleared only while it still names this form; a newer form's pointer is left
  // alone.
  if (MnForm == this) MnForm = nullptr;
}

// The stretch between the buttons and the language box keeps the box at the right edge however
// wide the window is.
void TMnForm::BuildTopPanel() {
  MnPanel = new TPanel(this, "MnPanel");
  MnPanel->setFixedHeight(30);
  QHBoxLayout* row = Row(MnPanel);
  MnBtnSetup = Button(MnPanel, row, "MnBtnSetup", "Setup", "", "S", clTeal);
  MnBtnHelp = Button(MnPanel, row, "MnBtnHelp", "Help", "", "?", clBlue);
  MnBtnAbout = Button(MnPanel, row, "MnBtnAbout", "About Quillion...", "", "i", clBlue);
  MnBtnExit = Button(MnPanel, row, "MnBtnExit", "Exit Quillion ", "", "X", clMaroon);
  BtnNetConnect = Button(MnPanel, row, "BtnNetConnect", "Connect to Internet", "", "@", clGreen);
  row->addStretch(1);
  MnComboBoxLang = Combo(MnPanel, "MnComboBoxLang");
  MnComboBoxLang->setMaxVisibleItems(10);
  // Its names change with the language: the list keeps the longest whole.
  MnComboBoxLang->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Added in the order of LanguageNames, so that the index chosen in the box can be used as the
  // language number without a lookup.
  for (const std::string& name : LanguageNames()) MnComboBoxLang->Items().Add(name);
  row->addWidget(MnComboBoxLang);
}

// Builds the page with one document tab in it. FreeDocument later refuses to remove the last tab,
// so there is a page to work on from here to the end.
void TMnForm::BuildWordProcessor() {
  WpTabSheet = new TTabSheet(MnPageControl, "WpTabSheet", "Qn Words");
  auto* page = new QVBoxLayout(WpTabSheet);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  PnlWpBtns = new TPanel(WpTabSheet, "PnlWpBtns");
  QHBoxLayout* row = Row(PnlWpBtns);
  WpBtnFileNew = Button(PnlWpBtns, row, "WpBtnFileNew", "New document", "", "N", clNavy);
  WpBtnStartLtr = Button(PnlWpBtns, row, "WpBtnStartLtr", "Start a new letter", "", "L", clNavy);
  WpBtnFileOpen = Button(PnlWpBtns, row, "WpBtnFileOpen", "Open a document", "", "O", clNavy);
  WpBtnFileSave = Button(PnlWpBtns, row, "WpBtnFileSave", "Save this document", "", "S", clNavy);
  WpBtnFileClose = Button(PnlWpBtns, row, "WpBtnFileClose", "Close this document", "", "C", clNavy);
  BtnPrtPrev = Button(PnlWpBtns, row, "BtnPrtPrev", "Print Preview", "", "Pv", clTeal);
  WpBtnFilePrint = Button(PnlWpBtns, row, "WpBtnFilePrint", "Print this document", "", "P", clTeal);
  WpBtnFileEmail = Button(PnlWpBtns, row, "WpBtnFileEmail", "Email this document", "", "E", clGreen);
  BtnPgpEmail = Button(PnlWpBtns, row, "BtnPgpEmail", "Use PGP and email", "", "Pg", clGreen);
  WpBtnFax = Button(PnlWpBtns, row, "WpBtnFax", "Fax this document", "", "F", clPurple);
  WpBtnReplace = Button(PnlWpBtns, row, "WpBtnReplace", "Search / Replace", "", "R", clOlive);
  WpBtnUndo = Button(PnlWpBtns, row, "WpBtnUndo", "Undo", "", "U", clOlive);
  WpBtnSpellCk = Button(PnlWpBtns, row, "WpBtnSpellCk", "Spell Check", "", "Sp", clOlive);
  WpBtnFont = Button(PnlWpBtns, row, "WpBtnFont", "Fonts & Attributes", "", "A", clOlive);
  CkBoxText = new TCheckBox(PnlWpBtns, "CkBoxText", "text");
  CkBoxText->setToolTip("plain ASCII file");
  row->addWidget(CkBoxText);
  row->addStretch(1);
  page->addWidget(PnlWpBtns);
  PageControl1 = new TExtPageControl(WpTabSheet, "PageControl1");
  page->addWidget(PageControl1, 1);
  TabSheet = new TTabSheet(PageControl1, "TabSheet", "[Untitled]");
  RichEdit = NewEditor(TabSheet, "RichEdit");
  WpStatusBar = new THeaderControl(WpTabSheet, "WpStatusBar");
  // Sections are addressed by position elsewhere: 3 is the number lock, 4 the caps lock, 5 the
  // typing mode and 6 the date. Inserting one in the middle would shift those texts. "NUM" and
  // "caps" stand for number lock on and caps lock off; FillStatusBar changes them only when the
  // keys differ.
  const std::pair<const char*, int> sections[] = {{"", 150}, {"", 30}, {"Line 1 Col 1", 120}, {"NUM", 40},
                                                  {"caps", 40}, {"Insert", 72}, {"", 110}};
  for (const auto& s : sections) WpStatusBar->AddSection(s.first, s.second);
  page->addWidget(WpStatusBar);
  PageControl1->OnChange = [this](TObject* s) { PageControl1Change(s); };
}

void TMnForm::BuildContacts() {
  CbTabSheet = new TTabSheet(MnPageControl, "CbTabSheet", "Contacts");
  auto* page = new QVBoxLayout(CbTabSheet);
  page->setContentsMargins(0, 0, 0, 0);
  CbPanel = new TPanel(CbTabSheet, "CbPanel");
  QHBoxLayout* row = Row(CbPanel);
  CbLabelContacts = Label(CbPanel, "CbLabelContacts", "Contacts:");
  row->addWidget(CbLabelContacts);
  CbBtnAdd = Button(CbPanel, row, "CbBtnAdd", "Add a new contact", "", "+", clGreen);
  CbBtnDelete = Button(CbPanel, row, "CbBtnDelete", "Delete this contact", "", "-", clMaroon);
  CbBtnEdit = Button(CbPanel, row, "CbBtnEdit", "Edit this contact", "", "E", clNavy);
  CbBtnPhone = Button(CbPanel, row, "CbBtnPhone", "Dial this contact");
  CbBtnPrint = Button(CbPanel, row, "CbBtnPrint", "Print contacts");
  BtnCoPhoneCodes = Button(CbPanel, row, "BtnCoPhoneCodes", "Country Phone Codes", "", "CC", clTeal);
  row->addSpacing(12);
  CbLabelNotes = Label(CbPanel, "CbLabelNotes", "Notes:");
  row->addWidget(CbLabelNotes);
  CbBtnAddNote = Button(CbPanel, row, "CbBtnAddNote", "Add a note");
  CbBtnNoteDelete = Button(CbPanel, row, "CbBtnNoteDelete", "Delete this note");
  CbBtnNoteEdit = Button(CbPanel, row, "CbBtnNoteEdit", "Edit this note");
  row->addStretch(1);
  CmBxContSort = Combo(CbPanel, "CmBxContSort");
  // FillCombos selects by position, so index 0 must stay "Last Name" for the list to open in that
  // order.
  for (const char* sort : {"Last Name", "Company Name", "Category"}) CmBxContSort->Items().Add(sort);
  row->addWidget(CmBxContSort);
  page->addWidget(CbPanel);

  // Null when QuillionMain builds the form, hence the test at each grid; BindDataSources supplies
  // the sources afterwards.
  TDataMod* dm = DataMod;
  TabCtlContacts = new TExtTabControl(CbTabSheet, "TabCtlContacts");
  // One tab for each letter, 26 in all, so a tab's index is its letter's distance from 'A'.
  for (char c = 'A'; c <= 'Z'; ++c) TabCtlContacts->Tabs().Add(std::string(1, c));
  TabCtlContacts->setMinimumHeight(26);
  page->addWidget(TabCtlContacts);
  auto* split = new QSplitter(Qt::Horizontal, CbTabSheet);
  auto* left = new QSplitter(Qt::Vertical, split);
  CbDBGridContacts = Grid(left, "CbDBGridContacts", dm ? dm->CbContSrc : nullptr,
                          {Col("LastName", "Last Name"), Col("FirstName", "First Name"),
                           Col("CompanyName", "Company"), Col("Category")});
  CbDBGridNotes = Grid(left, "CbDBGridNotes", dm ? dm->CbNotesSrc : nullptr,
                       {Col("NoteDate", "Date", 70), Col("Notes")});
  CbVertGrid = CreateContactCard(split, dm ? dm->CbContSrc : nullptr);
  // Spare width is shared 3 to 2 between the lists on the left and the contact card on the right.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  page->addWidget(split, 1);
}

void TMnForm::BuildCalendar() {
  ClTabSheet = new TTabSheet(MnPageControl, "ClTabSheet", "Calendar");
  auto* page = new QVBoxLayout(ClTabSheet);
  page->setContentsMargins(0, 0, 0, 0);
  ClPanel1 = new TPanel(ClTabSheet, "ClPanel1");
  QHBoxLayout* row = Row(ClPanel1);
  ClLabelTasks = Label(ClPanel1, "ClLabelTasks", "Tasks:");
  row->addWidget(ClLabelTasks);
  ClBtnTaskAdd = Button(ClPanel1, row, "ClBtnTaskAdd", "Add a Task");
  ClBtnTaskDelete = Button(ClPanel1, row, "ClBtnTaskDelete", "Delete this Task");
  ClBtnTaskEdit = Button(ClPanel1, row, "ClBtnTaskEdit", "Edit this Task");
  row->addSpacing(12);
  ClLabelAppts = Label(ClPanel1, "ClLabelAppts", "Appointments:");
  row->addWidget(ClLabelAppts);
  ClBtnApptAdd = Button(ClPanel1, row, "ClBtnApptAdd", "Add an Appointment");
  ClBtnApptDelete = Button(ClPanel1, row, "ClBtnApptDelete", "Delete this Appointment");
  ClBtnApptEdit = Button(ClPanel1, row, "ClBtnApptEdit", "Edit this Appointment");
  row->addSpacing(12);
  ClBtnPrint = Button(ClPanel1, row, "ClBtnPrint", "Print the calendar");
  ClBtnSearch = Button(ClPanel1, row, "ClBtnSearch", "Search appointments", "", "?", clOlive);
  BtnYearCal = Button(ClPanel1, row, "BtnYearCal", "Yearly Calendar", "", "Y", clTeal);
  ClBtnMonthView = Button(ClPanel1, row, "ClBtnMonthView", "Month Calendar", "", "M", clTeal);
  row->addStretch(1);
  page->addWidget(ClPanel1);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  ClCalendar = new TBaseCalendar(ClTabSheet, "ClCalendar");
  ClCalendar->SetCalendarDate(::Date());
  // The calendar sizes its day columns when its bounds are set, not when a
  // layout stretches it: it keeps the size it was given.
  ClCalendar->SetBounds(0, 0, 350, 200);
  ClCalendar->setFixedSize(ClCalendar->size());
  left->addWidget(ClCalendar);
  ClPanel2 = new TPanel(ClTabSheet, "ClPanel2");
  QHBoxLayout* nav = Row(ClPanel2);
  ClBtnYearDown = Button(ClPanel2, nav, "ClBtnYearDown", "Previous year", "", "<<", clGray);
  ClBtnMonthDown = Button(ClPanel2, nav, "ClBtnMonthDown", "Previous month", "", "<", clGray);
  ClComboBoxMonth = Combo(ClPanel2, "ClComboBoxMonth");
  // Only the month of the date shows in the name, so the year 2000 is arbitrary. Month m stands at
  // index m - 1, which FillCombos and StartDateText rely on.
  for (int m = 1; m <= 12; ++m)
    ClComboBoxMonth->Items().Add(FormatDateTime("mmmm", EncodeDate(2000, m, 1)));
  nav->addWidget(ClComboBoxMonth);
  ClComboBoxYear = Combo(ClPanel2, "ClComboBoxYear");
  // Filled without gaps from the first year up, so an index is a year minus FirstCalendarYear:
  // 1998 is 0 and 2010 is 12.
  for (int y = FirstCalendarYear(); y <= LastCalendarYear(); ++y)
    ClComboBoxYear->Items().Add(std::to_string(y));
  nav->addWidget(ClComboBoxYear);
  ClBtnMonthUp = Button(ClPanel2, nav, "ClBtnMonthUp", "Next month", "", ">", clGray);
  ClBtnYearUp = Button(ClPanel2, nav, "ClBtnYearUp", "Next year", "", ">>", clGray);
  left->addWidget(ClPanel2);
  left->addStretch(1);
  body->addLayout(left);
  auto* lists = new QSplitter(Qt::Vertical, ClTabSheet);
  TDataMod* dm = DataMod;
  ClDBGridTasks = Grid(lists, "ClDBGridTasks", dm ? dm->ClTasksSrc : nullptr,
                       {Col("DueDate", "Date", 70), Col("Task")});
  ClDBGridAppts = Grid(lists, "ClDBGridAppts", dm ? dm->ClApptsSrc : nullptr,
                       {Col("CalDate", "Date", 70), Col("CalTime", "Time", 60), Col("Appt")});
  body->addWidget(lists, 1);
  page->addLayout(body, 1);
}

// The folder tree stands at the left; the mail list, a second list and the message text share the
// right side. The tree takes its images here only if the data module already exists, otherwise
// from BindDataSources.
void TMnForm::BuildMail() {
  MlTabSheet = new TTabSheet(MnPageControl, "MlTabSheet", "Email");
  auto* page = new QVBoxLayout(MlTabSheet);
  page->setContentsMargins(0, 0, 0, 0);
  MlPanel1 = new TPanel(MlTabSheet, "MlPanel1");
  QHBoxLayout* row = Row(MlPanel1);
  MlBtnGetNewMail = Button(MlPanel1, row, "MlBtnGetNewMail", "Get email", "", "G", clGreen);
  MlBtnCancel = Button(MlPanel1, row, "MlBtnCancel", "Cancel", "", "X", clMaroon);
  // Hidden from the start, though it still takes part in BindHandlers like the visible buttons.
  MlBtnCancel->hide();
  MlBtnPrint = Button(MlPanel1, row, "MlBtnPrint", "Print this email");
  MlBtnReply = Button(MlPanel1, row, "MlBtnReply", "Reply", "", "Re", clGreen);
  MlBtnFwd = Button(MlPanel1, row, "MlBtnFwd", "Forward", "", "Fw", clGreen);
  MlBtnContBkAdd = Button(MlPanel1, row, "MlBtnContBkAdd", "Add sender to contacts", "", "+", clNavy);
  MlBtnNewFolder = Button(MlPanel1, row, "MlBtnNewFolder", "New folder", "", "NF", clOlive);
  BtnEmptyTrash = Button(MlPanel1, row, "BtnEmptyTrash", "Empty Trash", "", "T", clGray);
  BtnDecrypt = Button(MlPanel1, row, "BtnDecrypt", "Decrypt", "", "D", clPurple);
  BtnAddPgpKey = Button(MlPanel1, row, "BtnAddPgpKey", "Add PGP key", "", "K", clPurple);
  BtnAddEmail = Button(MlPanel1, row, "BtnAddEmail", "Add email from Clipboard", "", "Cb", clGreen);
  BtnEmailDomain = Button(MlPanel1, row, "BtnEmailDomain", "Internet Domain Codes");
  for (TSpeedButton* b : {MlBtnPrint, MlBtnReply, MlBtnFwd, MlBtnContBkAdd, BtnEmptyTrash, BtnDecrypt,
                          BtnAddPgpKey})
    b->setEnabled(false);
  row->addStretch(1);
  MlLblEmails = Label(MlPanel1, "MlLblEmails", "# Emails");
  MlLblEmailsNum = Label(MlPanel1, "MlLblEmailsNum", "0");
  row->addWidget(MlLblEmails);
  row->addWidget(MlLblEmailsNum);
  page->addWidget(MlPanel1);

  auto* split = new QSplitter(Qt::Horizontal, MlTabSheet);
  MlTreeView = new TTreeView(split, "MlTreeView");
  if (DataMod) MlTreeView->SetImages(DataMod->MlDirImages);
  auto* right = new QSplitter(Qt::Vertical, split);
  MlDBListView = CreateMailList(right, DataMod ? DataMod->EmailSrc : nullptr);
  MlListView2 = new TListView(right, "MlListView2");
  MlListView2->SetLargeImages(ImageList1);
  MlRichEdit = new TqnRichEdit(right, "MlRichEdit");
  MlRichEdit->SetReadOnly(true);
  MlRichEdit->SetScrollBars(ssBoth);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 4);
  page->addWidget(split, 1);
  MlStatusBar = new TqnStatusBar(MlTabSheet, "MlStatusBar");
  MlStatusBar->AddPanel("", 334);
  MlStatusBar->AddPanel("", 162);
  MlStatusBar->AddPanel("", 50);
  MlStatusBar->setMinimumHeight(22);
  // Built without a parent because InsertControl places it inside the status bar.
  MlProgressBar = new TProgressBar(nullptr, "MlProgressBar");
  MlProgressBar->SetMin(0);
  MlProgressBar->SetMax(100);
  MlProgressBar->SetPosition(0);
  // The rectangle lies within the second panel. The first panel is 334 wide, so the second runs
  // from 334 to 334 + 162 = 496, while the bar runs from 336 to 494 and leaves 2 pixels on either
  // side. A change to the first two panel widths needs a matching change here.
  MlStatusBar->InsertControl(MlProgressBar, TRect{336, 2, 336 + 158, 20});
  page->addWidget(MlStatusBar);
}

void TMnForm::BuildWebMarks() {
  WmTabSheet = new TTabSheet(MnPageControl, "WmTabSheet", "Webmarks");
  auto* page = new QVBoxLayout(WmTabSheet);
  page->setContentsMargins(0, 0, 0, 0);
  WmPanel = new TPanel(WmTabSheet, "WmPanel");
  QHBoxLayout* row = Row(WmPanel);
  WmBtnAdd = Button(WmPanel, row, "WmBtnAdd", "Add a new webmark");
  WmBtnDelete = Button(WmPanel, row, "WmBtnDelete", "Delete this webmark");
  WmBtnEdit = Button(WmPanel, row, "WmBtnEdit", "Edit this webmark");
  WmBtnPrint = Button(WmPanel, row, "WmBtnPrint", "Print a list of webmarks");
  WmBtnSearch = Button(WmPanel, row, "WmBtnSearch", "Search webmarks");
  row->addSpacing(12);
  WmLabelSort = Label(WmPanel, "WmLabelSort", "Sort by:");
  row->addWidget(WmLabelSort);
  WmComboBoxSort = Combo(WmPanel, "WmComboBoxSort");
  // FillCombos selects index 2, "Category", at start-up, so the order of these names fixes the
  // first sorting.
  for (const char* sort : {"Name", "Address", "Category"}) WmComboBoxSort->Items().Add(sort);
  row->addWidget(WmComboBoxSort);
  row->addSpacing(12);
  WmLabelProxy = Label(WmPanel, "WmLabelProxy", "Proxy");
  row->addWidget(WmLabelProxy);
  // Editable, so an address can be typed in; SaveProxies writes the items of the list, not text
  // that merely stands in the edit field.
  CmBxProxy = Combo(WmPanel, "CmBxProxy", true);
  CmBxProxy->setMinimumWidth(220);
  row->addWidget(CmBxProxy);
  BtnDelProxy = Button(WmPanel, row, "BtnDelProxy", "Delete Proxy", "Delete Proxy");
  row->addStretch(1);
  page->addWidget(WmPanel);
  WmDBGrid = Grid(WmTabSheet, "WmDBGrid", DataMod ? DataMod->WebMarksSrc : nullptr,
                  {Col("Category", "", 100), Col("Name", "", 200), Col("URL", "", 260), Col("Notes")});
  page->addWidget(WmDBGrid, 1);
}

void TMnForm::BuildReference() {
  RfTabSheet = new TTabSheet(MnPageControl, "RfTabSheet", "Reference");
  auto* grid = new QGridLayout(RfTabSheet);
  auto group = [this](const char* name, const char* caption) { return new TGroupBox(RfTabSheet, name, caption); };
  GpBxRefDocs = group("GpBxRefDocs", "Reference documents");
  QHBoxLayout* r = Row(GpBxRefDocs);
  RfBtnDocSrch = Button(GpBxRefDocs, r, "RfBtnDocSrch", "Show this document");
  RfCmBxDocs = Combo(GpBxRefDocs, "RfCmBxDocs");
  RfCmBxDocs->setMinimumWidth(220);
  r->addWidget(RfCmBxDocs, 1);
  BtnRefDocFile = Button(GpBxRefDocs, r, "BtnRefDocFile", "Reference documents",
                         "    Add - Edit - Delete", "R", clOlive);
  GpBxSysInfo = group("GpBxSysInfo", "Computer Information");
  QHBoxLayout* s = Row(GpBxSysInfo);
  BtnSysInfo = Button(GpBxSysInfo, s, "BtnSysInfo", "System Information", "System", "Sy", clTeal);
  BtnMemInfo = Button(GpBxSysInfo, s, "BtnMemInfo", "Memory Information", "Memory", "Me", clTeal);
  BtnDrvInfo = Button(GpBxSysInfo, s, "BtnDrvInfo", "Drives Information", "Drives", "Dr", clTeal);
  BtnVidInfo = Button(GpBxSysInfo, s, "BtnVidInfo", "Video Information", "Video", "Vi", clTeal);
  GpBxSendFax = group("GpBxSendFax", "Sent Faxes");
  QHBoxLayout* f = Row(GpBxSendFax);
  BtnSentFaxLog = Button(GpBxSendFax, f, "BtnSentFaxLog", "View Sent Fax Log", "View Log", "Lg", clPurple);
  BtnViewSentFaxes = Button(GpBxSendFax, f, "BtnViewSentFaxes", "View Sent Faxes", "View Faxes", "Fx",
                            clPurple);
  GpBxRecvFax = group("GpBxRecvFax", "Received Faxes");
  QHBoxLayout* g = Row(GpBxRecvFax);
  BtnViewRecvFaxes = Button(GpBxRecvFax, g, "BtnViewRecvFaxes", "View Received Faxes", "View Faxes");
  BtnRecvFaxLog = Button(GpBxRecvFax, g, "BtnRecvFaxLog", "View Received Fax Log", "View Log");
  // The first two groups span both columns, and the two fax groups share the row below. Row 3 is
  // empty and takes all spare height, which keeps the groups at the top.
  grid->addWidget(GpBxRefDocs, 0, 0, 1, 2);
  grid->addWidget(GpBxSysInfo, 1, 0, 1, 2);
  grid->addWidget(GpBxSendFax, 2, 0);
  grid->addWidget(GpBxRecvFax, 2, 1);
  grid->setRowStretch(3, 1);
}

void TMnForm::BuildUtilities() {
  TabUtils = new TTabSheet(MnPageControl, "TabUtils", "Utilities");
  auto* page = new QVBoxLayout(TabUtils);
  PnlUtil = new TPanel(TabUtils, "PnlUtil");
  auto* grid = new QGridLayout(PnlUtil);
  // A row of the table below. It holds the address of the form's button member, not its value,
  // because the buttons do not exist yet: the loop creates each one and stores it through that
  // address.
  struct B {
    TSpeedButton** button;
    const char* name;
    const char* caption;
    const char* letters;
  };
  // The order here decides where a button stands, since the loop derives row and column from the
  // position.
  const B buttons[] = {
      {&BtnConvert, "BtnConvert", "Convert  US <--> Metric", "Cv"},
      {&BtnAmort, "BtnAmort", "Loan Payment Amortization", "$"},
      {&BtnZip, "BtnZip", "      Qn Zip", "Z"},
      {&BtnRecvFax, "BtnRecvFax", "Receive a Fax", "RF"},
      {&BtnPgp, "BtnPgp", "      PGP", "Pg"},
      {&BtnWipeFile, "BtnWipeFile", "    Secure File Delete", "W"},
      {&BtnMix, "BtnMix", "  MixMaster update", "Mx"},
      {&BtnNetStat, "BtnNetStat", "Port Connections", "Pc"},
      {&BtnDiskUsage, "BtnDiskUsage", "    Disk Usage", "Du"},
  };
  int i = 0;
  for (const B& b : buttons) {
    *b.button = Button(PnlUtil, nullptr, b.name, "", b.caption, b.letters, clTeal);
    (*b.button)->setMinimumWidth(220);
    // Fills downwards in columns of five: the first five buttons take column 0, the other four
    // column 1. Index 7, the port connections, gives row 7 % 5 = 2 and column 7 / 5 = 1.
    grid->addWidget(*b.button, i % 5, i / 5);
    ++i;
  }
  page->addWidget(PnlUtil);
  page->addStretch(1);
}

// Gives the buttons built without letters the glyph of a button with the same kind of action, such
// as the printer glyph of the word processor for all print buttons. Every page must have been
// built, and the source buttons must have been given letters.
void TMnForm::ShareGlyphs() {
  for (TSpeedButton* b : {CbBtnPrint, ClBtnPrint, MlBtnPrint, WmBtnPrint}) b->SetGlyph(WpBtnFilePrint->Glyph());
  CbBtnPhone->SetGlyph(WpBtnFax->Glyph());
  for (TSpeedButton* b : {CbBtnAddNote, ClBtnTaskAdd, ClBtnApptAdd, WmBtnAdd}) b->SetGlyph(CbBtnAdd->Glyph());
  for (TSpeedButton* b : {CbBtnNoteDelete, ClBtnTaskDelete, ClBtnApptDelete, WmBtnDelete})
    b->SetGlyph(CbBtnDelete->Glyph());
  for (TSpeedButton* b : {CbBtnNoteEdit, ClBtnTaskEdit, ClBtnApptEdit, WmBtnEdit})
    b->SetGlyph(CbBtnEdit->Glyph());
  WmBtnSearch->SetGlyph(ClBtnSearch->Glyph());
  RfBtnDocSrch->SetGlyph(ClBtnSearch->Glyph());
  BtnEmailDomain->SetGlyph(BtnCoPhoneCodes->Glyph());
  BtnRecvFaxLog->SetGlyph(BtnSentFaxLog->Glyph());
  BtnViewRecvFaxes->SetGlyph(BtnViewSentFaxes->Glyph());
}

// Only the name is bound. RunHandler looks the handler up at the click, so one registered or
// replaced after this call still takes effect.
void TMnForm::Bind(TSpeedButton* button, const std::string& handler) {
  buttonHandlers_.push_back(handler);
  button->OnClick = [this, handler](TObject* sender) { RunHandler(handler, sender); };
}

// Fills the handler map in two ways, from this class's own methods and from the Register functions
// of the other subsystems, and then ties the buttons to names. An entry under a name already
// present replaces the earlier one, so the order of the registrations counts.
void TMnForm::BindHandlers() {
  auto own = [this](const char* name, void (TMnForm::*fn)(TObject*)) {
    // fn is captured by value, since the parameter is gone by the time of the click.
    handlers_[name] = [this, fn](TObject* s) { (this->*fn)(s); };
  };
  own("MnBtnExitClick", &TMnForm::MnBtnExitClick);
  own("MnBtnAboutClick", &TMnForm::MnBtnAboutClick);
  own("MnBtnSetupClick", &TMnForm::MnBtnSetupClick);
  own("MnBtnHelpClick", &TMnForm::MnBtnHelpClick);
  own("BtnNetConnectClick", &TMnForm::BtnNetConnectClick);
  own("WpBtnFileNewClick", &TMnForm::WpBtnFileNewClick);
  own("WpBtnFileSaveClick", &TMnForm::WpBtnFileSaveClick);
  own("WpBtnFileCloseClick", &TMnForm::WpBtnFileCloseClick);
  own("BtnYearCalClick", &TMnForm::BtnYearCalClick);
  // The tools of the utility, fax and mail subsystems.
  RegisterUtilityHandlers(*this, handlers_);
  // Assigned after RegisterUtilityHandlers, so it wins over an entry of the same name made there.
  handlers_["BtnMixClick"] = [this](TObject* s) { BtnMixClick(s); };
  RegisterPageHandlers(*this, handlers_);
  RegisterDocumentHandlers(*this, handlers_);
  RegisterMailHandlers(*this, handlers_);
  RegisterFaxHandlers(*this, handlers_);

  // Buttons run their handler by name: "<name>Click".
  const std::vector<TSpeedButton*> buttons{
      MnBtnSetup, MnBtnHelp, MnBtnAbout, MnBtnExit, BtnNetConnect, WpBtnFileNew, WpBtnStartLtr,
      WpBtnFileOpen, WpBtnFileSave, WpBtnFileClose, BtnPrtPrev, WpBtnFilePrint, WpBtnFileEmail,
      BtnPgpEmail, WpBtnFax, WpBtnReplace, WpBtnUndo, WpBtnSpellCk, WpBtnFont, CbBtnAdd,
      CbBtnDelete, CbBtnEdit, CbBtnPhone, CbBtnPrint, CbBtnAddNote, CbBtnNoteDelete, CbBtnNoteEdit,
      BtnCoPhoneCodes, ClBtnTaskAdd, ClBtnTaskDelete, ClBtnTaskEdit, ClBtnApptAdd, ClBtnApptDelete,
      ClBtnApptEdit, ClBtnPrint, ClBtnSearch, BtnYearCal, ClBtnMonthView, ClBtnYearDown,
      ClBtnMonthDown, ClBtnMonthUp, ClBtnYearUp, MlBtnGetNewMail, MlBtnCancel, MlBtnPrint,
      MlBtnReply, MlBtnContBkAdd, MlBtnNewFolder, BtnEmptyTrash, BtnDecrypt, BtnAddPgpKey,
      BtnAddEmail, BtnEmailDomain, MlBtnFwd, WmBtnAdd, WmBtnDelete, WmBtnEdit, WmBtnPrint,
      WmBtnSearch, BtnDelProxy, RfBtnDocSrch, BtnRefDocFile, BtnSysInfo, BtnMemInfo, BtnDrvInfo,
      BtnVidInfo, BtnSentFaxLog, BtnViewSentFaxes, BtnViewRecvFaxes, BtnRecvFaxLog, BtnConvert,
      BtnAmort, BtnZip, BtnRecvFax, BtnPgp, BtnWipeFile, BtnMix, BtnNetStat, BtnDiskUsage};
  // MnBtnExit becomes "MnBtnExitClick". Renaming a button in a Build method without renaming its
  // handler would leave the button doing nothing.
  for (TSpeedButton* b : buttons) Bind(b, b->Name() + "Click");
  // Qt sends activated when the user picks an entry, not when code sets the index. B007F can
  // therefore set the box without starting this handler, and has to change the language itself.
  QObject::connect(MnComboBoxLang, &QComboBox::activated, this,
                   [this] { GuardedCall([this] { MnComboBoxLangChange(this); }); });
}

// The answer tells whether a handler of that name exists, not whether it succeeded: the call
// itself goes through GuardedCall.
bool TMnForm::RunHandler(const std::string& name, TObject* Sender) {
  // Every button and menu item has its handler (the start-up tests hold
  // each name to one); a name without one does nothing.
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return false;
  // Called through a copy, so a handler that alters the map while it runs does not destroy itself.
  TNotifyEvent handler = it->second;
  GuardedCall([&] { handler(Sender); });
  return true;
}

// ---------------------------------------------------------------- start-up

void TMnForm::FormCreate(TObject*) {
  // A window of the taskbar stays: with no notification area the tray icon
  // would be the only way back to a minimised window.
  SetWindowState(wsMaximized);
  // Created before the check for the data folder, so the tray icon exists even on the path that
  // ends the program.
  tray_ = std::make_unique<TTrayIcon>();
  tray_->SetHint("    Quillion 1.7   ");
  tray_->SetIcon(LetterGlyph("Q", clNavy, 32));
  tray_->OnClick = [this] { TrayClick(); };
  tray_->SetVisible(true);
  // The part of start-up that depends on settings waits for the first showing, since neither
  // DataMod nor SetupForm exists while the form is being constructed.
  OnShow = [this](TObject* s) { B007F(s); };
  ShareGlyphs();
  SetCaption(MainCaption);
  if (!DirectoryExists(AppDir + "Data")) {
    // QuillionMain asks for this state straight after constructing the form and ends with code 1.
    // The rest of the set-up is skipped, so no folder is created next to missing data.
    dataMissing_ = true;
    ErrorBox("Data files are missing!");
    return;
  }
  for (const char* folder : {"Backup", "Docs", "Fax-Recv", "Fax-Sent", "Mail", "SigFiles"}) {
    // Folders are handled one at a time: an existing one is passed over, and a failure with one
    // does not keep the others from being created.
    const std::string path = AppDir + folder;
    if (DirectoryExists(path)) continue;
    if (uint32_t rc = CreateDirectoryAt(path); rc != 0) {
      // Reported, and start-up goes on without the folder.
      ErrorBox("Cannot create the folder " + path + ": " + FileFailureText(rc));
    }
  }
  MnPageControl->SetActivePageIndex(0);
  RichEdit->setFocus();
  FillStatusBar();
  FillCombos();
  LoadProxies();
}

// Reads the lock keys once and changes the sections whose built-in text does not fit: number lock
// on and caps lock off need no change.
void TMnForm::FillStatusBar() {
  TLockKeys keys = ReadLockKeys();
  if (!keys.NumLock) WpStatusBar->SetSectionText(3, "nonum");
  if (keys.CapsLock) WpStatusBar->SetSectionText(4, "CAPS");
  WpStatusBar->SetSectionText(6, StartDateText());
}

// The folder's stored name, which is the one used in the mail table. The item's visible text is a
// translated caption and serves only where no name was attached.
std::string MailFolderOf(QTreeWidgetItem* item) {
  const QVariant folder = item->data(0, Qt::UserRole);
  return FromQString(folder.isValid() ? folder.toString() : item->text(0));
}

TTreeNode* AddMailFolderNode(TTreeView* tree, const std::string& folder, int imageIndex, int selectedIndex,
                             int language) {
  TTreeNode* node = tree->AddNode(MailFolderCaption(folder, language), imageIndex, selectedIndex);
  // Keeps the untranslated name beside the caption, so that the captions can be redone in another
  // language and the mail filter still finds the folder.
  node->Item()->setData(0, Qt::UserRole, ToQString(folder));
  return node;
}

// Until the language object has been created the answer is 1, English in LanguageNames.
int TMnForm::LanguageIndex() const { return MultiLang ? MultiLang->ActiveLanguage() : 1; }

// With no editor yet the text is that of insert mode.
std::string TMnForm::TypingModeText() const {
  return MnFormText(RichEdit && RichEdit->overwriteMode() ? mxOverWrite : mxInsert, LanguageIndex());
}

std::string TMnForm::StartDateText() const {
  // "mmmm d, yyyy" with the month named as the month list names it.
  int y, m, d;
  DecodeDate(::Date(), y, m, d);
  // Taken from the month list so that the date follows the language of the window. The count test
  // covers a list not yet filled, where the system's month name is used. For 5 March 2024 the list
  // is read at index 2 and the result is "March 5, 2024" in English.
  const std::string month = ClComboBoxMonth && ClComboBoxMonth->count() >= m
                                ? FromQString(ClComboBoxMonth->itemText(m - 1))
                                : FormatDateTime("mmmm", ::Date());
  return month + " " + std::to_string(d) + ", " + std::to_string(y);
}

// Redoes the texts that the language object's AfterLanguageChanged leaves to this method. Each
// control is tested first, so it can run while some of them are still missing.
void TMnForm::ShowLanguageTexts() {
  const int language = LanguageIndex();
  std::array<std::string, 7> days;
  // Counts up from mxSunday, so the seven day texts must stay consecutive in TMnText, Sunday
  // first.
  for (int d = 0; d < 7; ++d) days[static_cast<size_t>(d)] = MnFormText(static_cast<TMnText>(mxSunday + d), language);
  if (ClCalendar) ClCalendar->SetDayNames(days);
  if (MlDBListView) {
    const TMnText titles[] = {mxMailAddress, mxMailSubject, mxMailDate, mxMailTime};
    TDBListColumns& columns = MlDBListView->DBColumns();
    // Titles exist for four columns; further columns keep their captions, and a list with fewer is
    // not overrun.
    for (int c = 0; c < columns.Count() && c < 4; ++c) columns.Items(c)->SetCaption(MnFormText(titles[c], language));
  }
  if (MlTreeView) {
    for (int n = 0; n < MlTreeView->NodeCount(); ++n) {
      QTreeWidgetItem* item = MlTreeView->Nodes(n)->Item();
      // Starts from the stored folder name, not from the present caption, so repeated changes of
      // language never translate a translation.
      item->setText(0, ToQString(MailFolderCaption(MailFolderOf(item), language)));
    }
  }
  if (WpStatusBar) {
    RichEditChange(this);
    WpStatusBar->SetSectionText(5, TypingModeText());
    WpStatusBar->SetSectionText(6, StartDateText());
  }
}

// Relies on the order in which the Build methods filled the boxes: months from index 0, years from
// FirstCalendarYear and the sort names as listed.
void TMnForm::FillCombos() {
  int y, m, d;
  DecodeDate(::Date(), y, m, d);
  CmBxContSort->setCurrentIndex(0);
  ClComboBoxMonth->setCurrentIndex(m - 1);
  const int yearIndex = y - FirstCalendarYear();
  // In 2024 the index is 2024 - 1998 = 26. A year beyond the end of the list selects nothing.
  ClComboBoxYear->setCurrentIndex(yearIndex < ClComboBoxYear->count() ? yearIndex : -1);
  WmComboBoxSort->setCurrentIndex(2);
}

// A missing file simply leaves the box empty. The lines are read into a separate list first, so a
// failed read is reported without leaving half a list in the box.
void TMnForm::LoadProxies() {
  CmBxProxy->Items().Clear();
  const std::string name = AppDir + "proxies.txt";
  if (!FileExists(name)) return;
  TStringList lines;
  try {
    lines.LoadFromFile(name);
  } catch (const Exception& e) {
    ErrorBox(e.Message());
    return;
  }
  CmBxProxy->Items().Assign(&lines);
  // The first proxy is preselected; an empty file selects nothing.
  CmBxProxy->SetItemIndex(CmBxProxy->Items().Count() > 0 ? 0 : -1);
}

void TMnForm::SaveProxies() {
  TStringList lines;
  lines.Assign(&CmBxProxy->Items());
  // The user's list is replaced whole or not at all: a kill or a full disk
  // leaves the old list.
  const std::string name = AppDir + "proxies.txt";
  if (const uint32_t failure = WriteFileReplacing(name, lines.Text()); failure != 0)
    ErrorBox("Cannot save the list of proxies to " + name + ": " + FileFailureText(failure));
}

// Runs at every showing but does its work once, and not before both the data module and the setup
// form exist. The flag is set ahead of the work, so a showing caused by one of the steps cannot
// start it again.
void TMnForm::B007F(TObject*) {
  if (started_ || !DataMod || !SetupForm) return;
  started_ = true;
  // The limits 0 to 8 match the nine entries of LanguageNames, with 1, English, as the fallback. A
  // language added there needs the upper limit raised too.
  const int language = LineNumber(SetupForm->Line(setup_line::Language), 0, 8, 1);
  MnComboBoxLang->setCurrentIndex(language);
  // Comes before FillMailFolders, which writes the folder captions in the active language.
  MultiLang->SetActiveLanguage(static_cast<uint8_t>(language));
  std::string fontName = SetupForm->Line(setup_line::FontName);
  if (fontName.empty()) fontName = "Times New Roman";
  const int fontSize = LineNumber(SetupForm->Line(setup_line::FontSize), 1, 1638, 12);
  // Changing the font can mark the document as modified. The flag is put back so that an untouched
  // document does not lead to a question about saving when the program closes.
  const bool modified = RichEdit->Modified();
  RichEdit->Font().SetName(fontName);
  RichEdit->Font().SetSize(fontSize);
  RichEdit->SetModified(modified);
  DataMod->WpMenu->AttachTo(WpTabSheet);
  DataMod->WpMenu->AttachTo(RichEdit);
  DataMod->MlMenu->AttachTo(MlRichEdit);
  // Possible only now, because the menu belongs to the data module, which came after FormCreate
  // made the icon.
  if (tray_) tray_->PopupMenu = DataMod->TrayMenu->BuildMenu(this);
  FillReferenceDocs();
  FillMailFolders();
  RecoverBackups();
  if (SetupForm->Line(setup_line::Backup).empty()) SetupForm->SetLine(setup_line::Backup, "0");
  RestoreWindowState();
}

// The settings record lives in the same table as the reference documents, so the filter is turned
// round to list everything but that record. Names are gathered in a temporary list, and the table
// is left on the settings record again.
void TMnForm::FillReferenceDocs() {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  TStringList names;
  refdocs->SetFilter("RecordName <> 'SetupRecord'");
  for (refdocs->First(); !refdocs->Eof(); refdocs->Next()) names.Add(refdocs->FieldByName("RecordName")->AsString());
  RfCmBxDocs->Items().Assign(&names);
  RfCmBxDocs->SetItemIndex(names.Count() > 0 ? 0 : -1);
  // Puts back the filter that selects the settings record. Left on the documents, the table would
  // offer a document to code that expects the settings.
  refdocs->SetFilter("RecordName = 'SetupRecord'");
}

// Rebuilds the tree from the folder table, selects the inbox and filters the mail table to match.
// It uses DataMod without a test, so the data module must exist.
void TMnForm::FillMailFolders() {
  TQdbTable* folders = DataMod->ECatTbl;
  MlTreeView->ClearNodes();
  TTreeNode* inbox = nullptr;
  for (folders->First(); !folders->Eof(); folders->Next()) {
    const std::string name = folders->FieldByName("CategoryName")->AsString();
    int image = 0, selected = 1;
    // The images are taken in pairs, the normal one and the selected one. Names that are not
    // special keep 0 and 1. The comparison is with the stored names, which do not change with the
    // language.
    if (name == "Trash") image = 2, selected = 3;
    else if (name == "Sent") image = 8, selected = 9;
    else if (name == "InBox" || name == "OutBox") image = 6, selected = 7;
    TTreeNode* node = AddMailFolderNode(MlTreeView, name, image, selected, LanguageIndex());
    if (name == "InBox" && !inbox) inbox = node;
  }
  // Without an "InBox" the first folder takes its place; with no folders at all inbox stays null
  // and the filter below falls back to the name "InBox".
  if (!inbox && MlTreeView->NodeCount() > 0) inbox = MlTreeView->Nodes(0);
  MlTreeView->SetSelected(inbox);
  // The mail list shows the selected folder.
  std::string folder = inbox ? MailFolderOf(inbox->Item()) : "InBox";
  std::string quoted;
  // A quote within a quoted filter text is written twice: the folder Bob's becomes 'Bob''s'.
  // Unchanged, it would end the text early and break the filter.
  for (char c : folder) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  DataMod->EmailTbl->SetFilter("MailCategory = '" + quoted + "'");
  DataMod->EmailTbl->SetFiltered(true);
  // Counted after the filter is on, so the number is that of the selected folder.
  MlLblEmailsNum->setText(QString::number(DataMod->EmailTbl->RecordCount()));
  MlRichEdit->clear();
  MlListView2->hide();
}

// Acts on "Norm" and "Min"; any other value, "Max" and empty included, leaves the window maximised
// as it already is.
void TMnForm::RestoreWindowState() {
  const std::string state = SetupForm->Line(setup_line::WindowState);
  if (state == "Norm") {
    const std::string top = SetupForm->Line(setup_line::WindowTop);
    const std::string left = SetupForm->Line(setup_line::WindowLeft);
    // Both coordinates must be readable, otherwise the window stays maximised: half a position is
    // not used.
    if (IsLineNumber(top) && IsLineNumber(left)) {
      // Top and Left are the frame's, title bar included: that is what is
      // stored at the end, so the window opens where it was closed.
      SetWindowState(wsNormal);
      PlaceFrame(LineNumber(left, -100000, 100000, 0), LineNumber(top, -100000, 100000, 0));
    }
  } else if (state == "Min") {
    // This runs while the window is being shown. The zero timer defers the minimising until
    // control is back in the event loop, after the showing that would otherwise undo it.
    QTimer::singleShot(0, this, [this] { showMinimized(); });
  }
}

void TMnForm::TrayClick() {
  if (Application) {
    Application->Restore();
    Application->BringToFront();
  }
}

void TMnForm::TrayRightClick() {
  if (DataMod) DataMod->TrayMenu->Popup(QCursor::pos());
}

// ---------------------------------------------------------------- shutdown

void TMnForm::FormClose(TObject*, TCloseAction& Action) {
  // Every question comes before anything ends: a No or a Cancel to any of
  // them leaves the fax call going and every document open, as they were
  // (a save the user said Yes to stays made).
  if (!MayEndFaxSessionToQuit()) {
    // caNone keeps the window open; nothing has been ended at this point.
    Action = caNone;
    return;
  }
  MnPageControl->SetActivePageIndex(0);
  PageControl1->SetActivePageIndex(0);
  // Taken once, because the closing loop below removes pages while it counts.
  const int documents = DocumentCount();
  for (int i = 0; i < documents; ++i) {
    // SettleDocumentChanges takes no index and works on the active document, so each one is
    // brought forward before its question.
    ActivateDocument(i);
    if (!SettleDocumentChanges()) {
      Action = caNone;
      return;
    }
  }
  // First step that cannot be taken back, hence after the last question.
  EndFaxSessionToQuit();
  // Each document's changes are saved or let go by now.
  for (int i = 0; i < documents; ++i) {
    // Index 0 at each turn, not i: as documents are closed the remaining ones move down.
    ActivateDocument(0);
    CloseActiveDocument();
  }
  // Done once every document has been settled, since B007F calls RecoverBackups at the next start
  // and would find what is left here.
  EmptyBackup();
  // A failure to save the proxies is reported but does not stop the closing, and the window state
  // is still stored.
  try {
    SaveProxies();
  } catch (const Exception& e) {
    ErrorBox(e.Message());
  }
  StoreWindowState();
}

// Best effort: a folder that cannot be listed is left as it is, and a file that cannot be deleted
// does not stop the others. Entries for which FileExists is false are passed over.
void TMnForm::EmptyBackup() {
  std::vector<std::string> entries;
  const std::string folder = AppDir + "Backup";
  if (ListDirectory(folder, &entries) != 0) return;
  for (const std::string& name : entries) {
    const std::string path = folder + "/" + name;
    if (!FileExists(path)) continue;
    // Cleared first because Windows refuses to delete a read-only file.
    SetFileReadOnly(path, false);
    DeleteFileAt(path);
  }
}

// Writes the window state within one Edit and Post of the settings record. Without the data
// module, the setup form or an open, non-empty table there is nowhere to store it, and closing
// goes on without it.
void TMnForm::StoreWindowState() {
  if (!DataMod || !SetupForm) return;
  TQdbTable* refdocs = DataMod->RefDocTbl;
  if (!refdocs->Active() || refdocs->RecordCount() == 0) return;
  // The filter must select the settings record before Edit, or the lines would be written into
  // whichever record the table stands on.
  refdocs->SetFilter("RecordName = 'SetupRecord'");
  refdocs->Edit();
  if (isMaximized()) {
    // Top and Left are left alone, so the last normal position survives a run that ended
    // maximised.
    SetupForm->SetLine(setup_line::WindowState, "Max");
  } else {
    SetupForm->SetLine(setup_line::WindowState, "Norm");
    // A place not known (no report from the window manager yet, none asked
    // for) leaves the stored one: the client area's corner is not the
    // frame's, and the next start would open lower by the title bar.
    if (const std::optional<QPoint> frame = KnownFramePlace()) {
      SetupForm->SetLine(setup_line::WindowTop, std::to_string(frame->y()));
      SetupForm->SetLine(setup_line::WindowLeft, std::to_string(frame->x()));
    }
  }
  // Tested last so that "Min" replaces the "Max" or "Norm" written above; a position stored with
  // "Norm" stays.
  if (isMinimized()) SetupForm->SetLine(setup_line::WindowState, "Min");
  refdocs->Post();
}

// Called by the destructor while tray_ still lives. The icon is hidden here so that it does not
// stay behind in the notification area.
void TMnForm::FormDestroy(TObject*) {
  if (tray_) tray_->SetVisible(false);
}

// ---------------------------------------------------------------- buttons

void TMnForm::MnBtnExitClick(TObject*) { Close(); }

void TMnForm::MnBtnAboutClick(TObject*) {
  TAboutForm about(this);
  about.ShowModal();
}

// Selects the settings record and puts it in edit state before the dialog opens. This method
// neither posts nor cancels the edit.
void TMnForm::MnBtnSetupClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  refdocs->SetFilter("RecordName = 'SetupRecord'");
  refdocs->Edit();
  SetupForm->ShowModal();
}

void TMnForm::MnBtnHelpClick(TObject*) {
  InformationBox("Help is not available: no help viewer for " + AppDir + "QnHelp.hlp");
}

// Changes the language of the window only; the settings line is not written here.
void TMnForm::MnComboBoxLangChange(TObject*) {
  MultiLang->SetActiveLanguage(static_cast<uint8_t>(MnComboBoxLang->currentIndex()));
}

// Hands the calendar page's year list to the yearly calendar, so the same index means the same
// year in both boxes.
void TMnForm::BtnYearCalClick(TObject*) {
  TYearCalForm yearCal(this);
  for (int i = 0; i < ClComboBoxYear->count(); ++i)
    yearCal.CmBxYears->Items().Add(FromQString(ClComboBoxYear->itemText(i)));
  const int index = ClCalendar->Year() - FirstCalendarYear();
  // The calendar can be moved to a year outside the list, and then nothing is selected. For 2030
  // the index is 2030 - 1998 = 32.
  yearCal.CmBxYears->SetItemIndex(index >= 0 && index < ClComboBoxYear->count() ? index : -1);
  // Called directly so that the form is filled for the selected year before it appears.
  yearCal.CmBxYearsChange(&yearCal);
  yearCal.ShowModal();
}

// ------------------------------------------------------------ documents

int TMnForm::DocumentCount() const { return PageControl1->PageCount(); }

// Null for an index out of range or a page without an editor; DocumentModified and
// DocumentPlainText then answer false. The editor is looked up among the page's child widgets, so
// no separate list of editors has to be kept in step.
TqnRichEdit* TMnForm::DocumentEditor(int index) const {
  if (index < 0 || index >= PageControl1->PageCount()) return nullptr;
  return PageControl1->Pages(index)->findChild<TqnRichEdit*>();
}

bool TMnForm::DocumentModified(int index) const {
  TqnRichEdit* editor = DocumentEditor(index);
  return editor && editor->Modified();
}

bool TMnForm::DocumentPlainText(int index) const {
  TqnRichEdit* editor = DocumentEditor(index);
  return editor && editor->PlainText();
}

// Unlike DocumentEditor this does not test the index: the caller must keep it from 0 to
// DocumentCount() - 1. The same holds for SetDocumentCaption.
std::string TMnForm::DocumentCaption(int index) const {
  return PageControl1->Pages(index)->Caption();
}

void TMnForm::SetDocumentCaption(int index, const std::string& caption) {
  PageControl1->Pages(index)->SetCaption(caption);
}

// Calls the change handler itself, so that the form's idea of the current document follows even
// when the page was already the active one.
void TMnForm::ActivateDocument(int index) {
  PageControl1->SetActivePageIndex(index);
  PageControl1Change(this);
}

// The last document page is never removed. Deleting a page deletes its editor with it, so pointers
// from DocumentEditor for that page are dead afterwards, and the first page is made current.
void TMnForm::FreeDocument(int index) {
  if (DocumentCount() < 2) return;
  delete PageControl1->Pages(index);
  ActivateDocument(0);
}

// ------------------------------------------------------------- services

TDateTime TMnForm::CalendarDate() const { return ClCalendar->CalendarDate(); }

void TMnForm::SetCalendarDate(TDateTime date) { ClCalendar->SetCalendarDate(date); }

std::string TMnForm::MailViewText() const { return FromQString(MlRichEdit->toPlainText()); }

bool TMnForm::MailViewHasSelection() const { return MlRichEdit->textCursor().hasSelection(); }

// With all set, the whole text is selected first and stays selected after the copy.
void TMnForm::CopyMailView(bool all) {
  if (all) MlRichEdit->selectAll();
  MlRichEdit->copy();
}

int TMnForm::WinExecAndWait32(const std::string& commandLine, uint16_t) {
  return RunCommandLineAndWait(commandLine);
}

// The box counts from 0 and ports from 1, so index 0 asks about port 1. Without a setup form or a
// choice the index is -1 and port 0 is asked about.
bool TMnForm::ComPortBusy() {
  const int index = SetupForm ? SetupForm->SetupComboBoxComPort->currentIndex() : -1;
  return ::ComPortBusy(index + 1);
}

void TMnForm::WipeFile(const std::string& fileName, int32_t passes) {
  WipeFileContents(fileName, passes);
}

void TMnForm::MakePgpPif() {
  // Makes "doPGP.pif" empty in the PGP scratch folder: settings line 35 or,
  // when that is empty, this run's private folder (never the current
  // directory, which is the program folder). PGP runs here as a program of
  // its own, without a console window to set up, so the file carries
  // nothing; every PGP function makes it before its run and deletes it from
  // the same folder afterwards, and a folder it cannot be written to stops
  // the run before PGP starts.
  const std::string name = PgpSettingsNow().Temp + "doPGP.pif";
  // Opening with trunc is enough to create the empty file; it is closed when the method ends.
  std::ofstream out(ResolveFileName(name), std::ios::binary | std::ios::trunc);
  if (!out) throw EInOutError("Cannot create " + name, 3);
}

// Works as a switch, with the tag of the dialler as its state: 1 means a connection was started
// and the next click cancels it, 0 means the next click starts one. Every way out that does not
// start a connection must leave the tag at 0.
void TMnForm::BtnNetConnectClick(TObject*) {
  TqsRas* ras = DataMod->MlqsRas1;
  if (ras->Tag() == 1) {
    ras->Cancel();
    ras->SetTag(0);
    SetCaption(MainCaption);
    return;
  }
  const TStringList& entries = ras->GetEntries();
  if (entries.Count() == 0) {
    ShowMessage("No Dial Up connections are set up");
    return;
  }
  if (ComPortBusy()) {
    ShowMessage("Modem being used,\r\nor wrong COM port in Setup");
    return;
  }
  // Set before the dialog opens, so both the cancelled choice and the exception below have to take
  // it back.
  ras->SetTag(1);
  try {
    TModalResult result;
    {
      // The inner block destroys the dialog before Connect is called.
      TSelectRASForm picker(this);
      for (int i = 0; i < entries.Count(); ++i) picker.LbRasEntries->addItem(ToQString(entries.Strings(i)));
      picker.LbRasEntries->setCurrentRow(0);
      result = picker.ShowModal();
    }
    if (result == mrOk) {
      // The tag stays at 1 after this, which is what makes the next click a cancel.
      ras->Connect();
    } else {
      ras->SetTag(0);
    }
  } catch (const Exception&) {
    ShowMessage("Unable to Connect");
    ras->SetTag(0);
  }
}

// Repeats the pairings of the Build methods, which got null sources because the form was
// constructed first. It must run after the data module is created and before the window is shown;
// a new grid needs a line here as well.
void TMnForm::BindDataSources() {
  CbDBGridContacts->SetDataSource(DataMod->CbContSrc);
  CbDBGridNotes->SetDataSource(DataMod->CbNotesSrc);
  CbVertGrid->SetDataSource(DataMod->CbContSrc);
  ClDBGridTasks->SetDataSource(DataMod->ClTasksSrc);
  ClDBGridAppts->SetDataSource(DataMod->ClApptsSrc);
  MlDBListView->SetDataSource(DataMod->EmailSrc);
  WmDBGrid->SetDataSource(DataMod->WebMarksSrc);
  MlTreeView->SetImages(DataMod->MlDirImages);
}

// ---------------------------------------------------------------- entry

int QuillionMain(int argc, char** argv) {
  // Where nobody can see a window, every box goes to standard error; with
  // no display at all the program ends after its start-up checks.
  const bool unseen = !WindowsCanBeSeen();
  // A platform named in the environment counts as a choice: the program then runs on normally,
  // with its boxes on standard error if the windows are unseen.
  const bool noDisplay = unseen && GetEnvironmentText("QT_QPA_PLATFORM").empty();
  // Must precede TApplication, because Qt picks its platform when the application object is
  // constructed; with no display that would otherwise fail.
  if (noDisplay) SetEnvironmentText("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  TConsolePrompts console("quillion");
  // Declared after console so that it is destroyed first: the redirection ends while the object it
  // points to still exists.
  std::optional<TPromptsScope> toConsole;
  if (unseen) toConsole.emplace(console);
  // A change a kill cut short that a file's first opening took back is
  // said once, in a box of its own (on standard error where none is seen).
  SetCutChangeTeller([](const std::string& text) { ShowMessage(FileNameFromUtf8(text)); });
  // Needs the application object for the program's path, and comes before the instance key and the
  // form, which both use it.
  AppDir = IncludeTrailingPathDelimiter(ExtractFileDir(app.ExeName()));
  // One copy per user, display and program folder, claimed before anything
  // is read. A start with no display ends after its checks: it never asks
  // a copy on some display to come forward, nor keeps one from starting.
  TSingleInstance instance(MainCaption + "\n" + DisplayName() + "\n" + AppDir);
  // A copy already running ends this one with code 0, which is not an error. The test of noDisplay
  // comes first, so Claim is not called at all without a display.
  if (!noDisplay && !instance.Claim()) return 0;
  std::unique_ptr<TSplashForm> splash = std::make_unique<TSplashForm>(nullptr);
  splash->show();
  // The event loop does not run yet, so the splash window is painted at once and pending events
  // are handled by hand; otherwise it could stay blank while the forms load.
  splash->repaint();
  app.ProcessMessages();
  app.SetTitle("Quillion 1.7");
  std::unique_ptr<TMnForm> main = std::make_unique<TMnForm>();
  // The form has already shown its message, so only the exit code is left to give.
  if (main->DataMissing()) return 1;
  if (noDisplay) {
    ErrorBox("Quillion cannot show its windows: there is no display.");
    return 1;
  }
  app.SetMainForm(main.get());
  std::unique_ptr<TDataMod> data;
  try {
    // After the form and before the setup form, which reads its settings from a table of this
    // module.
    data = std::make_unique<TDataMod>(nullptr);
  } catch (const std::exception& e) {
    // With a table closed no later step could work: the program ends
    // after the message.
    app.ShowException(e);
    return 1;
  }
  std::unique_ptr<TSetupForm> setup;
  try {
    // The inner handler adds the table's name to the engine error and throws the same object on,
    // so the outer one shows the completed message. Other exceptions go straight to the outer
    // handler.
    try {
      setup = std::make_unique<TSetupForm>(main.get());
    } catch (EQdbEngineError& e) {
      // The settings record is read here, blob file and all.
      NameDamagedTable(e, data->RefDocTbl->TableName());
      throw;
    }
  } catch (const std::exception& e) {
    app.ShowException(e);
    return 1;
  }
  auto findReplace = std::make_unique<TFindReplaceForm>(main.get());
  // Both before the window is shown: the showing starts B007F, which returns without doing
  // anything unless DataMod and SetupForm exist.
  main->BindDataSources();
  splash->hide();
  splash.reset();
  main->showMaximized();
  int code = app.Run();
  // The reverse of the order of creation. The two forms were given the main form as owner and must
  // go before it, and the setup form goes before the data module whose tables it uses.
  findReplace.reset();
  setup.reset();
  data.reset();
  main.reset();
  return code;
}
