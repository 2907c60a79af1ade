// The video information window: resolution, font size and colours of the
// screen.
#ifndef QN_UTILITIES_UI_INFOVIDFRM_H
#define QN_UTILITIES_UI_INFOVIDFRM_H

#include <string>
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

// "Monochrome" .. "TrueColor (32 bit)" for bits per pixel.
std::string ColorDepthText(int bitsPerPixel);

class TInfoVidForm : public TGradientForm {
 public:
  explicit TInfoVidForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TInfoVidForm"; }
  TLabel *LblResolution, *LblFontSize, *LblColor;
  TButton* BtnOK;
  void FormCreate(TObject* Sender);
};

#endif  // QN_UTILITIES_UI_INFOVIDFRM_H
