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
// search text. Replace All finds its matches on one copy of the text and
// makes all its replacements as one edit, so its time grows with the text
// and the matches, not with their product.
#ifndef QN_APP_FINDREPLACEFRM_H
#define QN_APP_FINDREPLACEFRM_H

#include <QString>
#include <functional>
#include <string>
#include <vector>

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

// The matches Replace All replaces once a match is selected at `first`:
// the ones the search would find one step at a time in the text as each
// replacement changes it (a downward search goes on after the inserted
// text, an upward one before it; the inserted text bounds the words next
// to it). Answers their starts in text as given, in the order they are
// replaced, `first` included. text and s are prepared for the case rule.
std::vector<int> ReplaceAllMatches(const QString& text, const QString& s, const QString& replacement,
                                   int first, const TSearchOptions& options);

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
  // Replaces the selected match and every one after it (or before it,
  // searching up), then reports the search text not found.
  void ReplaceTheRest(TRichEdit& editor, const TSearchOptions& options);
  TSearchOptions Options() const;

  bool replaceAll_ = false;  // the replace-all loop goes on while set
  int replacements_ = 0;
};

extern TFindReplaceForm* FindReplaceForm;

#endif  // QN_APP_FINDREPLACEFRM_H
