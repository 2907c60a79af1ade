// The "Fax Status" window of a fax session, its block meter, and the
// status component that shows the window between the first and the last
// status message of a session.
#ifndef QN_FAX_UI_QC_FAX_STATUS_WINDOW_H
#define QN_FAX_UI_QC_FAX_STATUS_WINDOW_H

#include <string>

#include "fax/fax_figures.h"
#include "fax/qc_fax_status.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphctrls.h"
#include "platform/ui/stdctrls.h"

enum TBevelStyle { bsLowered, bsRaised };

// A bevelled frame filled with blocks in proportion to Position between
// Min and Max (see MeterBlocksOf).
class TQcMeter : public TGraphicControl {
 public:
  TQcMeter(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TQcMeter"; }

  TColor BarColor() const { return barColor_; }
  void SetBarColor(TColor value);
  TColor BevelColor1() const { return bevelColor1_; }
  void SetBevelColor1(TColor value);
  TColor BevelColor2() const { return bevelColor2_; }
  void SetBevelColor2(TColor value);
  TBevelStyle BevelStyle() const { return bevelStyle_; }
  void SetBevelStyle(TBevelStyle value);
  int32_t Max() const { return max_; }
  void SetMax(int32_t value);
  int32_t Min() const { return min_; }
  void SetMin(int32_t value);
  int32_t Position() const { return position_; }
  void SetPosition(int32_t value);
  int32_t Step() const { return step_; }
  void SetStep(int32_t value);
  void SetBounds(int left, int top, int width, int height) override;
  // The blocks drawn now.
  const TMeterBlocks& Blocks() const { return blocks_; }

  // Fires when the number of blocks or the full flag changed.
  TNotifyEvent OnPosChange;

 protected:
  void Paint() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Recounts the blocks; repaints and fires OnPosChange when they changed,
  // repaints anyway when always is set.
  void Recount(bool always);

  TColor barColor_ = clHighlight;
  TColor bevelColor1_ = clBtnHighlight;
  TColor bevelColor2_ = clBtnShadow;
  TBevelStyle bevelStyle_ = bsLowered;
  int32_t max_ = 100;
  int32_t min_ = 0;
  int32_t position_ = 0;
  int32_t step_ = 8;
  TMeterBlocks blocks_;
};

class TStandardFaxDisplay : public TForm {
 public:
  explicit TStandardFaxDisplay(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TStandardFaxDisplay"; }

  TLabel* fsPhoneNumber;
  TLabel* fsFaxFileName;
  TLabel* fsCoverFileName;
  TLabel* fsTotalPages;
  TLabel* fsDialAttempt;
  TLabel* fsRemoteID;
  TLabel* fsConnectBPS;
  TLabel* fsResolution;
  TLabel* fsWidth;
  TLabel* fsErrorControl;
  TLabel* fsCurrentPage;
  TLabel* fsPageLength;
  TLabel* fsBytesTransferred;
  TLabel* fsElapsedTime;
  TLabel* fsStatusMsg;
  TLabel* fsLabel19;
  TButton* fsCancel;
  TQcMeter* Meter;

  TQcCustomAbstractFax* Fax = nullptr;

  // Brings every label up to date from the fax's figures and runs the
  // elapsed-time and redial timers by its progress code.
  void UpdateValues(TQcCustomAbstractFax* fax);
  // Cancel, Escape and closing the window: the running session ends.
  void CancelClick(TObject* Sender);

  bool ElapsedRunning() const { return elapsedRunning_; }
  bool RedialRunning() const { return redialRunning_; }
  // One second of the timers, as their ticks count it.
  void ElapsedTick() { ++elapsedSeconds_; }
  void RedialTick() {
    if (redialSeconds_ > 0) --redialSeconds_;
  }

 private:
  TTimer* elapsedTimer_;
  TTimer* redialTimer_;
  bool elapsedRunning_ = false;
  bool redialRunning_ = false;
  int32_t elapsedSeconds_ = 0;
  int32_t redialSeconds_ = 0;
};

class TQcFaxStatus : public TQcAbstractFaxStatus {
 public:
  explicit TQcFaxStatus(TComponent* owner);
  ~TQcFaxStatus() override;
  std::string ClassName() const override { return "TQcFaxStatus"; }

  TStandardFaxDisplay* Display() const { return display_; }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value);
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value) { ctl3D_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // Brings the window to the front (a fax function asked while a session
  // runs).
  void BringToFront();

  void UpdateDisplay(bool first, bool last) override;
  void CreateDisplay() override;
  void DestroyDisplay() override;

 private:
  TStandardFaxDisplay* display_ = nullptr;
  TPosition position_ = poScreenCenter;
  bool ctl3D_ = true;
  bool visible_ = false;
};

#endif  // QN_FAX_UI_QC_FAX_STATUS_WINDOW_H
