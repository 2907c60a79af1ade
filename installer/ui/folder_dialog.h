// The folder chooser behind the destination page's Browse button: our own
// folder browser (a tree of the file system from "/", OK, Cancel) with a
// button that makes a new folder and an edit line in which a path can be
// typed; the typed path, when shown, is the result (made if missing).
#pragma once

#include <QTreeView>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class QFileSystemModel;
class TOpenFolderDialog;

// The texts the browser takes from the system's string tables: 703 (the
// create button and the name question's caption), 8977 (the question's
// prompt), 9248 (the browser's title, one "%s" argument).
class TOFDResourceStrings {
 public:
  static std::string Text(const std::string& library, int id);
};

class TOFDCreateButton : public TButton {
 public:
  TOFDCreateButton(QWidget* parent, const std::string& caption) : TButton(parent, "CreateBtn", caption) {}
  std::string ClassName() const override { return "TOFDCreateButton"; }
};

class TOFDPathEdit : public TEdit {
 public:
  TOFDPathEdit(QWidget* parent, TOpenFolderDialog* dialog) : TEdit(parent, "PathEdit"), dialog_(dialog) {}
  std::string ClassName() const override { return "TOFDPathEdit"; }

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  TOpenFolderDialog* dialog_;
};

// The browser window.
class TOFDBrowser : public TForm {
 public:
  explicit TOFDBrowser(TOpenFolderDialog* dialog);
  std::string ClassName() const override { return "TOFDBrowser"; }
  QTreeView* Tree = nullptr;
  TButton* OKBtn = nullptr;
  TButton* CancelBtn = nullptr;
  QFileSystemModel* Model = nullptr;
  // Selects the folder in the tree ("" selects nothing).
  void SelectPath(const std::string& path);
  std::string SelectedPath() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TOpenFolderDialog* dialog_;
};

class TOpenFolderDialog : public TComponent {
 public:
  explicit TOpenFolderDialog(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TOpenFolderDialog"; }

  std::string Directory;  // in: the folder to select; out: the chosen one
  bool CreateButtonShown = true;
  bool PathEditShown = true;
  std::string CurrentPath;
  bool FolderCreated = false;
  bool Selecting = false, Typing = false;

  // True when a folder was chosen (Directory holds it).
  bool Execute();

  // The browser while it is shown, and its added controls.
  TOFDBrowser* Browser = nullptr;
  TOFDCreateButton* CreateButton = nullptr;
  TOFDPathEdit* PathEdit = nullptr;

  // The deepest existing part of a path ("" when nothing of it exists).
  static std::string DeepestExisting(const std::string& path);

  // Browser callbacks.
  void Initialize(TOFDBrowser* browser);
  void SelectionChanged(const std::string& path);
  void Typed(const std::string& text);
  void CreateClicked();
};
