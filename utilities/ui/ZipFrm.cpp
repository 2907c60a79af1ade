/*
 * Runs the zip window around one Zipper object, which holds the open archive, its entries and the
 * settings for the next operation. Button handlers copy choices from a dialog into Zipper, start
 * the operation and call LoadZip when the archive has changed. The operation runs on the window's
 * own thread and reports through events, whose text and progress are gathered and shown in batches
 * by Pump and Flush. List rows hold no data of their own: row i is entry i of Zipper, so the row
 * count must follow each load. Copies made for viewing live in a temporary folder that
 * ClearViewList removes.
 */
#include "utilities/ui/ZipFrm.h"

#include <QApplication>
#include <QCursor>

#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/core/strings.h"
#include "platform/os/private_folder.h"
#include "platform/os/regular_file.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"
#include "utilities/ui/ZipDialogs.h"

namespace {

// Both kinds of slash count. "/tmp/a.zip" gives "/tmp", and a bare "a.zip" gives an empty folder.
std::string FolderPart(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

// The counterpart of FolderPart: "docs/a.txt" gives "a.txt", and a name without a slash is
// returned whole.
std::string NamePart(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string UpperText(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The hour-glass for the life of the object.
struct THourGlass {
  // Qt stacks override cursors, so each set needs one restore. The destructor sees to that when an
  // exception ends the block too.
  THourGlass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~THourGlass() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TZipForm::TZipForm(QWidget* owner, const QIcon& exitGlyph) : TForm(owner) {
  SetName("ZipForm");
  SetCaption("    Qn Zip");
  SetPosition(poOwnerFormCenter);
  Zipper.SortMode = ByName;
  Zipper.KeepZipOpen = true;
  Zipper.PackLevel = 9;
  Zipper.MultiZipInfo.WriteDiskLabels = false;

  int x = 6;
  // Each call places a button at x and moves x on by 34, the 32-pixel button and a gap of 2. With
  // the extra 8 between groups the first three buttons start at 6, 40 and 82.
  auto tool = [&](const std::string& name, const std::string& hint, const std::string& letter, TColor color) {
    auto* b = new TSpeedButton(this, name, hint);
    b->SetGlyph(LetterGlyph(letter, color));
    b->setIconSize(QSize(24, 24));
    b->setGeometry(x, 4, 32, 32);
    x += 34;
    return b;
  };
  NewZipBtn = tool("NewZipBtn", "Create new zip file", "N", clGreen);
  OpenZipBtn = tool("OpenZipBtn", "Open a zip file", "O", clNavy);
  x += 8;
  BtnExtractFiles = tool("BtnExtractFiles", "Extract file(s)", "X", clTeal);
  BtnCancel = tool("BtnCancel", "Cancel", "C", clMaroon);
  BtnAddFileToZip = tool("BtnAddFileToZip", "Add file(s) to zip file", "+", clOlive);
  BtnDelete = tool("BtnDelete", "Delete selected file(s) from zip file", "D", clRed);
  x += 8;
  ZipCommentBtn = tool("ZipCommentBtn", "Edit Zip Comment", "Z", clPurple);
  FileCommentBtn = tool("FileCommentBtn", "Edit File Comment", "F", clPurple);
  x += 8;
  BtnExit = tool("BtnExit", "Exit", "E", clGray);
  if (!exitGlyph.isNull()) BtnExit->SetGlyph(exitGlyph);
  // These make no sense without an archive. LoadZip, the list's selection and a running add turn
  // them on.
  for (TSpeedButton* b : {BtnExtractFiles, BtnCancel, BtnAddFileToZip, BtnDelete, ZipCommentBtn, FileCommentBtn})
    b->setEnabled(false);

  Header1 = new THeaderControl(this, "Header1");
  // RowTexts, DrawRow and the sort table in Header1SectionClick go by these positions, so a column
  // added or moved here must be changed in all of them.
  for (auto [text, width] : std::vector<std::pair<const char*, int>>{{"File Name", 140}, {"Date", 50}, {"Time", 50},
                                                                      {"Size", 60}, {"Zipped", 60}, {"%", 40},
                                                                      {"Path", 140}, {"Disk", 40}})
    Header1->AddSection(text, width);
  Header1->setGeometry(4, 40, 584, 20);
  FilesList = new TDrawListBox(this, "FilesList", 16);
  FilesList->SetMultiSelect(true);
  FilesList->setGeometry(4, 60, 584, 220);

  LblZipName = new TLabel(this, "LblZipName");
  LblZipName->setGeometry(6, 286, 220, 18);
  ZipSizeLabel = new TLabel(this, "ZipSizeLabel");
  ZipSizeLabel->setGeometry(232, 286, 160, 18);
  LblNumOfFiles = new TLabel(this, "LblNumOfFiles");
  LblNumOfFiles->setGeometry(400, 286, 180, 18);
  CurrentFileLabel = new TLabel(this, "CurrentFileLabel", "File:");
  CurrentFileLabel->setGeometry(6, 308, 200, 18);
  Gauge1 = new TProgressBar(this, "Gauge1");
  Gauge1->setGeometry(210, 308, 120, 18);
  LblTotalDone = new TLabel(this, "LblTotalDone", "Total:");
  LblTotalDone->setGeometry(340, 308, 60, 18);
  Gauge2 = new TProgressBar(this, "Gauge2");
  Gauge2->setGeometry(400, 308, 120, 18);
  Infowin = new QPlainTextEdit(this);
  Infowin->setObjectName("Infowin");
  Infowin->setReadOnly(true);
  Infowin->setGeometry(4, 332, 584, 110);
  SetClientSize(592, 446);

  // Kept in a member so that it can be replaced. True means that xdg-open was started, not that a
  // program opened the file.
  OpenWithAssociation = [](const std::string& file, const std::string& folder) {
    return StartProcessDetached({"xdg-open", ResolveFileName(file)}, ResolveFileName(folder)) == 0;
  };

  NewZipBtn->OnClick = [this](TObject* s) { NewZipBtnClick(s); };
  OpenZipBtn->OnClick = [this](TObject* s) { OpenZipBtnClick(s); };
  BtnExtractFiles->OnClick = [this](TObject* s) { BtnExtractFilesClick(s); };
  BtnCancel->OnClick = [this](TObject* s) { BtnCancelClick(s); };
  BtnAddFileToZip->OnClick = [this](TObject* s) { BtnAddFileToZipClick(s); };
  BtnDelete->OnClick = [this](TObject* s) { BtnDeleteClick(s); };
  ZipCommentBtn->OnClick = [this](TObject* s) { ZipCommentBtnClick(s); };
  FileCommentBtn->OnClick = [this](TObject* s) { FileCommentBtnClick(s); };
  BtnExit->OnClick = [this](TObject*) { Close(); };
  Header1->OnSectionClick = [this](TObject* s, int section) { Header1SectionClick(s, section); };
  FilesList->OnDrawItem = [this](TObject*, int index, TCanvas& canvas, const TRect& rect, TOwnerDrawState) {
    DrawRow(index, canvas, rect);
  };
  FilesList->OnClick = [this](TObject* s) { FilesListClick(s); };
  FilesList->OnDblClick = [this](TObject* s) { FilesListDblClick(s); };
  OnKeyUp = [this](TObject*, TKey& key, TShiftState) {
    // The form sees keys meant for its other controls as well, so Delete counts only while the
    // list has the focus and something is selected.
    if (key == VK_DELETE && FilesList->hasFocus() && FilesList->SelCount() > 0) BtnDeleteClick(nullptr);
  };
  SetKeyPreview(true);
  OnClose = [this](TObject*, TCloseAction&) { ClearViewList(); };

  // The component's events.
  Zipper.OnStartUnZipInfo = [this](int count, int64_t bytes) {
    Write(" ");
    Write("Number of files to be unzipped: " + std::to_string(count));
    Write("Total bytes to process: " + std::to_string(bytes));
    Write("Files unzipping to: " + Zipper.DestDir);
  };
  Zipper.OnStartZipInfo = [this](int count, int64_t bytes) {
    Write(" ");
    Write("Number of files to be zipped: " + std::to_string(count));
    Write("Total bytes to process: " + std::to_string(bytes));
  };
  Zipper.OnStartUnZip = [this](int index, std::string& name, bool&) {
    Write("Unzipping " + name + ". Method -> " + Zipper.CompressMethodName(index));
    // A new file changes just the name; both percentages stay until their own events bring new
    // ones.
    ShowProgress(Zipper.Filename(index), progress_.File, progress_.Total);
  };
  Zipper.OnStartZip = [this](const std::string& name, bool&) {
    Write("Zipping " + name);
    ShowProgress(NamePart(name), progress_.File, progress_.Total);
  };
  Zipper.OnEndZip = [this](const std::string& name, int64_t size, int64_t compressed, int rate) {
    Write(" " + NamePart(name) + " zipped. " + std::to_string(size) + " " + std::to_string(compressed) + " " +
          std::to_string(rate) + "%");
    ZipSizeLabel->SetCaption(std::to_string(FileStateOf(ResolveFileName(Zipper.ZipName)).Size) + " bytes");
  };
  Zipper.OnDisposeFile = [this](const std::string& name) { Write("Removing: " + name); };
  Zipper.OnFilePercentDone = [this](const std::string&, int percent) {
    // Each percent event replaces its own number and passes the other stored values on unchanged.
    ShowProgress(progress_.Name, percent, progress_.Total);
  };
  Zipper.OnTotalPercentDone = [this](int percent) {
    ShowProgress(progress_.Name, progress_.File, percent);
  };
  Zipper.OnSkippingFile = [this](const std::string& name, TSkipReason reason) {
    // A reason not named here is told as Avoid Overwrite, so a new reason needs a branch of its
    // own.
    const char* why = reason == srBadPassword   ? "Bad Password"
                      : reason == srUnsafePath  ? "Unsafe Path"
                      : reason == srNameTooLong ? "File Name Too Long"
                      : reason == srOverlap     ? "Overlapping Data (Zip Bomb)"
                      : reason == srFileOpenError ? "Cannot Open the File"
                                                : "Avoid Overwrite";
    Write("...Skipping file " + name + ". Reason: " + why);
  };
  Zipper.OnLinkAsFile = [this](const std::string& name) {
    Write("...Link " + name + " written as a plain file holding its target (no link is made)");
  };
  // The field starts empty: the password that failed is not offered again,
  // where Enter alone would try it once more (and one that passed the
  // encryption header's check would then end as a damaged file).
  Zipper.OnBadPassword = [this](const std::string& name, std::string& password) {
    // Brings the log and gauges up to date before the box stops everything, as the latest lines
    // may still be waiting.
    Flush();
    std::string entered;
    if (InputQuery("Wrong Password for " + name, "Enter new password, or Cancel to skip this file", entered, true)) {
      // The new password goes back through the reference, and true asks for another try. Without
      // an entry the password is left as it was.
      password = entered;
      return true;
    }
    MessageBox("Invalid Password for file " + name, "Password Error", mtError, mbOK);
    Write("...Invalid password for file " + name);
    return false;
  };
  // A wrong password may pass the encryption header's one-byte check; the
  // CRC then fails, and the password is asked for again.
  Zipper.OnBadCRCPassword = [this](const std::string& name) {
    Write("...The data of " + name + " fails its CRC with this password: taken as a wrong password");
  };
  // An encrypted entry's CRC fails alike for damaged bytes and for a wrong
  // password that passed the check: the message names both.
  Zipper.OnBadCRC = [this](const std::string& name, uint32_t stored, uint32_t computed, bool encrypted) {
    Flush();
    const std::string what = "Bad CRC for file " + name + (encrypted ? " (or a wrong password)" : "");
    MessageBox(what, "CRC Error", mtError, mbOK);
    Write("..." + what);
    Write("......Stored CRC is     " + std::to_string(stored));
    Write("......Calculated CRC is " + std::to_string(computed));
  };
  // Data that does not inflate never reaches a CRC: it is told as damaged,
  // with the reader's reason.
  Zipper.OnDamagedData = [this](const std::string& name, const std::string& reason, bool encrypted) {
    Flush();
    const std::string what = "Damaged data in file " + name + (encrypted ? " (or a wrong password)" : "");
    MessageBox(what + "\r\n" + reason, "Data Error", mtError, mbOK);
    Write("..." + what);
    Write("......" + reason);
  };
  Zipper.OnInCompleteZip = [] {
    const TModalResult r = MessageDlg(
        "This zip file is not complete.  It may be part of a\r\nmultiple part zip file.  If so, press CANCEL, then "
        "insert\r\nthe last disk of the disk set and try again.\r\nIf you think it may be a corrupted zip file, press "
        "OK and\r\nan attempt will be made to read as much of the zip file as possible.",
        mtError, mbOKCancel);
    // Anything but OK, closing the box included, counts as a missing disk and not as a damaged
    // file.
    return r == mrOk ? izAssumeBad : izAssumeMulti;
  };
  // What a damaged archive's reading could not reach is named, in the box
  // and the log: the list shows only what came before it.
  Zipper.OnPartNotRead = [this](const std::string& name, bool header, int64_t bytes) {
    // Three cases: an entry header with a name, one whose name is itself cut off, and bytes that
    // are no entry at all.
    const std::string where = header ? (name.empty() ? std::string("an entry whose name is cut off")
                                                     : "the file " + name)
                                     : std::string("bytes that hold no entry Qn Zip can read");
    const std::string what = "Only part of " + NamePart(Zipper.ZipName) + " could be read. It stops at " + where +
                             " (the last " + Grouped(static_cast<uint64_t>(bytes)) + " bytes of the zip file): " +
                             (header ? "that file and any after it" : "any files there") + " are not in the list.";
    MessageBox(what, "Incomplete Zip File", mtWarning, mbOK);
    Write("..." + what);
  };
  Zipper.OnPromptForOverwrite = [this](std::string& name, bool& overwrite) {
    Flush();
    // Rename can lead back to the question, when the save dialog is cancelled or the new name is
    // taken too. The other answers leave the loop.
    for (;;) {
      TZipOvrWriteForm prompt(this);
      prompt.LblOvrWriteMsg->SetCaption("The file\n\"" + name + "\"\nalready exists.\nDo you want to overwrite it?");
      const TModalResult r = prompt.ShowModal();
      if (r == mrYes) {
        overwrite = true;
        return;
      }
      if (r == mrNo) {
        overwrite = false;
        return;
      }
      if (r == mrIgnore) {
        TSaveDialog dialog;
        dialog.InitialDir = FolderPart(name);
        dialog.FileName = NamePart(name);
        if (!dialog.Execute()) continue;
        if (FileStateOf(ResolveFileName(dialog.FileName)).Exists) {
          ShowMessage("File already exists!");
          continue;
        }
        // The name is changed in place, which is how the extraction learns the new target.
        name = dialog.FileName;
        overwrite = true;
        return;
      }
      // Cancel ends the whole extraction, not just this file. BtnExtractFilesClick catches this
      // exception and reports how far it got.
      throw EUserCanceled("Cancel");
    }
  };
  Created();
}

// Covers a form destroyed without being closed. After a close there is nothing left to remove, and
// the second call does nothing.
TZipForm::~TZipForm() { ClearViewList(); }

// Lines are joined with a newline between them and none at the end, because appendPlainText starts
// a new paragraph itself. hasPending_ is kept apart from the text so that an empty line still
// counts as one.
void TZipForm::Write(const std::string& line) {
  if (hasPending_) pending_ += '\n';
  pending_ += line;
  hasPending_ = true;
  Pump();
}

// Updates the window and handles messages at most once in 50 ms, so an archive of many small files
// is not slowed by repainting. Whatever comes in between waits for a later call or for a Flush, so
// an operation must end with a Flush or its last lines stay unseen.
void TZipForm::Pump() {
  const auto now = std::chrono::steady_clock::now();
  if (now - pumped_ < std::chrono::milliseconds(50)) return;
  Flush();
  // Lets clicks in during a long operation; without it Cancel would not be noticed until the end.
  if (Application) Application->ProcessMessages();
  // Taken again after the messages, so the time spent on them does not use up the next 50 ms.
  pumped_ = std::chrono::steady_clock::now();
}

// Overwrites progress that was not shown yet: only the newest state matters, while log lines are
// all kept.
void TZipForm::ShowProgress(const std::string& name, int file, int total) {
  progress_ = {name, file, total, true};
  Pump();
}

// Const so that Log can call it; it changes just what is waiting and the controls that show it.
void TZipForm::Flush() const {
  if (progress_.Waiting) {
    CurrentFileLabel->SetCaption(progress_.Name);
    Gauge1->SetPosition(progress_.File);
    Gauge2->SetPosition(progress_.Total);
    progress_.Waiting = false;
  }
  if (!hasPending_) return;
  Infowin->appendPlainText(ToQString(pending_));
  pending_.clear();
  hasPending_ = false;
}

std::string TZipForm::Log() const {
  // Without this the text would lack the lines still waiting.
  Flush();
  return FromQString(Infowin->toPlainText());
}

void TZipForm::ResetProgress() {
  // The stored progress goes too, or a later Flush could bring the old numbers back.
  progress_ = {};
  Gauge1->SetPosition(0);
  Gauge2->SetPosition(0);
}

// Removes the viewing copies and forgets them. The map is emptied along with the files, so a later
// double-click extracts afresh instead of looking for a deleted copy, and the empty viewFolder_
// makes it create a new folder.
void TZipForm::ClearViewList() {
  for (const std::string& f : ViewList) DeleteExactFile(ResolveFileName(f));
  ViewList.clear();
  viewCopies_.clear();
  if (!viewFolder_.empty()) RemoveFolderTree(viewFolder_);
  viewFolder_.clear();
}

void TZipForm::LoadZip() {
  // Nothing to load without a name. The empty test must come first, as back() needs at least one
  // character.
  if (Zipper.ZipName.empty() || Zipper.ZipName.back() == '?') return;
  // The copies belong to the contents as they were; after a change an entry of the same name may
  // hold other data.
  ClearViewList();
  Zipper.ReadZip();
  FilesList->SetCount(Zipper.Count());
  FilesList->Invalidate();
  LblZipName->SetCaption(NamePart(Zipper.ZipName));
  ZipSizeLabel->SetCaption(std::to_string(Zipper.ZipSize()) + " bytes");
  LblNumOfFiles->SetCaption(std::to_string(Zipper.Count()) + " files");
  BtnAddFileToZip->setEnabled(true);
  BtnExtractFiles->setEnabled(true);
  ZipCommentBtn->setEnabled(true);
  // The selection may have changed with the rows, so the buttons that depend on it are set again.
  FilesListClick(nullptr);
  Flush();
}

void TZipForm::OpenZipBtnClick(TObject*) {
  TOpenDialog dialog;
  dialog.Title = "Open a zip file";
  dialog.Filter = "Zip files (*.zip)|*.zip|All files (*.*)|*.*";
  dialog.InitialDir = FolderPart(Zipper.ZipName);
  dialog.Options = 1u << ofFileMustExist;
  if (!dialog.Execute()) return;
  Zipper.ZipName = dialog.FileName;
  LoadZip();
}

// Serves both New and Add. Both show the same dialog filled from Zipper's present settings;
// creating asks for a file name first and starts from an empty archive. After OK the settings are
// written back to Zipper, so the next dialog opens with them.
void TZipForm::RunAddDialog(bool creating) {
  TZipAddFilesForm dialog(this);
  dialog.Password->SetText(Zipper.Password);
  dialog.ZipAction->SetItemIndex(static_cast<int>(Zipper.ZipAction));
  dialog.RelativeDir->SetChecked(Zipper.RelativePaths);
  dialog.RelativeDir->setEnabled(!Zipper.RootDir.empty() && Zipper.StorePaths);
  dialog.RecurseChk->SetChecked(Zipper.Recurse);
  dialog.SaveDirInfoChk->SetChecked(Zipper.StorePaths);
  if (creating) {
    TOpenDialog name;
    name.Title = "Qn Zip - Choose a name for new zip file";
    name.Filter = "Zip files (*.zip)|*.zip|All files (*.*)|*.*";
    name.InitialDir = FolderPart(Zipper.ZipName);
    if (!name.Execute()) return;
    std::string file = name.FileName;
    const size_t dot = file.find_last_of('.');
    const size_t slash = file.find_last_of("/\\");
    // A dot counts as an extension only after the last slash: "/my.dir/new" has none and becomes
    // "/my.dir/new.zip".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // Another extension is replaced, not added to: "a.tar" becomes "a.zip", while "A.ZIP" stays as
    // it is.
    if (!hasExt || UpperText(file.substr(dot)) != ".ZIP") file = (hasExt ? file.substr(0, dot) : file) + ".zip";
    // An archive of that name is replaced only when the user says so, and
    // only once the new one is whole.
    if (FileStateOf(ResolveFileName(file)).Exists &&
        MessageDlg("The file\r\n" + file + "\r\nalready exists. Replace it?", mtConfirmation, mbYesNo) != mrYes)
      return;
    Zipper.ZipName = file;
    Zipper.RootDir = FolderPart(file);
    dialog.SetCaption("Qn Zip - Add files to " + NamePart(file));
  } else {
    Zipper.RootDir = FolderPart(Zipper.ZipName);
    dialog.SetCaption("Qn Zip - Add files to " + Zipper.ZipName);
  }
  dialog.RootDir->SetText(Zipper.RootDir);
  // Sets the relative box for the root just filled in, whether or not SetText raised a change
  // event.
  dialog.RootDirChange(nullptr);
  if (dialog.ShowModal() != mrOk) return;
  BtnCancel->setEnabled(true);
  // Run after success and after an exception alike. It flushes first, so that the last log lines
  // show before the gauges go back to zero.
  auto finish = [this] {
    Flush();
    ResetProgress();
    BtnCancel->setEnabled(false);
    CurrentFileLabel->SetCaption("file name");
  };
  try {
    Zipper.FilesList = dialog.Files();
    Zipper.RootDir = dialog.RootDir->FileNameText();
    Zipper.Recurse = dialog.RecurseChk->Checked();
    Zipper.StorePaths = dialog.SaveDirInfoChk->Checked();
    Zipper.RelativePaths = dialog.RelativeDir->Checked();
    Zipper.Password = dialog.Password->Text();
    Zipper.MultiZipInfo.MultiMode = dialog.MultiMode->Checked() ? mmSpan : mmNone;
    // The index is -1 when nothing is chosen, which would be no valid action; it then falls back
    // to the first.
    Zipper.ZipAction = static_cast<TZipAction>(std::max(0, dialog.ZipAction->ItemIndex()));
    Zipper.Store83Names = dialog.Store83Format->Checked();
    if (Application) Application->ProcessMessages();
    int count = 0;
    {
      // The block ends before the reload and the closing message, so the wait cursor covers the
      // zipping alone.
      THourGlass wait;
      // A new archive does not take the old one's entries; the old file
      // goes only when the new one is written.
      if (creating) Zipper.StartNewArchive();
      count = Zipper.Zip();
    }
    if (!creating) LoadZip();
    Write(count <= 0 ? "No files were Zipped!" : std::to_string(count) + " Files Zipped!");
    MessageBeep();
    if (creating) LoadZip();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TZipForm::NewZipBtnClick(TObject*) { RunAddDialog(true); }
void TZipForm::BtnAddFileToZipClick(TObject*) { RunAddDialog(false); }

void TZipForm::BtnExtractFilesClick(TObject*) {
  TZipExtractForm dialog(this);
  dialog.DestDir->SetText(FolderPart(Zipper.ZipName));
  // Selected rows suggest that those are wanted; otherwise the whole archive is.
  if (FilesList->SelCount() > 0) dialog.SelectedFiles->setChecked(true);
  else dialog.AllFilesRBtn->setChecked(true);
  dialog.Overwrite->SetItemIndex(0);
  dialog.RecreateDir->SetChecked(Zipper.RecreateDirs);
  dialog.RetainAttributesChk->SetChecked(Zipper.RetainAttributes);
  dialog.Password->SetText(Zipper.Password);
  auto finish = [this] {
    Flush();
    ResetProgress();
    CurrentFileLabel->SetCaption("");
  };
  if (dialog.ShowModal() != mrOk) return;
  // The three choices reach Zipper by different routes: DoAll for everything, FilesList for the
  // mask and the selection flags for chosen rows. List and flags are emptied first, so nothing
  // left from an earlier operation is extracted as well.
  Zipper.FilesList.clear();
  Zipper.DestDir = dialog.DestDir->FileNameText();
  Zipper.OverwriteMode = static_cast<TUZOverwriteMode>(std::max(0, dialog.Overwrite->ItemIndex()));
  Zipper.RecreateDirs = dialog.RecreateDir->Checked();
  Zipper.RetainAttributes = dialog.RetainAttributesChk->Checked();
  Zipper.Password = dialog.Password->Text();
  Zipper.DoAll = dialog.AllFilesRBtn->isChecked();
  Zipper.ClearSelected();
  if (dialog.UseMask->isChecked()) Zipper.FilesList.push_back(dialog.ExtractMask->FileNameText());
  if (dialog.SelectedFiles->isChecked())
    for (int i = 0; i < Zipper.Count(); ++i) Zipper.SetSelected(i, FilesList->Selected(i));
  try {
    int count = 0;
    {
      THourGlass wait;
      count = Zipper.UnZip();
    }
    // An archive without entries gets no message at all.
    if (count > 0) Write(std::to_string(count) + " Files Unzipped");
    else if (Zipper.Count() > 0) Write("No Files Unzipped!");
  } catch (const EUserCanceled&) {
    Write("Cancelled after unzipping " + std::to_string(Zipper.FilesDone()) + " files");
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TZipForm::BtnDeleteClick(TObject*) {
  // Tested here because the Delete key and the button both lead to this method.
  if (FilesList->SelCount() == 0) return;
  if (MessageDlg("Delete the highlighted file(s) from the zip file?", mtConfirmation, mbOKCancel) != mrOk) return;
  Zipper.ClearSelected();
  // The list knows the highlighted rows and Zipper needs its own flags, so they are copied across
  // by index.
  for (int i = 0; i < Zipper.Count(); ++i) Zipper.SetSelected(i, FilesList->Selected(i));
  Zipper.DeleteEntries();
  LoadZip();
}

void TZipForm::BtnCancelClick(TObject*) {
  MessageBeep();
  // Just asks for a stop. The click arrives while the operation is inside Pump, so the operation
  // is still on the stack when this returns.
  Zipper.CancelTheOperation();
}

void TZipForm::ZipCommentBtnClick(TObject*) {
  TZipCommentForm dialog(this);
  dialog.SetCaption("Edit Zip Comment for " + NamePart(Zipper.ZipName));
  const std::string before = Zipper.ZipComment();
  dialog.SetText(before);
  // An unchanged comment is not saved, which spares rewriting the archive.
  if (dialog.ShowModal() != mrOk || dialog.Text() == before) return;
  Zipper.SetZipComment(dialog.Text());
  Zipper.SaveModifiedZipFile();
  LoadZip();
}

void TZipForm::FileCommentBtnClick(TObject*) {
  const int at = FilesList->ItemIndex();
  // The focused row can be missing, or past the end if the entries have changed.
  if (at < 0 || at >= Zipper.Count()) return;
  TZipCommentForm dialog(this);
  dialog.SetCaption("Edit File Comment for " + Zipper.Filename(at));
  const std::string before = Zipper.FileComment(at);
  dialog.SetText(before);
  if (dialog.ShowModal() != mrOk || dialog.Text() == before) return;
  Zipper.SetFileComment(at, dialog.Text());
  Zipper.SaveModifiedZipFile();
  LoadZip();
}

// Editing a comment needs exactly one entry, deleting at least one. Loading and sorting call this
// with null to refresh the buttons.
void TZipForm::FilesListClick(TObject*) {
  const int selected = FilesList->SelCount();
  FileCommentBtn->setEnabled(selected == 1);
  BtnDelete->setEnabled(selected > 0);
}

// Opens the focused entry in the program associated with it. A first view extracts a copy and
// remembers it by the entry's full name; later ones use that copy again. Zipper is borrowed for
// the extraction, so its settings are saved before and put back after.
void TZipForm::FilesListDblClick(TObject*) {
  const int at = FilesList->ItemIndex();
  if (at < 0 || at >= Zipper.Count()) return;
  const std::string entry = Zipper.FullName(at);
  auto known = viewCopies_.find(entry);
  std::string copy = known == viewCopies_.end() ? std::string() : known->second;
  if (copy.empty()) {
    // Each copy goes to a folder of its own inside a private folder (0700)
    // that closing the window removes, so same-named entries never meet
    // and nobody else can plant a file where the copy is looked for.
    if (viewFolder_.empty()) viewFolder_ = CreatePrivateTempDirectory("qnzipview");
    if (viewFolder_.empty()) throw EInOutError("Cannot make a temporary folder", 5);
    // The number of copies so far names the folder: 0 for the first, 1 for the second.
    const std::string folder = FileNameFromUtf8(viewFolder_) + "/" + std::to_string(viewCopies_.size());
    CreateDirectoryAt(folder);
    const std::string keepDest = Zipper.DestDir;
    const bool keepRecreate = Zipper.RecreateDirs, keepAll = Zipper.DoAll;
    const TUZOverwriteMode keepMode = Zipper.OverwriteMode;
    const std::vector<std::string> keepFiles = Zipper.FilesList;
    Zipper.DestDir = folder;
    // Without its directories the file lands directly in the folder, where the name built below
    // expects it.
    Zipper.RecreateDirs = false;
    Zipper.DoAll = false;
    // Keeps the extraction from stopping to ask about overwriting.
    Zipper.OverwriteMode = Always;
    Zipper.FilesList.clear();
    Zipper.ClearSelected();
    Zipper.SetSelected(at, true);
    int count = 0;
    try {
      count = Zipper.UnZip();
    } catch (...) {
      // A failure counts as no file extracted. It must not leave here as an exception, or the
      // borrowed settings would not be restored; the message at the end tells the user.
      count = 0;
    }
    // The flags are cleared and not restored, since extracting and deleting set them again from
    // the list each time.
    Zipper.ClearSelected();
    Zipper.DestDir = keepDest;
    Zipper.RecreateDirs = keepRecreate;
    Zipper.DoAll = keepAll;
    Zipper.OverwriteMode = keepMode;
    Zipper.FilesList = keepFiles;
    const std::string made = folder + "/" + Zipper.Filename(at);
    // The count alone is not enough: the copy must be there under the expected name and be a
    // regular file before it is remembered.
    if (count > 0 && FileStateOf(ResolveFileName(made)).Regular) {
      copy = made;
      viewCopies_[entry] = copy;
      ViewList.push_back(copy);
    }
  }
  // Checked again because a remembered copy may have been moved or deleted since it was made.
  if (!copy.empty() && FileStateOf(ResolveFileName(copy)).Regular) {
    if (!OpenWithAssociation(copy, FolderPart(copy))) ShowMessage("No program associated with this file's extension");
    ResetProgress();
    CurrentFileLabel->SetCaption("");
  } else {
    Flush();
    ShowMessage("Couldn't UnZip the file");
  }
  Flush();
}

void TZipForm::Header1SectionClick(TObject*, int section) {
  // Indexed by header section. The entry for Time merely fills its place, as the test below
  // returns before it is used.
  static const TZipSortMode modes[] = {ByFileName, ByDate, ByNone, ByUnCompressedSize,
                                       ByCompressedSize, ByRate, ByDirectoryName, ByName};
  if (section < 0 || section >= 8 || section == 2) return;  // "Time" is not clickable
  Zipper.Sort(modes[section]);
  // The rows now stand for other entries, so they are drawn again.
  FilesList->SetCount(Zipper.Count());
  FilesList->Invalidate();
  FilesListClick(nullptr);
}

// Gives a row's eight texts in the order of the header sections. The name carries the marks:
// "a.txt+$" is encrypted and has a comment.
std::vector<std::string> TZipForm::RowTexts(int i) const {
  std::string name = Zipper.Filename(i);
  if (Zipper.IsEncrypted(i)) name += "+";
  if (Zipper.HasComment(i)) name += "$";
  const TDateTime when = Zipper.DateTime(i);
  const int64_t size = Zipper.UnCompressedSize(i), zipped = Zipper.CompressedSize(i);
  // The share saved: 1000 bytes packed to 250 give 75. An empty entry gives 0 instead of a
  // division by zero, and one that grew gives a negative number, 10 to 22 being -120.
  const int rate = size <= 0 ? 0 : static_cast<int>(std::llround(static_cast<double>(size - zipped) * 100.0 / static_cast<double>(size)));
  return {name,
          Format("%8s", FormatDateTime("mm/dd/yy", when)),
          Format("%7s", FormatDateTime("hh:mmam/pm", when)),
          Format("%8d", size),
          Format("%8d", zipped),
          Format("%3d%s", rate, "%"),
          Zipper.Pathname(i),
          std::to_string(Zipper.DiskNo(i))};
}

void TZipForm::DrawRow(int index, TCanvas& canvas, const TRect& rect) {
  // A repaint can come while the list still has its old count and Zipper already holds fewer
  // entries.
  if (index >= Zipper.Count()) return;
  const std::vector<std::string> texts = RowTexts(index);
  int left = rect.Left;
  for (int c = 0; c < 8; ++c) {
    // Read from the header at each drawing, so the cells stay under their titles if a width
    // changes.
    const int width = Header1->Sections(c).Width;
    const TRect cell{left, rect.Top, left + width, rect.Bottom};
    // Name, path and disk start 4 pixels in; the others end 4 pixels short.
    const bool leftAligned = c == 0 || c == 6 || c == 7;
    // For right-aligned text the width is taken off the cell's right end: the Size column from
    // 240, 60 wide, with a text of 40 pixels starts at 240 + 60 - 4 - 40 = 256.
    const int x = leftAligned ? left + 4 : left + width - 4 - canvas.TextWidth(texts[static_cast<size_t>(c)]);
    canvas.TextRect(cell, x, rect.Top + 1, texts[static_cast<size_t>(c)]);
    left += width;
  }
}
