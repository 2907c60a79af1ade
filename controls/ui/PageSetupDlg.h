// The preview printer's page setup: units, margins, orientation, header,
// footer and page number with their fonts. It reads the printer's options
// when shown and writes them back on OK; a margin that is no number raises
// the conversion error and the dialog stays open.
#ifndef QN_CONTROLS_UI_PAGESETUPDLG_H
#define QN_CONTROLS_UI_PAGESETUPDLG_H

#include <QButtonGroup>
#include <QFrame>
#include <QRadioButton>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/graphics.h"
#include "platform/ui/stdctrls.h"

class TPreviewPrinter;

class TPageSetupForm : public TForm {
 public:
  explicit TPageSetupForm(TPreviewPrinter& printer, QWidget* owner = nullptr);
  std::string ClassName() const override { return "TPageSetupForm"; }

  TEdit *LeftEdit, *RightEdit, *TopEdit, *BotEdit;
  QButtonGroup *UnitsGroup, *OrientGroup, *HeaderAlignGroup, *FooterAlignGroup;
  QButtonGroup *PageNumPosGroup, *PageNumAlignGroup;
  QRadioButton *InchBut, *CmBut, *PortBut, *LandBut;
  QFrame *PortShape, *LandShape;
  TEdit *HeaderEdit, *HdrMarginEdit, *FooterEdit, *FtrMarginEdit, *PageNumEdit;
  TButton *HeaderFontBut, *FooterFontBut, *PageNumFontBut;
  TButton *OKBut, *CancelBut, *PrinterSetupBut;
  // The fonts the three font buttons stand for.
  TFont HeaderFont, FooterFont, PageNumFont;

  void FormShow(TObject* Sender);
  void PortButClick(TObject* Sender);
  void FontButClick(TObject* Sender);
  void PrinterSetupButClick(TObject* Sender);
  void OKButClick(TObject* Sender);

 private:
  TPreviewPrinter& printer_;
};

#endif  // QN_CONTROLS_UI_PAGESETUPDLG_H
