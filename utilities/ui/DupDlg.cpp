/*
 * Lists files of equal size as owner-drawn rows and lets the user sort them, checksum their groups
 * and delete chosen ones. The list belongs to the disk usage window and is shared, not copied: a
 * row number in the list box is also an index into that window's DupList, so the two must shrink
 * together. Checksum results reach the painting code through the file records. Deletion removes
 * the files from the disk first, then has the owner forget those that are really gone.
 */
#include "utilities/ui/DupDlg.h"

#include <algorithm>

#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/regular_file.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "utilities/duplicates.h"
#include "utilities/loan_calc.h"
#include "utilities/ui/DiskUseFrm.h"

namespace {

// Converts a name for display only; disk calls take the unconverted bytes.
std::string Shown(const std::string& bytes) { return FileNameFromUtf8(bytes); }

}  // namespace

TDupForm::TDupForm(TDiskUseForm* owner, const QIcon& exitGlyph)
    : TGradientForm(owner), disk_(owner), exitGlyph_(exitGlyph) {
  SetName("DupForm");
  SetCaption("Duplicates");
  SetPosition(poScreenCenter);
  const int top = CaptionHeight();
  AllowMisBox = new TCheckBox(this, "AllowMisBox", "  Ignore File Name");
  AllowMisBox->SetChecked(true);
  AllowMisBox->setGeometry(8, top + 6, 150, 22);
  BtnCalcSum = new TButton(this, "BtnCalcSum", "Sum");
  BtnCalcSum->setToolTip("Calculate Checksum for files in the Selected group");
  BtnCalcSum->setGeometry(420, top + 4, 48, 26);
  BtnDeleteFile = new TButton(this, "BtnDeleteFile", "X");
  BtnDeleteFile->setToolTip("Delete the Selected File(s)");
  BtnDeleteFile->setGeometry(472, top + 4, 48, 26);
  BtnExit = new TButton(this, "BtnExit", "");
  BtnExit->setToolTip("Exit");
  BtnExit->setGeometry(524, top + 4, 48, 26);
  FileHeader = new THeaderControl(this, "FileHeader");
  for (auto [text, width] : {std::pair{"File Name", 140}, {"Size", 70}, {"Date - Time", 100}, {"CheckSum", 75}, {"Path", 164}})
    FileHeader->AddSection(text, width);
  FileHeader->setGeometry(0, top + 34, 580, 20);
  ListBox1 = new TDrawListBox(this, "ListBox1");
  ListBox1->SetMultiSelect(true);
  ListBox1->setGeometry(0, top + 54, 580, 360 - top - 54 - 22);
  StatusBar1 = new TStatusBar(this, "StatusBar1");
  StatusBar1->AddPanel("", 125);
  StatusBar1->AddPanel("", 50);
  StatusBar1->setGeometry(0, 360 - 22, 580, 22);
  resize(580, 360);

  // The box holds just a row count; the text of each row is fetched from the list when it is
  // painted.
  ListBox1->SetCount(static_cast<int>(List().size()));
  if (!exitGlyph_.isNull()) BtnExit->setIcon(exitGlyph_);
  else BtnExit->SetCaption("Exit");

  AllowMisBox->OnClick = [this](TObject* s) { AllowMisBoxClick(s); };
  BtnCalcSum->OnClick = [this](TObject* s) { BtnCalcSumClick(s); };
  BtnDeleteFile->OnClick = [this](TObject* s) { BtnDeleteFileClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  FileHeader->OnSectionClick = [this](TObject* s, int section) { FileHeaderSectionClick(s, section); };
  ListBox1->OnClick = [this](TObject* s) { ListBox1Click(s); };
  ListBox1->OnDblClick = [this](TObject* s) { ListBox1DblClick(s); };
  ListBox1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { ListBox1KeyDown(s, k, sh); };
  ListBox1->OnDrawItem = [this](TObject* s, int i, TCanvas& c, const TRect& r, TOwnerDrawState st) {
    ListBox1DrawItem(s, i, c, r, st);
  };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Called once directly so that both buttons start out matching the focus.
  FormShow(this);
}

// Returned by reference, so sorting through it reorders the owner's list itself.
std::vector<TFileInfo*>& TDupForm::List() { return disk_->DupList; }

void TDupForm::FormShow(TObject*) {
  // A negative index means that no row has the focus. The buttons follow the focus, while their
  // handlers work on the selected rows and check for an empty selection themselves.
  const bool focused = ListBox1->ItemIndex() >= 0;
  BtnCalcSum->setEnabled(focused);
  BtnDeleteFile->setEnabled(focused);
}

void TDupForm::ListBox1Click(TObject* Sender) { FormShow(Sender); }

// The group lines are worked out during painting from the current state of the check box, so a
// repaint is enough to regroup the rows.
void TDupForm::AllowMisBoxClick(TObject*) { ListBox1->Invalidate(); }

void TDupForm::FileHeaderSectionClick(TObject*, int section) {
  if (section > 1) return;
  std::vector<TFileInfo*>& list = List();
  const int row = ListBox1->ItemIndex();
  // The focused file is remembered by pointer because its row number changes with the sort.
  TFileInfo* focused = row >= 0 && row < static_cast<int>(list.size()) ? list[static_cast<size_t>(row)] : nullptr;
  // The sort is stable, so files that compare equal keep the order they had before.
  std::stable_sort(list.begin(), list.end(), [section](const TFileInfo* a, const TFileInfo* b) {
    return (section == 0 ? CompareFileEntriesByName(a, b, true) : CompareFileEntries(a, b, true, true)) < 0;
  });
  auto it = std::find(list.begin(), list.end(), focused);
  if (focused && it != list.end()) ListBox1->SetItemIndex(static_cast<int>(it - list.begin()));
  ListBox1->Invalidate();
}

void TDupForm::ListBox1DrawItem(TObject*, int index, TCanvas& canvas, const TRect& rect, TOwnerDrawState) {
  const std::vector<TFileInfo*>& list = List();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  const TFileInfo* f = list[static_cast<size_t>(index)];
  // x is the left edge of the current column and advances by the header's widths, which keeps the
  // cells under their headings.
  int x = rect.Left;
  auto section = [&](int i) { return FileHeader->Sections(i).Width; };
  const unsigned line = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  canvas.Brush().SetStyle(bsClear);
  disk_->ImageList1->Icon(2).paint(canvas.Handle(), x + 2, rect.Top, 16, 16);
  TRect name = Rect(x + 20, rect.Top, x + section(0), rect.Bottom);
  canvas.DrawText(Shown(f->Name), name, line | DT_END_ELLIPSIS);
  x += section(0);
  // Padding is measured in pixels with the canvas font, so the sizes line up on the right, 8
  // pixels short of the column's end.
  const std::string size = PadLeft(Format("%1.0n", static_cast<double>(f->Size)), " ", section(1) - 8,
                                   [&](const std::string& s) { return canvas.TextWidth(s); });
  TRect sizeRect = Rect(x, rect.Top, x + section(1), rect.Bottom);
  canvas.DrawText(size, sizeRect, line);
  x += section(1);
  TRect dateRect = Rect(x + 2, rect.Top, x + section(2), rect.Bottom);
  canvas.DrawText(FormatDateTime("mm/dd/yy hh:nn ampm", f->Date), dateRect, line);
  x += section(2);
  if (f->CheckSumDone) {
    // The 32-bit sum is shown as two halves of four hex digits: 0x12340056 gives 1234-0056.
    const std::string sum = Format("%4.4x-%4.4x", static_cast<unsigned>(f->CheckSum >> 16),
                                   static_cast<unsigned>(f->CheckSum & 0xFFFF));
    // The colour is put back afterwards because the path is drawn next on the same canvas.
    const TColor before = canvas.Font().Color();
    canvas.Font().SetColor(f->TrueDup ? clBlue : clRed);
    TRect sumRect = Rect(x + 2, rect.Top, x + section(3), rect.Bottom);
    canvas.DrawText(sum, sumRect, line);
    canvas.Font().SetColor(before);
    if (!f->TrueDup)
      disk_->ImageList1->Icon(3).paint(canvas.Handle(), x + 2 + canvas.TextWidth(sum) + 4, rect.Top, 16, 16);
  }
  x += section(3);
  std::string folder = f->Parent ? f->Parent->GetFullPath() : "";
  TRect pathRect = Rect(x + 2, rect.Top, rect.Right, rect.Bottom);
  canvas.DrawText(Shown(folder), pathRect, line | DT_END_ELLIPSIS);
  // A dotted line closes each group.
  if (index + 1 >= static_cast<int>(list.size()) ||
      !SameGroup(f, list[static_cast<size_t>(index) + 1], IgnoreName())) {
    // The last row always gets this line, and the test for it comes first so that the list is not
    // read past its end. Bottom is one past the row's last pixel, hence the - 1.
    canvas.Pen().SetStyle(psDot);
    canvas.Pen().SetColor(clGray);
    canvas.MoveTo(rect.Left, rect.Bottom - 1);
    canvas.LineTo(rect.Right, rect.Bottom - 1);
  }
}

void TDupForm::BtnCalcSumClick(TObject*) {
  std::vector<TFileInfo*>& list = List();
  if (ListBox1->SelCount() == 0) return;
  THourglass hourglass;
  size_t doneUpTo = 0;  // rows before this are in groups already checked
  try {
    for (size_t row = 0; row < list.size(); ++row) {
      // One selected row stands for its whole group. If rows 0 to 2 form a group and 1 and 2 are
      // selected, row 1 yields first 0 and last 2, doneUpTo becomes 3, and row 2 is skipped rather
      // than checked again.
      if (row < doneUpTo || !ListBox1->Selected(static_cast<int>(row))) continue;
      size_t first, last;
      GroupOf(list, row, IgnoreName(), first, last);
      CheckGroup(list, first, last);
      doneUpTo = last + 1;
    }
  } catch (...) {
    // Groups finished before the failure already have their sums, so they are painted before the
    // error travels on.
    ListBox1->Invalidate();
    throw;
  }
  ListBox1->Invalidate();
}

void TDupForm::ListBox1DblClick(TObject* Sender) { BtnCalcSumClick(Sender); }

void TDupForm::BtnDeleteFileClick(TObject*) {
  std::vector<TFileInfo*>& list = List();
  // Files are collected as pointers, since row numbers shift once rows are removed.
  std::vector<TFileInfo*> chosen;
  for (size_t row = 0; row < list.size(); ++row)
    if (ListBox1->Selected(static_cast<int>(row))) chosen.push_back(list[row]);
  if (chosen.empty()) return;
  if (MessageDlg("Are you SURE you want to delete the selected file(s) ?", mtConfirmation, {mbYes, mbCancel}) != mrYes)
    return;
  // All questions come before the first deletion, so refusing any one of them leaves every file in
  // place.
  for (const TFileInfo* f : chosen) {
    if (StillTrueDup(f)) continue;
    if (MessageDlg("This file is not a true duplicate: " + Shown(f->GetFullPath()) + "\r\n" +
                       "Do you want to delete it anyway?)",
                   mtError, mbOKCancel) != mrOk)
      return;
  }
  for (const TFileInfo* f : chosen) DeleteExactFile(f->GetFullPath());
  // Going backwards, a removal shifts only rows already visited. With three rows i takes 2, 1, 0,
  // and an empty list ends the loop at once.
  for (size_t i = list.size(); i-- > 0;) {
    TFileInfo* f = list[i];
    if (std::find(chosen.begin(), chosen.end(), f) == chosen.end()) continue;
    if (FileStateOf(f->GetFullPath()).Exists) continue;  // its deletion failed: the row stays
    // The row goes while i still matches the list. ForgetFile frees the record, so f must not be
    // used after it.
    ListBox1->DeleteRow(static_cast<int>(i));
    disk_->ForgetFile(f);  // leaves the list too
  }
  // A click on the list enables these again if a row has the focus.
  BtnDeleteFile->setEnabled(false);
  BtnCalcSum->setEnabled(false);
  ListBox1->Invalidate();
}

void TDupForm::ListBox1KeyDown(TObject* Sender, TKey& key, TShiftState) {
  // This path does not depend on the button being enabled; the handler returns by itself when
  // nothing is selected. Clearing the key marks it as handled.
  if (key == 46) {
    key = 0;
    BtnDeleteFileClick(Sender);
  }
}

void TDupForm::BtnExitClick(TObject*) { Close(); }
