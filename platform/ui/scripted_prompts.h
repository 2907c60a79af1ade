// Prompts for tests: each prompt the code under test shows takes the next
// answer queued in advance. A prompt that comes when no answer is queued,
// of another kind than the queued answer, with a text that lacks the
// expected part, or answered with a button the box does not have, is a
// failure: it is recorded, reported to OnFailure (a test binds its
// framework's failure there), and the prompt is answered as if the user had
// closed it (Cancel, else No, else OK).
#ifndef QN_PLATFORM_UI_SCRIPTED_PROMPTS_H
#define QN_PLATFORM_UI_SCRIPTED_PROMPTS_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/prompts.h"

enum class TPromptKind { Message, Input, Open, Save, Folder, Print, PrinterSetup, Font };

const char* PromptKindName(TPromptKind kind);

// What the code under test showed, in order.
struct TShownPrompt {
  TPromptKind Kind;
  std::string Caption;
  std::string Text;  // message text or input prompt; the title of file dialogs
  TMsgDlgType Type = mtCustom;
  TMsgDlgButtons Buttons;
  bool Masked = false;
  std::string Value{};  // an input query's field as it was shown
};

class TScriptedPrompts : public TPrompts {
 public:
  TScriptedPrompts() = default;
  TScriptedPrompts(const TScriptedPrompts&) = delete;
  TScriptedPrompts& operator=(const TScriptedPrompts&) = delete;

  // Answers, queued in the order the prompts are expected. textContains, when
  // not empty, must be part of the prompt's text (title for file dialogs).
  TScriptedPrompts& Answer(TModalResult result, std::string textContains = {});
  TScriptedPrompts& AnswerInput(std::string value, std::string textContains = {});
  TScriptedPrompts& CancelInput(std::string textContains = {});
  TScriptedPrompts& AnswerOpen(std::string fileName, std::string titleContains = {});
  TScriptedPrompts& AnswerSave(std::string fileName, std::string titleContains = {});
  TScriptedPrompts& CancelFileDialog(TPromptKind kind, std::string titleContains = {});
  TScriptedPrompts& AnswerFolder(std::string directory);
  TScriptedPrompts& AnswerPrint(bool ok, TPrintRange range = prAllPages, int fromPage = 0,
                                int toPage = 0, int copies = 1);
  // A confirmed print dialog that prints to the PDF file.
  TScriptedPrompts& AnswerPrintToFile(std::string file, TPrintRange range = prAllPages,
                                      int fromPage = 0, int toPage = 0, int copies = 1);
  TScriptedPrompts& AnswerPrinterSetup(bool ok);
  // A confirmed font dialog answers the name and size (an empty name keeps
  // the font as it was).
  TScriptedPrompts& AnswerFont(bool ok, std::string name = {}, int size = 0);

  const std::vector<TShownPrompt>& Shown() const { return shown_; }
  // Answers queued but never asked for.
  size_t Unused() const { return script_.size(); }
  const std::vector<std::string>& Failures() const { return failures_; }
  int Beeps() const { return beeps_; }

  std::function<void(const std::string& failure)> OnFailure;

  TModalResult Message(const TMessageRequest& request) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                  bool masked) override;
  bool OpenDialog(TFileDialogRequest& request) override;
  bool SaveDialog(TFileDialogRequest& request) override;
  bool SelectDirectory(const std::string& caption, std::string& directory) override;
  bool PrintDialog(TPrintDialogRequest& request) override;
  bool PrinterSetupDialog() override;
  bool FontDialog(std::string& name, int& size, uint8_t& style, uint32_t& color) override;
  void Beep() override { ++beeps_; }

 private:
  struct Step {
    TPromptKind kind;
    bool ok = true;
    TModalResult result = mrNone;
    std::string value;
    std::string textContains;
    TPrintRange range = prAllPages;
    int fromPage = 0, toPage = 0;
    int copies = 1;
  };

  // Records the prompt and takes the step that answers it; false (and a
  // failure) when the script has no fitting step.
  bool Take(const TShownPrompt& shown, Step& step);
  void Fail(std::string failure);
  bool FileDialog(TPromptKind kind, TFileDialogRequest& request);

  std::deque<Step> script_;
  std::vector<TShownPrompt> shown_;
  std::vector<std::string> failures_;
  int beeps_ = 0;
};

#endif  // QN_PLATFORM_UI_SCRIPTED_PROMPTS_H
