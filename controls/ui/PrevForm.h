// The print preview window of a preview printer: one or two of its pages
// scaled to a zoom (fit page, fit width, a percentage, or what the zoom
// tool made of it), an inch grid on demand, the zoom tool (left click in,
// right click out, around the clicked point), the hand tool (drag to pan),
// page navigation, go to page and print.
//
// The zoom stays within 10 % and 1000 %, whatever the clicks or the window
// size ask for, so the page panels always have a size Qt can hold.
#ifndef QN_CONTROLS_UI_PREVFORM_H
#define QN_CONTROLS_UI_PREVFORM_H

#include <QScrollArea>
#include <string>

#include "platform/ui/buttons.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphctrls.h"
#include "platform/ui/stdctrls.h"

class TPreviewPrinter;

inline constexpr double kMinZoom = 0.1;
inline constexpr double kMaxZoom = 10.0;

class TPreviewForm : public TGradientForm {
 public:
  explicit TPreviewForm(TPreviewPrinter& printer);
  std::string ClassName() const override { return "TPreviewForm"; }

  TPanel* ToolPanel;
  TSpeedButton *GridBut, *ZoomCursorBut, *HandCursorBut, *OnePageBut, *TwoPageBut;
  TSpeedButton *FitPageBut, *FitWidthBut, *BtnLastPage, *BtnPriorPage, *NextPageSpeed;
  TSpeedButton *LastPageSpeed, *BtnPrint, *BtnExit, *PageNumSpeed;
  TLabel *CurPageLabel, *ZoomLabel;
  TComboBox* ZoomBox;
  QScrollArea* ScrollBox1;
  TPanel *ContainPanel, *PagePanel, *PagePanel2;
  TPaintBox *PB1, *PB2;

  void FormShow(TObject* Sender);
  void BtnLastPageClick(TObject* Sender);  // the first page
  void PrevPageButClick(TObject* Sender);
  void NextPageButClick(TObject* Sender);
  void LastPageSpeedClick(TObject* Sender);
  void ZoomBoxChange(TObject* Sender);
  void FitPageButClick(TObject* Sender);
  void FitWidthButClick(TObject* Sender);
  void TwoPageButClick(TObject* Sender);
  void OnePageButClick(TObject* Sender);
  void GridButClick(TObject* Sender);
  void ZoomCursorButClick(TObject* Sender);
  void HandCursorButClick(TObject* Sender);
  void BtnPrintClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  void PageNumSpeedClick(TObject* Sender);
  void PBPaint(TObject* Sender);
  void PB1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void PB1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void PB1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

  // Selects a ZoomBox entry by its text (no change event).
  void SelectZoom(const std::string& entry);
  void SetZoom(double zoom);
  double Zoom() const { return zoom_; }
  int CurrentPage() const { return page_; }
  void ShowPage(int index);
  void UpdateButtons();
  // Lays the page panels out for the zoom the ZoomBox asks for.
  void FormatPages();

 protected:
  // A resize of the scroll box's viewport lays the pages out again.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape closes the window as its close button does.
  void reject() override;

 private:
  int ScreenPixelsPerInch() const;
  // Whether a second page stands beside the current one.
  bool TwoPagesShown() const;
  // "Page 1 of 4", or "Pages 1-2 of 4" while two pages are shown.
  void UpdatePageLabel();

  TPreviewPrinter& printer_;
  int page_ = 0;
  double zoom_ = 1.0;
  int panX_ = 0, panY_ = 0;
  bool panning_ = false;
};

#endif  // QN_CONTROLS_UI_PREVFORM_H
