// The spell dialogs: texts by language, accent panels, quick suggest, the
// suggestion list, and the check loop over a rich edit with the user's
// decisions pressed on the real buttons; a picture of each style.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <deque>
#include <functional>

#include "controls/Spell32.h"
#include "controls/ui/MSSpell.h"
#include "controls/ui/W96Spell.h"
#include "controls/ui/WPSpell.h"
#include "controls/ui/qnRich.h"
#include "controls/ui/spell_ui.h"
#include "platform/core/event_pump.h"
#include "platform/ui/qt_text.h"
#include "ui_test_support.h"

namespace {

// Writes the word list with the shell's printf and has the mkdct tool turn it into fix.dct. The
// tests rely on these exact words: three start with "th", one with "ca" and none with "a", while
// "end" is left out. Both paths go into single quotes, so they must not contain one.
std::string MakeFixture(const TTempDir& dir) {
  std::string list = dir.File("words.txt");
  RunCommand("printf 'the\\nthen\\nthan\\ntea\\ncat\\nsecond\\nline\\nlion\\n' > '" + list + "'");
  RunCommand(std::string(QN_TEST_BINARY_DIR) + "/controls/tools/mkdct '" + list + "' '" + dir.File("fix.dct") + "'");
  return dir.File("fix.dct");
}

class SpellDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    UseSpellDialogs();
    MakeFixture(dir);
    checker = std::make_unique<TSpellDlg>(nullptr);
    checker->DictionaryPath = dir.Path();
    checker->DictionaryName = "fix.dct";
    checker->UserDictionary = "fix.usr";
  }
  // Looked up afresh on each call, because SetDialogStyle can put a new dialog in place of the old
  // one; don't keep the pointer across a change of style.
  TAbsSpellDialog* Dialog() { return dynamic_cast<TAbsSpellDialog*>(checker->Dialog()); }
  template <typename T>
  T* Child(const char* name) {
    // Answers null when no child has both this object name and this type. ButtonText uses the
    // result unchecked, so its name must exist in the current style.
    return Dialog()->findChild<T*>(QString::fromLatin1(name));
  }
  std::string ButtonText(const char* name) { return FromQString(Child<QAbstractButton>(name)->text()); }
  std::vector<std::string> ListItems() {
    std::vector<std::string> items;
    for (int i = 0; i < Dialog()->lstSuggest->Items().Count(); ++i) items.push_back(Dialog()->lstSuggest->Items()[i]);
    return items;
  }

  // Declared before checker, so it is destroyed after it: the checker is gone before the directory
  // object that holds its dictionary.
  TTempDir dir;
  std::unique_ptr<TSpellDlg> checker;
};

TEST_F(SpellDialogsTest, CaptionsAndTextsByStyleAndLanguage) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // without the break, the "f" of "fung" would become part of \xFC.
  struct Case {
    TDialogTypes style;
    TLanguages language;
    const char* caption;
    const char* button;
    const char* text;
  } cases[] = {
      {dtWordPerfect, lgEnglish, "Spell Checker", "btnSkipAll", "Skip &Always"},
      {dtWordPerfect, lgItalian, "Controllo Ortografico", "btnAdd", "Aggiungi"},
      {dtWordPerfect, lgItalian, "Controllo Ortografico", "btnSkip", "Salta"},
      {dtWordPerfect, lgItalian, "Controllo Ortografico", "btnSkipAll", "Salta Tutti"},
      {dtWordPerfect, lgGerman, "Rechtschreibpr\xFC" "fung", "btnClose", "Schlie\xDF" "en"},
      {dtMSWord, lgFrench, "V\xE9rification de l'orthographe", "btnReplaceAll", "Remplacar &Tout"},
      {dtMSWord, lgSwedish, "R\xE4ttskrivning Pr\xF6va", "btnHelp", "Help"},
      {dtMSWord, lgSpanish, "Verificaci\xF3n de Ortograf\xED" "a", "btnAdd", "A\xF1" "adir"},
      {dtWordPro96, lgGerman, "Rechtschreibpr\xFC" "fung", "btnSkipAll", "Immer \xDC" "be&rspringe"},
      {dtWordPro96, lgNorwegian, "Spell Checker", "btnClose", "&Done"},
  };
  // The language is set after the style here, so it has to reach a dialog that already exists; the
  // checks below the loop cover the opposite order.
  for (const Case& c : cases) {
    checker->SetDialogStyle(c.style);
    checker->SetLabelLanguage(c.language);
    EXPECT_EQ(FromQString(Dialog()->windowTitle()), c.caption);
    EXPECT_EQ(ButtonText(c.button), c.text) << c.style << " " << int(c.language);
  }
  // A new dialog speaks the language set before it.
  checker->SetDialogStyle(dtWordPerfect);
  EXPECT_EQ(Child<QAbstractButton>("btnReplaceAll"), nullptr);  // the first style has none
  // Norwegian is still set from the last case. That case expects English for the caption and the
  // close button, yet this label is translated.
  EXPECT_EQ(Dialog()->lblFound->Caption(), "St\xF8pe");
}

TEST_F(SpellDialogsTest, AccentPanelPrecedence) {
  // Joins the captions of the eight buttons in order; a space in an expected string stands for a
  // button with a blank caption.
  auto captions = [&] {
    std::string s;
    for (int i = 1; i <= 8; ++i)
      s += Child<TSpeedButton>(("Btn" + std::to_string(i)).c_str())->Caption();
    return s;
  };
  checker->SetAccentIcons(AccentBit(acFrench) | AccentBit(acSpanish));
  // With both bits set the French letters win and no Spanish ones are mixed in; below, Swedish
  // wins over Norwegian in the same way.
  EXPECT_EQ(captions(), "\xE0\xE9\xE8 \xF9\xFB\xE7\xC7");
  // The dialog is not shown in this test, so isVisible would be false either way; isVisibleTo
  // tells whether the panel would appear along with it.
  EXPECT_TRUE(Dialog()->pnlIcons->isVisibleTo(Dialog()));
  checker->SetAccentIcons(AccentBit(acNorwegian) | AccentBit(acSwedish));
  EXPECT_EQ(captions(), "\xC5\xE5\xC4\xE4\xD6\xF6  ");
  int shownTop = Dialog()->lstSuggest->y();
  checker->SetAccentIcons(0);
  EXPECT_FALSE(Dialog()->pnlIcons->isVisibleTo(Dialog()));
  // Hiding the panel moves the list up by exactly the panel's height.
  EXPECT_EQ(Dialog()->lstSuggest->y() + Dialog()->pnlIcons->height(), shownTop);
  EXPECT_EQ(Dialog()->lstSuggest->height(), 108);
  // The dictionary language adds its accents.
  checker->SetDictionaryType(lgSpanish);
  // The icons were set to 0 above, so the Spanish bit can only come from the dictionary type.
  EXPECT_EQ(checker->AccentIcons(), AccentBit(acSpanish));
}

TEST_F(SpellDialogsTest, QuickSuggestOnLettersOnly) {
  for (TDialogTypes style : {dtWordPerfect, dtMSWord, dtWordPro96}) {
    checker->SetDialogStyle(style);
    ASSERT_TRUE(checker->OpenDictionary());
    TEdit* field = Dialog()->edtWord;
    Dialog()->ShowDialog();
    field->setFocus();
    field->SetText("");
    TypeKey(field, Qt::Key_T, "t");
    TypeKey(field, Qt::Key_H, "h");
    // Only words starting with "th" are listed, in alphabetical order and not in that of the word
    // file; "tea" is left out.
    EXPECT_EQ(ListItems(), (std::vector<std::string>{"than", "the", "then"})) << style;
    // Setting the text from code does not refresh the list, so the old "th" words stay until the
    // Right key looks up "ca".
    field->SetText("ca");
    TypeKey(field, Qt::Key_Left);  // an arrow other than Right leaves the list
    EXPECT_EQ(ListItems(), (std::vector<std::string>{"than", "the", "then"}));
    TypeKey(field, Qt::Key_Right);
    EXPECT_EQ(ListItems(), std::vector<std::string>{"cat"});
    field->SetText("");
    TypeKey(field, Qt::Key_A, "a");
    field->SetText("");
    // Right on an empty field must give an empty list, not the whole dictionary.
    TypeKey(field, Qt::Key_Right);
    EXPECT_TRUE(ListItems().empty());
    Dialog()->HideDialog();
    checker->ReleaseDictionary();
  }
}

// The user, on the real dialog: each wait for a decision runs the next step.
class TButtonPump : public TEventPump {
 public:
  void ProcessMessages() override { QApplication::processEvents(); }
  void HandleMessage(int) override {
    QApplication::processEvents();
    // Running out of steps fails the test and sets done, so that Terminated can end the wait
    // instead of leaving it hanging.
    if (steps.empty()) {
      ADD_FAILURE() << "the check waited for a decision that was not scripted";
      done = true;
      return;
    }
    // The step is copied and taken off the queue before it runs, so a step that leads to another
    // wait finds the next one in front and its own function stays alive.
    auto step = steps.front();
    steps.pop_front();
    step();
  }
  bool Terminated() const override { return done; }
  std::deque<std::function<void()>> steps;
  bool done = false;
};

TEST_F(SpellDialogsTest, CheckLoopOverARichEditWithTheButtons) {
  TTestPrompts prompts;
  TqnRichEdit editor(nullptr, "RichEdit");
  editor.SetText("teh cat\r\nsecond lien\r\nteh end");
  TButtonPump pump;
  TEventPumpScope scope(pump);
  // One step for each stop of the check: teh, lien, teh and end. The words cat, second and the
  // corrected ones cause no stop. An ASSERT that fails inside a step leaves only that lambda, and
  // the check then goes on to the next step.
  pump.steps = {
      [&] {
        // teh: "the" (two letters swapped) comes before "tea" and fills the
        // field; the user picks "tea" and then "the" again from the list.
        ASSERT_EQ(Dialog()->GetReplacement(), "the");
        ASSERT_GT(Dialog()->lstSuggest->Items().Count(), 1);
        ASSERT_EQ(Dialog()->lstSuggest->Items()[1], "tea");
        Dialog()->lstSuggest->SetItemIndex(1);
        Dialog()->lstSuggest->OnClick(Dialog()->lstSuggest);
        ASSERT_EQ(Dialog()->GetReplacement(), "tea");
        // Back to the first row, so that the button puts in "the" and not "tea".
        Dialog()->lstSuggest->SetItemIndex(0);
        Dialog()->lstSuggest->OnClick(Dialog()->lstSuggest);
        Dialog()->btnReplace->click();
      },
      [&] {
        // lien: a double click on "line" replaces at once.
        auto* list = Dialog()->lstSuggest;
        ASSERT_GT(list->Items().Count(), 0);
        int row = -1;
        for (int i = 0; i < list->Items().Count(); ++i)
          if (list->Items()[i] == "line") row = i;
        ASSERT_GE(row, 0);
        list->SetItemIndex(row);
        // visualItemRect answers in viewport coordinates, which is why the event goes to the
        // viewport and not to the list itself. sendEvent delivers it before returning, so the
        // double click is handled within this step.
        QPoint at = list->visualItemRect(list->item(row)).center();
        QMouseEvent press(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &press);
      },
      [&] { Dialog()->btnSkip->click(); },  // the second teh
      [&] { Dialog()->btnClose->click(); },  // "end" is unknown too
  };
  // Closing shows no box: the prompts have no answer queued.
  EXPECT_EQ(checker->CheckEdit(&editor), 2);
  // The two counted changes are the first teh and lien. The skipped teh stays, so replacing the
  // first did not touch it, and closing at "end" keeps the changes already made.
  EXPECT_EQ(editor.Text(), "the cat\r\nsecond line\r\nteh end");
  EXPECT_FALSE(Dialog()->isVisible());
  EXPECT_TRUE(prompts.Shown().empty());
  EXPECT_TRUE(editor.Modified());
}

TEST_F(SpellDialogsTest, PictureOfEachStyle) {
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  struct Style {
    TDialogTypes style;
    const char* file;
  } styles[] = {{dtWordPerfect, "spell_first_style"}, {dtMSWord, "spell_second_style"},
                {dtWordPro96, "spell_third_style"}};
  for (const Style& s : styles) {
    checker->SetDialogStyle(s.style);
    checker->SetAccentIcons(AccentBit(acSpanish));
    ASSERT_TRUE(checker->OpenDictionary());
    // Fills the dialog by hand with what a stop at an unknown word would show, without running a
    // check or needing an editor.
    Dialog()->ShowStatus(NotFoundText(lgEnglish));
    Dialog()->ShowWord("teh");
    Dialog()->SetReplacement("teh");
    Dialog()->FillSuggestions();
    Dialog()->ShowDialog();
    PumpUntil([&] { return Dialog()->isVisible(); });
    // The picture is not compared with a stored one: the test asks only that it is not null and
    // that "the" leads the suggestions for teh.
    QImage image = Dialog()->grab().toImage();
    EXPECT_FALSE(image.isNull());
    image.save(QString(QN_TEST_BINARY_DIR "/png/") + s.file + ".png");
    EXPECT_EQ(Dialog()->lstSuggest->Items()[0], "the");
    Dialog()->HideDialog();
    // Pairs with OpenDictionary above, so each style starts with the dictionary closed.
    checker->ReleaseDictionary();
  }
}

}  // namespace
