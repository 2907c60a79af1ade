// The zip tool window: opens or creates an archive, lists its entries,
// adds, extracts and deletes files, edits the comments, and opens an entry
// with the program the desktop associates with it. The archive work is
// the zip component's (utilities/VCLZip.h); this window answers its events
// and writes what happens to the log below the list.
#ifndef QN_UTILITIES_UI_ZIPFRM_H
#define QN_UTILITIES_UI_ZIPFRM_H

#include <QIcon>
#include <QPlainTextEdit>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/buttons.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/drawlist.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"
#include "utilities/VCLZip.h"

class TZipForm : public TForm {
 public:
  explicit TZipForm(QWidget* owner = nullptr, const QIcon& exitGlyph = QIcon());
  ~TZipForm() override;
  std::string ClassName() const override { return "TZipForm"; }

  TVCLZip Zipper;

  TSpeedButton* NewZipBtn;
  TSpeedButton* OpenZipBtn;
  TSpeedButton* BtnExtractFiles;
  TSpeedButton* BtnCancel;
  TSpeedButton* BtnAddFileToZip;
  TSpeedButton* BtnDelete;
  TSpeedButton* ZipCommentBtn;
  TSpeedButton* FileCommentBtn;
  TSpeedButton* BtnExit;
  THeaderControl* Header1;
  TDrawListBox* FilesList;
  TLabel* LblZipName;
  TLabel* ZipSizeLabel;
  TLabel* LblNumOfFiles;
  TLabel* CurrentFileLabel;
  TProgressBar* Gauge1;
  TLabel* LblTotalDone;
  TProgressBar* Gauge2;
  QPlainTextEdit* Infowin;

  // The temporary copies made for viewing (full paths).
  std::vector<std::string> ViewList;
  // Opens a file with the desktop's associated program; answers false when
  // none could be started. Tests put a recorder here.
  std::function<bool(const std::string& file, const std::string& folder)> OpenWithAssociation;

  void OpenZipBtnClick(TObject* Sender);
  void NewZipBtnClick(TObject* Sender);
  void BtnAddFileToZipClick(TObject* Sender);
  void BtnExtractFilesClick(TObject* Sender);
  void BtnDeleteClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);
  void ZipCommentBtnClick(TObject* Sender);
  void FileCommentBtnClick(TObject* Sender);
  void FilesListClick(TObject* Sender);
  void FilesListDblClick(TObject* Sender);
  void Header1SectionClick(TObject* Sender, int section);
  // Reads the archive named in Zipper.ZipName and shows it.
  void LoadZip();
  // The texts of one row's columns, as drawn.
  std::vector<std::string> RowTexts(int index) const;
  std::string Log() const;

 private:
  // Log lines and progress wait, and so do the window's events, until Pump
  // finds a twentieth of a second gone by (or Flush is called): a large
  // archive has too many entries to draw and process events for each.
  void Write(const std::string& line);
  // The current file's name and the two gauges' positions, shown at the
  // next Pump that gets through.
  void ShowProgress(const std::string& name, int file, int total);
  void Pump();
  void Flush() const;
  void ResetProgress();
  void RunAddDialog(bool creating);
  void DrawRow(int index, TCanvas& canvas, const TRect& rect);
  void ClearViewList();
  std::string viewFolder_;
  std::map<std::string, std::string> viewCopies_;  // entry full name -> copy
  mutable std::string pending_;
  mutable bool hasPending_ = false;
  struct TProgress {
    std::string Name;
    int File = 0, Total = 0;
    bool Waiting = false;  // not shown yet
  };
  mutable TProgress progress_;
  std::chrono::steady_clock::time_point pumped_{};
};

#endif  // QN_UTILITIES_UI_ZIPFRM_H
