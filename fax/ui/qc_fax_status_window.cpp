/*
 * Shows how a fax session is going and lets the user end it. Status calls reach
 * TQcFaxStatus::UpdateDisplay, which shows the window on the first, hides it on the last and
 * passes the fax to UpdateValues on all but the last. That takes one set of figures, starts or
 * stops two one-second timers by the progress code, then has StatusLabelsOf turn figures and
 * counters into captions and a meter position. The meter reduces that position to a count of
 * blocks. Cancel runs the other way, to the session, through the window's Fax pointer.
 */
#include "fax/ui/qc_fax_status_window.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "fax/fax_session.h"
#include "platform/ui/canvas.h"

// ---- meter ----

TQcMeter::TQcMeter(QWidget* parent, const std::string& name) : TGraphicControl(parent, name) {
  resize(150, 16);
}

void TQcMeter::SetBarColor(TColor value) {
  barColor_ = value;
  Invalidate();
}

void TQcMeter::SetBevelColor1(TColor value) {
  bevelColor1_ = value;
  Invalidate();
}

void TQcMeter::SetBevelColor2(TColor value) {
  bevelColor2_ = value;
  Invalidate();
}

void TQcMeter::SetBevelStyle(TBevelStyle value) {
  bevelStyle_ = value;
  Invalidate();
}

void TQcMeter::SetMax(int32_t value) {
  max_ = value;
  Recount(true);
}

void TQcMeter::SetMin(int32_t value) {
  min_ = value;
  Recount(true);
}

void TQcMeter::SetStep(int32_t value) {
  step_ = value;
  Recount(true);
}

void TQcMeter::SetPosition(int32_t value) {
  position_ = value;
  Recount(false);
}

// Recounts at once because Qt holds back the resize event of a hidden widget until it is shown;
// until then Blocks() would still answer for the old width.
void TQcMeter::SetBounds(int left, int top, int width, int height) {
  TGraphicControl::SetBounds(left, top, width, height);
  Recount(true);
}

void TQcMeter::resizeEvent(QResizeEvent* event) {
  TGraphicControl::resizeEvent(event);
  Recount(true);
}

// A new position that leaves the block count and the full flag as they were costs no repaint and
// fires nothing. The range, step and size setters pass always, since a new step, for one, moves
// the blocks even when their number stays the same.
void TQcMeter::Recount(bool always) {
  const TMeterBlocks blocks = MeterBlocksOf(width(), step_, min_, max_, position_);
  const bool changed = blocks.Blocks != blocks_.Blocks || blocks.Full != blocks_.Full;
  // Stored before the event fires, so that a handler reading Blocks() gets the new count.
  blocks_ = blocks;
  if (changed || always) Invalidate();
  if (changed && OnPosChange) OnPosChange(this);
}

void TQcMeter::Paint() {
  TCanvas& canvas = *Canvas();
  const int w = width(), h = height();
  canvas.Pen().SetWidth(1);
  // Lowered puts bevelColor2_ on the top and left edges, raised puts it on the bottom and right.
  // With the default colours, lowered means shadow above and highlight below, which looks sunken.
  const TColor topLeft = bevelStyle_ == bsLowered ? bevelColor2_ : bevelColor1_;
  const TColor bottomRight = bevelStyle_ == bsLowered ? bevelColor1_ : bevelColor2_;
  canvas.Pen().SetColor(topLeft);
  canvas.MoveTo(0, h - 1);
  canvas.LineTo(0, 0);
  canvas.LineTo(w - 1, 0);
  // There is no MoveTo here: the pen stands in the top right corner where the last line ended, and
  // the other two edges go on from there.
  canvas.Pen().SetColor(bottomRight);
  canvas.LineTo(w - 1, h - 1);
  canvas.LineTo(0, h - 1);
  canvas.Brush().SetColor(barColor_);
  canvas.Brush().SetStyle(bsSolid);
  // Each block starts 2 pixels into its step and ends with the step, which leaves the gap between
  // blocks: with a step of 10, block 0 spans x 2 to 10 and block 1 spans 12 to 20.
  for (int32_t i = 0; i < blocks_.Blocks; ++i)
    canvas.FillRect(Rect(i * step_ + 2, 2, (i + 1) * step_, h - 2));
  // The rest too narrow for a whole step is filled only when the full flag is set: after 14 blocks
  // of step 10 with a Remainder of 6, it spans x 142 to 148.
  if (blocks_.Full && blocks_.Remainder > 0) {
    const int left = blocks_.Blocks * step_ + 2;
    canvas.FillRect(Rect(left, 2, left + blocks_.Remainder, h - 2));
  }
}

// ---- the window ----

TStandardFaxDisplay::TStandardFaxDisplay(QWidget* owner) : TForm(owner) {
  SetName("StandardFaxDisplay");
  SetCaption("Fax Status");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetClientSize(529, 295);
  Font().SetName("Arial");
  Font().SetHeight(-12);
  Font().SetColor(clBlack);
  setFont(ToQFont(Font(), logicalDpiY()));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  // Each panel: rows of a caption and its value, in two columns of pairs.
  auto panel = [&](const char* name, std::initializer_list<std::pair<const char*, TLabel**>> rows) {
    auto* box = new TPanel(this, name);
    box->SetBevelOuter(bvLowered);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    int i = 0;
    for (const auto& row : rows) {
      // Pairs fill the grid row by row: the fourth entry (i = 3) takes row 1, columns 2 and 3, and
      // the fifth (i = 4) takes row 2, columns 0 and 1.
      const int r = i / 2, c = (i % 2) * 2;
      auto* caption = new TLabel(box, "", row.first);
      *row.second = new TLabel(box, "");
      grid->addWidget(caption, r, c);
      grid->addWidget(*row.second, r, c + 1);
      // Only the value columns stretch, so spare width goes to the values and not to the captions.
      grid->setColumnStretch(c + 1, 1);
      ++i;
    }
    layout->addWidget(box);
    return box;
  };
  panel("Panel1", {{"Phone number:", &fsPhoneNumber},
                   {"Fax file name:", &fsFaxFileName},
                   {"Cover file name:", &fsCoverFileName},
                   {"Total pages:", &fsTotalPages},
                   {"Dial attempt:", &fsDialAttempt}});
  panel("Panel2", {{"Remote ID:", &fsRemoteID},
                   {"Connect BPS:", &fsConnectBPS},
                   {"Resolution:", &fsResolution},
                   {"Width:", &fsWidth},
                   {"Error control:", &fsErrorControl}});
  panel("Panel3", {{"Current page:", &fsCurrentPage}, {"Page length:", &fsPageLength}});
  panel("Panel4", {{"Bytes transferred:", &fsBytesTransferred}, {"Elapsed time:", &fsElapsedTime}});
  panel("Panel5", {{"Status:", &fsStatusMsg}});
  // Must follow the panel calls: it copies the label pointers that those calls fill in, which are
  // uninitialised before.
  const std::pair<TLabel*, const char*> names[] = {
      {fsPhoneNumber, "fsPhoneNumber"},   {fsFaxFileName, "fsFaxFileName"},
      {fsCoverFileName, "fsCoverFileName"}, {fsTotalPages, "fsTotalPages"},
      {fsDialAttempt, "fsDialAttempt"},   {fsRemoteID, "fsRemoteID"},
      {fsConnectBPS, "fsConnectBPS"},     {fsResolution, "fsResolution"},
      {fsWidth, "fsWidth"},               {fsErrorControl, "fsErrorControl"},
      {fsCurrentPage, "fsCurrentPage"},   {fsPageLength, "fsPageLength"},
      {fsBytesTransferred, "fsBytesTransferred"}, {fsElapsedTime, "fsElapsedTime"},
      {fsStatusMsg, "fsStatusMsg"}};
  for (const auto& n : names) n.first->SetName(n.second);

  auto* panel6 = new TPanel(this, "Panel6");
  panel6->SetBevelOuter(bvLowered);
  // This panel has no layout. Its label and meter sit at fixed coordinates, so its height is fixed
  // to suit them.
  panel6->setFixedHeight(34);
  fsLabel19 = new TLabel(panel6, "fsLabel19", "Page progress:");
  fsLabel19->setGeometry(8, 9, 160, 16);
  Meter = new TQcMeter(panel6, "Meter");
  Meter->SetBounds(99, 7, 406, 20);
  Meter->SetPosition(0);
  Meter->SetStep(10);
  layout->addWidget(panel6);

  fsCancel = new TButton(this, "fsCancel", "Cancel");
  fsCancel->OnClick = [this](TObject* s) { CancelClick(s); };
  // Escape, the close box and the window manager's close all end the
  // session as Cancel does: a window put away while the session goes on
  // would leave the port taken with nothing on screen to free it.
  fsCancel->SetCancel(true);
  OnClose = [this](TObject* s, TCloseAction&) { CancelClick(s); };
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(fsCancel);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // The ticks of both timers only change counters; a new number reaches the labels with the next
  // UpdateValues, which also switches the timers on and off.
  elapsedTimer_ = new TTimer(this);
  elapsedTimer_->SetEnabled(false);
  elapsedTimer_->SetInterval(1000);
  elapsedTimer_->OnTimer = [this](TObject*) { ElapsedTick(); };
  redialTimer_ = new TTimer(this);
  redialTimer_->SetEnabled(false);
  redialTimer_->SetInterval(1000);
  redialTimer_->OnTimer = [this](TObject*) { RedialTick(); };
  Created();
}

void TStandardFaxDisplay::UpdateValues(TQcCustomAbstractFax* fax) {
  if (fax == nullptr) return;
  const TFaxFigures figures = fax->Figures();
  const int32_t code = figures.ProgressCode;
  // A status that comes before any call (the modem's set-up, dialling,
  // waiting for a call) starts the window's figures anew: the clock of a
  // call that ended without its hang-up (unplugged, given up by the far
  // end) does not run on into the next.
  if (code == fpInitModem || code == fpDialing || code == fpWaiting) {
    elapsedRunning_ = false;
    elapsedTimer_->SetEnabled(false);
    elapsedSeconds_ = 0;
  }
  // Whichever of the two codes comes first starts the clock, and the other finds it running: a
  // remote ID followed 3 seconds later by the session parameters leaves the count at 3.
  if (!elapsedRunning_ && (code == fpSessionParams || code == fpGotRemoteID)) {
    elapsedRunning_ = true;
    elapsedSeconds_ = 0;
    elapsedTimer_->SetEnabled(true);
  } else if (elapsedRunning_ && (code == fpCancel || code == fpFinished || code == fpGotHangup)) {
    elapsedRunning_ = false;
    elapsedTimer_->SetEnabled(false);
  }
  if (!redialRunning_ && code == fpBusyWait) {
    redialRunning_ = true;
    // Loaded once, on entering the wait: with a DialRetryWait of 60, another fpBusyWait after five
    // ticks shows the countdown at 55 and does not reload it. RedialTick stops at 0.
    redialSeconds_ = figures.DialRetryWait;
    redialTimer_->SetEnabled(true);
  } else if (redialRunning_ && code != fpBusyWait) {
    redialRunning_ = false;
    redialTimer_->SetEnabled(false);
  }
  // Comes after the timer changes, because the elapsed seconds are passed only while the clock
  // runs and -1 otherwise. The hang-up status itself therefore already passes -1.
  const TFaxStatusLabels l = StatusLabelsOf(figures, elapsedRunning_ ? elapsedSeconds_ : -1, redialSeconds_);
  fsPhoneNumber->SetCaption(l.PhoneNumber);
  fsFaxFileName->SetCaption(l.FaxFileName);
  fsCoverFileName->SetCaption(l.CoverFileName);
  fsTotalPages->SetCaption(l.TotalPages);
  fsDialAttempt->SetCaption(l.DialAttempt);
  fsRemoteID->SetCaption(l.RemoteID);
  fsConnectBPS->SetCaption(l.ConnectBPS);
  fsResolution->SetCaption(l.Resolution);
  fsWidth->SetCaption(l.Width);
  fsErrorControl->SetCaption(l.ErrorControl);
  fsCurrentPage->SetCaption(l.CurrentPage);
  fsPageLength->SetCaption(l.PageLength);
  fsBytesTransferred->SetCaption(l.BytesTransferred);
  fsElapsedTime->SetCaption(l.ElapsedTime);
  fsStatusMsg->SetCaption(l.StatusMsg);
  fsLabel19->SetCaption(l.ProgressLabel);
  Meter->setVisible(l.ShowMeter);
  if (l.ShowMeter) {
    Meter->SetMin(0);
    Meter->SetMax(100);
    Meter->SetPosition(l.MeterPosition);
  }
}

// While a session runs, the button only asks it to abort and leaves the window up; the hiding
// comes with the last status, in UpdateDisplay.
void TStandardFaxDisplay::CancelClick(TObject*) {
  // A window with no session behind it has nothing to cancel: it only goes.
  if (Fax != nullptr && Fax->InProgress())
    Fax->AbortSession();
  else
    hide();
}

// ---- the status component ----

TQcFaxStatus::TQcFaxStatus(TComponent* owner) : TQcAbstractFaxStatus(owner) {
  // A virtual call in a constructor runs this class's CreateDisplay, so an override in a derived
  // class is not reached from here. The same holds for DestroyDisplay in the destructor.
  CreateDisplay();
  position_ = display_->Position();
  visible_ = display_->isVisible();
}

TQcFaxStatus::~TQcFaxStatus() { DestroyDisplay(); }

// The window gets no parent widget, so this component owns it and DestroyDisplay has to delete it.
// Expects display_ to be null, as the pointer is overwritten.
void TQcFaxStatus::CreateDisplay() {
  display_ = new TStandardFaxDisplay(nullptr);
  display_->Fax = Fax();
}

void TQcFaxStatus::DestroyDisplay() {
  delete display_;
  // Null marks the window as gone. The methods below test for it, and SetPosition and SetVisible
  // then just store their value.
  display_ = nullptr;
}

void TQcFaxStatus::SetPosition(TPosition value) {
  position_ = value;
  if (display_ != nullptr) display_->SetPosition(value);
}

void TQcFaxStatus::SetVisible(bool value) {
  visible_ = value;
  if (display_ != nullptr) display_->setVisible(value);
}

void TQcFaxStatus::BringToFront() {
  if (display_ == nullptr) return;
  display_->raise();
  display_->activateWindow();
}

void TQcFaxStatus::UpdateDisplay(bool first, bool last) {
  if (display_ == nullptr) return;
  // Tested before first, so a status that is both only hides the window, and the labels keep their
  // earlier text.
  if (last) {
    display_->hide();
    return;
  }
  if (first) {
    // Taken again for each session because CancelClick works on this copy, and the component's fax
    // may have been set since CreateDisplay.
    display_->Fax = Fax();
    display_->show();
  }
  display_->UpdateValues(Fax());
}
