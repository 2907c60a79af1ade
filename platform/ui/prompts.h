// Every question the program puts to the user goes through one TPrompts:
// message boxes with the classic button sets and modal results, input
// queries, the open, save and folder dialogs and the print dialog. The
// program installs the Qt prompts at start; a test installs TScriptedPrompts
// with the answers given in advance. This header holds no Qt type.
#ifndef QN_PLATFORM_UI_PROMPTS_H
#define QN_PLATFORM_UI_PROMPTS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
  mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp
};

// A set of buttons; a single button converts to a set of one.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(TMsgDlgBtn b) : bits_(1u << b) {}
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> list) {
    for (TMsgDlgBtn b : list) bits_ |= 1u << b;
  }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ >> b) & 1u; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) = default;

 private:
  uint32_t bits_ = 0;
};

inline constexpr TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline constexpr TMsgDlgButtons mbYesNo{mbYes, mbNo};
inline constexpr TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline constexpr TMsgDlgButtons mbYesCancel{mbYes, mbCancel};
inline constexpr TMsgDlgButtons mbRetryCancel{mbRetry, mbCancel};
inline constexpr TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

// The answer of a modal dialog or box. The numbers are those of the classic
// message box results (OK 1, Cancel 2, ... Yes 6, No 7).
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

// The result a button gives, and the button that gives a result (mbHelp and
// mrNone have no counterpart: -1 and mrNone).
TModalResult ModalResultOf(TMsgDlgBtn button);
int ButtonOf(TModalResult result);

struct TMessageRequest {
  std::string Caption;  // empty: the application's title
  std::string Text;     // lines separated by "\r\n", "\r" or "\n"
  TMsgDlgType Type = mtInformation;
  TMsgDlgButtons Buttons = mbOK;
};

enum TOpenOption {
  ofOverwritePrompt, ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist,
  ofFileMustExist, ofCreatePrompt, ofNoChangeDir
};

// What an open or save dialog shows and what it answers. Filter is the
// classic "Text files (*.txt)|*.txt|All files (*.*)|*.*" list; FilterIndex
// counts from 1.
struct TFileDialogRequest {
  std::string Title;
  std::string Filter;
  int FilterIndex = 1;
  std::string InitialDir;
  std::string DefaultExt;       // without the dot; added when the name has none
  std::string FileName;         // in: proposed name; out: the chosen file
  std::vector<std::string> Files;  // out: every chosen file (multi-select)
  uint32_t Options = 0;         // bits of TOpenOption
  bool Has(TOpenOption o) const { return (Options >> o) & 1u; }
};

enum TPrintRange { prAllPages, prSelection, prPageNums };

struct TPrintDialogRequest {
  bool AllowPageNums = false;
  int MinPage = 0, MaxPage = 0;
  int FromPage = 0, ToPage = 0;     // in and out
  TPrintRange PrintRange = prAllPages;  // out
  int Copies = 1;                   // out
  // In and out: the PDF file printed to instead of a printer (the dialog's
  // "print to file"); empty for the chosen printer.
  std::string OutputFile;
  // Out: the dialog itself asked before choosing an OutputFile that
  // exists, so nobody asks again.
  bool ReplaceAsked = false;
};

class TPrompts {
 public:
  virtual ~TPrompts() = default;
  virtual TModalResult Message(const TMessageRequest& request) = 0;
  // True when the user confirmed; value holds the proposed text on entry and
  // the entered text on a confirmation. Masked shows '*' for each character.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                          std::string& value, bool masked) = 0;
  virtual bool OpenDialog(TFileDialogRequest& request) = 0;
  virtual bool SaveDialog(TFileDialogRequest& request) = 0;
  // A folder; directory holds the start folder and, on a confirmation, the
  // chosen one.
  virtual bool SelectDirectory(const std::string& caption, std::string& directory) = 0;
  // The print dialog for the current printer (see printer.h).
  virtual bool PrintDialog(TPrintDialogRequest& request) = 0;
  virtual bool PrinterSetupDialog() = 0;
  // The font dialog: face name, size in points, style bits (TFontStyle of
  // graphics.h) and colour, changed on a confirmation.
  virtual bool FontDialog(std::string& name, int& size, uint8_t& style, uint32_t& color) = 0;
  // The default beep.
  virtual void Beep() = 0;
};

// The prompts installed now; the program installs the Qt prompts at start.
// REQUIRES: some prompts are installed.
TPrompts& Prompts();
bool HavePrompts();

// Installs prompts for the lifetime of the scope, restoring the previous.
class TPromptsScope {
 public:
  explicit TPromptsScope(TPrompts& prompts);
  ~TPromptsScope();
  TPromptsScope(const TPromptsScope&) = delete;
  TPromptsScope& operator=(const TPromptsScope&) = delete;

 private:
  TPrompts* previous_;
};

// The usual ways of asking, all through Prompts().
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
TModalResult MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                        TMsgDlgButtons buttons);
void ShowMessage(const std::string& text);
void InformationBox(const std::string& text);
void WarningBox(const std::string& text);
void ErrorBox(const std::string& text);
// Yes/No confirmation; true for Yes.
bool ConfirmationBox(const std::string& text);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                bool masked = false);
// The entered text, or defaultValue when the user cancels.
std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& defaultValue);
void MessageBeep();

// The classic common dialogs as objects: set the request fields, Execute.
class TOpenDialog : public TFileDialogRequest {
 public:
  bool Execute() { return Prompts().OpenDialog(*this); }
};
class TSaveDialog : public TFileDialogRequest {
 public:
  bool Execute() { return Prompts().SaveDialog(*this); }
};
class TPrintDialog : public TPrintDialogRequest {
 public:
  bool Execute() { return Prompts().PrintDialog(*this); }
};
bool SelectDirectory(const std::string& caption, std::string& directory);

// One "Desc|*.a;*.b" pair of a classic filter list.
struct TFilterEntry {
  std::string Description;
  std::vector<std::string> Masks;
};
// Parses a classic filter; a description without its mask part is dropped.
std::vector<TFilterEntry> ParseFilter(const std::string& filter);

#endif  // QN_PLATFORM_UI_PROMPTS_H
