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

struct FindCase {
  const char* name;
  const char* text;
  const char* s;
  int from;
  TSearchOptions options;
  int expected;
};

TEST(FindInText, FindsWhereTheOptionsSay) {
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
  EXPECT_EQ(LowerAsciiLetters("AbC\u00C9"), QString("abc\u00C9")) << "only A to Z are lowered";
}

class FindReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    editor = std::make_unique<TqnRichEdit>(nullptr, "RichEdit");
    form = std::make_unique<TFindReplaceForm>(nullptr);
    form->Editor = [this] { return editor.get(); };
  }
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
  std::unique_ptr<TFindReplaceForm> form;
};

TEST_F(FindReplaceTest, ButtonsFollowTheFindText) {
  EXPECT_FALSE(form->BtnFindNext->isEnabled());
  form->FEdit->SetText("x");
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
  form->BtnReplaceClick(nullptr);
  EXPECT_EQ(editor->Text(), "dog cat");
  EXPECT_EQ(editor->SelStart(), 4);
  EXPECT_EQ(editor->SelLength(), 3);
}

TEST_F(FindReplaceTest, MatchCaseKeepsASelectionThatDiffersInCase) {
  Use("Cat cat", "cat", "dog");
  form->mcase->SetChecked(true);
  editor->SetSelStart(0);
  editor->SetSelLength(3);  // "Cat"
  form->BtnReplaceClick(nullptr);
  EXPECT_EQ(editor->Text(), "Cat cat");
  EXPECT_EQ(editor->SelStart(), 4) << "the search went on to the exact match";
  prompts.Answer(mrOk, "\"cat\" cannot be found");
  form->BtnReplaceClick(nullptr);
  EXPECT_EQ(editor->Text(), "Cat dog");
}

TEST_F(FindReplaceTest, ReplaceAllEndsAndReportsOnce) {
  Use("cat cat cat", "cat", "dog");
  prompts.Answer(mrOk, "\"cat\" cannot be found");
  form->BtnReplaceAllClick(nullptr);
  EXPECT_EQ(editor->Text(), "dog dog dog");
  EXPECT_EQ(form->Replacements(), 3);

  // Upwards with a replacement holding the search text: every a doubles
  // once and the loop ends.
  Use("a ba ca", "a", "aa");
  editor->SetSelStart(editor->GetTextLen());
  form->searchup->SetChecked(true);
  prompts.Answer(mrOk, "\"a\" not found");
  form->BtnReplaceAllClick(nullptr);
  EXPECT_EQ(editor->Text(), "aa baa caa");
  EXPECT_EQ(form->Replacements(), 3);
}

TEST_F(FindReplaceTest, ALongTextIsFoundAcrossAnyPosition) {
  const std::string needle = "the forty character needle stands here!!";
  ASSERT_EQ(needle.size(), 40u);
  std::string text(230, 'x');
  text += " " + needle + " ";
  text += std::string(300, 'y');
  Use(text, needle);
  form->wword->SetChecked(true);
  form->starttop->SetChecked(true);
  form->BtnFindNextClick(nullptr);
  EXPECT_EQ(editor->SelStart(), 231);
  EXPECT_EQ(editor->SelLength(), 40);
  EXPECT_FALSE(form->starttop->Checked()) << "Start at Top clears itself";

  // A window edge inside a word is no word boundary.
  Use(std::string(248, 'z') + "catzz", "cat");
  form->wword->SetChecked(true);
  prompts.Answer(mrOk, "cannot be found");
  form->BtnFindNextClick(nullptr);
  EXPECT_EQ(editor->SelLength(), 0);
}

}  // namespace
