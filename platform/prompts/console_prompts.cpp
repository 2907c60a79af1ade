/*
 * Prints a message to standard error and answers at once, reading no input, with the first offered
 * button in a fixed order.
 */
#include "platform/ui/console_prompts.h"

#include <iostream>

#include "platform/core/files.h"

TModalResult TConsolePrompts::Message(const TMessageRequest& r) {
  std::cerr << program_ << ": " << FileNameToUtf8(r.Text) << std::endl;
  for (TMsgDlgBtn b : {mbOK, mbYes, mbRetry, mbIgnore, mbAll, mbYesToAll, mbNo, mbCancel, mbAbort})
    if (r.Buttons.Contains(b)) return ModalResultOf(b);
  return mrOk;
}
