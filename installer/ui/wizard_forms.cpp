/*
 * Builds the installer's windows and the dialog components that offer them. Wizard pages share the
 * frame laid out by TWizardPage (theme picture, text column, button row); a page adds its own
 * widgets to Text in its constructor and refreshes changing content in InitializeBeforeShowing,
 * after the base version has run. What the user picks goes at once to the main translator or to an
 * install container and is not held back until Next. Page dialogs hand over a form factory when
 * constructed and adjust the finished form in AssignDialogProperties. The status dialog stands
 * apart: it owns its window and drives it directly from the show and hide codes.
 */
#include "installer/ui/wizard_forms.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "installer/install.h"
#include "installer/path_expansion.h"
#include "installer/shell_link.h"
#include "installer/ui/folder_dialog.h"
#include "installer/ui/pictures.h"
#include "platform/core/event_pump.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/make_path.h"
#include "platform/ui/qt_text.h"

namespace {

// Pairs the class name with a factory that builds a T on the given owner. The lambda captures
// nothing, so the entry may be copied and kept for longer than the dialog that made it. T must
// derive from TBaseInstallForm and be constructible from the owner alone.
template <typename T>
TPageFormClass PageClass(const char* name) {
  return {name, [](QWidget* owner) -> TBaseInstallForm* { return new T(owner); }};
}

// The picture name is taken from the first source that applies: the page's own dialog if it names
// one, then the engine, then a fixed default when there is no engine. An engine's name is returned
// as it is, even when empty.
std::string ThemeName(TBaseInstallForm* page) {
  if (page->DC && !page->DC->ThemeBitmap.empty()) return page->DC->ThemeBitmap;
  if (TCustomInstall* e = InstallEngine()) return e->DialogThemeBitmap;
  return "INSTALLTHEME1";
}

// Lets waiting events through so that a window just shown gets drawn while the caller stays busy.
// Exceptions from the handlers run here are dropped, so they cannot break off the step that wanted
// the window updated. Handlers may run inside this call, so callers must leave their state
// consistent first.
void Pump() {
  try {
    EventPump().ProcessMessages();
  } catch (...) {
  }
}

}  // namespace

// --- TWizardPage ---

TWizardPage::TWizardPage(QWidget* owner, TManagerType managerType, int order) : TBaseInstallForm(owner) {
  // The manager is looked up once, at construction, and is nullptr when the current engine holds
  // none of this type.
  DM = FindDialogManager(managerType);
  Order = order;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(10, 10, 10, 10);
  top->setSpacing(12);
  ThemeImage = new QLabel(this);
  ThemeImage->setObjectName("ThemeBitmap");
  ThemeImage->setAlignment(Qt::AlignCenter);
  ThemeImage->setFrameShape(QFrame::Panel);
  ThemeImage->setFrameShadow(QFrame::Sunken);
  // The fixed width gives InitializeBeforeShowing a dependable width to scale the picture to, even
  // before the layout has run.
  ThemeImage->setFixedWidth(150);
  top->addWidget(ThemeImage);
  // This column takes the width the picture leaves. Derived constructors append to it, so the
  // order of their calls is the order on the page from top to bottom.
  Text = new QVBoxLayout;
  Text->setSpacing(10);
  top->addLayout(Text, 1);
  outer->addLayout(top, 1);
  auto* bevel = new QFrame(this);
  bevel->setObjectName("Bevel1");
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  outer->addWidget(bevel);
  auto* buttons = new TPanel(this, "ButtonPanel");
  buttons->SetBevelOuter(bvNone);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(10, 8, 10, 10);
  row->addStretch(1);
  BackBtn = new TTranslateBitBtn(buttons, "BackBtn", 4, "< Previous");
  ProceedBtn = new TTranslateBitBtn(buttons, "ProceedBtn", 5, "Next >");
  FinishBtn = new TTranslateBitBtn(buttons, "FinishBtn", 72, "Finish");
  CancelBtn = new TTranslateBitBtn(buttons, "CancelBtn", 6, "Cancel");
  for (TTranslateBitBtn* b : {BackBtn, ProceedBtn, FinishBtn}) row->addWidget(b);
  row->addSpacing(10);
  row->addWidget(CancelBtn);
  // Finish starts hidden, and the ending pages swap it with Next when they turn out to be the last
  // page.
  FinishBtn->hide();
  CancelBtn->SetCancel(true);
  // The handlers call virtual methods, so a page changes what its buttons do by overriding Back,
  // Next or Cancel, without touching the buttons.
  BackBtn->OnClick = [this](TObject*) { Back(); };
  ProceedBtn->OnClick = [this](TObject*) { Next(); };
  // Finish takes the same path as Next, so an override of Next also covers the last page.
  FinishBtn->OnClick = [this](TObject*) { Next(); };
  CancelBtn->OnClick = [this](TObject*) { Cancel(); };
  outer->addWidget(buttons);
}

// Appends a label to the Text column and returns it, so a page can keep a pointer if it has to
// change the label later. The label belongs to the page.
TTranslateLabel* TWizardPage::AddLabel(const std::string& name, int glid, const std::string& english) {
  auto* l = new TTranslateLabel(this, name, glid, english);
  Text->addWidget(l);
  return l;
}

// Prepares the parts that depend on the page's size and its place among the other pages, which the
// constructor cannot know yet. Overrides call this first and then change the buttons, since it
// sets Back, the focus and the default button anew.
void TWizardPage::InitializeBeforeShowing() {
  const QPixmap theme = InstallerPicture(ThemeName(this));
  // The picture is fitted into 146 pixels of width (150 less 4) and the page height less 80,
  // keeping its proportions. A page 395 high allows 315; one 150 high would allow only 70, so the
  // lower limit of 100 applies.
  ThemeImage->setPixmap(theme.scaled(ThemeImage->width() - 4, std::max(100, height() - 80), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation));
  BackBtn->setVisible(!IsFirstPage());
  // Before the page is on screen isVisible() is false for its children, so the second test does
  // the work: isHidden() is true only for a button hidden explicitly, and such a button must not
  // get the focus.
  if (ProceedBtn->isVisible() || !ProceedBtn->isHidden()) ProceedBtn->setFocus();
  ProceedBtn->SetDefault(true);
}

// Takes Back away from a page used through its dialog component. InitializeBeforeShowing decides
// about Back again, so this has to come after it to last.
void TWizardPage::AdjustForDialog() { BackBtn->hide(); }

// --- TSelectLanguageForm ---

TSelectLanguageForm::TSelectLanguageForm(QWidget* owner) : TWizardPage(owner, dmBeforeInstall, 0) {
  SetName("SelectLanguageForm");
  SetCaptionText(62, "Select a language");
  // Each slot starts with the neutral picture; InitializeBeforeShowing replaces the slots of the
  // languages it lists. The array is indexed by language ident.
  for (QPixmap& p : Flags) p = InstallerPicture("BM_LANG_NONE");
  LanguageGrid = new QTableWidget(this);
  LanguageGrid->setObjectName("LanguageGrid");
  LanguageGrid->setColumnCount(2);
  LanguageGrid->horizontalHeader()->hide();
  LanguageGrid->verticalHeader()->hide();
  LanguageGrid->horizontalHeader()->setDefaultSectionSize(140);
  LanguageGrid->verticalHeader()->setDefaultSectionSize(48);
  LanguageGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LanguageGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  LanguageGrid->setIconSize(QSize(32, 20));
  LanguageGrid->setShowGrid(false);
  Text->addWidget(LanguageGrid, 1);
  // Two signals are needed: a click on the cell that is already current raises only cellClicked,
  // while moving with the arrow keys raises only currentCellChanged. A click on a new cell raises
  // both, so ChooseCell may run twice for the same language.
  QObject::connect(LanguageGrid, &QTableWidget::cellClicked, LanguageGrid, [this](int r, int c) { ChooseCell(r, c); });
  QObject::connect(LanguageGrid, &QTableWidget::currentCellChanged, LanguageGrid,
                   [this](int r, int c, int, int) { ChooseCell(r, c); });
}

void TSelectLanguageForm::InitializeBeforeShowing() {
  TWizardPage::InitializeBeforeShowing();
  TTranslator* t = MainTranslator();
  if (!t) return;
  // Clearing the grid and setting the current cell below can raise currentCellChanged. The flag
  // makes ChooseCell ignore that, so that merely showing the page does not switch the language.
  filling_ = true;
  std::vector<TLanguage*> languages;
  for (int v = 0; v < kQiLanguageCount; ++v) {
    if (v == plUser) continue;
    TLanguage* l = t->Language(static_cast<TQiLanguage>(v));
    // A language is offered only when its table holds more than one string; plUser is left out
    // before that as it is not an entry of its own in the grid.
    if (l && l->Strings().Count() > 1) languages.push_back(l);
  }
  const int columns = LanguageGrid->columnCount();
  LanguageGrid->clear();
  // Estimates the rows. With two columns, 3 languages give 1.5 + 0.1, rounded to 2, and 4 give
  // 2.1, rounded to 2. With three columns the estimate can fall short: 4 languages give 1.43,
  // rounded to 1, and the loop below then adds the row.
  LanguageGrid->setRowCount(static_cast<int>(std::lround(static_cast<double>(languages.size()) / columns + 0.1)));
  const TQiLanguage current = t->Target() ? t->Target()->LanguageIdent() : plEnglish;
  for (size_t i = 0; i < languages.size(); ++i) {
    TLanguage* l = languages[i];
    Flags[static_cast<size_t>(l->LanguageIdent())] = InstallerPicture(l->BitmapName());
    // Cells fill row by row: with two columns, entry 3 goes to row 1, column 1.
    const int row = static_cast<int>(i) / columns, col = static_cast<int>(i) % columns;
    if (row >= LanguageGrid->rowCount()) LanguageGrid->setRowCount(row + 1);
    auto* item = new QTableWidgetItem(QIcon(Flags[static_cast<size_t>(l->LanguageIdent())]),
                                      ToQString(LangIdToString(l->LanguageIdent())));
    // The ident travels with the cell, so ChooseCell does not depend on the order or on the
    // translated name.
    item->setData(Qt::UserRole, static_cast<int>(l->LanguageIdent()));
    LanguageGrid->setItem(row, col, item);
    if (l->LanguageIdent() == current) LanguageGrid->setCurrentCell(row, col);
  }
  filling_ = false;
}

// Switches the whole installer to the language of the cell. With an odd number of languages the
// last cell has no item, and choosing it changes nothing.
void TSelectLanguageForm::ChooseCell(int row, int column) {
  if (filling_) return;
  QTableWidgetItem* item = LanguageGrid->item(row, column);
  TTranslator* t = MainTranslator();
  if (!item || !t) return;
  const auto language = static_cast<TQiLanguage>(item->data(Qt::UserRole).toInt());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The grid is disabled during the switch so that no second choice can start while the forms are
  // being retranslated.
  LanguageGrid->setEnabled(false);
  // Undoes both steps on the way out, also when the switch throws. Qt keeps override cursors on a
  // stack, so the one set above needs exactly one restore, or the wait cursor would stay.
  struct TRestore {
    QTableWidget* g;
    ~TRestore() {
      g->setEnabled(true);
      QApplication::restoreOverrideCursor();
    }
  } restore{LanguageGrid};
  // The translator changes before the broadcast, because forms without an override of their own
  // take their language from it when they retranslate.
  t->SetTranslateIntoLanguage(language);
  BroadcastLanguageChange();
  CancelBtn->update();
}

// --- welcome, licence ---

TWelcomeForm::TWelcomeForm(QWidget* owner) : TWizardPage(owner, dmBeforeInstall, 5) {
  SetName("WelcomeForm");
  SetCaptionText(9, "Welcome");
  AddLabel("Label1", 10, "This program will install the software on your computer.");
  AddLabel("Label2", 11,
           "It is strongly recommended that you exit all Windows programs before running this setup. If you need to "
           "close any programs, click Cancel to quit the setup and then close the programs.");
  AddLabel("Label3", 12, "Click Next to continue with the installation.");
  Text->addStretch(1);
}

TLicenseForm::TLicenseForm(QWidget* owner) : TWizardPage(owner, dmBeforeInstall, 20) {
  SetName("LicenseForm");
  SetCaptionText(1, "Software license agreement");
  AddLabel("Label1", 2, "Please read the following License Agreement.");
  Agreement = new QTextEdit(this);
  Agreement->setObjectName("Agreement");
  Agreement->setReadOnly(true);
  Agreement->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Only a placeholder: TLicenseDlg::AssignDialogProperties replaces it with the agreement's
  // lines.
  Agreement->setPlainText("Agreement");
  // The text area takes the button colour as its background, so it does not look like a field to
  // type in.
  QPalette p = Agreement->palette();
  p.setColor(QPalette::Base, palette().color(QPalette::Button));
  Agreement->setPalette(p);
  Text->addWidget(Agreement, 1);
  AddLabel("Label2", 3,
           "By clicking on the Next button below, you agree to all terms stated in the License Agreement. You may "
           "cancel the installation by clicking on the Cancel button.");
}

// --- destination ---

TSelectDestinationForm::TSelectDestinationForm(QWidget* owner) : TWizardPage(owner, dmBeforeInstall, 45) {
  SetName("SelectDestinationForm");
  SetCaptionText(0, "Choose Destination Location");
  AddLabel("Label1", 85, "Which directory do you want to install this program into?");
  AddLabel("Label2", 86, "To install to the directory displayed below, click Next.");
  AddLabel("Label3", 87, "To install to a different directory, click Browse and select another directory.");
  Text->addStretch(1);
  DestinationGroup = new TTranslateGroupBox(this, "GroupBox1", 25, "Destination Directory");
  auto* row = new QHBoxLayout(DestinationGroup);
  edDestDir = new TEdit(DestinationGroup, "edDestDir");
  BrowseBtn = new TTranslateBitBtn(DestinationGroup, "BrowseBtn", 26, "&Browse");
  row->addWidget(edDestDir, 1);
  row->addWidget(BrowseBtn);
  Text->addWidget(DestinationGroup);
  // Stores each edit in the container at once. The box holds a full path, so the standard-folder
  // type is dropped before the path is set; otherwise the path would be kept together with a base
  // folder it already contains.
  edDestDir->OnChange = [this](TObject*) {
    // Text set by the page itself is not an edit by the user and must not be written back.
    if (setting_) return;
    if (TInstallContainer* c = Edited()) {
      c->SetDestDirType(nullptr);
      c->SetDestDir(edDestDir->FileNameText());
    }
  };
  BrowseBtn->OnClick = [this](TObject*) { Browse(); };
}

// The container whose folder the page changes: the one assigned to the page, else the engine. It
// can be nullptr when there is neither, so callers check it.
TInstallContainer* TSelectDestinationForm::Edited() const {
  if (Container) return Container;
  return InstallEngine();
}

// Shows the container's resolved folder, and hides the whole group when that is empty. Without the
// setting_ guard, just showing the page would run OnChange and replace a folder given relative to
// a standard one with a fixed path.
void TSelectDestinationForm::InitializeBeforeShowing() {
  TWizardPage::InitializeBeforeShowing();
  TInstallContainer* c = Edited();
  const std::string dir = c ? c->FullDestDir() : std::string();
  DestinationGroup->setVisible(!dir.empty());
  setting_ = true;
  edDestDir->SetText(dir);
  setting_ = false;
}

// Lets the user pick the folder in a browser, starting from the present one. Cancelling leaves the
// container and the box as they were.
void TSelectDestinationForm::Browse() {
  TInstallContainer* c = Edited();
  if (!c) return;
  TOpenFolderDialog dialog(nullptr);
  const std::string start = c->FullDestDir();
  // Whether the folder was there must be noted before MakePath creates it, since the clean-up
  // depends on it. It is created so that the browser has an existing folder to open at.
  const bool existed = DirectoryExists(start);
  if (!existed) MakePath(start);
  dialog.Directory = start;
  // Asks for the removal of the start folder on each way out, exceptions included, but only if it
  // did not exist before browsing.
  struct TTidy {
    std::string dir;
    bool existed;
    ~TTidy() {
      if (!existed) RemoveDirectoryAt(dir);
    }
  } tidy{start, existed};
  if (dialog.Execute()) {
    c->SetDestDirType(nullptr);
    c->SetDestDir(ExcludeTrailingPathDelimiter(dialog.Directory));
    // The container already has the new folder, so the box is updated without running OnChange a
    // second time.
    setting_ = true;
    edDestDir->SetText(ExcludeTrailingPathDelimiter(dialog.Directory));
    setting_ = false;
  }
}

// --- program-menu folder ---

TSelectFolderForm::TSelectFolderForm(QWidget* owner) : TWizardPage(owner, dmBeforeInstall, 60) {
  SetName("SelectFolderForm");
  SetCaptionText(40, "Select folder in start menu");
  AddLabel("Label1", 41,
           "Setup will add program icons to the Program Folder listed below. You may type a new folder name, or "
           "select from the E&xisting Folders list.");
  AddLabel("Label2", 42, "&Program Folder");
  FolderEdit = new TEdit(this, "FolderEdit");
  Text->addWidget(FolderEdit);
  AddLabel("Label3", 43, "E&xisting Folders");
  FolderListBox = new TListBox(this, "FolderListBox");
  // Sorting also decides the folder preset for a new target: item 0 is the first name in sorted
  // order, not the first one found on disk.
  FolderListBox->setSortingEnabled(true);
  Text->addWidget(FolderListBox, 1);
  // A click only fills the edit box. The box's OnChange then stores the choice, so typed and
  // picked names reach Target the same way.
  QObject::connect(FolderListBox, &QListWidget::itemClicked, FolderListBox,
                   [this](QListWidgetItem* item) { FolderEdit->SetText(FileNameFromQString(item->text())); });
  // The type and the folder are set together: typing Tools gives the program-menu type with
  // "\Tools", a folder below the program menu. Without a Target the text stays on the page only.
  FolderEdit->OnChange = [this](TObject*) {
    if (!Target) return;
    Target->SetDestDirType(FindStandardSpecifier<TqiProgramMenu>());
    Target->SetDestDir("\\" + FolderEdit->FileNameText());
  };
}

// Lists the existing program folders and presets the edit box. Setting the box is not guarded as
// on the destination page, so the preset is also stored in Target and holds even if the user types
// nothing.
void TSelectFolderForm::InitializeBeforeShowing() {
  TWizardPage::InitializeBeforeShowing();
  FolderListBox->clear();
  std::vector<std::string> names;
  // For other classes no names are collected; the list stays empty and the user can only type a
  // folder.
  if (OSClass() == 1 || OSClass() == 2) {
    std::vector<std::string> entries;
    ListDirectory(ProgramsFolder(), &entries);
    for (const std::string& e : entries)
      if (DirectoryExists(ProgramsFolder() + "/" + e)) names.push_back(e);
  }
  for (const std::string& n : names) FolderListBox->addItem(ToQString(n));
  if (!Target) return;
  // A target already placed in the program menu keeps its name, shown without the leading path:
  // "\Tools" appears as Tools. Any other target gets the first folder listed, and with an empty
  // list the box is left alone.
  if (dynamic_cast<TqiProgramMenu*>(Target->DestDirType()))
    FolderEdit->SetText(ExtractFileName(ExcludeTrailingPathDelimiter(Target->DestDir())));
  else if (FolderListBox->count() > 0)
    FolderEdit->SetText(FileNameFromQString(FolderListBox->item(0)->text()));
}

// --- endings ---

TEndingForm::TEndingForm(QWidget* owner, TManagerType type, int captionGlid, const std::string& caption, int glid,
                         const std::string& text)
    : TWizardPage(owner, type, 10) {
  // The shared body of both endings; the derived classes supply the manager type and the texts.
  // Cancel is hidden because the installation is over when these pages appear.
  SetCaptionText(captionGlid, caption);
  AddLabel("Label1", glid, text);
  Text->addStretch(1);
  CancelBtn->hide();
}

// Shows Finish on the last page and Next on any other, never both. The base version runs first
// because it gives Next the focus and the default role, which are then moved to the button that is
// really shown.
void TEndingForm::InitializeBeforeShowing() {
  TWizardPage::InitializeBeforeShowing();
  const bool last = IsLastPage();
  ProceedBtn->setVisible(!last);
  FinishBtn->setVisible(last);
  (last ? FinishBtn : ProceedBtn)->setFocus();
  (last ? FinishBtn : ProceedBtn)->SetDefault(true);
}

TGoodInstallForm::TGoodInstallForm(QWidget* owner)
    : TEndingForm(owner, dmAfterGoodInstall, 37, "Setup complete", 38,
                  "The software has been properly installed. You may start the software by clicking on the icon.") {
  SetName("GoodInstallForm");
}

TBadInstallForm::TBadInstallForm(QWidget* owner)
    : TEndingForm(owner, dmAfterBadInstall, 61, "Setup incomplete", 60,
                  "This software has not been properly installed and will not work correctly if you try to use it.") {
  SetName("BadInstallForm");
}

// --- copy progress ---

TCopyFileForm::TCopyFileForm(QWidget* owner) : TBaseDuringCopyForm(owner) {
  SetName("CopyFileForm");
  DM = FindDialogManager(dmDuringCopyFiles);
  SetBorderStyle(bsDialog);
  // No border icons: the copy ends by itself or through Cancel. A close
  // the window manager sends all the same is refused, so the window and its
  // Cancel stay for the whole copy.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  OnCloseQuery = [](TObject*, bool& canClose) { canClose = false; };
  SetCaptionText(13, "Copying installation files");
  auto* outer = new QHBoxLayout(this);
  auto* pictures = new QVBoxLayout;
  UnZipImage = new QLabel(this);
  UnZipImage->setObjectName("UnZipImage");
  UnZipImage->setPixmap(InstallerPicture("UNZIPIMAGE"));
  TransferBitmap = new QLabel(this);
  TransferBitmap->setObjectName("TransferBitmap");
  TransferBitmap->setPixmap(InstallerPicture("TRANSFERBITMAP"));
  TransferBitmap->hide();
  pictures->addWidget(UnZipImage);
  pictures->addWidget(TransferBitmap);
  pictures->addStretch(1);
  outer->addLayout(pictures);
  auto* text = new QVBoxLayout;
  auto* head = new QHBoxLayout;
  head->addWidget(new TTranslateLabel(this, "Label1", 14, "Processing"));
  lblCopyingFile = new TTranslateLabel(this, "lblCopyingFile", 0, "");
  // Without wrapping, a long file name cannot make the label taller and shift the progress bars
  // during the copy.
  lblCopyingFile->setWordWrap(false);
  head->addWidget(lblCopyingFile, 1);
  text->addLayout(head);
  auto* bars = new QGridLayout;
  bars->addWidget(new TTranslateLabel(this, "Label2", 15, "File progress"), 0, 0);
  ProgressBar1 = new TProgressBar(this, "ProgressBar1");
  bars->addWidget(ProgressBar1, 0, 1);
  bars->addWidget(new TTranslateLabel(this, "Label3", 16, "Total progress"), 1, 0);
  ProgressBar2 = new TProgressBar(this, "ProgressBar2");
  bars->addWidget(ProgressBar2, 1, 1);
  // The range matches the percentages that UpdateStatus passes on unscaled.
  for (TProgressBar* b : {ProgressBar1, ProgressBar2}) {
    b->SetMin(0);
    b->SetMax(100);
  }
  text->addLayout(bars);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  CancelBtn = new TTranslateBitBtn(this, "CancelBtn", 6, "Cancel");
  CancelBtn->OnClick = [this](TObject*) { Cancel(); };
  row->addWidget(CancelBtn);
  text->addLayout(row);
  outer->addLayout(text, 1);
  resize(474, 146);
}

// A file status wins when both are given. A download moves only the upper bar and shows the
// transfer picture, so the total keeps its last value until the next file status hides the picture
// again. With neither, the window is merely redrawn.
void TCopyFileForm::UpdateStatus(TFileStatusParameter* file, TDownloadStatusParameter* download) {
  if (file) {
    TransferBitmap->hide();
    ProgressBar2->SetPosition(file->TotalPercent);
    ProgressBar1->SetPosition(file->FilePercent);
    lblCopyingFile->SetCaption(file->FileName);
  } else if (download) {
    TransferBitmap->show();
    ProgressBar1->SetPosition(download->Percent);
    lblCopyingFile->SetCaption(download->FileName);
  }
  // repaint() draws at once, whereas update() would wait for the event loop, which may not run
  // while files are being copied.
  repaint();
}

// --- status message ---

TInstallStatusForm::TInstallStatusForm(QWidget* owner) : TBasePellamoreForm(owner) {
  SetName("InstallStatusForm");
  SetBorderStyle(bsNone);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  BackPanel = new TPanel(this, "BackPanel");
  auto* inner = new QHBoxLayout(BackPanel);
  inner->setContentsMargins(8, 8, 8, 8);
  Image1 = new QLabel(BackPanel);
  Image1->setObjectName("Image1");
  Image1->setPixmap(InstallerPicture("UNZIPIMAGE"));
  inner->addWidget(Image1);
  MessagePanel = new TPanel(BackPanel, "MessagePanel");
  MessagePanel->SetBevelOuter(bvLowered);
  // The label is in no layout; ShowText sizes it and moves it by hand after each change of text.
  lblMessage = new TLabel(MessagePanel, "lblMessage");
  lblMessage->setWordWrap(false);
  inner->addWidget(MessagePanel, 1);
  outer->addWidget(BackPanel);
  resize(300, 70);
}

// --- dialogs ---

TSelectLanguageDlg::TSelectLanguageDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  PageOrder = 0;
  // Registration belongs in this constructor, not in a base one: during a base constructor a
  // virtual call to PageFormClass would not reach the override below.
  RegisterPage();
  TakeDefaultManager(dmBeforeInstall);
}
TPageFormClass TSelectLanguageDlg::PageFormClass() const { return PageClass<TSelectLanguageForm>("TSelectLanguageForm"); }
// The base version runs first, then the page loses its Back button. The cast gives nullptr when
// there is no form or it is of another kind, and then nothing more happens.
void TSelectLanguageDlg::AssignDialogProperties() {
  TBaseInstallDlg::AssignDialogProperties();
  if (auto* p = dynamic_cast<TWizardPage*>(Form())) p->AdjustForDialog();
}

TWelcomeDlg::TWelcomeDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  PageOrder = 10;
  RegisterPage();
  TakeDefaultManager(dmBeforeInstall);
}
TPageFormClass TWelcomeDlg::PageFormClass() const { return PageClass<TWelcomeForm>("TWelcomeForm"); }
void TWelcomeDlg::AssignDialogProperties() {
  TBaseInstallDlg::AssignDialogProperties();
  if (auto* p = dynamic_cast<TWizardPage*>(Form())) p->AdjustForDialog();
}

TLicenseDlg::TLicenseDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  PageOrder = 20;
  RegisterPage();
  TakeDefaultManager(dmBeforeInstall);
}
TPageFormClass TLicenseDlg::PageFormClass() const { return PageClass<TLicenseForm>("TLicenseForm"); }
void TLicenseDlg::AssignDialogProperties() {
  TBaseInstallDlg::AssignDialogProperties();
  if (auto* p = dynamic_cast<TLicenseForm*>(Form())) {
    std::string text;
    // Joins the lines with a break between them and none after the last: three lines give two
    // breaks. An empty agreement yields an empty text, which also clears the placeholder.
    for (int i = 0; i < LicenseAgreement.Count(); ++i) text += LicenseAgreement[i] + (i + 1 < LicenseAgreement.Count() ? "\n" : "");
    p->Agreement->setPlainText(ToQString(text));
    p->AdjustForDialog();
  }
}

TSelectDestinationDlg::TSelectDestinationDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  PageOrder = 45;
  RegisterPage();
  TakeDefaultManager(dmBeforeInstall);
}
TPageFormClass TSelectDestinationDlg::PageFormClass() const {
  return PageClass<TSelectDestinationForm>("TSelectDestinationForm");
}
void TSelectDestinationDlg::AssignDialogProperties() {
  TBaseInstallDlg::AssignDialogProperties();
  if (auto* p = dynamic_cast<TSelectDestinationForm*>(Form())) {
    // Filling comes before adjusting: InitializeBeforeShowing would show Back again on a page that
    // is not the first.
    p->InitializeBeforeShowing();
    p->AdjustForDialog();
  }
}
// Refuses to run without a container. The page would otherwise fall back on the engine through
// Edited() and change the engine's folder instead of the one the caller had in mind.
void TSelectDestinationDlg::ShowModalDialog() {
  if (!Container())
    throw Exception(Format(TranslateFormat("Cannot run this dialog %s with a blank Container property"), Name()));
  TBaseInstallDlg::ShowModalDialog();
}

TGoodInstallationDlg::TGoodInstallationDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  PageOrder = 10;
  RegisterPage();
  TakeDefaultManager(dmAfterGoodInstall);
}
TPageFormClass TGoodInstallationDlg::PageFormClass() const { return PageClass<TGoodInstallForm>("TGoodInstallForm"); }
void TGoodInstallationDlg::AssignDialogProperties() {
  TBaseInstallDlg::AssignDialogProperties();
  if (auto* p = dynamic_cast<TWizardPage*>(Form())) p->AdjustForDialog();
}

TBadInstallationDlg::TBadInstallationDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  PageOrder = 10;
  RegisterPage();
  TakeDefaultManager(dmAfterBadInstall);
}
TPageFormClass TBadInstallationDlg::PageFormClass() const { return PageClass<TBadInstallForm>("TBadInstallForm"); }
void TBadInstallationDlg::AssignDialogProperties() {
  TBaseInstallDlg::AssignDialogProperties();
  if (auto* p = dynamic_cast<TWizardPage*>(Form())) p->AdjustForDialog();
}

TCopyFileDlg::TCopyFileDlg(TComponent* owner) : TBaseInstallDlg(owner) {
  // The copy window goes into the during-copy list instead of the page list, with its own kind of
  // factory and this dialog as the entry's owner.
  DuringCopyFormList().push_back(
      {{"TCopyFileForm", [](QWidget* o) -> TBaseDuringCopyForm* { return new TCopyFileForm(o); }}, this});
  TakeDefaultManager(dmDuringCopyFiles);
}
// There is no wizard page behind this dialog, so the class is empty. Its Create must not be
// called: an empty std::function throws.
TPageFormClass TCopyFileDlg::PageFormClass() const { return {}; }

// Takes no manager and registers no form. That matters, because InformationHandler ignores the
// status codes once a manager is set.
TInstallStatusDlg::TInstallStatusDlg(TComponent* owner) : TBaseInstallDlg(owner) {}
// The window is created without a parent, so no Qt parent would delete it; this dialog has to.
TInstallStatusDlg::~TInstallStatusDlg() { delete statusForm_; }
TPageFormClass TInstallStatusDlg::PageFormClass() const { return {}; }

void TInstallStatusDlg::Translate() {
  TBaseInstallDlg::Translate();
  if (statusForm_) statusForm_->Language = plEnglish;  // every new text is translated from English
}

// Puts the text into the status window, fits and centres the window, and has it drawn before
// returning. The window is created at the first text and then reused, hidden in between.
void TInstallStatusDlg::ShowText(const std::string& text) {
  if (!statusForm_) {
    statusForm_ = new TInstallStatusForm(nullptr);
    SetForm(statusForm_);
    AssignDialogProperties();
  }
  const TQiLanguage lang = statusForm_->WantedLanguage();
  // GLID 0 makes the lookup go by the English text, so callers pass English; a text without a
  // translation appears unchanged, as does any text when AutoTranslate is off.
  statusForm_->lblMessage->SetCaption(AutoTranslate ? TextIn(lang, 0, text) : text);
  statusForm_->lblMessage->adjustSize();
  // Each x() is relative to its parent, so the three add up to the label's left edge within the
  // window. To that come the text's width in the label's font, the picture's width and fixed
  // margins.
  const int width = QFontMetrics(statusForm_->lblMessage->font()).horizontalAdvance(statusForm_->lblMessage->text()) +
                    statusForm_->BackPanel->x() + statusForm_->MessagePanel->x() + statusForm_->lblMessage->x() + 25 +
                    statusForm_->Image1->width() + 16;
  // The window never gets narrower than 200: a sum of 150 gives 200, a sum of 340 stays 340. The
  // height is kept.
  statusForm_->resize(std::max(width, 200), statusForm_->height());
  // Centres the label vertically in its panel: a panel 54 high and a label 15 high give 27 - 7.5 =
  // 19.5, rounded to 20.
  statusForm_->lblMessage->move(8, static_cast<int>(std::lround(statusForm_->MessagePanel->height() / 2.0 -
                                                                 statusForm_->lblMessage->height() / 2.0)));
  const QScreen* s = QGuiApplication::primaryScreen();
  // Falls back on 1024 x 768 when Qt reports no screen. There, a window of 300 x 70 lands at 512 -
  // 150 = 362 and 384 - 35 = 349.
  const int sw = s ? s->geometry().width() : 1024, sh = s ? s->geometry().height() : 768;
  statusForm_->move(static_cast<int>(std::lround(sw / 2.0 - statusForm_->width() / 2.0)),
                    static_cast<int>(std::lround(sh / 2.0 - statusForm_->height() / 2.0)));
  statusForm_->show();
  statusForm_->repaint();
  Pump();
}

// Keeps the status texts as a stack, so nested operations can each show and hide their own. Show
// A, show B, hide brings A back; one more hide removes the window. Each show therefore needs its
// own hide.
void TInstallStatusDlg::InformationHandler(TInstallContainer* sender, int code, TObject* param) {
  TBaseInstallDlg::InformationHandler(sender, code, param);
  if (DialogManager()) return;
  if (code == kInfoShowStatus) {
    // A show code without a parameter, or with one of another type, raises an error naming this
    // component, before the stack is touched.
    if (!param) throw Exception(Format(TranslateFormat("%s got a nil PO parameter"), Name()));
    auto* m = dynamic_cast<TMessageParameter*>(param);
    if (!m) throw Exception(Format(TranslateFormat("The PO object passed to %s is not a TMessageParameter object"), Name()));
    texts_.push_back(m->Text);
    ShowText(m->Text);
  } else if (code == kInfoHideStatus) {
    // A hide with nothing on the stack pops nothing; it just hides the window again if there is
    // one.
    if (!texts_.empty()) texts_.pop_back();
    if (!texts_.empty()) {
      ShowText(texts_.back());
    } else if (statusForm_) {
      statusForm_->hide();
      // Lets the hiding take effect on screen right away, as the caller may go straight on with
      // long work.
      Pump();
    }
  }
}
