// The wizard's pages and the forms shown while the install works, with the
// dialog components that place them: language, welcome, licence,
// destination, program-menu folder, good and bad endings, copy progress and
// the status message. Every text goes by its GLID through the translator.
#pragma once

#include <QTableWidget>
#include <QTextEdit>
#include <array>
#include <vector>

#include "installer/ui/translate_controls.h"
#include "installer/ui/wizard.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"

class QLabel;
class QVBoxLayout;

// A page of the wizard: the theme picture on the left, the text area, and
// the bottom panel with Back, Next, Cancel (and Finish where a page has it).
class TWizardPage : public TBaseInstallForm {
 public:
  // A page is built with an owner, a manager type and an order number, while each derived page
  // below except TEndingForm takes only the owner, so its own constructor has to supply the other
  // two.
  TWizardPage(QWidget* owner, TManagerType managerType, int order);
  std::string ClassName() const override { return "TWizardPage"; }
  QLabel* ThemeImage = nullptr;
  TTranslateBitBtn* BackBtn = nullptr;
  TTranslateBitBtn* ProceedBtn = nullptr;
  TTranslateBitBtn* CancelBtn = nullptr;
  // Starts null and, unlike the other three buttons, belongs only to some pages, so code that
  // handles pages through this base must test it before use.
  TTranslateBitBtn* FinishBtn = nullptr;
  void InitializeBeforeShowing() override;
  // Hides Back; a page shown alone closes with mrOk on Next or Finish.
  virtual void AdjustForDialog();

 protected:
  TTranslateLabel* AddLabel(const std::string& name, int glid, const std::string& english);
  // The vertical layout of the text area, not a string. It is protected so that derived pages can
  // place their own widgets beside the labels.
  QVBoxLayout* Text = nullptr;
};

class TSelectLanguageForm : public TWizardPage {
 public:
  explicit TSelectLanguageForm(QWidget* owner);
  std::string ClassName() const override { return "TSelectLanguageForm"; }
  QTableWidget* LanguageGrid = nullptr;
  // One picture per language, held by value, so kQiLanguageCount fixes the size of the class at
  // compile time. A language's index must stay below that count.
  std::array<QPixmap, kQiLanguageCount> Flags;
  void InitializeBeforeShowing() override;
  // With no main translator there is nothing a choice of language could act on, so the wizard
  // passes over this page.
  bool Skip() override { return MainTranslator() == nullptr; }
  // Chooses the language of a cell, as a click does.
  void ChooseCell(int row, int column);

 private:
  bool filling_ = false;
};

// Adds no field and overrides only the class name. What sets this page apart comes from its
// constructor; its showing and its buttons are those of TWizardPage.
class TWelcomeForm : public TWizardPage {
 public:
  explicit TWelcomeForm(QWidget* owner);
  std::string ClassName() const override { return "TWelcomeForm"; }
};

class TLicenseForm : public TWizardPage {
 public:
  explicit TLicenseForm(QWidget* owner);
  std::string ClassName() const override { return "TLicenseForm"; }
  QTextEdit* Agreement = nullptr;
};

class TSelectDestinationForm : public TWizardPage {
 public:
  explicit TSelectDestinationForm(QWidget* owner);
  std::string ClassName() const override { return "TSelectDestinationForm"; }
  TTranslateGroupBox* DestinationGroup = nullptr;
  TEdit* edDestDir = nullptr;
  TTranslateBitBtn* BrowseBtn = nullptr;
  void InitializeBeforeShowing() override;
  void Browse();
  // The container the page edits (the dialog's, else the engine).
  TInstallContainer* Edited() const;

 private:
  bool setting_ = false;
};

// Target decides whether this page takes part at all: the edit and the list are of use only when
// there is a container for the chosen folder.
class TSelectFolderForm : public TWizardPage {
 public:
  explicit TSelectFolderForm(QWidget* owner);
  std::string ClassName() const override { return "TSelectFolderForm"; }
  TEdit* FolderEdit = nullptr;
  TListBox* FolderListBox = nullptr;
  // A shell link group or link whose destination is the programs menu.
  TInstallContainer* Target = nullptr;
  void InitializeBeforeShowing() override;
  // Target starts as null, so the page is left out unless something sets it before the wizard
  // asks. Code that fills Target must therefore run before this call, not when the page is shown.
  bool Skip() override { return Target == nullptr; }
};

// The common base of the two ending pages. They add no state of their own and differ in the
// arguments their constructors hand up, so a change to how an ending is shown belongs here.
class TEndingForm : public TWizardPage {
 public:
  // Takes two pairs of GLID and English text, first for the caption and then for the body. Both
  // pairs have the same types, so swapping them would still compile and only show on screen.
  TEndingForm(QWidget* owner, TManagerType type, int captionGlid, const std::string& caption, int glid,
              const std::string& text);
  void InitializeBeforeShowing() override;
};

class TGoodInstallForm : public TEndingForm {
 public:
  explicit TGoodInstallForm(QWidget* owner);
  std::string ClassName() const override { return "TGoodInstallForm"; }
};

class TBadInstallForm : public TEndingForm {
 public:
  explicit TBadInstallForm(QWidget* owner);
  std::string ClassName() const override { return "TBadInstallForm"; }
};

// Derives from TBaseDuringCopyForm and not from TWizardPage, so it has no Back or Next and
// declares its own Cancel button. Progress reaches it from outside through UpdateStatus.
class TCopyFileForm : public TBaseDuringCopyForm {
 public:
  explicit TCopyFileForm(QWidget* owner);
  std::string ClassName() const override { return "TCopyFileForm"; }
  TTranslateLabel* lblCopyingFile = nullptr;
  TProgressBar* ProgressBar1 = nullptr;
  TProgressBar* ProgressBar2 = nullptr;
  QLabel* UnZipImage = nullptr;
  QLabel* TransferBitmap = nullptr;
  TTranslateBitBtn* CancelBtn = nullptr;
  void UpdateStatus(TFileStatusParameter* file, TDownloadStatusParameter* download) override;
};

class TInstallStatusForm : public TBasePellamoreForm {
 public:
  explicit TInstallStatusForm(QWidget* owner);
  std::string ClassName() const override { return "TInstallStatusForm"; }
  TPanel* BackPanel = nullptr;
  QLabel* Image1 = nullptr;
  TPanel* MessagePanel = nullptr;
  // A plain TLabel, where the copy form uses a TTranslateLabel: this label carries no GLID of its
  // own to be translated by.
  TLabel* lblMessage = nullptr;
};

// --- dialogs ---

class TSelectLanguageDlg : public TBaseInstallDlg {
 public:
  explicit TSelectLanguageDlg(TComponent* owner);
  std::string ClassName() const override { return "TSelectLanguageDlg"; }
  TPageFormClass PageFormClass() const override;
  // The six dialogs that override this return six different negative numbers, so a new dialog
  // modelled on one of them needs a number of its own. TCopyFileDlg and TInstallStatusDlg keep the
  // inherited result.
  int StandAloneCode() const override { return -976; }
  void AssignDialogProperties() override;
};

class TWelcomeDlg : public TBaseInstallDlg {
 public:
  explicit TWelcomeDlg(TComponent* owner);
  std::string ClassName() const override { return "TWelcomeDlg"; }
  TPageFormClass PageFormClass() const override;
  int StandAloneCode() const override { return -982; }
  void AssignDialogProperties() override;
};

class TLicenseDlg : public TBaseInstallDlg {
 public:
  explicit TLicenseDlg(TComponent* owner);
  std::string ClassName() const override { return "TLicenseDlg"; }
  TStringList LicenseAgreement;
  // Assign takes a pointer to a non-const list, so the cast is what lets callers pass a const one.
  // It is correct only as long as Assign does no more than read its source.
  void SetLicenseAgreement(const TStrings& lines) { LicenseAgreement.Assign(const_cast<TStrings*>(&lines)); }
  TPageFormClass PageFormClass() const override;
  int StandAloneCode() const override { return -981; }
  void AssignDialogProperties() override;
};

class TSelectDestinationDlg : public TBaseInstallDlg {
 public:
  explicit TSelectDestinationDlg(TComponent* owner);
  std::string ClassName() const override { return "TSelectDestinationDlg"; }
  TPageFormClass PageFormClass() const override;
  int StandAloneCode() const override { return -966; }
  void AssignDialogProperties() override;
  // The only dialog here that replaces the modal showing itself; the others change just the form
  // class, the code and the properties.
  void ShowModalDialog() override;
};

class TGoodInstallationDlg : public TBaseInstallDlg {
 public:
  explicit TGoodInstallationDlg(TComponent* owner);
  std::string ClassName() const override { return "TGoodInstallationDlg"; }
  TPageFormClass PageFormClass() const override;
  int StandAloneCode() const override { return -995; }
  void AssignDialogProperties() override;
};

class TBadInstallationDlg : public TBaseInstallDlg {
 public:
  explicit TBadInstallationDlg(TComponent* owner);
  std::string ClassName() const override { return "TBadInstallationDlg"; }
  TPageFormClass PageFormClass() const override;
  int StandAloneCode() const override { return -994; }
  void AssignDialogProperties() override;
};

class TCopyFileDlg : public TBaseInstallDlg {
 public:
  explicit TCopyFileDlg(TComponent* owner);
  std::string ClassName() const override { return "TCopyFileDlg"; }
  int Width = 474, Height = 146;
  TPellamoreDialogPosition Position = pdpBottomCenter;
  int RelativeLeftOffset = 0, RelativeTopOffset = 30;
  TPageFormClass PageFormClass() const override;
  // The braces fill TCopyPlacement by position, and the last four values are all integers, so
  // their order must follow that struct. Untouched defaults give {pdpBottomCenter, 0, 30, 474,
  // 146}.
  TCopyPlacement Placement() const override {
    return {Position, RelativeLeftOffset, RelativeTopOffset, Width, Height};
  }
};

class TInstallStatusDlg : public TBaseInstallDlg {
 public:
  explicit TInstallStatusDlg(TComponent* owner);
  ~TInstallStatusDlg() override;
  std::string ClassName() const override { return "TInstallStatusDlg"; }
  TPageFormClass PageFormClass() const override;
  void InformationHandler(TInstallContainer* sender, int code, TObject* param) override;
  void Translate() override;
  // Returns a reference to the dialog's own list, so a caller that needs the texts after the
  // dialog is gone, or while more may arrive, has to copy them.
  const std::vector<std::string>& Texts() const { return texts_; }
  // Null until a status form has been made, so callers must test the result.
  TInstallStatusForm* StatusForm() const { return statusForm_; }

 private:
  void ShowText(const std::string& text);
  std::vector<std::string> texts_;
  TInstallStatusForm* statusForm_ = nullptr;
};
