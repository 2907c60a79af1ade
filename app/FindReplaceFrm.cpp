/*
 * Searches and replaces on a copy of the document's raw text, whose positions are also cursor
 * positions. Find Next and Replace both go through SearchStep, which may replace the selected
 * match, then finds the next one with FindInText and selects it. Replace All takes one such step
 * and, if it ends on a match, lets ReplaceTheRest plan the starts with ReplaceAllMatches and pass
 * them to the editor in one call. Search text and document must get the same case folding before
 * they are compared.
 */
#include "app/FindReplaceFrm.h"

#include <QTextCursor>
#include <QTextDocument>
#include <utility>

#include "app/MainFrm.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/richedit.h"

TFindReplaceForm* FindReplaceForm = nullptr;

namespace {

// Blanks and line breaks (the editor's paragraph marks among them) bound a
// whole word; so do the start and the end of the text.
bool IsBoundary(QChar c) {
  return c == QChar(' ') || c == QChar('\n') || c == QChar('\r') ||
         c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// The tests on at and at + n come first so that no character outside the text is read. Punctuation
// is no boundary: in "cat, dog" the match of "cat" at 0 is followed by a comma at 3, so it is no
// whole word.
bool WholeWordAt(const QString& text, int at, int n) {
  bool before = at == 0 || IsBoundary(text[at - 1]);
  bool after = at + n >= text.size() || IsBoundary(text[at + n]);
  return before && after;
}

}  // namespace

// Swaps one code unit for one code unit, so a position in the result is the same position in the
// original.
QString LowerAsciiLetters(QString text) {
  for (QChar& c : text)
    if (c >= QChar('A') && c <= QChar('Z')) c = QChar(c.unicode() + 32);
  return text;
}

int FindInText(const QString& text, const QString& s, int from, const TSearchOptions& options) {
  const int n = static_cast<int>(s.size());
  const int length = static_cast<int>(text.size());
  if (n == 0 || n > length) return -1;
  if (!options.Up) {
    // A negative start would count from the end in Qt, hence the clamp to 0. A rejected match
    // moves the search on by one character, so an overlapping match is still seen.
    for (int at = text.indexOf(s, std::max(from, 0)); at >= 0; at = text.indexOf(s, at + 1))
      if (!options.WholeWord || WholeWordAt(text, at, n)) return at;
    return -1;
  }
  // With "cat" (n = 3) and from = 7 the latest start is 4, as that match ends at 7. A negative
  // value must not reach lastIndexOf, which would count it from the end of the text; the same goes
  // for at - 1 when at is 0.
  int last = std::min(from, length) - n;  // the latest start whose match ends by `from`
  for (int at = last < 0 ? -1 : static_cast<int>(text.lastIndexOf(s, last)); at >= 0;
       at = at == 0 ? -1 : static_cast<int>(text.lastIndexOf(s, at - 1)))
    if (!options.WholeWord || WholeWordAt(text, at, n)) return at;
  return -1;
}

std::vector<int> ReplaceAllMatches(const QString& text, const QString& s, const QString& replacement,
                                   int first, const TSearchOptions& options) {
  // Checks only that a match fits at first, not that s stands there. The rest is worked out on the
  // unchanged text, with neighbour and atEdge standing in for the one character beside the next
  // candidate that a replacement can alter.
  std::vector<int> matches;
  const int n = static_cast<int>(s.size());
  const int length = static_cast<int>(text.size());
  if (n == 0 || first < 0 || first + n > length) return matches;
  // The character the changed text now has next to the part of the
  // original still searched (before it going down, after it going up);
  // null at the start or end of the text.
  QChar neighbour;
  bool atEdge;
  if (!options.Up) {
    atEdge = first == 0;
    if (!atEdge) neighbour = text[first - 1];
  } else {
    atEdge = first + n >= length;
    if (!atEdge) neighbour = text[first + n];
  }
  auto replaced = [&](int at) {
    matches.push_back(at);
    if (!replacement.isEmpty()) {
      neighbour = options.Up ? replacement.front() : replacement.back();
      atEdge = false;
    }
    // An empty replacement leaves the neighbour beyond the match in view.
  };
  replaced(first);
  if (!options.Up) {
    const int from = first + n;
    for (int at = text.indexOf(s, from); at >= 0; at = text.indexOf(s, at + 1)) {
      if (options.WholeWord) {
        // Only a match that touches the last one sees changed text. In "abab" with "ab" replaced
        // by "x " from 0, the match at 2 finds the inserted blank before it and counts as a whole
        // word; replaced by "x" it would not.
        const bool before = at == matches.back() + n ? atEdge || IsBoundary(neighbour) : IsBoundary(text[at - 1]);
        const bool after = at + n >= length || IsBoundary(text[at + n]);
        if (!before || !after) continue;
      }
      // Later matches start after this one: the step after a replacement
      // searches from the end of the inserted text.
      const int previousEnd = matches.back() + n;
      // With nothing inserted, the character left of a match that stands apart becomes the
      // neighbour once that match is gone.
      if (replacement.isEmpty() && at > previousEnd) {
        neighbour = text[at - 1];
        atEdge = false;
      }
      replaced(at);
      // With the loop's + 1 this resumes at the end of the match, so replaced matches never
      // overlap: "aa" in "aaaa" from 0 gives 0 and 2.
      at += n - 1;
    }
  } else {
    for (int last = first - n; last >= 0;) {
      const int at = static_cast<int>(text.lastIndexOf(s, last));
      if (at < 0) break;
      if (options.WholeWord) {
        const bool before = at == 0 || IsBoundary(text[at - 1]);
        const bool after = at + n == matches.back() ? atEdge || IsBoundary(neighbour) : IsBoundary(text[at + n]);
        if (!before || !after) {
          last = at - 1;
          continue;
        }
      }
      if (replacement.isEmpty() && at + n < matches.back()) {
        neighbour = text[at + n];
        atEdge = false;
      }
      replaced(at);
      last = at - n;
    }
  }
  return matches;
}

TFindReplaceForm::TFindReplaceForm(QWidget* owner) : TGradientForm(owner) {
  FindReplaceForm = this;
  SetName("FindReplaceForm");
  SetCaption("Find / Replace");
  SetBorderStyle(bsDialog);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* client = new QWidget(this);
  client->setGeometry(0, CaptionHeight(), 400, 150);
  SetClientSize(400, 150 + CaptionHeight());

  Label1 = new TLabel(client, "Label1", "Find:");
  Label1->setGeometry(8, 10, 80, 16);
  FEdit = new TEdit(client, "FEdit");
  FEdit->setGeometry(90, 8, 200, 22);
  Label1->SetFocusControl(FEdit);
  Label2 = new TLabel(client, "Label2", "Replace with:");
  Label2->setGeometry(8, 38, 80, 16);
  REdit = new TEdit(client, "REdit");
  REdit->setGeometry(90, 36, 200, 22);
  Label2->SetFocusControl(REdit);
  mcase = new TCheckBox(client, "mcase", "Match Case ");
  mcase->setGeometry(8, 70, 130, 20);
  wword = new TCheckBox(client, "wword", "Whole Word");
  wword->setGeometry(8, 94, 130, 20);
  starttop = new TCheckBox(client, "starttop", "Start at Top");
  starttop->setGeometry(150, 70, 130, 20);
  searchup = new TCheckBox(client, "searchup", "Search Up");
  searchup->setGeometry(150, 94, 130, 20);
  BtnFindNext = new TButton(client, "BtnFindNext", "Find Next");
  BtnFindNext->setGeometry(300, 8, 92, 25);
  BtnFindNext->SetDefault(true);
  BtnReplace = new TButton(client, "BtnReplace", "Replace");
  BtnReplace->setGeometry(300, 38, 92, 25);
  BtnReplaceAll = new TButton(client, "BtnReplaceAll", "Replace All");
  BtnReplaceAll->setGeometry(300, 68, 92, 25);
  BtnCancel = new TButton(client, "BtnCancel", "Cancel");
  BtnCancel->setGeometry(300, 110, 92, 25);
  BtnCancel->SetCancel(true);
  for (TButton* b : {BtnFindNext, BtnReplace, BtnReplaceAll}) b->setEnabled(false);

  FEdit->OnChange = [this](TObject* s) { FEditChange(s); };
  BtnFindNext->OnClick = [this](TObject* s) { BtnFindNextClick(s); };
  BtnReplace->OnClick = [this](TObject* s) { BtnReplaceClick(s); };
  BtnReplaceAll->OnClick = [this](TObject* s) { BtnReplaceAllClick(s); };
  BtnCancel->OnClick = [this](TObject* s) { BtnCancelClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Asked again at each step, so it follows a change of document; null, which ends the step
  // quietly, when there is no main window or its RichEdit is of another type.
  Editor = []() -> TRichEdit* {
    return MnForm ? dynamic_cast<TRichEdit*>(MnForm->RichEdit) : nullptr;
  };
  Created();
}

TFindReplaceForm::~TFindReplaceForm() {
  if (FindReplaceForm == this) FindReplaceForm = nullptr;
}

void TFindReplaceForm::FormShow(TObject*) { FEdit->setFocus(); }

void TFindReplaceForm::FEditChange(TObject*) {
  const bool any = !FEdit->Text().empty();
  for (TButton* b : {BtnFindNext, BtnReplace, BtnReplaceAll}) b->setEnabled(any);
}

void TFindReplaceForm::BtnFindNextClick(TObject*) {
  if (!FEdit->Text().empty()) SearchStep(false);
}

// Replaces just when the selection already equals the search text; otherwise the press only
// selects the next match. The count is 0 or 1 afterwards.
void TFindReplaceForm::BtnReplaceClick(TObject*) {
  replacements_ = 0;
  SearchStep(true);
}

void TFindReplaceForm::BtnReplaceAllClick(TObject*) {
  if (FEdit->Text().empty()) return;
  replacements_ = 0;
  // While set, SearchStep does not process pending events, so the selection stays put until
  // ReplaceTheRest reads it.
  replaceAll_ = true;
  // The first step replaces a match already selected and selects the next
  // one; the rest is replaced in one go.
  const bool found = SearchStep(true);
  replaceAll_ = false;
  TRichEdit* editor = Editor ? Editor() : nullptr;
  if (found && editor) ReplaceTheRest(*editor, Options());
}

// Call only right after SearchStep answered true: the selection start is taken as the first match,
// and matches.back() needs at least that one entry.
void TFindReplaceForm::ReplaceTheRest(TRichEdit& editor, const TSearchOptions& options) {
  QString s = ToQString(FEdit->Text());
  if (!options.MatchCase) s = LowerAsciiLetters(s);
  const std::string replacementBytes = REdit->Text();
  QString replacement = ToQString(replacementBytes);
  // The raw text holds one separator per paragraph break, so the replacement is brought to the
  // same form to get its length right. The pair goes first, or it would count as two breaks.
  replacement.replace(QStringLiteral("\r\n"), QString(QChar::ParagraphSeparator));
  replacement.replace(QChar('\r'), QChar::ParagraphSeparator);
  replacement.replace(QChar('\n'), QChar::ParagraphSeparator);
  QString text = editor.document()->toRawText();
  if (!options.MatchCase) text = LowerAsciiLetters(text);
  const std::vector<int> matches = ReplaceAllMatches(text, s, replacement, editor.SelStart(), options);
  text.clear();
  const int n = static_cast<int>(s.size());
  std::vector<std::pair<int, int>> ranges;
  ranges.reserve(matches.size());
  // Going down the matches come first to last; the edit takes them from
  // the last, so that each start still holds.
  if (options.Up) {
    for (int at : matches) ranges.emplace_back(at, n);
  } else {
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) ranges.emplace_back(*it, n);
  }
  editor.ReplaceRanges(ranges, replacementBytes);
  replacements_ += static_cast<int>(matches.size());
  // The caret stands where the last step's would: after the last inserted
  // text going down, before it going up.
  const int growth = static_cast<int>(replacement.size()) - n;
  const int last = matches.back();
  // Going down, each earlier replacement shifts the last one by growth. "cat cat" with "horse" for
  // "cat": starts 0 and 4, growth 2, caret at 4 + 2 + 5 = 11, the end of "horse horse". Going up,
  // nothing before the last start has changed.
  editor.SetSelStart(options.Up ? last
                                : last + static_cast<int>(matches.size() - 1) * growth +
                                      static_cast<int>(replacement.size()));
  InformationBox("\"" + FromQString(s) + "\"" + (options.Up ? " not found" : " cannot be found"));
  if (options.Up) editor.setFocus();
}

TSearchOptions TFindReplaceForm::Options() const {
  TSearchOptions options;
  options.MatchCase = mcase->Checked();
  options.WholeWord = wword->Checked();
  options.Up = searchup->Checked();
  return options;
}

void TFindReplaceForm::BtnCancelClick(TObject*) { Close(); }

bool TFindReplaceForm::SearchStep(bool replace) {
  TRichEdit* editor = Editor ? Editor() : nullptr;
  if (!editor) {
    replaceAll_ = false;
    return false;
  }
  const TSearchOptions options = Options();
  if (starttop->Checked()) {
    editor->SetSelStart(0);
    starttop->SetChecked(false);
  }
  QString s = ToQString(FEdit->Text());
  if (!options.MatchCase) s = LowerAsciiLetters(s);
  auto prepared = [&](const QString& t) { return options.MatchCase ? t : LowerAsciiLetters(t); };
  auto selectionIsS = [&] { return prepared(editor->textCursor().selectedText()) == s; };

  if (replace && editor->SelLength() > 0 && selectionIsS()) {
    const int at = editor->SelStart();
    editor->SetSelText(REdit->Text());
    ++replacements_;
    // Searching up goes on before the inserted text, never into it.
    if (options.Up) editor->SetSelStart(at);
  }
  QTextCursor cursor = editor->textCursor();
  // A selection made backwards has its cursor at the front, where the search would find the same
  // match again, so the start is moved behind it. Case is ignored here even with Match Case on.
  if (!options.Up && cursor.hasSelection() &&
      LowerAsciiLetters(cursor.selectedText()) == LowerAsciiLetters(s)) {
    editor->SetSelStart(cursor.selectionEnd());
  }
  // Going up, a match must end at or before the selection's start, which leaves out the selected
  // one.
  const int start = options.Up ? editor->SelStart() : editor->textCursor().position();
  const QString text = prepared(editor->document()->toRawText());
  const int found = FindInText(text, s, start, options);
  if (found < 0) {
    replaceAll_ = false;
    const std::string shown = FromQString(s);
    InformationBox("\"" + shown + "\"" + (options.Up ? " not found" : " cannot be found"));
    if (options.Up) editor->setFocus();
    return false;
  }
  editor->setFocus();
  editor->SetSelStart(found);
  editor->SetSelLength(static_cast<int>(s.size()));
  editor->ensureCursorVisible();
  if (!replaceAll_ && Application) Application->ProcessMessages();
  return true;
}
