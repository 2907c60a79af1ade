// The duplicates window: the files of equal size the disk usage window
// found, grouped, with their checksums on request and deletion of the
// chosen files. It lives only while its disk usage window is open and
// works on that window's list.
#ifndef QN_UTILITIES_UI_DUPDLG_H
#define QN_UTILITIES_UI_DUPDLG_H

#include <QIcon>

#include "platform/ui/buttons.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/drawlist.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"
#include "utilities/disk_usage.h"

class TDiskUseForm;

class TDupForm : public TGradientForm {
 public:
  // REQUIRES: owner outlives this window.
  TDupForm(TDiskUseForm* owner, const QIcon& exitGlyph = {});
  std::string ClassName() const override { return "TDupForm"; }

  TCheckBox* AllowMisBox;
  TButton* BtnCalcSum;
  TButton* BtnDeleteFile;
  TButton* BtnExit;
  THeaderControl* FileHeader;
  TDrawListBox* ListBox1;
  TStatusBar* StatusBar1;

  void FormShow(TObject* Sender);
  void ListBox1Click(TObject* Sender);
  void AllowMisBoxClick(TObject* Sender);
  void FileHeaderSectionClick(TObject* Sender, int Section);
  void ListBox1DrawItem(TObject* Sender, int Index, TCanvas& Canvas, const TRect& Rect, TOwnerDrawState State);
  void BtnCalcSumClick(TObject* Sender);
  void ListBox1DblClick(TObject* Sender);
  void BtnDeleteFileClick(TObject* Sender);
  void ListBox1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void BtnExitClick(TObject* Sender);

 private:
  std::vector<TFileInfo*>& List();
  bool IgnoreName() const { return AllowMisBox->Checked(); }
  TDiskUseForm* disk_;
  QIcon exitGlyph_;
};

#endif  // QN_UTILITIES_UI_DUPDLG_H
