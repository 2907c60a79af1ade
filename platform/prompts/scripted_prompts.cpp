/*
 * Answers dialogs from a queue filled beforehand, and records what was asked. The Answer and
 * Cancel methods append one step each to script_; every dialog method describes itself to Take,
 * which logs it in shown_ and uses up the front step. Steps must therefore be queued in the order
 * the prompts will appear. A prompt with no step, or with one of another kind, is reported through
 * Fail and then behaves as if the user had cancelled it.
 */
#include "platform/ui/scripted_prompts.h"

const char* PromptKindName(TPromptKind kind) {
  switch (kind) {
    case TPromptKind::Message: return "message box";
    case TPromptKind::Input: return "input query";
    case TPromptKind::Open: return "open dialog";
    case TPromptKind::Save: return "save dialog";
    case TPromptKind::Folder: return "folder dialog";
    case TPromptKind::Print: return "print dialog";
    case TPromptKind::PrinterSetup: return "printer setup dialog";
    case TPromptKind::Font: return "font dialog";
  }
  return "prompt";
}

// Returns the object so that calls can be chained. An empty textContains accepts any text.
TScriptedPrompts& TScriptedPrompts::Answer(TModalResult result, std::string textContains) {
  script_.push_back({TPromptKind::Message, true, result, {}, std::move(textContains)});
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerInput(std::string value, std::string textContains) {
  script_.push_back({TPromptKind::Input, true, mrOk, std::move(value), std::move(textContains)});
  return *this;
}

// With ok false, InputQuery returns false and leaves the caller's value as it was.
TScriptedPrompts& TScriptedPrompts::CancelInput(std::string textContains) {
  script_.push_back({TPromptKind::Input, false, mrCancel, {}, std::move(textContains)});
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerOpen(std::string fileName, std::string titleContains) {
  script_.push_back({TPromptKind::Open, true, mrOk, std::move(fileName), std::move(titleContains)});
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerSave(std::string fileName, std::string titleContains) {
  script_.push_back({TPromptKind::Save, true, mrOk, std::move(fileName), std::move(titleContains)});
  return *this;
}

// The kind is the caller's choice, so this also cancels a folder dialog, whose caption is then
// matched against titleContains.
TScriptedPrompts& TScriptedPrompts::CancelFileDialog(TPromptKind kind, std::string titleContains) {
  script_.push_back({kind, false, mrCancel, {}, std::move(titleContains)});
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerFolder(std::string directory) {
  script_.push_back({TPromptKind::Folder, true, mrOk, std::move(directory), {}});
  return *this;
}

// The page numbers reach the request only when range is prPageNums; the copies always do when ok
// is true.
TScriptedPrompts& TScriptedPrompts::AnswerPrint(bool ok, TPrintRange range, int fromPage,
                                                int toPage, int copies) {
  Step step{TPromptKind::Print, ok, ok ? mrOk : mrCancel, {}, {}};
  step.range = range;
  step.fromPage = fromPage;
  step.toPage = toPage;
  step.copies = copies;
  script_.push_back(step);
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerPrintToFile(std::string file, TPrintRange range,
                                                      int fromPage, int toPage, int copies) {
  // AnswerPrint appends its step at the back, which is where the file name is then added;
  // PrintDialog reads it as the output file.
  AnswerPrint(true, range, fromPage, toPage, copies);
  script_.back().value = std::move(file);
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerFont(bool ok, std::string name, int size) {
  Step step{TPromptKind::Font, ok, ok ? mrOk : mrCancel, std::move(name), {}};
  // A font step has no field of its own for the size, so it travels in fromPage and FontDialog
  // reads it from there.
  step.fromPage = size;
  script_.push_back(step);
  return *this;
}

TScriptedPrompts& TScriptedPrompts::AnswerPrinterSetup(bool ok) {
  script_.push_back({TPromptKind::PrinterSetup, ok, ok ? mrOk : mrCancel, {}, {}});
  return *this;
}

// The failure is stored before the callback runs, so it stays on record even if the callback
// throws.
void TScriptedPrompts::Fail(std::string failure) {
  failures_.push_back(failure);
  if (OnFailure) OnFailure(failures_.back());
}

// Answers whether step now holds an answer for this prompt. With Input then Message queued, a
// message box uses up the Input step and gets false; the next message box gets the Message step.
// The prompt is logged first, so failed ones appear in shown_ as well.
bool TScriptedPrompts::Take(const TShownPrompt& shown, Step& step) {
  shown_.push_back(shown);
  std::string what = std::string(PromptKindName(shown.Kind)) + " \"" + shown.Text + "\"";
  if (script_.empty()) {
    Fail("unexpected " + what + ": no answer was queued");
    return false;
  }
  if (script_.front().kind != shown.Kind) {
    // The script is out of step: the answer is used up with the failure.
    TPromptKind queued = script_.front().kind;
    script_.pop_front();
    Fail("unexpected " + what + ": the next answer is for a " + PromptKindName(queued));
    return false;
  }
  // The step is taken off the queue before its text is checked, so a wrong text is reported but
  // the answer still applies and later steps stay aligned.
  step = std::move(script_.front());
  script_.pop_front();
  if (!step.textContains.empty() && shown.Text.find(step.textContains) == std::string::npos)
    Fail(what + " does not contain \"" + step.textContains + "\"");
  return true;
}

// A queued answer counts only if the box offers its button. Otherwise, after the failure is noted,
// the box is treated as closed: one with Yes and No gives mrNo, one with OK alone gives mrOk.
TModalResult TScriptedPrompts::Message(const TMessageRequest& request) {
  TShownPrompt shown{TPromptKind::Message, request.Caption, request.Text, request.Type,
                     request.Buttons};
  Step step;
  if (Take(shown, step)) {
    int button = ButtonOf(step.result);
    if (button >= 0 && request.Buttons.Contains(static_cast<TMsgDlgBtn>(button)))
      return step.result;
    Fail("message box \"" + request.Text + "\" has no button for the answer " +
         std::to_string(step.result));
  }
  // Closed by the user: the answer of its cancel-like button.
  for (TMsgDlgBtn b : {mbCancel, mbNo, mbOK, mbAbort, mbIgnore})
    if (request.Buttons.Contains(b)) return ModalResultOf(b);
  // Reached when none of the buttons above is offered, for example with Retry alone.
  return mrCancel;
}

bool TScriptedPrompts::InputQuery(const std::string& caption, const std::string& prompt,
                                  std::string& value, bool masked) {
  // The value is logged as it stood on entry, before an answer replaces it.
  TShownPrompt shown{TPromptKind::Input, caption, prompt, mtCustom, {}, masked, value};
  Step step;
  if (!Take(shown, step) || !step.ok) return false;
  value = step.value;
  return true;
}

bool TScriptedPrompts::FileDialog(TPromptKind kind, TFileDialogRequest& request) {
  // The title serves as caption and as text, since Take matches titleContains against the text.
  TShownPrompt shown{kind, request.Title, request.Title, mtCustom, {}};
  Step step;
  if (!Take(shown, step) || !step.ok) return false;
  request.FileName = step.value;
  // Both fields are set, so a caller that reads the list finds exactly the one scripted file.
  request.Files = {step.value};
  return true;
}

bool TScriptedPrompts::OpenDialog(TFileDialogRequest& request) {
  return FileDialog(TPromptKind::Open, request);
}

bool TScriptedPrompts::SaveDialog(TFileDialogRequest& request) {
  return FileDialog(TPromptKind::Save, request);
}

bool TScriptedPrompts::SelectDirectory(const std::string& caption, std::string& directory) {
  TShownPrompt shown{TPromptKind::Folder, caption, caption, mtCustom, {}};
  Step step;
  if (!Take(shown, step) || !step.ok) return false;
  directory = step.value;
  return true;
}

// The prompt is logged with empty text, and the print answers queue no text to look for.
bool TScriptedPrompts::PrintDialog(TPrintDialogRequest& request) {
  TShownPrompt shown{TPromptKind::Print, "", "", mtCustom, {}};
  Step step;
  if (!Take(shown, step) || !step.ok) return false;
  request.PrintRange = step.range;
  request.Copies = step.copies;
  // An answer that names no file keeps the destination the dialog showed.
  if (!step.value.empty()) request.OutputFile = step.value;
  // For other ranges the request keeps the page numbers it came with.
  if (step.range == prPageNums) {
    request.FromPage = step.fromPage;
    request.ToPage = step.toPage;
  }
  return true;
}

// The current font name is logged as the text. The two unnamed arguments are never changed.
bool TScriptedPrompts::FontDialog(std::string& name, int& size, uint8_t&, uint32_t&) {
  TShownPrompt shown{TPromptKind::Font, "", name, mtCustom, {}};
  Step step;
  if (!Take(shown, step) || !step.ok) return false;
  // An empty name accepts the dialog as it stands: the size is kept too, whatever size was queued.
  if (!step.value.empty()) {
    name = step.value;
    size = step.fromPage;
  }
  return true;
}

bool TScriptedPrompts::PrinterSetupDialog() {
  TShownPrompt shown{TPromptKind::PrinterSetup, "", "", mtCustom, {}};
  Step step;
  // Take must run first, since it fills the step whose ok is read.
  return Take(shown, step) && step.ok;
}
