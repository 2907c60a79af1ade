// The zip tool's small dialogs: the files to add, what to extract and
// where, the overwrite question, and a comment editor (the fax log viewers
// use it too, read-only).
#ifndef QN_UTILITIES_UI_ZIPDIALOGS_H
#define QN_UTILITIES_UI_ZIPDIALOGS_H

#include <QPlainTextEdit>
#include <QRadioButton>

#include "platform/ui/buttons.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

// The choices for one add run. The caller sets the fields before ShowModal and, after mrOk, reads
// them back together with Files(); the dialog keeps no other result.
class TZipAddFilesForm : public TForm {
 public:
  explicit TZipAddFilesForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TZipAddFilesForm"; }

  // Holds wildcards as well as file names.
  TListBox* SelectedFiles;
  TButton* SelectFilesBtn;
  TEdit* Wildcards;
  TButton* AddWildCardBtn;
  // Its text and SaveDirInfoChk together decide whether RelativeDir is enabled.
  TEdit* RootDir;
  TButton* RootDirBtn;
  TCheckBox* RelativeDir;
  TCheckBox* RecurseChk;
  TCheckBox* SaveDirInfoChk;
  TCheckBox* Store83Format;
  TCheckBox* MultiMode;
  TEdit* Password;
  // Read by index, not by text.
  TComboBox* ZipAction;
  TButton* OKBtn;
  TButton* CancelBtn;

  void SelectFilesBtnClick(TObject* Sender);
  void AddWildCardBtnClick(TObject* Sender);
  void WildcardsChange(TObject* Sender);
  void RootDirBtnClick(TObject* Sender);
  void SaveDirInfoChkClick(TObject* Sender);
  void RootDirChange(TObject* Sender);
  void FormActivate(TObject* Sender);
  // Removes the focused line (double-click or the Delete key).
  void RemoveFocusedLine();
  std::vector<std::string> Files() const;

 private:
  void OkClick();
};

// What to extract, where to and how. One of the first three buttons is on from the start, so the
// caller finds a choice even if the user touches nothing.
class TZipExtractForm : public TForm {
 public:
  explicit TZipExtractForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TZipExtractForm"; }

  QRadioButton* AllFilesRBtn;
  // A radio button here, though the add dialog uses the same name for its list box.
  QRadioButton* SelectedFiles;
  QRadioButton* UseMask;
  // Counts only while UseMask is on.
  TEdit* ExtractMask;
  TEdit* DestDir;
  TButton* DirBtn;
  TComboBox* Overwrite;
  TEdit* Password;
  TCheckBox* RecreateDir;
  TCheckBox* RetainAttributesChk;
  TButton* OKBtn;
  TButton* CancelBtn;
};

// Asks about one existing file. The caller writes the question into LblOvrWriteMsg and acts on
// ShowModal's result.
class TZipOvrWriteForm : public TForm {
 public:
  explicit TZipOvrWriteForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TZipOvrWriteForm"; }
  TLabel* LblOvrWriteMsg;
  TButton* BtnYes;
  TButton* BtnSkip;
  TButton* BtnRename;
  TButton* BtnCancel;
};

// Edits one comment, of an archive or of an entry. Use SetText and Text instead of the memo
// itself, as they convert the line ends.
class TZipCommentForm : public TForm {
 public:
  explicit TZipCommentForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TZipCommentForm"; }
  QPlainTextEdit* CommentMemo;
  TButton* OKBtn;
  TButton* CancelBtn;
  std::string Text() const;
  void SetText(const std::string& text);

 protected:
  void showEvent(QShowEvent* event) override;
};

#endif  // QN_UTILITIES_UI_ZIPDIALOGS_H
