// The mail windows the shell opens, until the mail subsystem provides
// them: the big view shows the mail text it is given; the mail functions
// that do not exist yet tell the user so.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "platform/ui/forms.h"

// Shows "<function> is not available yet" in an information box.
void OpenMailStandIn(const std::string& function);

// The full-window mail view.
class TMlBigViewForm : public TGradientForm {
 public:
  explicit TMlBigViewForm(QWidget* owner);
  std::string ClassName() const override { return "TMlBigViewForm"; }
  QPlainTextEdit* MlBvRichEdit;
};
