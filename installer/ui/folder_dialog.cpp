/*
 * Runs a modal folder chooser and puts its outcome into Directory. Execute builds a browser on the
 * stack, and Initialize adds the optional controls and selects the start folder. From then on the
 * tree's selection and the edit line's key releases call back into the dialog, which keeps
 * CurrentPath up to date, while two flags keep these inputs from disturbing each other. Creating a
 * folder closes the browser, and Execute then calls itself to show a fresh one.
 */
#include "installer/ui/folder_dialog.h"

#include <QFileSystemModel>
#include <QHeaderView>

#include "installer/ui/wizard.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/make_path.h"
#include "platform/ui/qt_text.h"

// --- texts ---

std::string TOFDResourceStrings::Text(const std::string& library, int id) {
  // Our own texts in place of the system libraries' string tables.
  if (library == "comdlg32.dll" && id == 703) return "Make New Folder";
  if (library == "shell32.dll" && id == 8977) return "Name of the new folder:";
  if (library == "shell32.dll" && id == 9248) return "Browse for Folder%s";
  return "";
}

// --- the browser ---

TOFDBrowser::TOFDBrowser(TOpenFolderDialog* dialog) : TForm(nullptr), dialog_(dialog) {
  SetName("OFDBrowser");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  // The title's "%s" is filled with nothing, which leaves "Browse for Folder".
  SetCaption(Format(TOFDResourceStrings::Text("shell32.dll", 9248), ""));
  resize(320, 400);
  Tree = new QTreeView(this);
  Tree->setObjectName("Tree");
  Model = new QFileSystemModel(Tree);
  Model->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Drives);
  Model->setRootPath("/");
  Tree->setModel(Model);
  // Column 0 holds the names; the model's other columns are details the chooser does not show.
  for (int c = 1; c < Model->columnCount(); ++c) Tree->hideColumn(c);
  Tree->header()->hide();
  Tree->setGeometry(12, 40, 296, 300);
  OKBtn = new TButton(this, "OKBtn", "OK");
  OKBtn->setGeometry(140, 365, 75, 23);
  OKBtn->SetDefault(true);
  CancelBtn = new TButton(this, "CancelBtn", "Cancel");
  CancelBtn->setGeometry(225, 365, 75, 23);
  CancelBtn->SetCancel(true);
  OKBtn->OnClick = [this](TObject*) { SetModalResult(mrOk); };
  CancelBtn->OnClick = [this](TObject*) { SetModalResult(mrCancel); };
  // Connected after setModel, because that call gives the tree a new selection model. OK is
  // updated before the dialog is told, since SelectionChanged reads its state to show or hide the
  // create button.
  QObject::connect(Tree->selectionModel(), &QItemSelectionModel::currentChanged, Tree,
                   [this](const QModelIndex&, const QModelIndex&) {
                     OKBtn->setEnabled(Tree->currentIndex().isValid());
                     dialog_->SelectionChanged(SelectedPath());
                   });
  OKBtn->setEnabled(false);
}

void TOFDBrowser::SelectPath(const std::string& path) {
  if (path.empty()) return;
  const QModelIndex index = Model->index(ToQString(NativePath(path)));
  // A path the model does not know leaves the present selection alone.
  if (!index.isValid()) return;
  Tree->setCurrentIndex(index);
  Tree->scrollTo(index);
}

std::string TOFDBrowser::SelectedPath() const {
  const QModelIndex index = Tree->currentIndex();
  return index.isValid() ? FileNameFromQString(Model->filePath(index)) : std::string();
}

void TOFDBrowser::showEvent(QShowEvent* event) {
  TForm::showEvent(event);
  NotifyFormShown(this);
}

void TOFDPathEdit::keyReleaseEvent(QKeyEvent* event) {
  // The base class handles the key first, so Typed gets the text as it stands after it.
  TEdit::keyReleaseEvent(event);
  dialog_->Typed(FileNameText());
}

// --- the dialog ---

std::string TOpenFolderDialog::DeepestExisting(const std::string& path) {
  std::string p = ExcludeTrailingPathDelimiter(NativePath(path));
  // Cuts one component at a time: "/home/a/b" becomes "/home/a", then "/home" if only that exists.
  // A relative name with no slash left gives "".
  while (!p.empty() && !DirectoryExists(p)) {
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    // A slash at position 0 means the parent is the root, which substr would turn into an empty
    // string.
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
  return p;
}

// The controls have to exist before SelectPath runs, because the selection signal reaches
// SelectionChanged, which writes to them.
void TOpenFolderDialog::Initialize(TOFDBrowser* browser) {
  Browser = browser;
  const QRect tree = browser->Tree->geometry(), ok = browser->OKBtn->geometry(), cancel = browser->CancelBtn->geometry();
  if (CreateButtonShown) {
    const int p = cancel.left() - ok.left();
    // Places the button one button step left of OK and 22 pixels higher, then stretches it to the
    // tree's left edge. With the browser's layout p is 225 - 140 = 85, so the button starts at x
    // 12, y 343 and is 117 wide.
    const QRect r(QPoint(ok.left() - p, ok.top() - 22), QPoint(ok.right() - p, ok.bottom() - 22));
    CreateButton = new TOFDCreateButton(browser, TOFDResourceStrings::Text("comdlg32.dll", 703));
    CreateButton->setGeometry(tree.left(), r.top(), r.right() - tree.left(), r.height());
    CreateButton->OnClick = [this](TObject*) { CreateClicked(); };
  }
  if (PathEditShown) {
    // The tree gives up 60 pixels for the edit line: its height goes from 300 to 240, its bottom
    // is 279 and the edit starts at 294.
    browser->Tree->setGeometry(tree.left(), tree.top(), tree.width(), tree.height() - 60);
    const int bottom = browser->Tree->geometry().bottom();
    PathEdit = new TOFDPathEdit(browser, this);
    PathEdit->move(tree.left(), bottom + 15);
    PathEdit->resize(tree.width(), PathEdit->sizeHint().height());
  }
  Selecting = true;
  std::string start = Directory.empty() ? std::string() : DeepestExisting(Directory);
  browser->SelectPath(start);
  if (PathEdit && !start.empty()) PathEdit->SetText(start);
  CurrentPath = start;
  Selecting = false;
  // With no start folder no selection signal comes, so the button's visibility is set here as
  // well.
  if (CreateButton) CreateButton->setVisible(browser->OKBtn->isEnabled());
}

void TOpenFolderDialog::SelectionChanged(const std::string& path) {
  CurrentPath = path;
  // While the user types, the text is left alone; otherwise typing "/home/" would select the
  // folder and rewrite the line without its last slash.
  if (PathEdit && !Typing) PathEdit->SetText(path);
  if (CreateButton && Browser) CreateButton->setVisible(Browser->OKBtn->isEnabled());
}

void TOpenFolderDialog::Typed(const std::string& text) {
  if (Selecting || !Browser) return;
  Typing = true;
  Browser->SelectPath(text);
  // Set after SelectPath, whose signal may have stored the tree's path; the typed text wins, even
  // if no such folder exists.
  CurrentPath = text;
  Typing = false;
}

void TOpenFolderDialog::CreateClicked() {
  // A typed path that does not exist is itself the folder to make. Otherwise a name is asked for
  // and added to CurrentPath: "/opt" and "app" give "/opt/app".
  if (PathEdit && !DirectoryExists(PathEdit->FileNameText())) {
    CurrentPath = PathEdit->FileNameText();
  } else {
    std::string name;
    if (!InputQuery(TOFDResourceStrings::Text("comdlg32.dll", 703), TOFDResourceStrings::Text("shell32.dll", 8977),
                    name))
      return;
    CurrentPath = IncludeTrailingPathDelimiter(CurrentPath) + name;
  }
  if (std::string reason; !MakePath(CurrentPath, &reason)) {
    ErrorBox("Cannot create the folder " + CurrentPath + ": " + reason);
    return;
  }
  FolderCreated = true;
  // Ends ShowModal, so that Execute sees FolderCreated and starts again.
  Browser->SetModalResult(mrOk);
}

bool TOpenFolderDialog::Execute() {
  FolderCreated = false;
  CreateButton = nullptr;
  PathEdit = nullptr;
  TOFDBrowser browser(this);
  Initialize(&browser);
  const bool chosen = browser.ShowModal() == mrOk;
  // Read while the browser is alive: the edit line is its child and is destroyed with it.
  const std::string typed = PathEdit ? PathEdit->FileNameText() : std::string();
  Browser = nullptr;
  CreateButton = nullptr;
  PathEdit = nullptr;
  bool result = false;
  if (chosen && PathEditShown) {
    // The edit line takes precedence over the tree; an empty one falls back to CurrentPath.
    CurrentPath = typed.empty() ? CurrentPath : typed;
    MakePath(CurrentPath);
    Directory = CurrentPath;
    result = true;
  } else if (chosen) {
    Directory = CurrentPath;
    result = true;
  }
  // The result is then that of the new run, so cancelling there returns false.
  if (FolderCreated) {
    Directory = CurrentPath;
    return Execute();
  }
  return result;
}
