// The wizard: dialog components (one per page) and dialog managers (one per
// moment of the run) placed on the installer's form. When the engine
// broadcasts a moment's code, the manager of that moment builds a container
// window holding the pages of every dialog assigned to it, sorted by Order,
// with Back, Next and Cancel on each page; forms shown while files are
// copied are modeless and follow the file status codes.
//
// Page forms are registered by class: the install-form list holds (class,
// dialog) entries, one per dialog component alive (and one without dialog
// for a page class that has no dialog class); the during-copy list the same
// for copy forms; the change-disk list page classes for the change-disk
// manager (none in this system).
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "installer/install_container.h"
#include "installer/translator.h"
#include "platform/ui/forms.h"

class QTabBar;
class TBaseFormContainer;
class TCustomBaseInstallDlg;
class TDialogManager;
class TPanel;

enum TManagerType { dmBeforeInstall, dmAfterGoodInstall, dmAfterBadInstall, dmDuringCopyFiles, dmChangeDisk, dmReboot };

enum TPellamoreDialogPosition {
  pdpCenterLeft, pdpCenter, pdpCenterRight, pdpBottomLeft, pdpBottomCenter, pdpBottomRight, pdpTopLeft,
  pdpTopCenter, pdpTopRight
};

// Called whenever the user is asked something by a window of the
// installer: a wizard page becomes current (with the container window), a
// page is shown alone, the folder browser opens. Scripted runs answer here.
std::function<void(TForm* form)>& FormShownHook();
void NotifyFormShown(TForm* form);
// Called at every update of the during-copy forms.
std::function<void()>& CopyStatusHook();

// Where a window of width w and height h goes on a screen sw x sh whose
// title bars are cap high, with the offsets left and top; centring rounds
// when round is set (copy forms), else truncates (the wizard).
QPoint PlaceWindow(TPellamoreDialogPosition position, int w, int h, int sw, int sh, int cap, int left, int top,
                   bool round);
// The title bar height of the style in use.
int CaptionHeight();

// The text of a GLID (or, with glid 0, of the English text's GLID) in a
// language; the English text when the language has none.
std::string TextIn(TQiLanguage language, int glid, const std::string& english);

// --- page forms ---

class TBasePellamoreForm : public TForm {
 public:
  explicit TBasePellamoreForm(QWidget* owner);
  ~TBasePellamoreForm() override;
  std::string ClassName() const override { return "TBasePellamoreForm"; }

  bool AutoSetFont = true;
  bool AutoTranslate = true;
  bool OverrideMainTranslator = false;
  TQiLanguage TranslateIntoLanguage = plUser;
  TInstallContainer* Container = nullptr;
  TQiLanguage Language = plEnglish;  // the language its texts are in

  virtual void Retranslate();
  virtual void InitializeBeforeShowing() {}
  virtual void ApplyFontAndTranslation();
  // The language this form shows: the override or the main translator's.
  TQiLanguage WantedLanguage() const;
  // The form's caption by GLID (0: by its English text).
  void SetCaptionText(int glid, const std::string& english);

 private:
  int captionGlid_ = 0;
  std::string captionEnglish_;
};

// Every installer form alive.
const std::vector<TBasePellamoreForm*>& AllPellamoreForms();

class TBaseInstallForm : public TBasePellamoreForm {
 public:
  // With a container window as owner: a borderless child at 0,0, invisible,
  // as large as the owner's client area.
  explicit TBaseInstallForm(QWidget* owner);
  ~TBaseInstallForm() override;
  std::string ClassName() const override { return "TBaseInstallForm"; }
  TCustomBaseInstallDlg* DC = nullptr;
  TDialogManager* DM = nullptr;
  int Order = 0;

  TBaseFormContainer* FormContainer() const;
  // Also the wizard's caption while this is its current page.
  void Retranslate() override;
  virtual bool IsFirstPage();
  virtual bool IsLastPage();
  virtual void Leave() {}
  virtual void AbortWithoutAsking();
  virtual void Next();
  virtual void Back();
  virtual void Activate();
  virtual bool Skip() { return false; }
  virtual void Cancel();

 protected:
  void showEvent(QShowEvent* event) override;
};

class TBaseDuringCopyForm : public TBasePellamoreForm {
 public:
  explicit TBaseDuringCopyForm(QWidget* owner);
  std::string ClassName() const override { return "TBaseDuringCopyForm"; }
  TDialogManager* DM = nullptr;
  virtual void Cancel();
  virtual void UpdateStatus(TFileStatusParameter* file, TDownloadStatusParameter* download) {
    (void)file, (void)download;
  }
};

// The wizard window: a client-aligned DisplayPanel and an invisible tab
// strip Tabs whose index is the current page.
class TBaseFormContainer : public TForm {
 public:
  explicit TBaseFormContainer(QWidget* owner);
  ~TBaseFormContainer() override;
  std::string ClassName() const override { return "TBaseFormContainer"; }

  TPanel* DisplayPanel = nullptr;
  QTabBar* Tabs = nullptr;
  const std::vector<TBaseInstallForm*>& Pages() const { return pages_; }
  int CurrentIndex() const;
  TBaseInstallForm* CurrentPage() const;
  bool ClosingAllowed = false;

  virtual void Next();
  virtual void Back();
  virtual void PlaceOnScreen(TPellamoreDialogPosition position, int left, int top);
  // Builds the pages of the current manager; answers their number.
  int BuildPages();
  // Goes to page i in a direction (forward: true); false when i is outside.
  bool GoTo(int index, bool forward);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<TBaseInstallForm*> pages_;
  bool started_ = false;
};

// --- registries ---

struct TPageFormClass {
  std::string Name;
  std::function<TBaseInstallForm*(QWidget* owner)> Create;
};
struct TCopyFormClass {
  std::string Name;
  std::function<TBaseDuringCopyForm*(QWidget* owner)> Create;
};
struct TInstallFormEntry {
  TPageFormClass Class;
  TCustomBaseInstallDlg* Dialog = nullptr;
};
struct TDuringCopyFormEntry {
  TCopyFormClass Class;
  TCustomBaseInstallDlg* Dialog = nullptr;
};
std::vector<TInstallFormEntry>& InstallFormList();
std::vector<TDuringCopyFormEntry>& DuringCopyFormList();
std::vector<TPageFormClass>& ChangeDiskFormList();
// The entry at index; raises "%d is an invalid index in the BIFList".
TInstallFormEntry& InstallFormEntry(int index);

// --- dialog components ---

// Where a dialog's during-copy form goes.
struct TCopyPlacement {
  TPellamoreDialogPosition Position = pdpCenter;
  int Left = 0, Top = 0, Width = 478, Height = 395;
};

class TCustomBaseInstallDlg : public TInstallObject {
 public:
  explicit TCustomBaseInstallDlg(TComponent* owner);
  ~TCustomBaseInstallDlg() override;
  std::string ClassName() const override { return "TCustomBaseInstallDlg"; }
  int Order() const override { return kOrderDialog; }

  TDialogManager* DialogManager() const { return dialogManager_; }
  int PageOrder = 0;  // the published Order
  bool AutoSetFont = true;
  bool AutoTranslate = true;
  bool OverrideMainTranslator = false;
  TQiLanguage TranslateIntoLanguage = plUser;
  std::string ThemeBitmap;  // picture name; empty: the engine's
  TNotifyEvent OnBeforeExecute, OnAfterExecute;

  TBasePellamoreForm* Form() const { return form_; }
  void SetForm(TBasePellamoreForm* form) { form_ = form; }
  TQiLanguage FormLanguage = plEnglish;

  virtual void SetDialogManager(TDialogManager* manager);
  virtual void SetThemeBitmap(const std::string& name) { ThemeBitmap = name; }
  virtual void Translate();
  virtual void AssignDialogProperties();
  virtual bool Execute();
  virtual void ShowModalDialog();
  virtual TPageFormClass PageFormClass() const = 0;
  virtual bool MayBeShown() { return true; }
  // The stand-alone code it answers without a manager (0: none).
  virtual int StandAloneCode() const { return 0; }
  virtual TCopyPlacement Placement() const { return {}; }

  void LanguageChanged() override { Translate(); }
  void ForgetContainer(TInstallContainer* container) override;
  void InformationHandler(TInstallContainer* sender, int code, TObject* param) override;

 protected:
  // Registers the page class with this dialog in the install-form list (a
  // copy-form dialog registers in the during-copy list instead).
  void RegisterPage();
  // The default manager of the given type found at construction.
  void TakeDefaultManager(TManagerType type);
  QPointer<QWidget> formGuard_;
  TBasePellamoreForm* form_ = nullptr;
  TDialogManager* dialogManager_ = nullptr;
};

class TBaseInstallDlg : public TCustomBaseInstallDlg {
 public:
  using TCustomBaseInstallDlg::TCustomBaseInstallDlg;
  std::string ClassName() const override { return "TBaseInstallDlg"; }
};

class TDialogManager : public TInstallObject {
 public:
  explicit TDialogManager(TComponent* owner);
  ~TDialogManager() override;
  std::string ClassName() const override { return "TDialogManager"; }
  int Order() const override { return kOrderDialog; }

  TManagerType ManagerType = dmBeforeInstall;
  int Width = 478, Height = 395;
  TPellamoreDialogPosition Position = pdpCenter;
  int RelativeLeftOffset = 0, RelativeTopOffset = 0;

  const std::vector<TCustomBaseInstallDlg*>& Dialogs() const { return dialogs_; }
  const std::vector<TBaseDuringCopyForm*>& CopyForms() const { return copyForms_; }

  virtual void RunWizard();
  virtual void ShowChangeDiskForm(TObject* param);
  virtual void AddDialog(TCustomBaseInstallDlg* dialog);
  virtual void RemoveDialog(TCustomBaseInstallDlg* dialog);
  void ForgetContainer(TInstallContainer* container) override;
  void InformationHandler(TInstallContainer* sender, int code, TObject* param) override;

  void CloseCopyForms();

 private:
  void UpdateCopyForms(TFileStatusParameter* file, TDownloadStatusParameter* download);
  std::vector<TCustomBaseInstallDlg*> dialogs_;
  std::vector<TBaseDuringCopyForm*> copyForms_;
};

// The manager whose wizard is being built or shown, or nullptr.
TDialogManager* CurrentDialogManager();
// The first manager of the type held by the current engine, or nullptr.
TDialogManager* FindDialogManager(TManagerType type);
// Tells every container and every installer form that the language changed.
void BroadcastLanguageChange();
