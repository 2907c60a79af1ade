// Prompts for a run nobody watches (no display, or a headless run): each
// message box goes to standard error as "program: text" and takes its first
// positive button (OK, Yes, Retry, Ignore, ..., else No, Cancel, Abort), so
// such a run never waits for an answer. Questions and dialogs are refused
// as if the user had cancelled them.
#ifndef QN_PLATFORM_UI_CONSOLE_PROMPTS_H
#define QN_PLATFORM_UI_CONSOLE_PROMPTS_H

#include <string>
#include <utility>

#include "platform/ui/prompts.h"

class TConsolePrompts : public TPrompts {
 public:
  explicit TConsolePrompts(std::string program) : program_(std::move(program)) {}
  TModalResult Message(const TMessageRequest& request) override;
  bool InputQuery(const std::string&, const std::string&, std::string&, bool) override { return false; }
  bool OpenDialog(TFileDialogRequest&) override { return false; }
  bool SaveDialog(TFileDialogRequest&) override { return false; }
  bool SelectDirectory(const std::string&, std::string&) override { return false; }
  bool PrintDialog(TPrintDialogRequest&) override { return false; }
  bool PrinterSetupDialog() override { return false; }
  bool FontDialog(std::string&, int&, uint8_t&, uint32_t&) override { return false; }
  void Beep() override {}

 private:
  std::string program_;
};

#endif  // QN_PLATFORM_UI_CONSOLE_PROMPTS_H
