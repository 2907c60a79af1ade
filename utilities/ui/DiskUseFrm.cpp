/*
 * Scans a chosen drive on a worker thread and shows where its space goes: a folder tree, the
 * selected folder's entries with size bars, and a duplicate search. BtnScanClick clears the old
 * data and starts the thread; its queued end call runs ScanThreadTerminate, which takes over the
 * result and selects the root, and each selection refills the file list. ScanRoot owns the
 * directory tree, while the tree items, ShownEntries, ScanFiles and DupList only point into it, so
 * they have to be emptied before it goes. The list boxes get just a row count and draw from the
 * form's vectors.
 */
#include "utilities/ui/DiskUseFrm.h"

#include <QApplication>
#include <QMetaObject>
#include <QStyle>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cmath>

#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"
#include "utilities/loan_calc.h"
#include "utilities/ui/DupDlg.h"

// The constructor leaves this alone; the destructor clears it only if it names the form being
// destroyed, so a pointer to another form survives.
TDiskUseForm* DiskUseForm = nullptr;

namespace {

// Names on disk are bytes of the system's encoding; the window shows them
// in its own code page.
std::string Shown(const std::string& bytes) { return FileNameFromUtf8(bytes); }

std::string Number(double value) { return Format("%1.0n", value); }

// AddDirNode stores the folder's address in the item as an integer. It is good only while ScanRoot
// holds that folder; a null item gives null.
TDirInfo* DirOf(QTreeWidgetItem* item) {
  return item ? reinterpret_cast<TDirInfo*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

}  // namespace

// A negative result puts `a` first. By size the larger leads, so 300 against 100 gives -1, and
// equal sizes give 0; by name folders lead files. Direction -1 reverses all of this, folders
// included.
int CompareShownEntries(const TBaseInfo* a, const TBaseInfo* b, bool bySize, int direction) {
  int c;
  if (bySize) {
    c = a->Size > b->Size ? -1 : a->Size < b->Size ? 1 : 0;
  } else if (a->IsDir() != b->IsDir()) {
    c = a->IsDir() ? -1 : 1;
  } else {
    c = AnsiCompareText(a->Name, b->Name);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return c * direction;
}

TDiskUseForm::TDiskUseForm(QWidget* owner, const QIcon& exitGlyph)
    : TGradientForm(owner), exitGlyph_(exitGlyph) {
  SetName("DiskUseForm");
  SetCaption("  Disk Usage");
  SetPosition(poScreenCenter);
  const int top = CaptionHeight();
  QStyle* style = QApplication::style();

  // Positions matter: AddDirNode and FileListDrawItem use 0 for a folder, DirTreeClick 1 for the
  // open one, FileListDrawItem 2 for a file.
  ImageList1 = new TImageList(this);
  ImageList1->Add(style->standardIcon(QStyle::SP_DirClosedIcon));
  ImageList1->Add(style->standardIcon(QStyle::SP_DirOpenIcon));
  ImageList1->Add(style->standardIcon(QStyle::SP_FileIcon));
  ImageList1->Add(style->standardIcon(QStyle::SP_MessageBoxWarning));
  // FLOPPY, HARD, NETWORK, CDROM, RAM in the order of TDriveKind.
  driveIcons_ = {style->standardIcon(QStyle::SP_DriveFDIcon), style->standardIcon(QStyle::SP_DriveHDIcon),
                 style->standardIcon(QStyle::SP_DriveNetIcon), style->standardIcon(QStyle::SP_DriveCDIcon),
                 style->standardIcon(QStyle::SP_ComputerIcon)};

  Drives = new TDrawListBox(this, "Drives");
  Drives->setGeometry(4, top + 4, 176, 104);
  BtnScan = new TButton(this, "BtnScan", "Scan");
  BtnScan->setGeometry(4, top + 112, 60, 26);
  // Stays off until DrivesChange sees a selected drive that is not the scanned one; the duplicate
  // button waits for a finished scan.
  BtnScan->setEnabled(false);
  BtnFindDupFiles = new TButton(this, "BtnFindDupFiles", "Dups");
  BtnFindDupFiles->setToolTip("Find Duplicates");
  BtnFindDupFiles->setGeometry(68, top + 112, 60, 26);
  BtnFindDupFiles->setEnabled(false);
  BtnExit = new TButton(this, "BtnExit", "");
  BtnExit->setToolTip("Exit");
  BtnExit->setGeometry(132, top + 112, 48, 26);
  DirTree = new TTreeView(this, "DirTree");
  DirTree->setHeaderHidden(true);
  DirTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DirTree->setGeometry(4, top + 142, 176, 403 - top - 142 - 26);
  PathLabel = new TLabel(this, "PathLabel", "    <No Path>");
  PathLabel->setGeometry(184, top + 4, 392, 18);
  FileHeader = new THeaderControl(this, "FileHeader");
  FileHeader->AddSection("File", 140);
  FileHeader->AddSection("Disk Space", 80);
  FileHeader->AddSection("Relative Size", 500);
  FileHeader->setGeometry(184, top + 24, 392, 20);
  FileList = new TDrawListBox(this, "FileList");
  FileList->setGeometry(184, top + 44, 392, 403 - top - 44 - 26);
  StatusBar1 = new TStatusBar(this, "StatusBar1");
  StatusBar1->AddPanel("", 100);
  StatusBar1->AddPanel("", 100);
  StatusBar1->AddPanel("", 50);
  StatusBar1->setGeometry(0, 403 - 22, 580, 22);
  setFixedSize(580, 403);

  Drives->OnClick = [this](TObject* s) { DrivesChange(s); };
  Drives->OnDrawItem = [this](TObject* s, int i, TCanvas& c, const TRect& r, TOwnerDrawState st) {
    DrivesDrawItem(s, i, c, r, st);
  };
  DirTree->OnChange = [this](TObject* s) { DirTreeChange(s); };
  FileHeader->OnSectionClick = [this](TObject* s, int section) { FileHeaderSectionClick(s, section); };
  FileList->OnDblClick = [this](TObject* s) { FileListDblClick(s); };
  FileList->OnDrawItem = [this](TObject* s, int i, TCanvas& c, const TRect& r, TOwnerDrawState st) {
    FileListDrawItem(s, i, c, r, st);
  };
  BtnScan->OnClick = [this](TObject* s) { BtnScanClick(s); };
  BtnFindDupFiles->OnClick = [this](TObject* s) { BtnFindDupFilesClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

TDiskUseForm::~TDiskUseForm() {
  // The thread's callbacks use this form and its mutex, so the thread has to be finished before
  // the members go. Calls it has already queued are dropped by Qt together with the form, their
  // receiver.
  if (scan_) {
    scan_->Terminate();
    scan_->WaitFor();
    scan_.reset();
  }
  if (DiskUseForm == this) DiskUseForm = nullptr;
}

void TDiskUseForm::FormCreate(TObject*) {
  if (!exitGlyph_.isNull()) BtnExit->setIcon(exitGlyph_);
  else BtnExit->SetCaption("Exit");
  DupList.reserve(4096);
  FillDrives(ListDrives());
}

void TDiskUseForm::FillDrives(const std::vector<TDriveInfo>& drives) {
  DriveRows.clear();
  for (const TDriveInfo& d : drives) {
    // The text is converted for display, while MountPoint keeps the unconverted bytes, which
    // BtnScanClick hands to the scan as its root.
    TDriveRow row{Shown(d.MountPoint), d.MountPoint, d.Kind};
    switch (d.Kind) {
      case TDriveKind::Removable: break;  // the medium is not touched
      case TDriveKind::Remote: row.Text += "  " + Shown(d.Source); break;
      default: row.Text += "  [" + Shown(DriveLabel(d.Source)) + "]"; break;
    }
    DriveRows.push_back(std::move(row));
  }
  Drives->SetCount(static_cast<int>(DriveRows.size()));
}

void TDiskUseForm::DrivesDrawItem(TObject*, int index, TCanvas& canvas, const TRect& rect, TOwnerDrawState) {
  if (index < 0 || index >= static_cast<int>(DriveRows.size())) return;
  const TDriveRow& row = DriveRows[static_cast<size_t>(index)];
  const QIcon& icon = driveIcons_[static_cast<size_t>(row.Kind)];
  int x = rect.Left + 2;
  if (!icon.isNull()) {
    icon.paint(canvas.Handle(), x, rect.Top + (rect.Height() - 16) / 2, 16, 16);
  }
  TRect text = Rect(x + 16 + 6, rect.Top, rect.Right, rect.Bottom);
  canvas.Brush().SetStyle(bsClear);
  canvas.DrawText(row.Text, text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

std::string TDiskUseForm::MountPointOfRow(int row) const {
  if (row < 0 || row >= static_cast<int>(DriveRows.size())) return "";
  return DriveRows[static_cast<size_t>(row)].MountPoint;
}

void TDiskUseForm::DrivesChange(TObject*) {
  // The tree and list belong to the scanned drive, so they work only while that drive is selected;
  // Scan is offered here only for a different one, and not during a scan.
  const bool same = Scanned && MountPointOfRow(Drives->ItemIndex()) == scanRootPath_;
  DirTree->setEnabled(same);
  FileList->setEnabled(same);
  FileHeader->setEnabled(same);
  BtnScan->setEnabled(!same && !Scanning() && Drives->ItemIndex() >= 0);
}

void TDiskUseForm::BtnScanClick(TObject*) {
  const std::string root = MountPointOfRow(Drives->ItemIndex());
  if (root.empty() || Scanning()) return;
  StatusBar1->SetPanelText(0, "Clearing Data");
  StatusBar1->SetPanelText(1, "");
  // Clearing the tree can report a selection change; with updates off, DirTreeChange ignores it
  // and does not fill the list from folders about to be freed.
  ShowUpdates = false;
  DirTree->setEnabled(true);
  FileList->setEnabled(true);
  FileHeader->setEnabled(true);
  DirTree->clear();
  FileList->SetCount(0);
  ShowUpdates = true;
  ShownEntries.clear();
  DupList.clear();
  shownDir_ = nullptr;
  ScanFiles.clear();
  ScanRoot.reset();
  Scanned = true;
  scanRootPath_ = root;
  BtnFindDupFiles->setEnabled(false);
  repaint();
  StatusBar1->SetPanelText(0, "Scanning ......");

  scan_ = std::make_unique<TScanThread>();
  scan_->RootPath = root;
  scan_->OnStatus = [this](int32_t count, const std::string& path) {
    // Reports come from the scan thread, so no control is touched here. At most one SyncStatus is
    // queued at a time: a hundred reports before it runs cost one panel update, with the last
    // text.
    std::lock_guard<std::mutex> lock(statusLock_);
    statusText_ = Format("%1.0n: %s", static_cast<double>(count), Shown(path));
    if (statusPosted_) return;
    statusPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { SyncStatus(); }, Qt::QueuedConnection);
  };
  scan_->OnTerminate = [this] {
    // Queued because ScanThreadTerminate waits for the thread and destroys it, which the thread
    // cannot do to itself.
    QMetaObject::invokeMethod(this, [this] { ScanThreadTerminate(); }, Qt::QueuedConnection);
  };
  scan_->Start();
  BtnScan->setEnabled(false);
}

void TDiskUseForm::SyncStatus() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    // Reset under the same lock as the read: a report that comes later queues a new call, so the
    // newest text is not lost.
    statusPosted_ = false;
    text = statusText_;
  }
  // Once scan_ is gone the panel belongs to ShowDirPanels, so a status text is dropped.
  if (scan_) StatusBar1->SetPanelText(2, text);
}

void TDiskUseForm::ScanThreadTerminate() {
  if (!scan_) return;
  // The result may be read only after the thread has ended, and has to be moved out before reset
  // destroys the thread object.
  scan_->WaitFor();
  TScanResult result = std::move(scan_->Result());
  scan_.reset();
  BtnFindDupFiles->setEnabled(true);
  ScanRoot = std::move(result.Root);
  ScanFiles = std::move(result.AllFiles);
  if (!result.ErrorText.empty()) {
    StatusBar1->SetPanelText(0, "");
    ShowMessage(result.ErrorText);
    return;
  }
  if (!ScanRoot) return;
  AddDirNode(ScanRoot.get(), nullptr);
  if (QTreeWidgetItem* first = DirTree->topLevelItem(0)) {
    first->setExpanded(true);
    // Selecting the root goes through OnChange to DirTreeClick, which fills the panels, the file
    // list and the path.
    DirTree->setCurrentItem(first);
  }
  DirTree->setFocus();
}

void TDiskUseForm::AddDirNode(TDirInfo* dir, QTreeWidgetItem* parent) {
  // Iterative: a tree may be deeper than the stack allows recursion.
  std::vector<std::pair<TDirInfo*, QTreeWidgetItem*>> pending{{dir, parent}};
  while (!pending.empty()) {
    auto [d, p] = pending.back();
    pending.pop_back();
    auto* item = p ? new QTreeWidgetItem(p) : new QTreeWidgetItem(DirTree);
    item->setText(0, ToQString(Shown(d->Name)));
    item->setIcon(0, ImageList1->Icon(0));
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(d)));
    d->Node = item;
    // Only the owning pointers move; the folders stay where they are, so addresses held by items
    // and by `pending` remain good.
    std::sort(d->Dirs.begin(), d->Dirs.end(),
              [](const auto& a, const auto& b) { return AnsiCompareText(a->Name, b->Name) < 0; });
    // Pushed backwards since the last one pushed is taken first: for A, B, C the stack yields A
    // with its whole subtree, then B, then C, so siblings are added in name order.
    for (auto it = d->Dirs.rbegin(); it != d->Dirs.rend(); ++it) pending.push_back({it->get(), item});
  }
}

void TDiskUseForm::DirTreeChange(TObject* Sender) {
  if (!ShowUpdates) return;
  DirTreeClick(Sender);
}

void TDiskUseForm::ShowDirPanels(TDirInfo* dir) {
  StatusBar1->SetPanelText(0, Format("%1.0n directories", static_cast<double>(dir->DirCount)));
  StatusBar1->SetPanelText(1, Format("%1.0n files", static_cast<double>(dir->FileCount)));
  StatusBar1->SetPanelText(2, Format("%1.0n bytes   (%1.0n wasted)", static_cast<double>(dir->Size),
                                     static_cast<double>(dir->Slack)));
}

void TDiskUseForm::DirTreeClick(TObject*) {
  QTreeWidgetItem* current = DirTree->currentItem();
  TDirInfo* dir = DirOf(current);
  if (!dir) return;
  // The selected folder shows open.
  QTreeWidgetItemIterator it(DirTree);
  for (; *it; ++it) (*it)->setIcon(0, ImageList1->Icon(*it == current ? 1 : 0));
  ShowDirPanels(dir);
  FillFileList(dir);
  PathLabel->SetCaption(Shown(dir->GetFullPath()));
}

void TDiskUseForm::FillFileList(TDirInfo* dir) {
  shownDir_ = dir;
  ShownEntries.clear();
  for (const auto& d : dir->Dirs) ShownEntries.push_back(d.get());
  for (const auto& f : dir->Files) ShownEntries.push_back(f.get());
  SortShown();
  // Starts at 1 so that an empty folder, or one with only zero-size entries, does not make
  // FileListDrawItem divide by 0.
  MaxSize = 1.0;
  for (const TBaseInfo* e : ShownEntries) MaxSize = std::max(MaxSize, static_cast<double>(e->Size));
  FileList->SetCount(static_cast<int>(ShownEntries.size()));
}

void TDiskUseForm::SortShown() {
  std::stable_sort(ShownEntries.begin(), ShownEntries.end(), [this](const TBaseInfo* a, const TBaseInfo* b) {
    return CompareShownEntries(a, b, SortBySize, SortDirection) < 0;
  });
}

void TDiskUseForm::FileHeaderSectionClick(TObject*, int section) {
  // Section 0 sorts by name, the other two by size, so clicking section 1 and then 2 counts as a
  // repeat and reverses the order. A change of key starts again at direction 1.
  const bool bySize = section != 0;
  if (bySize == SortBySize) {
    SortDirection = -SortDirection;
  } else {
    SortBySize = bySize;
    SortDirection = 1;
  }
  const int row = FileList->ItemIndex();
  // The entry itself is remembered, since its row number can change with the sort.
  TBaseInfo* selected = row >= 0 && row < static_cast<int>(ShownEntries.size()) ? ShownEntries[static_cast<size_t>(row)] : nullptr;
  SortShown();
  auto it = std::find(ShownEntries.begin(), ShownEntries.end(), selected);
  if (selected && it != ShownEntries.end()) FileList->SetItemIndex(static_cast<int>(it - ShownEntries.begin()));
  FileList->setFocus();
  FileList->Invalidate();
}

void TDiskUseForm::FileListDblClick(TObject*) {
  const int row = FileList->ItemIndex();
  if (row < 0 || row >= static_cast<int>(ShownEntries.size())) return;
  TBaseInfo* entry = ShownEntries[static_cast<size_t>(row)];
  if (!entry->IsDir()) return;
  if (auto* item = static_cast<QTreeWidgetItem*>(static_cast<TDirInfo*>(entry)->Node)) {
    DirTree->setCurrentItem(item);
  }
}

void TDiskUseForm::FileListDrawItem(TObject*, int index, TCanvas& canvas, const TRect& rect, TOwnerDrawState) {
  if (index < 0 || index >= static_cast<int>(ShownEntries.size())) return;
  const TBaseInfo* entry = ShownEntries[static_cast<size_t>(index)];
  const int s0 = FileHeader->Sections(0).Width, s1 = FileHeader->Sections(1).Width;
  ImageList1->Icon(entry->IsDir() ? 0 : 2).paint(canvas.Handle(), rect.Left + 2, rect.Top, 16, 16);
  canvas.Brush().SetStyle(bsClear);
  TRect name = Rect(rect.Left + 20, rect.Top, rect.Left + s0 - 4, rect.Bottom);
  canvas.DrawText(Shown(entry->Name), name, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  // Leading spaces push the number toward the right edge of its column, 4 pixels short: with a
  // column of 80 the target is 76.
  const std::string size = PadLeft(Number(static_cast<double>(entry->Size)), " ", s1 - 4,
                                   [&](const std::string& s) { return canvas.TextWidth(s); });
  canvas.TextOut(rect.Left + s0, rect.Top + (rect.Height() - canvas.TextHeight(size)) / 2, size);
  const int left = rect.Left + s0 + s1;
  const int room = FileList->viewport()->width() - left - 1;
  // The largest entry fills the room and the others are in proportion: with 100 pixels, size 25 of
  // 200 gives 12.5, rounded to 13. The next line keeps at least 3 pixels, so an empty file still
  // shows a bar.
  int width = static_cast<int>(std::lround(room * static_cast<double>(entry->Size) / MaxSize));
  width = std::max(width, 3);
  // The highlight colour stands out from the list's own background on any
  // desktop; the desktop-background colour is the list's grey here.
  canvas.Brush().SetColor(clHighlight);
  canvas.Brush().SetStyle(bsSolid);
  canvas.Pen().SetColor(clHighlight);
  canvas.RoundRect(Rect(left, rect.Top, left + width, rect.Bottom), 5, 3);
}

void TDiskUseForm::BtnFindDupFilesClick(TObject*) {
  if (!Scanned || Scanning()) return;
  THourglass hourglass;
  TDuplicateRuns found = FindDuplicates(ScanFiles);
  // Kept in the form so that ForgetFile can drop entries from it. Moving the list out leaves Count
  // and Lost readable.
  DupList = std::move(found.List);
  TDupForm dup(this, BtnExit->icon());
  dup.StatusBar1->SetPanelText(0, Format("Duplicates = %1.0n", static_cast<double>(found.Count)));
  dup.StatusBar1->SetPanelText(1, Format("Lost Space (to duplicates) = %1.0n bytes", static_cast<double>(found.Lost)));
  dup.ShowModal();
}

// Takes one file out of everything that refers to it. The pointer lists go first and RemoveFile
// last, after which `file` is not used again. Erasing keeps the order of the rest, so the shown
// list stays sorted.
void TDiskUseForm::ForgetFile(TFileInfo* file) {
  auto drop = [file](auto& list) { list.erase(std::remove(list.begin(), list.end(), file), list.end()); };
  drop(ScanFiles);
  drop(DupList);
  const bool shown = std::find(ShownEntries.begin(), ShownEntries.end(), file) != ShownEntries.end();
  if (shown) drop(ShownEntries);
  if (file->Parent) file->Parent->RemoveFile(file);
  if (shownDir_) {
    if (shown) FileList->SetCount(static_cast<int>(ShownEntries.size()));
    // The file may have been the largest shown, so the scale of the bars is worked out again.
    MaxSize = 1.0;
    for (const TBaseInfo* e : ShownEntries) MaxSize = std::max(MaxSize, static_cast<double>(e->Size));
    ShowDirPanels(shownDir_);
    FileList->Invalidate();
  }
}

void TDiskUseForm::BtnExitClick(TObject*) { Close(); }
