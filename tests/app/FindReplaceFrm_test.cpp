// The find and replace dialog over a real rich edit: where matches are
// found (case, whole words, direction, text edges, long texts), what Replace
// and Replace All change, and the messages the search shows.
#include "app/FindReplaceFrm.h"

#include <gtest/gtest.h>

#include <memory>

#include "controls/ui/qnRich.h"
#include "platform/ui/qt_text.h"
#include "ui_test_support.h"

namespace {

// Positions count from zero, and an expected value of -1 means no match. In the options, the
// second flag asks for whole words and the third searches upwards.
struct FindCase {
  const char* name;
  const char* text;
  const char* s;
  int from;
  TSearchOptions options;
  int expected;
};

TEST(FindInText, FindsWhereTheOptionsSay) {
  // Downwards a match must start at or after the caret; upwards it must end at or before it. In
  // "cat cat" the second match ends at 7, so from 6 only the one at 0 counts. A word is bounded by
  // a blank, a paragraph mark or an edge of the text, not by punctuation.
  const FindCase cases[] = {
      {"down from the caret", "cat cat", "cat", 1, {}, 4},
      {"down at the caret", "cat cat", "cat", 4, {}, 4},
      {"down, none after", "cat cat", "cat", 5, {}, -1},
      {"up ends by the caret", "cat cat", "cat", 6, {false, false, true}, 0},
      {"up at the end", "cat cat", "cat", 7, {false, false, true}, 4},
      {"up, none before", "cat cat", "cat", 2, {false, false, true}, -1},
      {"whole word: a full stop is no boundary", "a cat.", "cat", 0, {false, true, false}, -1},
      {"whole word before a blank", "a cat here", "cat", 0, {false, true, false}, 2},
      {"whole word at the start and end", "cat", "cat", 0, {false, true, false}, 0},
      {"whole word before a paragraph mark", "a cat\u2029b", "cat", 0, {false, true, false}, 2},
      {"whole word skips a part", "catalog cat", "cat", 0, {false, true, false}, 8},
      {"whole word up skips a part", "cat catalog", "cat", 11, {false, true, true}, 0},
      {"longer than the text", "ca", "cat", 0, {}, -1},
  };
  for (const FindCase& c : cases)
    EXPECT_EQ(FindInText(QString::fromUtf8(c.text), QString::fromUtf8(c.s), c.from, c.options),
              c.expected)
        << c.name;
  // The accented capital stays as it is. Each letter is changed in place, so positions in the
  // lowered text are also valid in the original.
  EXPECT_EQ(LowerAsciiLetters("AbC\u00C9"), QString("abc\u00C9")) << "only A to Z are lowered";
}

class FindReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    editor = std::make_unique<TqnRichEdit>(nullptr, "RichEdit");
    form = std::make_unique<TFindReplaceForm>(nullptr);
    // The form does not own the editor; it reaches it through this callback.
    form->Editor = [this] { return editor.get(); };
  }
  // Starts a search from the top of a new text. The check boxes are not reset, so a test that
  // calls this twice keeps the options of its first part.
  void Use(const std::string& text, const std::string& find, const std::string& replace = "") {
    editor->SetText(text);
    editor->SetSelStart(0);
    form->FEdit->SetText(find);
    form->REdit->SetText(replace);
  }

  // The application first, so that the scripted prompts stand above its own.
  TApplication& app = TestApplication();
  TTestPrompts prompts;
  std::unique_ptr<TqnRichEdit> editor;
  // Declared after the editor and therefore destroyed before it, so the callback never outlives
  // the editor it returns.
  std::unique_ptr<TFindReplaceForm> form;
};

TEST_F(FindReplaceTest, ButtonsFollowTheFindText) {
  EXPECT_FALSE(form->BtnFindNext->isEnabled());
  form->FEdit->SetText("x");
  // The buttons must follow as soon as the text changes; no events are pumped in between.
  EXPECT_TRUE(form->BtnFindNext->isEnabled() && form->BtnReplace->isEnabled() &&
              form->BtnReplaceAll->isEnabled());
  form->FEdit->SetText("");
  EXPECT_FALSE(form->BtnReplaceAll->isEnabled());
}

TEST_F(FindReplaceTest, FindNextMovesFromMatchToMatchWithoutChangingTheText) {
  Use("cat dog cat", "CAT");
  form->BtnFindNextClick(nullptr);
  EXPECT_EQ(editor->SelStart(), 0);
  EXPECT_EQ(editor->SelLength(), 3);
  // The first match is still selected, and the search goes on behind it. Starting at its first
  // letter again would find the same match for ever.
  form->BtnFindNextClick(nullptr);
  EXPECT_EQ(editor->SelStart(), 8);
  prompts.Answer(mrOk, "\"cat\" cannot be found");  // lowered without Match Case
  form->BtnFindNextClick(nullptr);
  EXPECT_EQ(editor->Text(), "cat dog cat");
}

TEST_F(FindReplaceTest, ReplaceReplacesTheSelectedMatchAndSelectsTheNext) {
  Use("cat cat", "cat", "dog");
  form->BtnReplaceClick(nullptr);  // nothing selected: only selects
  EXPECT_EQ(editor->Text(), "cat cat");
  EXPECT_EQ(editor->SelStart(), 0);
  // The selected match becomes "dog" and the search continues after it, so one press both replaces
  // and moves on.
  form->BtnReplaceClick(nullptr);
  EXPECT_EQ(editor->Text(), "dog cat");
  EXPECT_EQ(editor->SelStart(), 4);
  EXPECT_EQ(editor->SelLength(), 3);
}

TEST_F(FindReplaceTest, MatchCaseKeepsASelectionThatDiffersInCase) {
  Use("Cat cat", "cat", "dog");
  form->mcase->SetChecked(true);
  editor->SetSelStart(0);
  // The selection has the right length but not the right case, so with Match Case on it is no
  // match and must not be replaced.
  editor->SetSelLength(3);  // "Cat"
  form->BtnReplaceClick(nullptr);
  EXPECT_EQ(editor->Text(), "Cat cat");
  EXPECT_EQ(editor->SelStart(), 4) << "the search went on to the exact match";
  // Queued before the press, because that press replaces the last match, searches on and shows the
  // message before it returns.
  prompts.Answer(mrOk, "\"cat\" cannot be found");
  form->BtnReplaceClick(nullptr);
  EXPECT_EQ(editor->Text(), "Cat dog");
}

TEST_F(FindReplaceTest, ReplaceAllEndsAndReportsOnce) {
  Use("cat cat cat", "cat", "dog");
  prompts.Answer(mrOk, "\"cat\" cannot be found");
  form->BtnReplaceAllClick(nullptr);
  EXPECT_EQ(editor->Text(), "dog dog dog");
  // The count is for the latest run only: it is 3 again after the second run below, not 6.
  EXPECT_EQ(form->Replacements(), 3);

  // Upwards with a replacement holding the search text: every a doubles
  // once and the loop ends.
  Use("a ba ca", "a", "aa");
  // An upward search needs the caret at the end, since Use leaves it at 0, where nothing lies
  // before it.
  editor->SetSelStart(editor->GetTextLen());
  form->searchup->SetChecked(true);
  // The upward message is worded differently from the downward one.
  prompts.Answer(mrOk, "\"a\" not found");
  form->BtnReplaceAllClick(nullptr);
  EXPECT_EQ(editor->Text(), "aa baa caa");
  EXPECT_EQ(form->Replacements(), 3);
}

// Replace All makes its replacements in one go; pressing Replace until the
// text is not found any more is the step-by-step yardstick it must equal.
TEST_F(FindReplaceTest, ReplaceAllEqualsReplacingStepByStep) {
  struct Case {
    const char* name;
    const char* text;
    const char* find;
    const char* replace;
    bool matchCase, wholeWord, up;
    int caret;  // -1: the end
  };
  // In "joined to a replacement", the first step turns " a  a " into "x a ". The second " a " now
  // touches the x and is no whole word any more, so matches collected beforehand would give a
  // wrong result.
  const Case cases[] = {
      {"down", "cat cat cat", "cat", "dog", false, false, false, 0},
      {"down from the middle", "cat cat cat", "cat", "dog", false, false, false, 5},
      {"up doubling", "a ba ca", "a", "aa", false, false, true, -1},
      {"adjacent matches", "aaaa", "a", "ba", false, false, false, 0},
      {"match case", "Cat cat CAT cat", "cat", "dog", true, false, false, 0},
      {"case ignored", "Cat cat CAT", "cat", "dog", false, false, false, 0},
      {"whole words emptied", "a a a ab a", "a", "", false, true, false, 0},
      {"whole words emptied upwards", "a a a ba a", "a", "", false, true, true, -1},
      {"blanks as the search text", "x   x  x", " ", "", false, true, false, 0},
      {"blanks upwards", "x   x  x", " ", "", false, true, true, -1},
      {"replacement ends in a blank", "a-a a a", "a", "b ", false, true, false, 0},
      {"replacement starts with a blank", "a a a-a", "a", " b", false, true, true, -1},
      {"search text with a blank", "ab ab abab ab", "ab ", "", false, true, false, 0},
      // Whole words next to inserted text: what the text holds after each
      // replacement decides, not what it held before.
      {"joined to a replacement", " a  a ", " a ", "x", false, true, false, 0},
      {"joined to a replacement upwards", " a  a ", " a ", "x", false, true, true, -1},
      {"joined by an emptied match", " a a", " a", "", false, true, false, 0},
      {"joined by an emptied match upwards", "a a ", "a ", "", false, true, true, -1},
      {"across paragraphs", "cat\r\ncat\r\n\r\ncat", "cat", "dog", false, true, false, 0},
      {"nothing to find", "dog", "cat", "x", false, false, false, 0},
  };
  for (const Case& c : cases) {
    // Puts back the same starting state for both ways of replacing. The caret is set last, because
    // Use moves it to 0.
    auto start = [&] {
      Use(c.text, c.find, c.replace);
      form->mcase->SetChecked(c.matchCase);
      form->wword->SetChecked(c.wholeWord);
      form->searchup->SetChecked(c.up);
      editor->SetSelStart(c.caret < 0 ? editor->GetTextLen() : c.caret);
    };
    start();
    int presses = 0;
    // This fragment fits both the downward and the upward message.
    prompts.Answer(mrOk, "found");
    // The answer is used up when a search finds nothing, which ends the loop. Three matches take
    // four presses, as the first only selects. The limit of 100 stops a search that would never
    // end.
    while (prompts.Unused() > 0 && presses < 100) {
      form->BtnReplaceClick(nullptr);
      ++presses;
    }
    // Kept now, because the next start overwrites the text and the caret.
    const std::string stepwise = editor->Text();
    const int caret = editor->SelStart();

    start();
    prompts.Answer(mrOk, "found");
    form->BtnReplaceAllClick(nullptr);
    EXPECT_EQ(prompts.Unused(), 0u) << c.name << ": one message at the end";
    EXPECT_EQ(editor->Text(), stepwise) << c.name;
    // The caret must agree too, so that a search made afterwards goes on from the same place.
    EXPECT_EQ(editor->SelStart(), caret) << c.name;
  }
}

TEST_F(FindReplaceTest, ReplaceAllOfManyMatchesIsOneEdit) {
  std::string text, expected;
  for (int i = 0; i < 10000; ++i) {
    text += "word needle ";
    expected += "word thread ";
  }
  Use(text, "needle", "thread");
  // The flag is cleared and the handler attached only after Use, so that setting the text is not
  // counted as a change.
  editor->SetModified(false);
  int changes = 0;
  editor->OnChange = [&](TObject*) { ++changes; };
  prompts.Answer(mrOk, "\"needle\" cannot be found");
  form->BtnReplaceAllClick(nullptr);
  EXPECT_EQ(form->Replacements(), 10000);
  EXPECT_EQ(editor->Text(), expected);
  EXPECT_TRUE(editor->Modified());
  EXPECT_EQ(changes, 1);
  // A single Undo must bring back all 10000 matches, not just the last one.
  editor->Undo();
  EXPECT_EQ(editor->Text(), text);

  // A result beyond the editor's limit changes nothing more.
  Use("cat cat cat", "cat", std::string(20, 'x'));
  // Three replacements need 3 * 20 + 2 = 62 characters. The first alone would fit with 28, so the
  // unchanged text shows that nothing is replaced in part.
  editor->SetMaxLength(40);
  EXPECT_THROW(form->BtnReplaceAllClick(nullptr), ERichEditError);
  EXPECT_EQ(editor->Text(), "cat cat cat");
}

TEST_F(FindReplaceTest, ALongTextIsFoundAcrossAnyPosition) {
  const std::string needle = "the forty character needle stands here!!";
  // The positions checked below rest on this length.
  ASSERT_EQ(needle.size(), 40u);
  std::string text(230, 'x');
  text += " " + needle + " ";
  text += std::string(300, 'y');
  Use(text, needle);
  form->wword->SetChecked(true);
  form->starttop->SetChecked(true);
  form->BtnFindNextClick(nullptr);
  // 230 letters and one blank come before the needle, which covers positions 231 to 270.
  EXPECT_EQ(editor->SelStart(), 231);
  EXPECT_EQ(editor->SelLength(), 40);
  EXPECT_FALSE(form->starttop->Checked()) << "Start at Top clears itself";

  // A window edge inside a word is no word boundary.
  Use(std::string(248, 'z') + "catzz", "cat");
  // The match at 248 has a z on both sides, so it must be refused wherever the text is divided for
  // searching.
  form->wword->SetChecked(true);
  prompts.Answer(mrOk, "cannot be found");
  form->BtnFindNextClick(nullptr);
  // A failed search leaves nothing selected, so a later Replace has no match to overwrite.
  EXPECT_EQ(editor->SelLength(), 0);
}

}  // namespace
