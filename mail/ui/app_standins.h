// The mail windows the shell opens, until the mail subsystem provides
// them: the big view shows the mail text it is given; compose and the mail
// functions tell the user that they are not available yet.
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

// The mail compose form. Showing it says that composing is not available
// yet and answers mrCancel.
class TMailSendForm : public TGradientForm {
 public:
  explicit TMailSendForm(QWidget* owner);
  std::string ClassName() const override { return "TMailSendForm"; }
  // Set: forwarding a received mail; cleared: sending the current document.
  bool Forward = false;
  TModalResult ShowModalStandIn();
};
