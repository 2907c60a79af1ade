/*
 * Reports the primary screen's size, font scale and colour depth in three labelled lines. The
 * constructor builds the lines and the OK button, and FormCreate reads the screen once and turns
 * its numbers into words, using ColorDepthText for the depth.
 */
#include "utilities/ui/InfoVidFrm.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

// Matches exact depths only, so a value between them, such as 30, gives "Unable to determine".
std::string ColorDepthText(int bits) {
  switch (bits) {
    case 1: case 2: return "Monochrome";
    case 4: return "16 Colors";
    case 8: return "256 Colors";
    case 16: return "65,536 Colors";
    case 24: return "TrueColor (24 bit)";
    case 32: return "TrueColor (32 bit)";
    default: return "Unable to determine";
  }
}

TInfoVidForm::TInfoVidForm(QWidget* owner) : TGradientForm(owner) {
  SetName("InfoVidForm");
  SetCaption("  Video Information");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  int y = CaptionHeight() + 12;
  // Captures y by reference and moves it down 24 pixels per call, so the button and window height
  // below follow from the number of rows.
  auto row = [&](const char* name, const char* caption) {
    auto* label = new TLabel(this, std::string(name) + "Cap", caption);
    label->setGeometry(12, y, 90, 18);
    auto* value = new TLabel(this, name);
    value->setGeometry(106, y, 170, 18);
    y += 24;
    return value;
  };
  LblResolution = row("LblResolution", "Resolution");
  LblFontSize = row("LblFontSize", "Font Size");
  LblColor = row("LblColor", "Color");
  BtnOK = new TButton(this, "BtnOK", "OK");
  BtnOK->ModalResult = mrOk;
  BtnOK->SetDefault(true);
  BtnOK->setGeometry(196, y + 4, 80, 28);
  setFixedSize(288, y + 44);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TInfoVidForm::FormCreate(TObject*) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen the three value labels stay empty.
  if (!screen) return;
  const QSize size = screen->size();
  LblResolution->SetCaption(std::to_string(size.width()) + "  X  " + std::to_string(size.height()));
  // Rounded to a whole number because the next line compares exactly: 95.9 counts as 96 and reads
  // "Small Fonts".
  const int ppi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
  LblFontSize->SetCaption(ppi == 96 ? "Small Fonts" : ppi == 120 ? "Large Fonts" : "Custom Font Size");
  LblColor->SetCaption(ColorDepthText(screen->depth()));
}
