/*
 * Sends the dialog calls of the whole program to one installed TPrompts object, so callers need
 * not know whether a window, a console or a script answers. A TPromptsScope installs its object
 * and puts the previous one back when it ends, so nested scopes must end in reverse order. The
 * helper boxes only fill in type and buttons before passing the call on. ParseFilter stands apart
 * and touches no shared state.
 */
#include "platform/ui/prompts.h"

#include <cassert>

namespace {
// Not owned: the object must stay alive as long as its scope does.
TPrompts* installedPrompts = nullptr;
}  // namespace

TModalResult ModalResultOf(TMsgDlgBtn button) {
  switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    case mbHelp: return mrNone;
  }
  return mrNone;
}

// Inverts ModalResultOf by trying the buttons in turn, so the enumerators from mbYes to mbYesToAll
// must stay contiguous. mrNone gives -1, because Help maps to it without being an answer.
int ButtonOf(TModalResult result) {
  for (int b = mbYes; b <= mbYesToAll; ++b)
    if (ModalResultOf(static_cast<TMsgDlgBtn>(b)) == result && result != mrNone) return b;
  return -1;
}

// REQUIRES: a TPromptsScope is alive; code that may run without one asks HavePrompts first.
TPrompts& Prompts() {
  assert(installedPrompts && "no prompts installed");
  return *installedPrompts;
}

bool HavePrompts() { return installedPrompts != nullptr; }

TPromptsScope::TPromptsScope(TPrompts& prompts) : previous_(installedPrompts) {
  installedPrompts = &prompts;
}

TPromptsScope::~TPromptsScope() { installedPrompts = previous_; }

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  return Prompts().Message({"", text, type, buttons});
}

TModalResult MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                        TMsgDlgButtons buttons) {
  return Prompts().Message({caption, text, type, buttons});
}

void ShowMessage(const std::string& text) { Prompts().Message({"", text, mtCustom, mbOK}); }
void InformationBox(const std::string& text) { MessageDlg(text, mtInformation, mbOK); }
void WarningBox(const std::string& text) { MessageDlg(text, mtWarning, mbOK); }
void ErrorBox(const std::string& text) { MessageDlg(text, mtError, mbOK); }

// Any result but mrYes counts as a refusal, a closed box included.
bool ConfirmationBox(const std::string& text) {
  return MessageDlg(text, mtConfirmation, mbYesNo) == mrYes;
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                bool masked) {
  return Prompts().InputQuery(caption, prompt, value, masked);
}

std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& defaultValue) {
  // The query edits a copy, so a cancelled one still returns the default untouched.
  std::string value = defaultValue;
  if (!Prompts().InputQuery(caption, prompt, value, false)) return defaultValue;
  return value;
}

void MessageBeep() { Prompts().Beep(); }

bool SelectDirectory(const std::string& caption, std::string& directory) {
  return Prompts().SelectDirectory(caption, directory);
}

// Splits at '|' into label and mask list pairs, then each list at ';'. "Text|*.txt; *.md|All"
// makes three parts and one entry, Text with "*.txt" and "*.md"; the unpaired All is dropped.
std::vector<TFilterEntry> ParseFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  // With <= an empty part after a final '|' is kept too, and the loop ends because start moves
  // past the size.
  while (start <= filter.size()) {
    size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<TFilterEntry> entries;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFilterEntry entry{parts[i], {}};
    const std::string& masks = parts[i + 1];
    size_t s = 0;
    while (s <= masks.size()) {
      size_t semi = masks.find(';', s);
      if (semi == std::string::npos) semi = masks.size();
      std::string mask = masks.substr(s, semi - s);
      while (!mask.empty() && mask.front() == ' ') mask.erase(mask.begin());
      while (!mask.empty() && mask.back() == ' ') mask.pop_back();
      if (!mask.empty()) entry.Masks.push_back(mask);
      s = semi + 1;
    }
    // A label whose masks are all blank makes no entry.
    if (!entry.Masks.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}
