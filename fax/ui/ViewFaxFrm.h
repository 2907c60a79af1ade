// The view-faxes window: lists the QFX files of the sent or the received
// fax folder, shows the one clicked in a fax viewer with zoom, rotation and
// paging, prints it and deletes it. Which folder it shows follows from its
// caption, set by the caller before it is shown.
#ifndef QN_FAX_UI_VIEWFAXFRM_H
#define QN_FAX_UI_VIEWFAXFRM_H

#include <QIcon>
#include <string>

#include "fax/ui/qc_fax_printer.h"
#include "fax/ui/qc_fax_viewer.h"
#include "fax/view_faxes.h"
#include "platform/ui/buttons.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class QRadioButton;
class QToolButton;
class QTreeWidget;

enum TUDBtnType { btNext, btPrev };

class TViewFaxForm : public TGradientForm {
 public:
  // programFolder: the folder of the program, ending in a separator;
  // exitGlyph, printGlyph: the main window's exit and print glyphs.
  TViewFaxForm(QWidget* owner, const std::string& programFolder, const QIcon& exitGlyph = {},
               const QIcon& printGlyph = {});
  std::string ClassName() const override { return "TViewFaxForm"; }

  TPanel* Panel1;
  QTreeWidget* FaxFiles;
  TGroupBox* GpBxZoom;
  QRadioButton* Rb25;
  QRadioButton* Rb50;
  QRadioButton* Rb75;
  QRadioButton* Rb100;
  QRadioButton* Rb200;
  QRadioButton* Rb400;
  TGroupBox* GpBxRotate;
  QRadioButton* RbNone;
  QRadioButton* Rb90;
  QRadioButton* Rb180;
  QRadioButton* Rb270;
  TSpeedButton* BtnExit;
  TSpeedButton* BtnPrint;
  TQcFaxViewer* FaxViewer;
  TPanel* PnlStatus;
  QWidget* UpDown1;
  QToolButton* UpDown1Prev;
  QToolButton* UpDown1Next;
  TQcFaxPrinter* FaxPrinter;
  TLabel* LblStatus;  // the status text, left in PnlStatus

  void FormShow(TObject* Sender);
  void FaxFilesClick(TObject* Sender);
  void FaxFilesColumnClick(TObject* Sender, int Column);
  void FaxFilesKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void BtnExitClick(TObject* Sender);
  void BtnPrintClick(TObject* Sender);
  void Rb25Click(TObject*) { Zoom(25); }
  void Rb50Click(TObject*) { Zoom(50); }
  void Rb75Click(TObject*) { Zoom(75); }
  void Rb100Click(TObject*) { Zoom(100); }
  void Rb200Click(TObject*) { Zoom(200); }
  void Rb400Click(TObject*) { Zoom(400); }
  void RbNoneClick(TObject*) { Rotate(0); }
  void Rb90Click(TObject*) { Rotate(1); }
  void Rb180Click(TObject*) { Rotate(2); }
  void Rb270Click(TObject*) { Rotate(3); }
  void UpDown1Click(TObject* Sender, TUDBtnType Button);
  void FaxViewerPageChange(TObject* Sender);
  void FaxViewerViewerError(TObject* Sender, int32_t ErrorCode);

  // The folder shown (with a trailing separator) and the list's rows.
  const std::string& Folder() const { return folder_; }
  const TFaxFileList& List() const { return list_; }
  // The selected row, -1 when none; selecting does not open the fax (a
  // click does).
  int SelectedIndex() const;
  void SelectIndex(int index);
  // The status panel's text.
  std::string StatusText() const;
  int ZoomPercent() const { return zoom_; }

 private:
  void Zoom(int percent);
  void Rotate(int rotation);
  void FillList();
  void SetStatus(const std::string& text);

  std::string programFolder_;
  QIcon exitGlyph_;
  QIcon printGlyph_;
  std::string folder_;
  int zoom_ = 0;
  TFaxFileList list_;
};

#endif  // QN_FAX_UI_VIEWFAXFRM_H
