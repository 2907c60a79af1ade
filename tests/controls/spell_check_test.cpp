// The check loop over a plain text control, with a dialog that records what
// it is shown and takes "the user's" decisions from the event pump while the
// loop waits for them.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "controls/AbsBuff.h"
#include "controls/Spell32.h"
#include "controls/code_pages.h"
#include "controls/spell_prompts.h"
#include "platform/core/event_pump.h"
#include "spell_fixtures.h"

using namespace spell_fixtures;

namespace {

// Stands in for the real dialog: what the checker shows is kept in public fields that the tests
// and the decision pump read. Words collects each word shown, in order, while Status, Replacement
// and Suggestions hold just the latest value.
class TFakeDialog : public TSpellDialog {
 public:
  explicit TFakeDialog(TSpellDlg& checker) : checker_(checker) {}
  void ShowStatus(const std::string& text) override { Status = text; }
  void ShowWord(const std::string& text) override { Words.push_back(text); }
  void SetReplacement(const std::string& text) override { Replacement = text; }
  std::string GetReplacement() const override { return Replacement; }
  void FocusReplacement() override {}
  void SetLabelLanguage(TLanguages language) override { Language = language; }
  void EnableSkip() override {}
  void DisableSkip() override {}
  void ShowAccents(TAccentSet) override {}
  void ClearSuggestions() override { Suggestions.clear(); }
  void FillSuggestions() override {
    // The field itself is the word looked up, so SetReplacement has to come before this call.
    // Dictionary words are in code page 437, hence the conversion.
    Suggestions = checker_.Dictionary()->Suggest(To437(Replacement), count_);
    // The first proposal overwrites the field, which is what a scripted srReplace with an empty
    // text then accepts. With no proposals the field keeps the word it was given.
    if (!Suggestions.empty()) Replacement = Suggestions[0];
  }
  void SetSuggestionCount(uint8_t count) override { count_ = count; }
  void SetDialogFont(const TSpellFont&) override {}
  void SetHelpContext(int) override {}
  void StripGlyphs() override {}
  void ShowDialog() override { Visible = true; }
  void HideDialog() override { Visible = false; }
  bool IsVisible() const override { return Visible; }
  int Top() const override { return 0; }
  void SetTop(int) override {}
  int Height() const override { return 100; }

  bool Visible = false;
  std::string Status, Replacement;
  std::vector<std::string> Words, Suggestions;
  TLanguages Language = lgEnglish;

 private:
  TSpellDlg& checker_;
  // Limit passed to Suggest until SetSuggestionCount gives another.
  uint8_t count_ = 10;
};

// Text controls for components, and the dialogs made for the checker.
class TFakeUi : public TSpellUi {
 public:
  std::unique_ptr<TSpellDialog> CreateDialog(TDialogTypes, TSpellDlg& checker) override {
    auto dialog = std::make_unique<TFakeDialog>(checker);
    // Ownership goes to the caller, so Last is a plain pointer that is good for as long as the
    // checker keeps its dialog. The tests read it after a check has ended, so the dialog has to
    // outlive the check.
    Last = dialog.get();
    return dialog;
  }
  TWordCountView* WordForm() override { return nullptr; }
  // A component that a test has not put into Controls yields null, which is how the tests present
  // something that is not a text control.
  std::unique_ptr<TSpellTextControl> TextControlOf(TComponent* component) override {
    auto it = Controls.find(component);
    if (it == Controls.end()) return nullptr;
    // Each call makes a new wrapper around the same control, so edits made by the checker land in
    // the test's own object. That object must outlive the wrapper.
    return std::make_unique<TForward>(*it->second);
  }
  void SetWaitCursor(bool) override {}
  // Counts up here and down in EnableWindows, so an unpaired call leaves a value other than 0.
  void DisableOtherWindows(TSpellDialog*) override { ++Disabled; }
  void EnableWindows() override { --Disabled; }
  bool ApplicationActive() const override { return true; }
  int ScreenHeight() const override { return 768; }
  void MoveMouseBy(int) override {}

  std::map<TComponent*, TStringTextControl*> Controls;
  TFakeDialog* Last = nullptr;
  int Disabled = 0;

 private:
  // A non-owning view of a control.
  class TForward : public TSpellTextControl {
   public:
    explicit TForward(TStringTextControl& c) : c_(c) {}
    std::string Text() const override { return c_.Text(); }
    int SelStart() const override { return c_.SelStart(); }
    void SetSelStart(int s) override { c_.SetSelStart(s); }
    int SelLength() const override { return c_.SelLength(); }
    void SetSelLength(int l) override { c_.SetSelLength(l); }
    void SetSelText(const std::string& t) override { c_.SetSelText(t); }
    bool Modified() const override { return c_.Modified(); }
    void SetModified(bool m) override { c_.SetModified(m); }
    bool HideSelection() const override { return c_.HideSelection(); }
    void SetHideSelection(bool h) override { c_.SetHideSelection(h); }

   private:
    TStringTextControl& c_;
  };
};

// Keeps messages and questions in one list, with a prefix for the kind, so that a test can compare
// kind, text and order at once. Confirm answers from a queue.
class TRecordedPrompts : public TSpellPrompts {
 public:
  void Information(const std::string& text) override { Shown.push_back("info: " + text); }
  void Error(const std::string& text) override { Shown.push_back("error: " + text); }
  bool Confirm(const std::string& text) override {
    Shown.push_back("ask: " + text);
    // With the queue empty the answer is No. The front is read before it is popped.
    bool yes = !Answers.empty() && Answers.front();
    if (!Answers.empty()) Answers.pop_front();
    return yes;
  }
  std::vector<std::string> Shown;
  std::deque<bool> Answers;
};

// The user: each wait for a decision takes the next one; a decision may
// first type into the control or change the replacement field.
struct Decision {
  Decision(int r, std::string text = {}, std::function<void()> first = {})
      : result(r), replacement(std::move(text)), before(std::move(first)) {}
  int result;
  std::string replacement;  // empty: keep the field
  std::function<void()> before;
};

// Plays the user inside the check loop: a call to HandleMessage stands for one wait and uses up
// one scripted decision. Asked therefore lists the words that needed a decision, whereas the
// dialog's Words also holds those that passed without one.
class TDecisionPump : public TEventPump {
 public:
  explicit TDecisionPump(TFakeUi& ui) : ui_(ui) {}
  void ProcessMessages() override {}
  void HandleMessage(int) override {
    // A question without a script fails the test and sets the terminated flag, so that a loop
    // watching Terminated can end instead of waiting forever. Tests rely on this: an empty queue
    // also asserts that nothing is asked.
    if (Decisions.empty()) {
      ADD_FAILURE() << "the check waited for a decision that was not scripted";
      terminated_ = true;
      return;
    }
    // A copy, because pop_front destroys the element that front refers to.
    Decision d = Decisions.front();
    Decisions.pop_front();
    Asked.push_back(ui_.Last->Words.back());
    // The hook runs first, then the field is filled, and Result comes last, so the decision is
    // complete by the time the loop can see it.
    if (d.before) d.before();
    if (!d.replacement.empty()) ui_.Last->Replacement = d.replacement;
    ui_.Last->Result = d.result;
  }
  bool Terminated() const override { return terminated_; }
  std::deque<Decision> Decisions;
  std::vector<std::string> Asked;

 private:
  // The dialog is looked up through the UI at each message, since none exists yet when the pump is
  // built.
  TFakeUi& ui_;
  bool terminated_ = false;
};

// The member order matters. Each scope follows the object it refers to, and checker comes last, so
// it is destroyed first, while the UI, prompts, pump and temporary directory still exist.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Misspellings used below, such as "teh", "cta" and "zzyzx", must stay out of this list, or
    // the checks would not ask about them.
    ASSERT_EQ(MakeDct({"a", "i", "saw", "the", "cat", "and", "again", "then", "big", "dog", "font",
                       "text", "hello", "world"},
                      dir / "fix.dct"),
              0);
    checker = std::make_unique<TSpellDlg>(&owner);
    checker->DictionaryPath = dir.Path();
    checker->DictionaryName = "fix.dct";
    // Does not exist at the start; the tests that add words expect the check to create it.
    checker->UserDictionary = "fix.usr";
  }
  int Check(TStringTextControl& control) { return checker->CheckText(control); }

  TempDir dir;
  TFakeUi ui;
  TSpellUiScope uiScope{ui};
  TRecordedPrompts prompts;
  TSpellPromptsScope promptsScope{prompts};
  TDecisionPump pump{ui};
  TEventPumpScope pumpScope{pump};
  TComponent owner{nullptr};
  std::unique_ptr<TSpellDlg> checker;
};

using Shown = std::vector<std::string>;

TEST_F(CheckTest, KnownWordsOnlyEndWithNoErrors) {
  TStringTextControl edit("I saw the cat, 2024 a dog.");
  EXPECT_EQ(Check(edit), 0);
  // The number is shown like a word but needs no decision: the queue is empty, so a question would
  // fail the test.
  EXPECT_EQ(ui.Last->Words, (Shown{"I", "saw", "the", "cat", "2024", "a", "dog"}));
  EXPECT_EQ(ui.Last->Status, "Word found:");
  EXPECT_EQ(prompts.Shown, Shown{"info: No errors found. Spell checking complete..."});
  EXPECT_FALSE(ui.Last->Visible);
  EXPECT_FALSE(edit.Modified());
}

TEST_F(CheckTest, ReplaceChangesTheTextAndReportsComplete) {
  TStringTextControl edit("I saw teh big cta.");
  edit.SetSelStart(3);
  // The empty text accepts the proposal in the field, "the" for "teh"; the second decision types
  // "cat" over whatever was proposed.
  pump.Decisions = {{srReplace, ""}, {srReplace, "cat"}};
  // Result codes, as the tests here use them: 0 when the user replaced nothing, 1 after a
  // replacement, 2 when the check was closed or the dictionary could not be opened.
  EXPECT_EQ(Check(edit), 1);
  EXPECT_EQ(edit.Text(), "I saw the big cat.");
  EXPECT_EQ(pump.Asked, (Shown{"teh", "cta"}));
  EXPECT_EQ(prompts.Shown, Shown{"info: Spell checking complete."});
  EXPECT_TRUE(edit.Modified());
  EXPECT_EQ(edit.SelStart(), 3);  // the selection comes back
}

// The field is filled with the best proposal: for "Teh" the swapped
// letters, not the split into the letter "t" and "eh".
TEST_F(CheckTest, ReplaceTakesTheSwappedWordNotALetterSplit) {
  // Overwrites the fixture's dictionary before the first check, so that this list is the one
  // opened.
  ASSERT_EQ(MakeDct({"t", "eh", "the", "cat", "tea"}, dir / "fix.dct"), 0);
  TStringTextControl edit("Teh cat.");
  pump.Decisions = {{srReplace, ""}};
  EXPECT_EQ(Check(edit), 1);
  EXPECT_EQ(edit.Text(), "The cat.");
}

// The dialog shows a word as the text has it, also where the dictionary
// layer lowers a capital that code page 437 lacks.
TEST_F(CheckTest, TheWordIsShownAsWritten) {
  TStringTextControl edit("\xCAtre and \xCEle");
  pump.Decisions = {{srSkip}, {srSkip}};
  EXPECT_EQ(Check(edit), 0);
  EXPECT_EQ(pump.Asked, (Shown{"\xCAtre", "\xCEle"}));
}

TEST_F(CheckTest, ReplaceAllAppliesToLaterWordsAndLaterChecks) {
  TStringTextControl edit("teh cat and Teh dog");
  // One decision serves both places. "Teh" also becomes "the", as the replacement is put in
  // exactly as given, without taking over the capital.
  pump.Decisions = {{srReplaceAll, "the"}};
  EXPECT_EQ(Check(edit), 1);
  EXPECT_EQ(edit.Text(), "the cat and the dog");
  TStringTextControl later("again teh");
  prompts.Shown.clear();
  EXPECT_EQ(Check(later), 0);  // replacements from the list alone count as none
  EXPECT_EQ(later.Text(), "again the");
  EXPECT_EQ(prompts.Shown, Shown{"info: No errors found. Spell checking complete..."});
}

TEST_F(CheckTest, SkipAlwaysCoversOtherCasesAndLaterChecks) {
  TStringTextControl edit("teh cat Teh TEH");
  pump.Decisions = {{srSkipAll, ""}};
  EXPECT_EQ(Check(edit), 0);
  EXPECT_EQ(pump.Asked, Shown{"teh"});
  TStringTextControl later("Teh");
  EXPECT_EQ(Check(later), 0);
  // Asked is not cleared between the checks, so an unchanged list means that the second one asked
  // nothing.
  EXPECT_EQ(pump.Asked, Shown{"teh"});
}

TEST_F(CheckTest, AddAsksAndSavesTheUserDictionary) {
  TStringTextControl edit("Quillion zzyzx Qwerty quillion");
  prompts.Answers = {true, false};
  pump.Decisions = {{srAdd, ""}, {srAdd, ""}, {srAdd, ""}};
  EXPECT_EQ(Check(edit), 0);
  // Quillion is added on Yes and known at its second place; zzyzx is
  // refused; Qwerty's question finds no answer, which is No.
  EXPECT_EQ(pump.Asked, (Shown{"Quillion", "zzyzx", "Qwerty"}));
  EXPECT_EQ(prompts.Shown, (Shown{"ask: Add \"Quillion\" to dictionary?", "ask: Add \"zzyzx\" to dictionary?",
                                  "ask: Add \"Qwerty\" to dictionary?",
                                  "info: No errors found. Spell checking complete..."}));
  // The checker is still alive here, so the check itself must have saved the file, not the
  // checker's destruction.
  EXPECT_EQ(ReadFile(dir / "fix.usr"), "quillion\r\n");
  EXPECT_EQ(prompts.Answers.size(), 0u);
}

TEST_F(CheckTest, AddWithoutConfirmAndOfAKnownWord) {
  checker->ConfirmAdd = false;
  checker->SetLabelLanguage(lgGerman);
  TStringTextControl edit("zzyzx mmmq");
  // The hook adds "mmmq" while the loop is already waiting on it, so srAdd meets a word that has
  // become known in the meantime.
  pump.Decisions = {{srAdd, ""}, {srAdd, "", [this] { checker->Dictionary()->AddUserWord("mmmq"); }}};
  EXPECT_EQ(Check(edit), 0);
  // The first entry is this notice and not a question, which shows that ConfirmAdd = false
  // suppressed the one for "zzyzx".
  EXPECT_EQ(prompts.Shown[0], "info: \"mmmq\" ist schon im W\xF6rterbuch");
  // Sorted on saving: "zzyzx" was added first but comes second.
  EXPECT_EQ(ReadFile(dir / "fix.usr"), "mmmq\r\nzzyzx\r\n");
}

TEST_F(CheckTest, CloseEndsWithTwoAndNoClosingBox) {
  TStringTextControl edit("teh cta");
  // One decision for two misspellings: after srClose, "cta" must not be asked about.
  pump.Decisions = {{srClose, ""}};
  EXPECT_EQ(Check(edit), 2);
  EXPECT_TRUE(prompts.Shown.empty());
  EXPECT_FALSE(ui.Last->Visible);
}

TEST_F(CheckTest, ClosingMessagesByLanguage) {
  // Rows follow the order of TLanguages, since the loop uses the language as index; a new language
  // needs a row at its place. The first column is for a text without errors, the second for one
  // with a replacement. Literals are split after an escape such as \xE9 where the next letter is a
  // hex digit, which would otherwise become part of the escape.
  const char* expected[][2] = {
      {"No errors found. Spell checking complete...", "Spell checking complete."},
      {"Geen spelfouten. Spellingcontrole voltooid...", "Spellingcontrole voltooid..."},
      {"Pas d'erreurs. V\xE9rification de l'orthographe termin\xE9" "e.",
       "V\xE9rification de l'orthographe termin\xE9" "e."},
      {"Keine Fehler gefunden. Rechtschreibpr\xFC" "fung vollst\xE4ndig.",
       "Rechtschreibpr\xFC" "fung vollst\xE4ndig."},
      {"Tidak ditemukan kesalahan, pengecekan kosa kata selesai...", "Pengecekan kosa kata selesai."},
      {"Controllo ortografico completato. Nessun errore...", "Controllo ortografico completato."},
      {"No errors found. Spell checking complete...", "Verifiera complete."},
      {"Se termin\xF3 de verificar la ortograf\xED" "a.\rNo se encontraron errores...",
       "Se termin\xF3 de verificar la ortograf\xED" "a."},
      {"Noll misstags.  Verifiera f\xE4rdig ...", "Verifiera f\xE4rdig."},
  };
  for (int language = 0; language < kLanguageCount; ++language) {
    checker->SetLabelLanguage(static_cast<TLanguages>(language));
    // In the first round no check has run yet, so setting the language must already reach a
    // dialog.
    EXPECT_EQ(ui.Last->Language, language);
    TStringTextControl clean("the cat");
    TStringTextControl wrong("teh");
    // Used by the second check. It is srReplace and not srReplaceAll, because a remembered
    // replacement would correct "teh" silently in the next round and give the wrong message.
    pump.Decisions = {{srReplace, "the"}};
    prompts.Shown.clear();
    Check(clean);
    Check(wrong);
    EXPECT_EQ(prompts.Shown, (Shown{std::string("info: ") + expected[language][0],
                                    std::string("info: ") + expected[language][1]}))
        << language;
  }
}

TEST_F(CheckTest, HtmlTagsAreSkipped) {
  checker->SupportHTML = true;
  // "face" and "arial" are not in the dictionary, so a tag read as text would bring an unscripted
  // question.
  TStringTextControl edit("<b>teh</b> <font face=arial>cat</font>");
  pump.Decisions = {{srSkip, ""}};
  EXPECT_EQ(Check(edit), 0);
  EXPECT_EQ(pump.Asked, Shown{"teh"});
  EXPECT_EQ(ui.Last->Words, (Shown{"teh", "cat"}));
}

TEST_F(CheckTest, LongRunsAreLeftUncheckedAndTheCheckGoesOn) {
  // Both runs, of 60 and of exactly 50 characters, are neither shown nor asked about, and the
  // words after them still are.
  TStringTextControl edit("the " + std::string(60, 'Q') + " teh " + std::string(50, 'x') + " cat");
  pump.Decisions = {{srSkip, ""}};
  EXPECT_EQ(Check(edit), 0);
  EXPECT_EQ(pump.Asked, Shown{"teh"});
  EXPECT_EQ(ui.Last->Words, (Shown{"the", "teh", "cat"}));
}

TEST_F(CheckTest, TextTypedDuringTheCheckIsReloaded) {
  TStringTextControl edit("teh cat");
  // Position 7 is the end of "teh cat". The typing happens while the loop waits on "teh", so
  // "zzyzx" is found only if the check notices that the text has changed.
  pump.Decisions = {{srSkip, "", [&edit] { edit.Type(7, " zzyzx"); }}, {srSkip, ""}};
  EXPECT_EQ(Check(edit), 0);
  EXPECT_EQ(pump.Asked, (Shown{"teh", "zzyzx"}));
  EXPECT_TRUE(edit.Modified());  // the user's typing stays marked
}

TEST_F(CheckTest, ReplacementsMayGrowTheTextFarBeyondItsStart) {
  TStringTextControl edit("teh teh");
  pump.Decisions = {{srReplaceAll, std::string(5000, 'a') + " the"}};
  EXPECT_EQ(Check(edit), 1);
  // Each "teh" becomes 5000 letters plus " the", 5004 characters, and the space between them makes
  // 10009. The single decision also shows that the inserted text raises no question.
  EXPECT_EQ(edit.Text().size(), 2 * 5004 + 1);
}

TEST_F(CheckTest, CheckComponentShowsOneMessage) {
  TStringTextControl first("teh cat"), second("the dog");
  TComponent form(nullptr);
  TComponent* a = new TComponent(&form);
  TComponent* b = new TComponent(&form);
  new TComponent(&form);  // not a text control: passed over
  ui.Controls = {{a, &first}, {b, &second}};
  // Just "teh" in the first control needs a decision; the second is clean, yet the result and the
  // one message cover both.
  pump.Decisions = {{srReplace, "the"}};
  EXPECT_EQ(checker->CheckComponent(&form, true), 1);
  EXPECT_EQ(prompts.Shown, Shown{"info: Spell checking complete."});
  EXPECT_EQ(first.Text(), "the cat");
  // CheckComponent lets go of the dictionary when it is done.
  EXPECT_EQ(checker->Dictionary(), nullptr);
  // Without the flag: no message at all.
  prompts.Shown.clear();
  // The first pass has already corrected "teh", so this one finds nothing and needs no decision.
  EXPECT_EQ(checker->CheckComponent(&form, false), 0);
  EXPECT_TRUE(prompts.Shown.empty());
}

TEST_F(CheckTest, UnknownControlAndMissingDictionary) {
  TComponent stranger(nullptr);
  EXPECT_EQ(checker->CheckEdit(&stranger), 0);
  EXPECT_EQ(prompts.Shown, Shown{"error: Error : Unknown control."});
  prompts.Shown.clear();
  checker->DictionaryName = "none.dct";
  TStringTextControl edit("teh");
  // Same code as for a check the user closed; the error text is what tells them apart.
  EXPECT_EQ(Check(edit), 2);
  EXPECT_EQ(prompts.Shown, Shown{"error: Error opening dictionary " + dir.Path() + "/none.dct"});
  EXPECT_EQ(checker->Dictionary(), nullptr);
}

TEST_F(CheckTest, AutoCorrectListLoadsAndAMissingOneIsReported) {
  // One good line, then one without an equals sign, one with nothing before it, one with nothing
  // after it, and one whose word has 80 characters. Just the first may end up in the list.
  WriteFile(dir / "auto.txt", "teh=the\r\nnoequals\r\n=empty\r\nempty=\r\n" + std::string(80, 'z') + "=long\r\n");
  checker->AutoCorrectList = "auto.txt";
  TStringTextControl edit("teh cat");
  EXPECT_EQ(Check(edit), 0);
  EXPECT_EQ(edit.Text(), "the cat");
  EXPECT_EQ(checker->ChangeAllFrom(), Shown{"teh"});
  // Makes the next check load its files again, so that the new list name is used. The missing list
  // is reported, but the check still runs to its end.
  checker->ReleaseDictionary();
  checker->AutoCorrectList = "missing.txt";
  prompts.Shown.clear();
  TStringTextControl other("cat");
  EXPECT_EQ(Check(other), 0);
  EXPECT_EQ(prompts.Shown, (Shown{"error: missing.txt file not found.",
                                  "info: No errors found. Spell checking complete..."}));
}

TEST_F(CheckTest, TextsWithoutWordsOrWithNulBytesOrVeryLong) {
  // The length of 8 is needed, as a string built from the bare literal would end at the first NUL.
  for (std::string text : {std::string(), std::string("... 123 ,,, !!"), std::string("the\0cat\0", 8)}) {
    TStringTextControl edit(text);
    EXPECT_EQ(Check(edit), 0);
  }
  std::string big;
  while (big.size() < 5000000) big += "the cat and the dog again. ";
  TStringTextControl edit(big);
  checker->ShowCompletedDialog = false;
  EXPECT_EQ(Check(edit), 0);
}

TEST_F(CheckTest, ForceModalDisablesAndEnablesTheOtherWindows) {
  checker->ForceModal = true;
  TStringTextControl edit("teh");
  // Looks at the counter during the wait, the one moment when the other windows should be
  // disabled.
  pump.Decisions = {{srSkip, "", [this] { EXPECT_EQ(ui.Disabled, 1); }}};
  Check(edit);
  EXPECT_EQ(ui.Disabled, 0);
}

TEST_F(CheckTest, AutoCorrectKeyReplacesTheTypedWord) {
  WriteFile(dir / "auto.txt", "teh=the\r\n");
  checker->AutoCorrectList = "auto.txt";
  TStringTextControl edit("I saw teh");
  // The caret stands right after "teh". The space is passed as the key and is not yet in the text.
  edit.SetSelStart(9);
  // No check has run before, so this call has to load the correction list itself.
  checker->AutoCorrectKey(edit, true, ' ');
  EXPECT_EQ(edit.Text(), "I saw the");
  EXPECT_EQ(edit.SelStart(), 9);
  int start = -1;
  std::string word;
  TStringTextControl typed("one two,  ");
  // The caret is at the end, behind a comma and two spaces; the search goes back over them to
  // "two", which starts at index 4.
  typed.SetSelStart(10);
  checker->WordBeforeCaret(typed, start, word);
  EXPECT_EQ(word, "two");
  EXPECT_EQ(start, 4);
}

TEST(Buffers, CountWordsAndTheCharBuffer) {
  TPCharBuffer buffer("The cat, the CAT and 42 dogs' bones");
  int words = 0, unique = 0;
  buffer.CountWords(words, unique);
  EXPECT_EQ(words, 8);
  // Case is ignored: The/the and cat/CAT count once each, which leaves the, cat, and, 42, dogs'
  // and bones.
  EXPECT_EQ(unique, 6);
  words = unique = 0;
  // The callback returns false once its first argument reaches 3. Stopping gives zero for both
  // counts, not the part counted so far.
  buffer.CountWords(words, unique, [](int w, int) { return w < 3; });
  EXPECT_EQ(words, 0);  // stopped by the user
  EXPECT_EQ(unique, 0);
  TPCharBuffer empty("");
  // An empty string means that no word is left; the loop in the next test ends on it.
  EXPECT_EQ(empty.NextWord(), "");
}

// The sharp s and the o-stroke are letters inside words; the cent and yen
// signs (which share code page 437 places with the o-stroke) are not.
TEST(Buffers, WordsKeepSharpSAndOStroke) {
  TPCharBuffer buffer("Die Stra\xDF" "e, \xD8l og \xC6r\xF8 \xA2" "5 \xA5" "7");
  std::vector<std::string> words;
  // NextWord gives code page 437 text, so each word is turned back to 1252 for the comparison.
  for (std::string w = buffer.NextWord(); !w.empty(); w = buffer.NextWord()) words.push_back(To1252(w));
  EXPECT_EQ(words, (std::vector<std::string>{"Die", "Stra\xDF" "e", "\xD8l", "og", "\xC6r\xF8", "5", "7"}));
}

}  // namespace
