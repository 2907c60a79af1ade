// The find and replace dialog, created fourth at start-up and alive until
// the end, shown without waiting and always on top. It searches the word
// processor's current editor (the main window's RichEdit) from the caret,
// down or up, optionally matching case and whole words only, and replaces
// the selected match.
//
// The search reads the whole text at once: a text matches wherever it
// stands, and only the start and end of the text, blanks and line breaks
// bound a whole word. After a replacement an upward search starts before the
// inserted text, so Replace All ends even when the replacement holds the
// search text.
#ifndef QN_APP_FINDREPLACEFRM_H
#define QN_APP_FINDREPLACEFRM_H

#include <QString>
#include <functional>
#include <string>

#include "platform/ui/buttons.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TRichEdit;

struct TSearchOptions {
  bool MatchCase = false;
  bool WholeWord = false;
  bool Up = false;
};

// Lower-cases the letters A to Z only, as the search compares without
// Match Case.
QString LowerAsciiLetters(QString text);
// Where the search text s stands in text (both already prepared for the
// case rule), searching down from `from` (the first match starting at or
// after it) or up (the last match ending at or before it); -1 when none.
int FindInText(const QString& text, const QString& s, int from, const TSearchOptions& options);

class TFindReplaceForm : public TGradientForm {
 public:
  explicit TFindReplaceForm(QWidget* owner);
  ~TFindReplaceForm() override;
  std::string ClassName() const override { return "TFindReplaceForm"; }

  TLabel *Label1, *Label2;
  TEdit* FEdit;
  TEdit* REdit;
  TCheckBox *mcase, *wword, *starttop, *searchup;
  TButton *BtnFindNext, *BtnReplace, *BtnReplaceAll, *BtnCancel;

  void FormShow(TObject* Sender);
  void FEditChange(TObject* Sender);
  void BtnFindNextClick(TObject* Sender);
  void BtnReplaceClick(TObject* Sender);
  void BtnReplaceAllClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);

  // The editor searched: the main window's current document unless a
  // caller names another.
  std::function<TRichEdit*()> Editor;
  // Replacements made by the last Replace or Replace All.
  int Replacements() const { return replacements_; }

 private:
  // One search step; with replace, the selected match is replaced first.
  // Answers whether a match was found and selected.
  bool SearchStep(bool replace);

  bool replaceAll_ = false;  // the replace-all loop goes on while set
  int replacements_ = 0;
};

extern TFindReplaceForm* FindReplaceForm;

#endif  // QN_APP_FINDREPLACEFRM_H
