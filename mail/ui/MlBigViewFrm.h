// "  Email Big View": the shown mail in a large read-only window. The data
// module's mail-view menu fills it and attaches its popup menu; a double
// click on the window (outside the text) closes it.
#pragma once

#include <string>

#include "controls/ui/qnRich.h"
#include "platform/ui/forms.h"

class TMlBigViewForm : public TGradientForm {
 public:
  explicit TMlBigViewForm(QWidget* owner);
  std::string ClassName() const override { return "TMlBigViewForm"; }

  TqnRichEdit* MlBvRichEdit;

  void FormDblClick(TObject* Sender);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
