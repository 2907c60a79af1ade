// The wizard in process: pages ordered and skipped, Next, Finish, Cancel and
// the close box, a language change retranslating every open page, the
// destination page's edit and Browse, the status stack, the copy form's
// place, the language grid's rows, the backdrop's bands and the folder
// browser's paths. Every page is also rendered to a PNG for a look.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "install_fixture.h"
#include "installer/path_expansion.h"
#include "installer/qn_inst_form.h"
#include "installer/shell_link.h"
#include "installer/ui/backdrop.h"
#include "installer/ui/folder_dialog.h"
#include "installer/ui/qt_install_ui.h"
#include "installer/ui/wizard.h"
#include "installer/ui/wizard_forms.h"
#include "platform/core/files.h"
#include "platform/ui/qt_text.h"
#include "tests/common/file_name_cases.h"
#include "ui_test_support.h"

// Declared by hand in the global namespace; inside the unnamed namespace below it would name a
// different function and fail to link.
std::string QuillionLicenceText();

namespace {

// Made on demand; mkpath also succeeds when the folder is already there.
std::string PngFolder() {
  const std::string dir = std::string(QN_TEST_BINARY_DIR) + "/installer-pngs";
  QDir().mkpath(QString::fromStdString(dir));
  return dir;
}

// The pictures are for people to look at: the result of save is not checked, and a page saved
// twice under one name overwrites its earlier picture.
void Save(QWidget* w, const std::string& name) { w->grab().save(QString::fromStdString(PngFolder() + "/" + name + ".png")); }

// A missing child gives an empty string instead of a crash, because qobject_cast passes nullptr
// through. Comparing the result with the expected text then fails in the ordinary way.
std::string Text(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQString(b->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return FromQString(l->text());
  return {};
}

// Runs one action per window shown, from inside its modal loop.
class TDriver {
 public:
  using TAction = std::function<void(TForm* shown, TBaseInstallForm* page)>;
  // The hook holds this driver's address, so only one driver can be active at a time and it must
  // outlive the wizard run it steers.
  explicit TDriver(std::vector<TAction> actions) : actions_(std::move(actions)) {
    FormShownHook() = [this](TForm* f) {
      QPointer<TForm> guard(f);
      // A timer of 0 puts the action off until the window's event loop turns. Run straight from
      // the hook, it would act before the modal loop had begun. The guard covers a window deleted
      // in the meantime.
      QTimer::singleShot(0, f, [this, guard] {
        if (!guard) return;
        // The page is the window itself if it is one, or the current page of a container. Other
        // windows, such as the folder browser, leave it null, and their actions must use the
        // window.
        TBaseInstallForm* page = dynamic_cast<TBaseInstallForm*>(guard.data());
        if (auto* c = dynamic_cast<TBaseFormContainer*>(guard.data())) page = c->CurrentPage();
        // More windows than actions is a failure, named after the page or window that came up.
        if (next_ >= actions_.size()) {
          ADD_FAILURE() << "unexpected window " << (page ? page->ClassName() : guard->ClassName());
          return;
        }
        if (page) Shown.push_back(page->ClassName());
        // The index moves on before the action's body runs. An action that opens another window,
        // as the Browse click does, therefore hands that window the next action while it is itself
        // still running.
        actions_[next_++](guard, page);
      });
    };
  }
  // Clears the hook before the driver goes, and reports windows that were expected but did not
  // come.
  ~TDriver() {
    FormShownHook() = nullptr;
    EXPECT_EQ(next_, actions_.size()) << "actions left";
  }
  std::vector<std::string> Shown;

 private:
  std::vector<TAction> actions_;
  size_t next_ = 0;
};

// The button must be both present and visible on its page, so a test cannot press what a user
// could not see. An assertion that fails here ends only this function; the calling action carries
// on.
void Press(TForm* page, const char* button) {
  auto* b = page->FindChild<QAbstractButton>(button);
  ASSERT_NE(b, nullptr) << button;
  ASSERT_TRUE(b->isVisibleTo(page)) << button;
  b->click();
}

// Holds a project that is never installed. Tests add a translator and the wizard's pages as they
// need them, and the order of those calls counts: what the pages do depends on whether a
// translator exists.
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because no widget can be made without the application object.
    TestApplication();
    project = std::make_unique<TProject>(root, std::vector<std::string>{}, "");
  }
  void TearDown() override {
    // The project goes before the translator that its forms may use; deleting a null translator is
    // harmless for the tests that add none.
    project.reset();
    delete translator;
  }
  void AddTranslator() {
    translator = new TTranslator(nullptr);
    translator->LoadBuiltInTables();
    // English is chosen explicitly, so the texts don't depend on the locale of the machine.
    translator->SetTranslateIntoLanguage(plEnglish);
  }
  void AddWizard() { AddQuillionWizard(&project->Form, project->Engine, {"Our licence.", "Second line."}); }
  TDialogManager* Manager(TManagerType type) { return FindDialogManager(type); }

  TInstallRoot root;
  std::unique_ptr<TProject> project;
  TTranslator* translator = nullptr;
};

TEST_F(Wizard, PagesStandInOrderAndNextFinishesWithOk) {
  AddTranslator();
  auto* m = new TDialogManager(&project->Form);
  m->SetContainer(project->Engine);
  // Created with the orders 45, 0, 20, 10.
  for (auto* d : std::initializer_list<TCustomBaseInstallDlg*>{
           new TSelectDestinationDlg(&project->Form), new TSelectLanguageDlg(&project->Form),
           new TLicenseDlg(&project->Form), new TWelcomeDlg(&project->Form)}) {
    d->SetContainer(project->Engine);
    // Each page must find the manager on its own once it has its container.
    EXPECT_EQ(d->DialogManager(), m);
  }
  // Saves before pressing, since the press replaces the page on view.
  auto next = [](TForm*, TBaseInstallForm* page) {
    Save(page->window(), "wizard-" + page->ClassName());
    Press(page, "ProceedBtn");
  };
  TDriver driver({[&](TForm*, TBaseInstallForm* page) {
                    // The first page has nothing to go back to.
                    EXPECT_FALSE(page->FindChild<QWidget>("BackBtn")->isVisibleTo(page));
                    next(nullptr, page);
                  },
                  [&](TForm*, TBaseInstallForm* page) {
                    EXPECT_TRUE(page->FindChild<QWidget>("BackBtn")->isVisibleTo(page));
                    Press(page, "BackBtn");  // back to the language page, then on again
                  },
                  next, next, next,
                  [&](TForm* shown, TBaseInstallForm* page) {
                    // The close box does nothing; Next on the last page ends the wizard.
                    shown->close();
                    EXPECT_TRUE(shown->isVisible());
                    next(shown, page);
                  }});
  m->RunWizard();
  // Four pages but six showings: Back on the welcome page brings the language and welcome pages
  // round a second time.
  EXPECT_EQ(driver.Shown, (std::vector<std::string>{"TSelectLanguageForm", "TWelcomeForm", "TSelectLanguageForm",
                                                    "TWelcomeForm", "TLicenseForm", "TSelectDestinationForm"}));
  // The manager is current only while its wizard runs.
  EXPECT_EQ(CurrentDialogManager(), nullptr);
}

TEST_F(Wizard, WithoutATranslatorTheLanguagePageSkipsItselfAndCancelAborts) {
  AddWizard();
  bool asked = false;
  // Asked on each Cancel. The first time asked is still false, so abort becomes false and the
  // wizard stays; the second time it is true.
  project->Engine->OnUserAbort = [&](TComponent*, bool& abort) {
    abort = asked;  // the first Cancel is taken back, the second goes through
    asked = true;
  };
  TDriver driver({[&](TForm*, TBaseInstallForm* page) {
                    EXPECT_EQ(page->ClassName(), "TWelcomeForm");
                    // The skipped language page does not count as a page to return to, so Back is
                    // hidden here.
                    EXPECT_FALSE(page->FindChild<QWidget>("BackBtn")->isVisibleTo(page));
                    Press(page, "CancelBtn");
                    EXPECT_TRUE(page->window()->isVisible());
                    Press(page, "CancelBtn");
                  }});
  // An abort leaves RunWizard as an exception, not as a return value.
  EXPECT_THROW(Manager(dmBeforeInstall)->RunWizard(), EQIUserAbort);
}

TEST_F(Wizard, GermanRetranslatesTheOpenWizard) {
  AddTranslator();
  AddWizard();
  const std::string nextDe = TextIn(plGerman, 5, "Next >");
  // If the German text equalled the English one, the checks below would prove nothing.
  ASSERT_NE(nextDe, "Next >");
  TDriver driver({[&](TForm* shown, TBaseInstallForm* page) {
                    auto* grid = page->FindChild<QTableWidget>("LanguageGrid");
                    EXPECT_EQ(grid->rowCount(), 4);  // seven languages, two columns
                    EXPECT_EQ(Text(page->FindChild<QWidget>("ProceedBtn")), "Next >");
                    auto found = grid->findItems("German", Qt::MatchExactly);
                    ASSERT_EQ(found.size(), 1);
                    // The signal is emitted directly in place of a mouse click; its handler runs
                    // before the call returns, so the texts can be checked on the next line.
                    emit grid->cellClicked(found[0]->row(), found[0]->column());
                    EXPECT_EQ(Text(page->FindChild<QWidget>("ProceedBtn")), nextDe);
                    // All the pages are looked at, not just the one on view: those still to come
                    // must have changed too.
                    for (TBaseInstallForm* p : static_cast<TBaseFormContainer*>(shown)->Pages())
                      EXPECT_EQ(Text(p->FindChild<QWidget>("CancelBtn")), TextIn(plGerman, 6, "Cancel")) << p->ClassName();
                    EXPECT_EQ(FromQString(shown->windowTitle()), TextIn(plGerman, 62, "Select a language"));
                    Save(shown, "wizard-german-language");
                    Press(page, "ProceedBtn");
                  },
                  [&](TForm* shown, TBaseInstallForm* page) {
                    EXPECT_EQ(Text(page->FindChild<QWidget>("Label1")),
                              TextIn(plGerman, 10, "This program will install the software on your computer."));
                    Save(shown, "wizard-german-welcome");
                    Press(page, "CancelBtn");
                  }});
  EXPECT_THROW(Manager(dmBeforeInstall)->RunWizard(), EQIUserAbort);
  // A form made later comes in German too.
  TGoodInstallForm later(nullptr);
  // A form outside the wizard has to ask for its translation itself; it gets the language chosen
  // above.
  later.ApplyFontAndTranslation();
  EXPECT_EQ(FromQString(later.windowTitle()), TextIn(plGerman, 37, "Setup complete"));
}

TEST_F(Wizard, LanguageGridRowsFollowTheLanguagesWithTexts) {
  AddTranslator();
  TSelectLanguageForm page(nullptr);
  page.InitializeBeforeShowing();
  EXPECT_EQ(page.LanguageGrid->rowCount(), 4);
  // A language whose strings are cleared drops out of the grid. Seven minus three leaves four,
  // which fill two rows of two columns.
  for (TQiLanguage l : {plDutch, plItalian, plNorwegianBokmal}) translator->Language(l)->Strings().Clear();
  page.InitializeBeforeShowing();
  EXPECT_EQ(page.LanguageGrid->rowCount(), 2);
}

TEST_F(Wizard, DestinationEditAndBrowse) {
  AddWizard();
  const std::string typed = root.Root + "/typed dest";
  const std::string start = project->Engine->FullDestDir();
  // The folder must be absent at the start, or the test could not tell that browsing creates it
  // and cancelling removes it.
  ASSERT_FALSE(DirectoryExists(start));
  // No translator: the language page skips itself.
  TDriver driver({[&](TForm*, TBaseInstallForm* page) { Press(page, "ProceedBtn"); },
                  [&](TForm*, TBaseInstallForm* page) { Press(page, "ProceedBtn"); },
                  [&](TForm* shown, TBaseInstallForm* page) {
                    // The page is cast to its own type to reach its fields, which the base form
                    // does not have.
                    auto* dest = static_cast<TSelectDestinationForm*>(page);
                    EXPECT_EQ(dest->edDestDir->Text(), start);
                    Save(shown, "wizard-TSelectDestinationForm");
                    // The call returns only once the browser has closed, so the lines after it see
                    // the state left by the cancel.
                    dest->BrowseBtn->click();  // the browser opens; the next action cancels it
                    EXPECT_FALSE(DirectoryExists(start)) << "the folder made for the browser stays";
                    EXPECT_EQ(project->Engine->FullDestDir(), start);
                    dest->edDestDir->SetText(typed);
                    // A typed path stands on its own: the standard folder it was relative to is
                    // cleared, and the full path is exactly what was typed.
                    EXPECT_EQ(project->Engine->DestDirType(), nullptr);
                    EXPECT_EQ(project->Engine->FullDestDir(), typed);
                    // A destination shows with its real characters and is
                    // taken whole, never as "?" nor as a folder in another case.
                    for (const TFileNameCase& c : kFileNameCases) {
                      const std::string path = root.Root + "/" + c.name;
                      // This is Qt's own setText, fed with the name in the form the program uses
                      // inside. ResolveFileName must lead from the engine's path back to the same
                      // name on disk.
                      dest->edDestDir->setText(ToQString(FileNameFromUtf8(path)));
                      EXPECT_EQ(ResolveFileName(project->Engine->FullDestDir()), path) << c.name;
                    }
                    // Restores the plain path, so the wizard ends with a known destination.
                    dest->edDestDir->SetText(typed);
                    Press(page, "ProceedBtn");
                  },
                  [&](TForm* shown, TBaseInstallForm*) {
                    auto* browser = static_cast<TOFDBrowser*>(shown);
                    // While the browser is open the folder exists, so that it can be shown as
                    // selected.
                    EXPECT_TRUE(DirectoryExists(start));
                    EXPECT_EQ(browser->SelectedPath(), start);
                    Save(shown, "folder-browser");
                    browser->CancelBtn->click();
                  }});
  Manager(dmBeforeInstall)->RunWizard();
}

TEST_F(Wizard, StatusTextsStackAndTheCopyFormSitsAboveTheBottom) {
  AddWizard();
  TInstall* e = project->Engine;
  TInstallStatusDlg* status = nullptr;
  // Finds the status dialog by its type, since AddWizard does not return the pages it makes.
  for (TInstallContainer* c : AllInstallContainers().All())
    if (auto* s = dynamic_cast<TInstallStatusDlg*>(c)) status = s;
  ASSERT_NE(status, nullptr);
  // Texts are stacked: the newest shows, hiding it brings back the one before, and hiding the last
  // one hides the window as well.
  e->ShowStatus("First");
  e->ShowStatus("Second");
  ASSERT_NE(status->StatusForm(), nullptr);
  EXPECT_EQ(status->StatusForm()->lblMessage->Caption(), "Second");
  Save(status->StatusForm(), "status-form");
  e->HideStatus();
  EXPECT_EQ(status->StatusForm()->lblMessage->Caption(), "First");
  EXPECT_TRUE(status->StatusForm()->isVisible());
  e->HideStatus();
  EXPECT_FALSE(status->StatusForm()->isVisible());

  TFileStatusParameter p;
  p.FileName = "quillion";
  p.FilePercent = 40;
  p.TotalPercent = 10;
  // No one opens the copy form directly; the first file status broadcast brings it up.
  e->Broadcast(kInfoFileStatus, &p);
  TDialogManager* copy = Manager(dmDuringCopyFiles);
  ASSERT_EQ(copy->CopyForms().size(), 1u);
  auto* form = static_cast<TCopyFileForm*>(copy->CopyForms()[0]);
  // The upper bar follows the current file and the second one the whole run.
  EXPECT_EQ(form->ProgressBar1->Position(), 40);
  EXPECT_EQ(form->ProgressBar2->Position(), 10);
  EXPECT_EQ(form->lblCopyingFile->Caption(), "quillion");
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  // Centred across and set 30 pixels plus a caption's height above the lower edge. On a screen
  // 1024 wide the left edge is (1024 - 474) / 2 = 275. The rounding matters for odd widths: 1025
  // gives 275.5 and so 276.
  EXPECT_EQ(form->pos(), QPoint(static_cast<int>(std::lround((screen.width() - 474) / 2.0)),
                                screen.height() - CaptionHeight() - 146 - 30));
  EXPECT_EQ(form->size(), QSize(474, 146));
  // No border icons; a close sent all the same keeps the window and Cancel.
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint));
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->FindChild<QWidget>("CancelBtn")->isVisible());
  Save(form, "copy-form");
  // A download reuses the same form: the first bar now shows the download's percentage, and the
  // transfer picture appears.
  TDownloadStatusParameter d;
  d.FileName = "Data.1";
  d.Percent = 70;
  e->Broadcast(kInfoDownloadStatus, &d);
  EXPECT_TRUE(form->TransferBitmap->isVisibleTo(form));
  EXPECT_EQ(form->ProgressBar1->Position(), 70);
  // A file status needs its parameter block and throws without it, while the end of the operation
  // carries none and takes the form down.
  EXPECT_THROW(e->Broadcast(kInfoFileStatus, nullptr), Exception);
  e->Broadcast(kInfoOperationEnd, nullptr);
  EXPECT_TRUE(copy->CopyForms().empty());
}

// The licence file is wrapped for a text editor; the page wraps each
// paragraph once, to its own width.
TEST(Licence, ParagraphsBecomeLinesThePageWraps) {
  // A single line break becomes one space, and the blanks around it go, a carriage return
  // included. Each blank line stays as an empty entry, so two in a row give two. The indent of a
  // paragraph's first line is kept, a final line break adds nothing, and empty text gives no
  // lines.
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {{"one\ntwo\n\nthree\n", {"one two", "", "three"}},
               {"one \r\n  two\r\n", {"one two"}},
               {"a\n\n\nb", {"a", "", "", "b"}},
               {"  indented\nnext", {"  indented next"}},
               {"", {}}};
  for (const auto& c : cases) EXPECT_EQ(LicenceParagraphs(c.text), c.lines) << c.text;

  TestApplication();
  TLicenseForm page(nullptr);
  // A fixed size, since the wrapping measured below depends on the width.
  page.resize(435, 300);
  const std::vector<std::string> lines = LicenceParagraphs(QuillionLicenceText());
  std::string text;
  // One newline between entries makes each of them a text block of its own in the document.
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  page.Agreement->setPlainText(ToQString(text));
  // Must come before the measuring: the lines of a block exist only once the text has been laid
  // out.
  page.show();
  Save(&page, "licence-page");
  // Every line the page shows but the last of each paragraph is filled to
  // at least half the width: no line break of the file shows.
  QTextDocument* doc = page.Agreement->document();
  // textWidth is negative while no width is set on the document; the visible width of the edit is
  // used then.
  const qreal width = doc->textWidth() > 0 ? doc->textWidth() : page.Agreement->viewport()->width();
  int paragraphs = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    // Empty blocks are the gaps between paragraphs; they are neither measured nor counted.
    if (b.text().isEmpty()) continue;
    ++paragraphs;
    QTextLayout* layout = b.layout();
    // Stops before the last line of a paragraph, which may be short. A paragraph of one line is
    // not measured at all.
    for (int i = 0; i + 1 < layout->lineCount(); ++i)
      EXPECT_GT(layout->lineAt(i).naturalTextWidth(), width / 2) << FromQString(b.text());
  }
  EXPECT_EQ(paragraphs, 4);  // the title, the copyright line and two paragraphs
}

TEST_F(Wizard, EndingPagesAloneShowFinishOnly) {
  AddTranslator();
  AddWizard();
  // One action only. The driver stays in place until the test ends, so a window coming from the
  // reboot manager would be reported as unexpected.
  TDriver driver({[&](TForm* shown, TBaseInstallForm* page) {
    EXPECT_EQ(page->ClassName(), "TGoodInstallForm");
    EXPECT_FALSE(page->FindChild<QWidget>("ProceedBtn")->isVisibleTo(page));
    EXPECT_FALSE(page->FindChild<QWidget>("BackBtn")->isVisibleTo(page));
    EXPECT_FALSE(page->FindChild<QWidget>("CancelBtn")->isVisibleTo(page));
    Save(shown, "wizard-TGoodInstallForm");
    Press(page, "FinishBtn");
  }});
  Manager(dmAfterGoodInstall)->RunWizard();
  // Shown by hand, outside any manager, so the two steps that prepare a page are called here.
  TBadInstallForm bad(nullptr);
  bad.ApplyFontAndTranslation();
  bad.InitializeBeforeShowing();
  Save(&bad, "wizard-TBadInstallForm");
  // The reboot manager has no page: nothing is shown.
  Manager(dmReboot)->RunWizard();
}

TEST_F(Wizard, ScriptStepsDriveTheWizardAndReportAnythingUnexpected) {
  AddTranslator();
  AddWizard();
  const std::string dest = root.Root + "/scripted dest";
  {
    // Steps are divided by a semicolon or by a line break; both are used. The quotes keep the
    // space in "scripted dest" within the value.
    TUiScript script("form TSelectLanguageForm LanguageGrid=English press ProceedBtn; form TWelcomeForm press "
                     "ProceedBtn\nform TLicenseForm press ProceedBtn;form TSelectDestinationForm edDestDir=\"" +
                     dest + "\" press ProceedBtn");
    std::vector<std::string> failures;
    script.OnFailure = [&](const std::string& step, const std::string& why) { failures.push_back(step + ": " + why); };
    script.Install(false);
    Manager(dmBeforeInstall)->RunWizard();
    // The message is built only when the check fails, so failures[0] is not read while the list is
    // empty.
    EXPECT_TRUE(failures.empty()) << failures[0];
    // Every step must have been used: one left over would mean that a page did not come up.
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_EQ(project->Engine->FullDestDir(), dest);
  }
  {
    // Names the licence page although the wizard opens with the language page, so the first step
    // already fails to match.
    TUiScript script("form TLicenseForm press ProceedBtn");
    std::vector<std::string> failures;
    // Reporting does not stop the wizard by itself. The handler gives the visible container an
    // abort result, and without that RunWizard would keep waiting for a press.
    script.OnFailure = [&](const std::string& step, const std::string& why) {
      failures.push_back(step + ": " + why);
      // The run cannot go on; end the wizard as a user would.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = dynamic_cast<TBaseFormContainer*>(w); c && c->isVisible()) c->SetModalResult(mrAbort);
    };
    script.Install(false);
    EXPECT_THROW(Manager(dmBeforeInstall)->RunWizard(), EQIUserAbort);
    ASSERT_EQ(failures.size(), 1u);
    // The report names the page that really came up.
    EXPECT_NE(failures[0].find("TSelectLanguageForm"), std::string::npos) << failures[0];
  }
  // The quotes are removed and the words inside them stay together, even in the middle of a word:
  // a="b c" becomes a=b c.
  EXPECT_EQ(ScriptWords("form X a=\"b c\" press OK"), (std::vector<std::string>{"form", "X", "a=b c", "press", "OK"}));
}

TEST_F(Wizard, FolderPageListsProgramFoldersAndMovesItsTarget) {
  // Made on disk before the page is prepared, because the list is filled from the folders that
  // exist. Quillion, the link's own folder, is not among them.
  for (const char* d : {"Office", "Games"}) QDir().mkpath(ToQString(ProgramsFolder() + "/" + d));
  auto* link = new TInstallShellLink(&project->Form);
  link->SetContainer(project->Engine);
  link->SetDestDirType(FindStandardSpecifier<TqiProgramMenu>());
  link->SetDestDir("\\Quillion");
  TSelectFolderForm page(nullptr);
  EXPECT_TRUE(page.Skip());  // no target: no wizard shows it
  // The page works on the component set here: it reads its folder at the start and writes the
  // choice back to it.
  page.Target = link;
  EXPECT_FALSE(page.Skip());
  page.InitializeBeforeShowing();
  ASSERT_EQ(page.FolderListBox->count(), 2);
  // The list is sorted by name: Games comes first although Office was made first.
  EXPECT_EQ(FromQString(page.FolderListBox->item(0)->text()), "Games");
  // The edit shows the folder without the leading backslash; a choice from the list puts it back,
  // as in \Office.
  EXPECT_EQ(page.FolderEdit->Text(), "Quillion");
  emit page.FolderListBox->itemClicked(page.FolderListBox->item(1));
  EXPECT_EQ(link->DestDir(), "\\Office");
  EXPECT_EQ(link->FullDestDir(), ProgramsFolder() + "/Office");
  Save(&page, "wizard-TSelectFolderForm");
}

TEST(Backdrop, BandsAndMirrors) {
  TestApplication();
  TBackdrop b(nullptr);
  b.SetStartColor(clBlack);
  b.SetEndColor(clWhite);
  b.SetDirection(bdHorzOut);
  // 512 pixels in 256 bands makes each 2 wide. The bands come as mirrored pairs, so the second
  // starts at 512 - 2 = 510 and has the colour of the first.
  auto bands = b.Bands(512);
  ASSERT_EQ(bands.size(), 256u);
  EXPECT_EQ(bands[0].Color, QColor(0, 0, 0));
  EXPECT_EQ(bands[0].From, 0);
  EXPECT_EQ(bands[1].From, 510);  // the mirrored band at the other edge
  EXPECT_EQ(bands[1].Color, QColor(0, 0, 0));
  EXPECT_EQ(bands.back().Color, QColor(255, 255, 255));
  b.SetDirection(bdHorzIn);
  // The inward direction turns the colours round: the edge now has the end colour.
  EXPECT_EQ(b.Bands(512)[0].Color, QColor(255, 255, 255));
  b.SetDirection(bdUp);
  bands = b.Bands(100);
  EXPECT_EQ(bands.size(), 256u);  // several of them empty
  // The number of bands does not shrink with the space. Over 100 pixels only 100 of the 256 can be
  // a pixel wide, and the other 156 have equal ends.
  EXPECT_EQ(std::count_if(bands.begin(), bands.end(), [](const auto& x) { return x.To == x.From; }), 156);
  // A tag of -1 registers this backdrop as the main one, and setting it to 0 further down
  // withdraws it again.
  b.SetBackdropTag(-1);
  EXPECT_EQ(MainBackdrop(), &b);
  b.resize(300, 200);
  b.SetStartColor(clAqua);
  b.SetEndColor(clFuchsia);
  Save(&b, "backdrop");
  b.SetBackdropTag(0);
  EXPECT_EQ(MainBackdrop(), nullptr);
}

TEST(FolderDialog, StartFolderTypedPathAndNewFolder) {
  TestApplication();
  TTempDir tmp;
  // Goes up from the given path until a folder exists: neither b nor a is there, so the temporary
  // folder is the answer. With nothing found on the way it ends at the root.
  EXPECT_EQ(TOpenFolderDialog::DeepestExisting(tmp.Path() + "/a/b"), tmp.Path());
  EXPECT_EQ(TOpenFolderDialog::DeepestExisting("/no such/folder"), "/");
  const std::string typed = tmp.Path() + "/new one/deeper";
  TOpenFolderDialog dialog(nullptr);
  // Does not exist, so the browser has to open at the nearest folder above it.
  dialog.Directory = tmp.Path() + "/a/b";
  int shown = 0;
  FormShownHook() = [&](TForm* f) {
    // The window pointer is copied because the hook's parameter is gone when the timer fires. The
    // test's own variables may be captured by reference, as Execute does not return before the
    // dialog is over.
    QTimer::singleShot(0, f, [&, f] {
      auto* browser = static_cast<TOFDBrowser*>(f);
      // The same hook serves both showings; the counter tells them apart.
      if (++shown == 1) {
        EXPECT_EQ(browser->SelectedPath(), tmp.Path());
        // A typed path that does not exist, then the create button: made, and shown again.
        dialog.PathEdit->SetText(typed);
        // Creates the whole path, "new one" as well as "deeper", and has the browser shown again
        // on it.
        dialog.CreateButton->click();
      } else {
        EXPECT_EQ(browser->SelectedPath(), typed);
        // Confirming with the edit shown answers the typed path, made if needed.
        dialog.PathEdit->SetText(tmp.Path() + "/typed");
        browser->OKBtn->click();
      }
    });
  };
  EXPECT_TRUE(dialog.Execute());
  // The hook refers to local variables, so it has to be cleared before they go out of scope.
  FormShownHook() = nullptr;
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(DirectoryExists(typed));
  // The path typed last wins over the folder selected in the tree.
  EXPECT_EQ(dialog.Directory, tmp.Path() + "/typed");
  EXPECT_TRUE(DirectoryExists(tmp.Path() + "/typed"));
}

}  // namespace
