/*
 * Builds a fixed-size dialog with three groups of memory figures and fills them from a single
 * status record. The constructor lays out the controls and wires the handlers. FormCreate then
 * sets the exit button's face and hands MemoryStatus() to ShowStatus, which writes the labels and
 * pies. Refresh takes the same path, so ShowStatus has to overwrite whatever an earlier reading
 * left.
 */
#include "utilities/ui/InfoMemFrm.h"

#include <cmath>

#include "platform/core/strings.h"
#include "platform/ui/extctrls.h"

namespace {

constexpr TColor kUsedColor = static_cast<TColor>(16744576);  // FF8080

}  // namespace

// Divides by 1024 * 1024, in floating point so the fraction survives: 1572864 bytes give 1.50 Mb.
std::string MegabyteText(uint64_t bytes) {
  return Format("%.2n", static_cast<double>(bytes) / 1048576.0) + " Mb";
}

TInfoMemForm::TInfoMemForm(QWidget* owner, const QIcon& exitGlyph) : TGradientForm(owner), exitGlyph_(exitGlyph) {
  SetName("InfoMemForm");
  SetCaption("  Memory Information");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  const int top = CaptionHeight() + 8;
  // Holds the addresses of the form's own pointer members, so the loop below can create a control
  // and store it in the right member. Those members have no value until the loop has run.
  struct Group { const char* caption; TLabel** total; TLabel** avail; TLabel** share; TSimplePie** pie;
                 const char *totalName, *availName, *shareName, *pieName; };
  const Group groups[] = {
      {"Physical Memory", &LblPhysTotal, &LblPhysAvail, &LblPhysLoad, &PieGlobalLoad, "LblPhysTotal", "LblPhysAvail", "LblPhysLoad", "PieGlobalLoad"},
      {"Page File", &LblPageTotal, &LblPageAvail, &LblPageShare, &PiePageFile, "LblPageTotal", "LblPageAvail", "LblPageShare", "PiePageFile"},
      {"Virtual Memory", &LblVirtTotal, &LblVirtAvail, &LblVirtShare, &PieVirtual, "LblVirtTotal", "LblVirtAvail", "LblVirtShare", "PieVirtual"}};
  int x = 8;
  int n = 0;
  for (const Group& g : groups) {
    auto* box = new TGroupBox(this, std::string("GroupBox") + std::to_string(++n), g.caption);
    box->setGeometry(x, top, 176, 196);
    auto* l1 = new TLabel(box, std::string("LblTotalCap") + std::to_string(n), "Total:");
    l1->setGeometry(10, 22, 60, 18);
    *g.total = new TLabel(box, g.totalName);
    (*g.total)->setGeometry(70, 22, 100, 18);
    // n is already raised for this box, so 1 means physical memory, the one group whose third line
    // shows the load in use; the other two show the free share there.
    auto* l2 = new TLabel(box, std::string("LblAvailCap") + std::to_string(n), n == 1 ? "Available:" : "Free:");
    l2->setGeometry(10, 42, 60, 18);
    *g.avail = new TLabel(box, g.availName);
    (*g.avail)->setGeometry(70, 42, 100, 18);
    auto* l3 = new TLabel(box, std::string("LblShareCap") + std::to_string(n), n == 1 ? "Load:" : "Free:");
    l3->setGeometry(10, 62, 60, 18);
    *g.share = new TLabel(box, g.shareName);
    (*g.share)->setGeometry(70, 62, 100, 18);
    *g.pie = new TSimplePie(box, g.pieName);
    (*g.pie)->SetBasecolor(clLime);
    (*g.pie)->SetUsedcolor(kUsedColor);
    (*g.pie)->SetBounds(24, 90, 128, 64);
    // A box is 176 wide with a gap of 8. After three boxes x is 560, which serves as the window
    // width and puts the exit button's right edge at 552, level with the last box.
    x += 184;
  }
  BtnRefresh = new TButton(this, "BtnRefresh", "Refresh");
  BtnRefresh->setGeometry(8, top + 204, 90, 28);
  BtnExit = new TButton(this, "BtnExit", "");
  BtnExit->setToolTip("Exit");
  BtnExit->setGeometry(x - 8 - 60, top + 204, 60, 28);
  setFixedSize(x, top + 240);
  BtnRefresh->OnClick = [this](TObject* s) { BtnRefreshClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  // Assigned before Created(), the constructor's last step, when the controls FormCreate touches
  // already exist.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TInfoMemForm::FormCreate(TObject*) {
  if (!exitGlyph_.isNull()) BtnExit->setIcon(exitGlyph_);
  else BtnExit->SetCaption("Exit");
  ShowStatus(MemoryStatus());
}

void TInfoMemForm::ShowStatus(const TMemoryStatus& m) {
  LblPhysTotal->SetCaption(MegabyteText(m.TotalPhys));
  LblPhysAvail->SetCaption(MegabyteText(m.AvailPhys));
  // MemoryLoad is already a percentage in use, so pie and label take it as it is, unlike the two
  // groups below.
  PieGlobalLoad->SetPosition(m.MemoryLoad);
  LblPhysLoad->SetCaption(std::to_string(m.MemoryLoad) + " %");
  // No swap at all shows zeros and an empty share, not a division by 0.
  auto share = [](uint64_t total, uint64_t avail, TLabel* label, TSimplePie* pie) {
    if (total == 0) {
      label->SetCaption("");
      pie->SetPosition(0);
      return;
    }
    const double free = static_cast<double>(avail) / static_cast<double>(total) * 100;
    // The pie shows the used part while the label shows the free part: with 8192 in total and 2048
    // available, free is 25, the pie gets 75 and the label reads 25.00 %.
    pie->SetPosition(100 - static_cast<int>(std::lround(free)));
    label->SetCaption(Format("%.2n", free) + " %");
  };
  LblPageTotal->SetCaption(MegabyteText(m.TotalPageFile));
  LblPageAvail->SetCaption(MegabyteText(m.AvailPageFile));
  share(m.TotalPageFile, m.AvailPageFile, LblPageShare, PiePageFile);
  LblVirtTotal->SetCaption(MegabyteText(m.TotalVirtual));
  LblVirtAvail->SetCaption(MegabyteText(m.AvailVirtual));
  share(m.TotalVirtual, m.AvailVirtual, LblVirtShare, PieVirtual);
}

void TInfoMemForm::BtnRefreshClick(TObject* Sender) { FormCreate(Sender); }
void TInfoMemForm::BtnExitClick(TObject*) { Close(); }
