/*
 * Shows the installer's dialogs as wizards, as single modal windows or as status windows during
 * copying, and keeps their texts in the chosen language. An engine notification reaches a dialog
 * manager's InformationHandler; if the code suits its ManagerType, RunWizard builds a container,
 * fills it with the registered pages of that manager and runs it modally. GoTo then moves between
 * pages, and the modal result decides between going on and raising EQIUserAbort. The form
 * registries, the list of living forms and the current manager are shared state without any
 * locking. The current manager must be set before BuildPages runs.
 */
#include "installer/ui/wizard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "installer/install.h"
#include "installer/net_location.h"
#include "installer/ui/translate_controls.h"
#include "platform/core/event_pump.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/qt_text.h"

namespace {

// Built on first use and never freed, so a form destroyed late, even during static destruction,
// can still take itself off the list.
std::vector<TBasePellamoreForm*>& FormList() {
  static auto* list = new std::vector<TBasePellamoreForm*>;
  return *list;
}

// Returned by reference so that callers can assign it. It is set while RunWizard is active and
// null after it ends.
TDialogManager*& Current() {
  static TDialogManager* current = nullptr;
  return current;
}

// Handles waiting events in the middle of other work. An exception thrown while doing so is
// dropped here, so repainting cannot break off the step that asked for it.
void Pump() {
  try {
    EventPump().ProcessMessages();
  } catch (...) {
  }
}

}  // namespace

// --- placement and texts ---

QPoint PlaceWindow(TPellamoreDialogPosition position, int w, int h, int sw, int sh, int cap, int left, int top,
                   bool round) {
  // The two modes differ when the free space is odd: with sw 1025 and w 478 the space is 547,
  // which gives 274 rounded and 273 cut off. The wizard's container uses the cut value, the copy
  // windows the rounded one.
  const int cx = round ? static_cast<int>(std::lround((sw - w) / 2.0)) : (sw - w) / 2;
  const int cy = round ? static_cast<int>(std::lround((sh - h) / 2.0)) : (sh - h) / 2;
  // Offsets count inwards from the edge the window is placed at. With sh 768, h 395, cap 30 and
  // top 10 the window starts at 333, leaving room for the title bar as well as the offset.
  const int bottom = sh - cap - h - top;
  switch (position) {
    case pdpCenterLeft: return {left, cy + top};
    case pdpCenter: return {cx + left, cy + top};
    case pdpCenterRight: return {sw - w - left, cy + top};
    case pdpBottomLeft: return {left, bottom};
    case pdpBottomCenter: return {cx + left, bottom};
    case pdpBottomRight: return {sw - w - left, bottom};
    case pdpTopLeft: return {left, top};
    case pdpTopCenter: return {cx + left, top};
    case pdpTopRight: return {sw - w - left, top};
  }
  // A position outside the enumeration is treated as pdpCenter.
  return {cx + left, cy + top};
}

int CaptionHeight() { return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); }

// Falls back to the English text at every stage: no translator, no English table, no matching
// string, no such language or no entry for the GLID. A caller therefore gets a usable text before
// any language is loaded.
std::string TextIn(TQiLanguage language, int glid, const std::string& english) {
  TTranslator* t = MainTranslator();
  if (!t) return english;
  if (glid == 0) {
    TLanguage* en = t->Language(plEnglish);
    if (!en) return english;
    // GLID 0 means the number is found through the English text itself. The comparison is exact
    // and the first match wins, so changing a caption in code without changing the English table
    // leaves it untranslated.
    for (const TLanguageString& s : en->ParsedStrings())
      if (s.Text == english) {
        glid = s.GLID;
        break;
      }
    if (glid == 0) return english;
  }
  TLanguage* l = t->Language(language);
  const TLanguageString* s = l ? l->FindGlid(glid) : nullptr;
  return s ? s->Text : english;
}

static QSize ScreenSize() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().size() : QSize(1024, 768);
}

// --- TBasePellamoreForm ---

TBasePellamoreForm::TBasePellamoreForm(QWidget* owner) : TForm(owner) { FormList().push_back(this); }

TBasePellamoreForm::~TBasePellamoreForm() { std::erase(FormList(), this); }

const std::vector<TBasePellamoreForm*>& AllPellamoreForms() { return FormList(); }

// A form with its own override ignores the translator's setting; the others follow it, or use
// English while there is no translator.
TQiLanguage TBasePellamoreForm::WantedLanguage() const {
  if (OverrideMainTranslator) return TranslateIntoLanguage;
  return MainTranslator() ? MainTranslator()->TranslateIntoLanguage() : plEnglish;
}

// The GLID and the English text are kept because Retranslate looks the caption up afresh on each
// language change.
void TBasePellamoreForm::SetCaptionText(int glid, const std::string& english) {
  captionGlid_ = glid;
  captionEnglish_ = english;
  SetCaption(TextIn(Language, glid, english));
}

void TBasePellamoreForm::Retranslate() {
  SetCaption(TextIn(Language, captionGlid_, captionEnglish_));
  // TTranslatedText is not a QObject, so the search takes all descendants, however deep, and picks
  // out the translatable ones by cast.
  for (QObject* o : findChildren<QObject*>()) {
    if (auto* t = dynamic_cast<TTranslatedText*>(o)) t->ShowIn(Language);
  }
}

void TBasePellamoreForm::ApplyFontAndTranslation() {
  const TQiLanguage lang = WantedLanguage();
  if (AutoSetFont && MainTranslator()) {
    // The language's face when the screen has it; the style's own otherwise.
    TLanguage* l = MainTranslator()->Language(lang);
    if (l && l->FontOverride && !l->Font.Name.empty()) {
      QFont f = font();
      f.setFamily(ToQString(l->Font.Name));
      setFont(f);
    }
  }
  if (AutoTranslate) {
    TLanguage* l = MainTranslator() ? MainTranslator()->Language(lang) : nullptr;
    // A language the translator does not hold turns into English here, and Language must be set
    // before Retranslate, which reads it for the caption and the controls.
    Language = l ? l->LanguageIdent() : plEnglish;
    Retranslate();
  }
  // Events are handled before returning, so callers must expect other handlers to run during this
  // call.
  Pump();
}

// --- TBaseInstallForm ---

TBaseInstallForm::TBaseInstallForm(QWidget* owner) : TBasePellamoreForm(owner) {
  if (auto* c = dynamic_cast<TBaseFormContainer*>(owner)) {
    // With a container as owner the page becomes a plain child of its panel instead of a window,
    // and stays hidden until GoTo activates it. Any other owner, or none, leaves it a dialog of
    // its own.
    setParent(c->DisplayPanel, Qt::Widget);
    setGeometry(0, 0, c->DisplayPanel->width(), c->DisplayPanel->height());
    hide();
  } else {
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
  }
  resize(478, 395);
}

TBaseInstallForm::~TBaseInstallForm() {
  // Clears the dialog's pointer if it still refers to this page; a dialog that has moved on to
  // another form keeps that one.
  if (DC && DC->Form() == this) DC->SetForm(nullptr);
}

void TBaseInstallForm::showEvent(QShowEvent* event) {
  TBasePellamoreForm::showEvent(event);
  // A page shown alone is prepared and reported here. Inside a container Activate prepares it and
  // GoTo reports the container, so doing it here too would repeat both.
  if (!FormContainer()) {
    InitializeBeforeShowing();
    NotifyFormShown(this);
  }
}

TBaseFormContainer* TBaseInstallForm::FormContainer() const {
  // The page's direct parent is the display panel, so the container is found by walking upwards.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* c = dynamic_cast<TBaseFormContainer*>(w)) return c;
  return nullptr;
}

void TBaseInstallForm::Retranslate() {
  TBasePellamoreForm::Retranslate();
  // The window title belongs to the container, so it has to follow when the page now on view
  // changes its caption.
  if (TBaseFormContainer* c = FormContainer(); c && c->CurrentPage() == this) c->SetCaption(Caption());
}

// Pages that would be skipped do not count: at index 2, with pages 0 and 1 both skipped, this is
// still the first page.
bool TBaseInstallForm::IsFirstPage() {
  TBaseFormContainer* c = FormContainer();
  if (!c) return true;
  const auto& pages = c->Pages();
  for (int i = 0; i < c->CurrentIndex() && i < static_cast<int>(pages.size()); ++i)
    if (!pages[static_cast<size_t>(i)]->Skip()) return false;
  return true;
}

bool TBaseInstallForm::IsLastPage() {
  TBaseFormContainer* c = FormContainer();
  return !c || c->CurrentIndex() == static_cast<int>(c->Pages().size()) - 1;
}

// Inside a wizard the result must go to the container, whose modal loop is the one running.
// RunWizard turns mrAbort into EQIUserAbort, and ShowModalDialog does the same for a page shown
// alone.
void TBaseInstallForm::AbortWithoutAsking() {
  if (TBaseFormContainer* c = FormContainer())
    c->SetModalResult(mrAbort);
  else
    SetModalResult(mrAbort);
}

void TBaseInstallForm::Next() {
  if (TBaseFormContainer* c = FormContainer())
    c->Next();
  else
    SetModalResult(mrOk);
}

void TBaseInstallForm::Back() {
  if (TBaseFormContainer* c = FormContainer()) c->Back();
}

void TBaseInstallForm::Activate() {
  InitializeBeforeShowing();
  show();
  raise();
}

void TBaseInstallForm::Cancel() {
  TCustomInstall* engine = InstallEngine();
  // Without an engine there is nobody to ask, and the abort goes ahead at once.
  if (engine && !engine->AskUserAbort()) return;
  AbortWithoutAsking();
}

// --- TBaseDuringCopyForm ---

TBaseDuringCopyForm::TBaseDuringCopyForm(QWidget* owner) : TBasePellamoreForm(owner) {}

void TBaseDuringCopyForm::Cancel() {
  TCustomInstall* engine = InstallEngine();
  if (engine && !engine->AskUserAbort()) return;
  // Copy windows are opened with show() and not modally, so a modal result alone would not stop
  // the work. The request is therefore also placed in the shared archive and the network cancel
  // state.
  SharedArchive().Abort = true;
  SetNetCancel(true);
  SetModalResult(mrAbort);
}

// --- TBaseFormContainer ---

TBaseFormContainer::TBaseFormContainer(QWidget* owner) : TForm(owner) {
  SetName("BaseFormContainer");
  SetBorderStyle(bsDialog);
  // The custom hint with just a title leaves out the close button, so the user leaves through the
  // page's own buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The tab bar stays hidden and serves as the keeper of the current page index.
  Tabs = new QTabBar(this);
  Tabs->setObjectName("Tabs");
  Tabs->hide();
  DisplayPanel = new TPanel(this, "DisplayPanel");
  DisplayPanel->SetBevelOuter(bvNone);
  layout->addWidget(DisplayPanel);
  resize(478, 395);
  // Closing is refused until Next has run past the last page or a page has asked for mrAbort. This
  // holds for every route that goes through the close query.
  OnCloseQuery = [this](TObject*, bool& canClose) { canClose = ClosingAllowed || ModalResult() == mrAbort; };
}

TBaseFormContainer::~TBaseFormContainer() {
  // Each page's destructor also detaches it from its dialog, so no dialog is left pointing to a
  // page of a closed wizard.
  for (TBaseInstallForm* p : pages_) delete p;
}

int TBaseFormContainer::CurrentIndex() const { return Tabs->currentIndex(); }

TBaseInstallForm* TBaseFormContainer::CurrentPage() const {
  const int i = CurrentIndex();
  // The index can run ahead of the list: BuildPages adds a tab before it stores the page, and
  // Retranslate asks for the current page in between. Both that case and -1 give null.
  return i >= 0 && i < static_cast<int>(pages_.size()) ? pages_[static_cast<size_t>(i)] : nullptr;
}

std::function<void(TForm*)>& FormShownHook() {
  static std::function<void(TForm*)> hook;
  return hook;
}

std::function<void()>& CopyStatusHook() {
  static std::function<void()> hook;
  return hook;
}

void NotifyFormShown(TForm* form) {
  if (FormShownHook()) FormShownHook()(form);
}

// Shows the page at index, or the nearest one beyond it in the given direction that is not
// skipped. Running off either end returns false and leaves the current page as it was.
bool TBaseFormContainer::GoTo(int index, bool forward) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return false;
  TBaseInstallForm* page = pages_[static_cast<size_t>(index)];
  if (page->Skip()) return GoTo(forward ? index + 1 : index - 1, forward);
  TBaseInstallForm* old = CurrentPage();
  // Leave is for a real change of page. On the first show tab 0 is already current, so showing
  // page 0 must not call it.
  if (old && old != page) old->Leave();
  // The index changes without a currentChanged signal, since the page switch is carried out by the
  // lines below.
  Tabs->blockSignals(true);
  Tabs->setCurrentIndex(index);
  Tabs->blockSignals(false);
  SetCaption(page->Caption());
  for (TBaseInstallForm* p : pages_)
    if (p != page) p->hide();
  page->setGeometry(0, 0, DisplayPanel->width(), DisplayPanel->height());
  page->Activate();
  // The hook runs last, when the page is prepared and visible, and receives the container rather
  // than the page.
  NotifyFormShown(this);
  return true;
}

void TBaseFormContainer::Next() {
  const int c = CurrentIndex();
  // When nothing ahead can be shown, the second call looks backwards. From page 1 of three with
  // page 2 skipped, it comes back to page 1 and activates it again; the unchanged index then ends
  // the wizard with mrOk. From the last page both calls fail at once, with the same outcome.
  if (!GoTo(c + 1, true)) GoTo(c + 1, false);
  if (CurrentIndex() == c) {
    ClosingAllowed = true;
    SetModalResult(mrOk);
  }
}

void TBaseFormContainer::Back() {
  const int c = CurrentIndex();
  // The mirror of Next, but without an ending: on page 0 both calls fail and nothing happens. With
  // page 0 skipped, going back from page 1 lands on page 1 again.
  if (!GoTo(c - 1, false)) GoTo(c - 1, true);
}

void TBaseFormContainer::PlaceOnScreen(TPellamoreDialogPosition position, int left, int top) {
  const QSize s = ScreenSize();
  // Uses the present width and height, so the container must have its final size before this is
  // called.
  move(PlaceWindow(position, width(), height(), s.width(), s.height(), CaptionHeight(), left, top, false));
}

// Creates the pages of the current manager, in ascending Order, and returns their number. A
// dialog's entry is judged before its page is made; an entry without a dialog must be created
// first, because its manager is known only from the page's DM.
int TBaseFormContainer::BuildPages() {
  TDialogManager* manager = CurrentDialogManager();
  if (!manager) throw Exception(TranslateMessage("The current dialog manager is not defined"));
  // A copy is walked because creating and translating pages handles events, and a change to the
  // registry meanwhile would upset the loop.
  const std::vector<TInstallFormEntry> entries = InstallFormList();
  for (const TInstallFormEntry& e : entries) {
    TBaseInstallForm* page = nullptr;
    if (e.Dialog) {
      if (e.Dialog->DialogManager() != manager || !e.Dialog->MayBeShown()) continue;
      page = e.Class.Create(this);
      page->DC = e.Dialog;
      page->Container = e.Dialog->Container();
      page->Order = e.Dialog->PageOrder;
      // The dialog must know its page first, since AssignDialogProperties throws without one.
      e.Dialog->SetForm(page);
      e.Dialog->AssignDialogProperties();
    } else {
      page = e.Class.Create(this);
      if (page->DM != manager) {
        delete page;
        continue;
      }
    }
    Tabs->addTab(page->Caption().empty() ? QString(" ") : ToQString(page->Caption()));
    page->setGeometry(0, 0, DisplayPanel->width(), DisplayPanel->height());
    page->ApplyFontAndTranslation();
    pages_.push_back(page);
  }
  // Sorts by exchanging: orders 30, 10, 20 become 10, 30, 20 and then 10, 20, 30. Pages with equal
  // Order are not sure to keep the order they were registered in. The tabs stay put, as just their
  // index is used.
  for (size_t i = 0; i < pages_.size(); ++i)
    for (size_t j = i + 1; j < pages_.size(); ++j)
      if (pages_[j]->Order < pages_[i]->Order) std::swap(pages_[i], pages_[j]);
  return static_cast<int>(pages_.size());
}

void TBaseFormContainer::showEvent(QShowEvent* event) {
  TForm::showEvent(event);
  // Later show events must not throw the user back to the first page.
  if (started_) return;
  started_ = true;
  if (!GoTo(0, false)) GoTo(0, true);
  raise();
  activateWindow();
}

void TBaseFormContainer::resizeEvent(QResizeEvent* event) {
  TForm::resizeEvent(event);
  // The pages are not in a layout, so their size has to be carried over by hand.
  for (TBaseInstallForm* p : pages_) p->setGeometry(0, 0, DisplayPanel->width(), DisplayPanel->height());
}

// --- registries ---

std::vector<TInstallFormEntry>& InstallFormList() {
  // Like the other two registries, created on first use, so entries can be added even by code that
  // runs before main.
  static auto* list = new std::vector<TInstallFormEntry>;
  return *list;
}
std::vector<TDuringCopyFormEntry>& DuringCopyFormList() {
  static auto* list = new std::vector<TDuringCopyFormEntry>;
  return *list;
}
std::vector<TPageFormClass>& ChangeDiskFormList() {
  static auto* list = new std::vector<TPageFormClass>;
  return *list;
}

TInstallFormEntry& InstallFormEntry(int index) {
  auto& list = InstallFormList();
  if (index < 0 || index >= static_cast<int>(list.size()))
    throw Exception(Format(TranslateFormat("%d is an invalid index in the BIFList"), index));
  if (!list[static_cast<size_t>(index)].Class.Create)
    throw Exception(Format(TranslateFormat("The %d 'th entry in the BIFList is NIL"), index));
  return list[static_cast<size_t>(index)];
}

// --- TCustomBaseInstallDlg ---

TCustomBaseInstallDlg::TCustomBaseInstallDlg(TComponent* owner) : TInstallObject(owner) {}

// Entries and the manager hold plain pointers to this dialog, so all of them have to go before the
// object does.
TCustomBaseInstallDlg::~TCustomBaseInstallDlg() {
  std::erase_if(InstallFormList(), [this](const TInstallFormEntry& e) { return e.Dialog == this; });
  std::erase_if(DuringCopyFormList(), [this](const TDuringCopyFormEntry& e) { return e.Dialog == this; });
  if (dialogManager_) dialogManager_->RemoveDialog(this);
}

void TCustomBaseInstallDlg::RegisterPage() { InstallFormList().push_back({PageFormClass(), this}); }

void TCustomBaseInstallDlg::TakeDefaultManager(TManagerType type) {
  // If the engine has no manager of this type, the present one is kept.
  if (TDialogManager* m = FindDialogManager(type)) SetDialogManager(m);
}

// Keeps both sides in step: the dialog leaves the old manager's list before it joins the new one,
// and null just detaches it.
void TCustomBaseInstallDlg::SetDialogManager(TDialogManager* manager) {
  if (manager == dialogManager_) return;
  if (dialogManager_) dialogManager_->RemoveDialog(this);
  dialogManager_ = manager;
  if (manager) manager->AddDialog(this);
}

void TCustomBaseInstallDlg::ForgetContainer(TInstallContainer* container) {
  TInstallObject::ForgetContainer(container);
  // The manager itself is going away, so the pointer is dropped without calling back into it.
  if (container == dialogManager_) dialogManager_ = nullptr;
}

void TCustomBaseInstallDlg::Translate() {
  if (form_) form_->ApplyFontAndTranslation();
}

void TCustomBaseInstallDlg::AssignDialogProperties() {
  if (!form_)
    throw Exception(Format(TranslateFormat("Cannot AssignDialogProperties for %s because the Dialog is Nil"), Name()));
  form_->AutoSetFont = AutoSetFont;
  form_->AutoTranslate = AutoTranslate;
  form_->Container = Container();
  form_->OverrideMainTranslator = OverrideMainTranslator;
  form_->TranslateIntoLanguage = TranslateIntoLanguage;
  if (auto* page = dynamic_cast<TBaseInstallForm*>(form_)) page->DC = this;
  // Must come after the settings are copied, because the form reads them while choosing its font
  // and language.
  Translate();
}

// Returns false when the dialog ends in an EAbort, and OnAfterExecute is then not called. Other
// exceptions pass through. A dialog that may not be shown counts as done and returns true.
bool TCustomBaseInstallDlg::Execute() {
  if (OnBeforeExecute) OnBeforeExecute(this);
  try {
    ShowModalDialog();
  } catch (const EAbort&) {
    return false;
  }
  Pump();
  if (OnAfterExecute) OnAfterExecute(this);
  return true;
}

void TCustomBaseInstallDlg::ShowModalDialog() {
  if (!MayBeShown()) return;
  TBaseInstallForm* page = PageFormClass().Create(nullptr);
  form_ = page;
  TModalResult result = mrCancel;
  try {
    AssignDialogProperties();
    result = page->ShowModal();
  } catch (...) {
    // Cleared before the delete, so nobody can reach the page through the dialog while it is being
    // destroyed.
    form_ = nullptr;
    delete page;
    throw;
  }
  form_ = nullptr;
  delete page;
  // Stricter than the wizard: any result but mrOk counts as an abort here, where RunWizard reacts
  // to mrAbort alone.
  if (result != mrOk) throw EQIUserAbort();
}

void TCustomBaseInstallDlg::InformationHandler(TInstallContainer* sender, int code, TObject* param) {
  TInstallObject::InformationHandler(sender, code, param);
  // A dialog with a manager appears in that manager's wizard, so it runs by itself only when it
  // has none. A code of 0 means it has no moment of its own.
  if (!dialogManager_ && StandAloneCode() != 0 && code == StandAloneCode()) Execute();
}

// --- TDialogManager ---

TDialogManager::TDialogManager(TComponent* owner) : TInstallObject(owner) {}

TDialogManager::~TDialogManager() {
  CloseCopyForms();
  // A copy is walked because SetDialogManager calls RemoveDialog, which shortens dialogs_ during
  // the loop.
  for (TCustomBaseInstallDlg* d : std::vector<TCustomBaseInstallDlg*>(dialogs_)) d->SetDialogManager(nullptr);
  if (Current() == this) Current() = nullptr;
}

TDialogManager* CurrentDialogManager() { return Current(); }

TDialogManager* FindDialogManager(TManagerType type) {
  TInstallContainer* engine = InstallEngine();
  // Takes the first manager of the type that belongs to the current engine; managers held by
  // another container are passed over.
  for (TInstallContainer* c : AllInstallContainers().All())
    if (auto* m = dynamic_cast<TDialogManager*>(c); m && m->ManagerType == type && m->Container() == engine)
      return m;
  return nullptr;
}

void TDialogManager::AddDialog(TCustomBaseInstallDlg* dialog) {
  if (!dialog) throw Exception(Format(TranslateFormat("Cannot add a NIL Dialog to the Dialog Manager %s"), Name()));
  // Adding a dialog twice has no effect.
  if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) dialogs_.push_back(dialog);
}

void TDialogManager::RemoveDialog(TCustomBaseInstallDlg* dialog) { std::erase(dialogs_, dialog); }

void TDialogManager::ForgetContainer(TInstallContainer* container) {
  TInstallObject::ForgetContainer(container);
  if (auto* d = dynamic_cast<TCustomBaseInstallDlg*>(container)) RemoveDialog(d);
}

void TDialogManager::RunWizard() {
  Current() = this;
  auto* container = new TBaseFormContainer(nullptr);
  // Ends the wizard on every way out, including the early return and the exceptions: the current
  // manager is cleared and the container deleted with its pages.
  struct TEnd {
    TBaseFormContainer* c;
    ~TEnd() {
      Current() = nullptr;
      delete c;
    }
  } end{container};
  container->resize(Width, Height);
  container->PlaceOnScreen(Position, RelativeLeftOffset, RelativeTopOffset);
  // With no page to show, the window is not opened and the installation simply goes on.
  if (container->BuildPages() == 0) return;
  const TModalResult result = container->ShowModal();
  if (result == mrAbort) throw EQIUserAbort();
  if (QWidget* main = QApplication::activeWindow()) main->repaint();
  Pump();
}

// Uses the first registered form, and just when its DM is this manager. The parameter must be a
// list whose first item is a file container and whose second is a TDiskParameter; anything else
// throws before a form is created.
void TDialogManager::ShowChangeDiskForm(TObject* param) {
  if (ChangeDiskFormList().empty()) return;
  if (!param)
    throw Exception(TranslateMessage("The ParameterObject is Nil in the TDialogManager. Cannot show the change disk form"));
  auto* list = dynamic_cast<TInstallParamList*>(param);
  if (!list) throw Exception(TranslateMessage("TChangeDiskDlg--PO is not a TList object"));
  if (list->Items.size() < 2) throw Exception(TranslateMessage("TChangeDiskDlg--Not engouh parameters for status event"));
  auto* file = dynamic_cast<TInstallContainer*>(list->Items[0]);
  if (!file || file->Order() != kOrderFile) throw Exception(TranslateMessage("TChangeDiskDlg says bad first parameter"));
  if (!dynamic_cast<TDiskParameter*>(list->Items[1]))
    throw Exception(TranslateMessage("TChangeDiskDlg says bad second parameter"));
  TBaseInstallForm* form = ChangeDiskFormList().front().Create(nullptr);
  struct TFree {
    TBaseInstallForm* f;
    ~TFree() { delete f; }
  } free{form};
  if (form->DM != this) return;
  file->SetTag(1);
  // The form has no container, so its showEvent calls this a second time. An
  // InitializeBeforeShowing of such a form must bear being repeated.
  form->InitializeBeforeShowing();
  form->ApplyFontAndTranslation();
  if (form->ShowModal() == mrAbort) throw EQIUserAbort();
}

void TDialogManager::CloseCopyForms() {
  std::vector<TBaseDuringCopyForm*> forms;
  // The member list is emptied first, so it holds no form that is being deleted, and the next
  // status update builds new windows.
  forms.swap(copyForms_);
  for (TBaseDuringCopyForm* f : forms) {
    for (const TDuringCopyFormEntry& e : DuringCopyFormList())
      if (e.Dialog && e.Dialog->Form() == f) e.Dialog->SetForm(nullptr);
    delete f;
  }
}

void TDialogManager::UpdateCopyForms(TFileStatusParameter* file, TDownloadStatusParameter* download) {
  // The windows are created at the first status report and reused until CloseCopyForms. Each form
  // is made before its DM can be compared, and those of other managers are deleted again.
  if (copyForms_.empty()) {
    const QSize s = ScreenSize();
    for (const TDuringCopyFormEntry& e : DuringCopyFormList()) {
      TBaseDuringCopyForm* f = e.Class.Create(nullptr);
      if (f->DM != this) {
        delete f;
        continue;
      }
      if (e.Dialog) {
        e.Dialog->SetForm(f);
        const TCopyPlacement p = e.Dialog->Placement();
        f->resize(p.Width, p.Height);
        f->move(PlaceWindow(p.Position, p.Width, p.Height, s.width(), s.height(), CaptionHeight(), p.Left, p.Top,
                            true));
        f->AutoSetFont = e.Dialog->AutoSetFont;
        f->AutoTranslate = e.Dialog->AutoTranslate;
        f->OverrideMainTranslator = e.Dialog->OverrideMainTranslator;
        f->TranslateIntoLanguage = e.Dialog->TranslateIntoLanguage;
      }
      f->InitializeBeforeShowing();
      f->ApplyFontAndTranslation();
      f->show();
      copyForms_.push_back(f);
    }
  }
  // One of the two parameters is null, depending on which report came in, so each form must check
  // before using them.
  for (TBaseDuringCopyForm* f : copyForms_) f->UpdateStatus(file, download);
  if (CopyStatusHook()) CopyStatusHook()();
}

// Managers act on a code when it matches their type, so the same notification can go to all of
// them. The type is tested before the parameter, so a null one raises an error just in the manager
// that would use it.
void TDialogManager::InformationHandler(TInstallContainer* sender, int code, TObject* param) {
  TInstallObject::InformationHandler(sender, code, param);
  auto nilParam = [this] { return Exception(Format(TranslateFormat("%s got a nil PO parameter"), Name())); };
  switch (code) {
    case kInfoBeforeInstall:
      if (ManagerType == dmBeforeInstall) RunWizard();
      break;
    case kInfoAfterGoodInstall:
      if (ManagerType == dmAfterGoodInstall) RunWizard();
      break;
    case kInfoAfterBadInstall:
      if (ManagerType == dmAfterBadInstall) RunWizard();
      break;
    case kInfoBeforeReboot:
      if (ManagerType == dmReboot) RunWizard();
      break;
    case kInfoFileStatus:
      if (ManagerType != dmDuringCopyFiles) break;
      if (!param) throw nilParam();
      if (auto* p = dynamic_cast<TFileStatusParameter*>(param))
        UpdateCopyForms(p, nullptr);
      else
        throw Exception(Format(TranslateFormat("The PO object passed to %s is not a TFileStatusParameter object"), Name()));
      break;
    case kInfoDownloadStatus:
      if (ManagerType != dmDuringCopyFiles) break;
      if (!param) throw nilParam();
      if (auto* p = dynamic_cast<TDownloadStatusParameter*>(param))
        UpdateCopyForms(nullptr, p);
      else
        throw Exception(
            Format(TranslateFormat("The PO object passed to %s is not a TDownloadStatusParameter object"), Name()));
      break;
    case kInfoOperationEnd:
      if (ManagerType == dmDuringCopyFiles) CloseCopyForms();
      break;
    case kInfoNewDisk:
      if (ManagerType == dmChangeDisk) ShowChangeDiskForm(param);
      break;
    default: break;
  }
}

void BroadcastLanguageChange() {
  // Copies are walked here and below, since the calls can handle events that add or remove
  // entries. Containers hear of the change before the open forms, hidden wizard pages included,
  // are translated again.
  for (TInstallContainer* c : std::vector<TInstallContainer*>(AllInstallContainers().All())) c->LanguageChanged();
  for (TBasePellamoreForm* f : std::vector<TBasePellamoreForm*>(FormList())) f->ApplyFontAndTranslation();
}
