/*
 * Tests a language switcher that writes translated texts into a form's controls, and the parser of
 * its word lists. A fixture builds a form with sample controls and leaves the switcher in its
 * loading state; a test then calls Load, which hands over the words and ends loading, so language
 * 0 shows before the first check. From there the tests change language or settings and read the
 * controls back. Dialogs the switcher would raise are answered from a queue in TTestPrompts, which
 * a test fills before the call that asks.
 */
#include "app/MLang.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/ui/buttons.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"
#include "ui_test_support.h"

namespace {

// A control of its own class whose caption cannot be written.
class TBrokenLabel : public QWidget, public TComponent, public TTranslatable {
 public:
  // The component gets no owner, so the Qt parent is what deletes it. The name is given to both
  // the component and the Qt object.
  TBrokenLabel(QWidget* parent, const std::string& name) : QWidget(parent), TComponent(nullptr) {
    TComponent::SetName(name);
    setObjectName(QString::fromLatin1(name.c_str()));
  }
  bool HasCaption() const override { return true; }
  // Throws on every caption write, while SetHint works and records its text. A test can therefore
  // tell a hint that was skipped from one that failed.
  void SetCaption(const std::string&) override { throw std::runtime_error("no caption"); }
  bool HasHint() const override { return true; }
  void SetHint(const std::string& h) override { hint = h; }
  std::string hint;
};

// A form with one control of each kind the rules treat differently, and a
// switcher over three languages: 0 Dutch, 1 English, 2 French.
class Fixture : public ::testing::Test {
 protected:
  Fixture() {
    // Comes before the form because Qt needs an application object before the first widget is
    // created.
    TestApplication();
    form = std::make_unique<TForm>();
    form->SetName("TestForm");
    form->SetCaption("Test");
    list = new TListBox(form.get(), "LbFive");
    for (const char* s : {"a", "b", "c", "d", "e"}) list->Items().Add(s);
    combo = new TComboBox(form.get(), "CbChoice", csDropDownList);
    for (const char* s : {"one", "two", "three"}) combo->Items().Add(s);
    combo->SetItemIndex(2);
    // Attached after the items and index are set, so the counter starts at 0 and counts only what
    // later switches cause.
    combo->OnChange = [this](TObject*) { ++comboChanges; };
    glyph = new TSpeedButton(form.get(), "BtnGlyph", "Design hint", "Design caption");
    label = new TLabel(form.get(), "LblName", "Name:");
    edit = new TEdit(form.get(), "EdName");
    edit->SetText("typed");
    edit->setToolTip("Edit hint");
    grid = new TDBGrid(form.get(), "Grid");
    TColumn a, b;
    a.Title.Caption = "Date";
    b.Title.Caption = "Time";
    grid->SetColumns({a, b});
    tree = new TTreeView(form.get(), "Tree");
    tree->AddNode("InBox", 0, 0);
    tree->AddNode("Sent", 0, 0);
    status = new TStatusBar(form.get(), "Status");
    status->AddPanel("p0");
    status->AddPanel("p1");
    // Created last, when the controls it will translate already exist. Loading is opened here and
    // closed in Load; a test that skips Load must call EndLoading itself.
    ml = new TMultiLang(form.get());
    ml->SetName("MultiLang");
    ml->BeginLoading();
    ml->SetLanguages(3);
    ml->SetDefaultLanguage(1);
    ml->SetDefaultEnabled(true);
  }

  // Sets the words (groups of key and three texts) and ends loading, which
  // shows language 0.
  void Load(std::vector<std::vector<std::string>> groups) {
    // Flattens the groups into one list of strings. With three languages a group takes four
    // places, so group g has its key at 4g and the text of language n at 4g + 1 + n.
    TStringList words;
    for (const auto& g : groups)
      for (const auto& s : g) words.Add(s);
    ml->SetWords(words);
    ml->EndLoading();
  }

  // Only the form is held by an owning pointer. The raw pointers refer to objects created with it
  // as parent, and the fixture never deletes them itself.
  std::unique_ptr<TForm> form;
  TListBox* list;
  TComboBox* combo;
  TSpeedButton* glyph;
  TLabel* label;
  TEdit* edit;
  TDBGrid* grid;
  TTreeView* tree;
  TStatusBar* status;
  TMultiLang* ml;
  int comboChanges = 0;
};

// A lone quote mark as key means the next entry of the control named before it, and a quote mark
// with .Hint means that control's hint, so the order of groups matters. The list also covers keys
// in another letter case, a control with fewer groups than entries, and a key that matches no
// control.
const std::vector<std::vector<std::string>> kWords = {
    {"LbFive", "nl0", "en0", "fr0"},
    {"\"", "nl1", "en1", "fr1"},
    {"\"", "nl2", "en2", "fr2"},
    {"CbChoice", "een", "one", "un"},
    {"\"", "twee", "two", "deux"},
    {"\"", "drie", "three", "trois"},
    {"BtnGlyph", "", "", ""},
    {"\".Hint", "", "Help", "Aide"},
    {"lblname", "Naam:", "Name:", ""},
    {"EdName", "tekst", "text", "texte"},
    {"\".HINT", "Bewerk", "Edit hint", "Modifier"},
    {"Grid", "Datum", "Date", "Date"},
    {"\"", "Tijd", "Time", "Heure"},
    {"Tree", "Postvak IN", "InBox", "Boite"},
    {"Status", "klaar", "ready", "prêt"},
    {"\"", "paneel", "panel", "panneau"},
    {"NoSuchControl", "x", "y", "z"},
    {"%Form%", "Proef", "Test", "Essai"},
};

}  // namespace

// Runs the whole list through language 0 and then language 2, so that a text left over from the
// first switch would show up in the second.
TEST_F(Fixture, SwitchWritesEveryRuleAndFallsBackToEnglish) {
  TTestPrompts prompts;
  Load(kWords);
  // Loading shows language 0.
  EXPECT_EQ(ml->ActiveLanguage(), 0);
  // Three groups meet five items: the item count stays at five and the two items without a group
  // become empty.
  EXPECT_EQ(list->Items().ToVector(), (std::vector<std::string>{"nl0", "nl1", "nl2", "", ""}));
  EXPECT_EQ(combo->Items().ToVector(), (std::vector<std::string>{"een", "twee", "drie"}));
  EXPECT_EQ(combo->ItemIndex(), 2);
  // The caption group is empty in English too, so the fall-back has nothing to offer and the
  // design caption is cleared.
  EXPECT_EQ(glyph->Caption(), "");
  // The Dutch hint is empty: the English one shows.
  EXPECT_EQ(glyph->Hint(), "Help");
  EXPECT_EQ(label->Caption(), "Naam:");
  // An edit that is not read-only keeps its text; its hint is translated.
  EXPECT_EQ(edit->Text(), "typed");
  EXPECT_EQ(FromQString(edit->toolTip()), "Bewerk");
  EXPECT_EQ(grid->Columns()[0].Title.Caption, "Datum");
  EXPECT_EQ(grid->Columns()[1].Title.Caption, "Tijd");
  EXPECT_EQ(tree->Nodes(0)->Text(), "Postvak IN");
  // Unlike the list box, the tree keeps the text of a node that has no group.
  EXPECT_EQ(tree->Nodes(1)->Text(), "Sent");
  // The first status group goes to the simple text and the second to panel 0. A third would be
  // needed to reach panel 1, which keeps its text.
  EXPECT_EQ(status->SimpleText(), "klaar");
  EXPECT_EQ(status->Panels(0).Text, "paneel");
  EXPECT_EQ(status->Panels(1).Text, "p1");
  EXPECT_EQ(form->Caption(), "Proef");

  ml->SetActiveLanguage(2);
  EXPECT_EQ(list->Items().ToVector(), (std::vector<std::string>{"fr0", "fr1", "fr2", "", ""}));
  EXPECT_EQ(combo->Items().ToVector(), (std::vector<std::string>{"un", "deux", "trois"}));
  EXPECT_EQ(glyph->Hint(), "Aide");
  // The French caption is empty: English is the fall-back.
  EXPECT_EQ(label->Caption(), "Name:");
  EXPECT_EQ(form->Caption(), "Essai");
  // Rewriting the combo's items neither fired OnChange nor moved it.
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(comboChanges, 0);
}

// Covers empty texts, a repeated switch, a disabled fall-back and reading past the end of the
// list.
TEST_F(Fixture, EdgeCasesOfTheSelection) {
  TTestPrompts prompts;
  Load({{"BtnGlyph", "", "", ""}, {"\".Hint", "nl", "", "fr"}, {"LblName", "A", "B", "C"}});
  EXPECT_EQ(glyph->Hint(), "nl");
  // An empty English hint is read but leaves the hint as it was.
  ml->SetActiveLanguage(1);
  // English is both the active and the fall-back language here, so no other text can stand in for
  // the empty one.
  EXPECT_EQ(glyph->Hint(), "nl");
  // Switching to the language already shown writes every text again.
  label->SetCaption("changed by hand");
  ml->SetActiveLanguage(1);
  EXPECT_EQ(label->Caption(), "B");
  // Without the fall-back an empty text is written as it is.
  ml->SetDefaultEnabled(false);
  ml->SetActiveLanguage(0);
  EXPECT_EQ(label->Caption(), "A");
  std::string text;
  // Takes the index of a group's key, here BtnGlyph. An empty text still counts as read, so the
  // result is true.
  EXPECT_TRUE(ml->GroupText(0, text));
  EXPECT_EQ(text, "");
  // The last of the 12 strings is at index 11. Taken as a key, its text for language 0 would be at
  // index 12, past the end.
  EXPECT_FALSE(ml->GroupText(ml->Words().Count() - 1, text));
}

// By default an edit's text is translated only while it is read-only. teNever and teAlways
// override that, and the hint follows the language under all three settings.
TEST_F(Fixture, EditsFollowTranslateEdits) {
  TTestPrompts prompts;
  Load({{"EdName", "tekst", "text", "texte"}, {"\".Hint", "hint nl", "hint en", "hint fr"}});
  EXPECT_EQ(edit->Text(), "typed");
  // Changing the flag alone rewrites nothing; the new text arrives with the next switch.
  edit->SetReadOnly(true);
  ml->SetActiveLanguage(2);
  EXPECT_EQ(edit->Text(), "texte");
  EXPECT_EQ(FromQString(edit->toolTip()), "hint fr");
  ml->SetTranslateEdits(teNever);
  ml->SetActiveLanguage(0);
  EXPECT_EQ(edit->Text(), "texte");
  EXPECT_EQ(FromQString(edit->toolTip()), "hint nl");
  // Made writable again to show that teAlways does not depend on the read-only flag.
  edit->SetReadOnly(false);
  ml->SetTranslateEdits(teAlways);
  ml->SetActiveLanguage(1);
  EXPECT_EQ(edit->Text(), "text");
}

// Separates two kinds of trouble: a control that throws loses its remaining groups while the walk
// goes on, but a group that runs past the end of the list stops the walk.
TEST_F(Fixture, ACutListEndsTheWalkAndABrokenControlOnlyLosesItsOwnGroups) {
  TTestPrompts prompts;
  auto* broken = new TBrokenLabel(form.get(), "Broken");
  TStringList words;
  for (const char* s : {"Broken", "x", "y", "z", "\"", "x", "y", "z", "\".Hint", "bh0", "bh1", "bh2",
                        "LblName", "A", "B", "C", "Tree", "T0"})
    words.Add(s);
  // The last group stops short of language 1 and 2.
  ml->SetWords(words);
  ml->EndLoading();
  EXPECT_EQ(label->Caption(), "A");
  // SetHint would have worked, but the caption failed first, so the control's later groups were
  // skipped, its hint included.
  EXPECT_EQ(broken->hint, "");
  // The list has 18 strings with the key Tree at index 16. Language 0 reads index 17, the last
  // one; language 1 would need index 18.
  EXPECT_EQ(tree->Nodes(0)->Text(), "T0");
  // Language 1: the cut group cannot be read; the walk ends there.
  ml->SetActiveLanguage(1);
  EXPECT_EQ(label->Caption(), "B");
  EXPECT_EQ(tree->Nodes(0)->Text(), "T0");
}

TEST_F(Fixture, SettersAskAndRefuseThroughThePrompts) {
  TTestPrompts prompts;
  Load({{"LblName", "A", "B", "C"}});
  ml->SetActiveLanguage(1);
  const std::string tooHigh = "Value must not be higher than\rnumber of available languages.";
  // One answer for each of the three refused calls below. With three languages the valid numbers
  // are 0 to 2, so 3 is the first one too high and 255 is the largest a byte can hold.
  prompts.Answer(mrCancel, tooHigh).Answer(mrCancel, tooHigh).Answer(mrCancel, tooHigh);
  // A marker text: if a refused call still rewrote the controls, it would turn back into "B".
  label->SetCaption("kept");
  ml->SetActiveLanguage(3);
  ml->SetActiveLanguage(255);
  ml->SetDefaultLanguage(3);
  EXPECT_EQ(ml->ActiveLanguage(), 1);
  EXPECT_EQ(ml->DefaultLanguage(), 1);
  EXPECT_EQ(label->Caption(), "kept");
  EXPECT_EQ(prompts.Shown().back().Buttons, TMsgDlgButtons(mbCancel));
  EXPECT_EQ(prompts.Shown().back().Type, mtInformation);
  // A valid default applies the current language again.
  ml->SetDefaultLanguage(2);
  EXPECT_EQ(label->Caption(), "B");

  prompts.Answer(mrOk, "You have to provide at least 1 language.");
  ml->SetLanguages(0);
  EXPECT_EQ(ml->Languages(), 3);
  // Raising adds "?" texts.
  ml->SetLanguages(4);
  // The group grows from four strings to five, and no question is queued because raising loses
  // nothing.
  EXPECT_EQ(ml->Words().ToVector(), (std::vector<std::string>{"LblName", "A", "B", "C", "?"}));
  // Lowering, refused, then granted while the active language stays.
  prompts.Answer(mrNo, "You are decreasing the number of languages.\rEntries for the removed "
                       "language will be lost.\r\rContinue?");
  ml->SetLanguages(3);
  EXPECT_EQ(ml->Languages(), 4);
  // Only the end of the question is given here, since part of the message is enough to match.
  prompts.Answer(mrYes, "Continue?");
  ml->SetLanguages(3);
  EXPECT_EQ(ml->Words().Count(), 4);
  // Lowering below the active language says so and shows language 0 first.
  prompts.Answer(mrYes, "The currently displayed language will be deleted, too.");
  // With one language left only number 0 is valid, so active language 1 cannot stay.
  ml->SetLanguages(1);
  EXPECT_EQ(ml->ActiveLanguage(), 0);
  EXPECT_EQ(ml->Words().ToVector(), (std::vector<std::string>{"LblName", "A"}));
  EXPECT_EQ(label->Caption(), "A");
}

TEST_F(Fixture, EventsMayStopASwitchAndCharSetsRememberTheFont) {
  TTestPrompts prompts;
  Load({{"LblName", "A", "B", "C"}});
  std::vector<int> after;
  // Both handlers are attached after Load, so the showing of language 0 at the end of loading is
  // not recorded.
  ml->BeforeLanguageChange = [](TObject*, uint8_t language, bool& allow) { allow = language != 2; };
  ml->AfterLanguageChanged = [&after](TObject*, uint8_t language) { after.push_back(language); };
  ml->SetActiveLanguage(2);
  EXPECT_EQ(ml->ActiveLanguage(), 0);
  ml->SetActiveLanguage(1);
  // Holds only 1: the refused switch to language 2 did not raise the event after the change.
  EXPECT_EQ(after, std::vector<int>{1});
  // The outgoing language's font was padded into every entry.
  EXPECT_EQ(ml->CharSets().ToVector(), (std::vector<std::string>(3, form->Font().Name() + ",1")));
  // Lifts the veto so that language 2 can be reached below.
  ml->BeforeLanguageChange = nullptr;
  TStringList sets;
  for (const char* s : {"Arial,1", "Courier New,0", "Times New Roman,238"}) sets.Add(s);
  ml->SetCharSets(sets);
  ml->SetActiveLanguage(2);
  EXPECT_EQ(form->Font().Name(), "Times New Roman");
  ml->SetActiveLanguage(0);
  EXPECT_EQ(form->Font().Name(), "Arial");
  // The outgoing font went to the outgoing language's entry.
  EXPECT_EQ(ml->CharSets().Get(2), "Times New Roman,238");
  EXPECT_EQ(TMultiLang::About(), "3.75");
}

// Follows stored places from their text form through saving and restoring to the questions asked
// before they are dropped.
TEST_F(Fixture, PositionsAreStoredPerLanguageAndRestored) {
  TTestPrompts prompts;
  Load({{"LblName", "A", "B", "C"}});
  EXPECT_EQ(FormatPositionValue({1, 2, 30, 40}), "1.2.30.40");
  // A missing number becomes an empty field and not 0, so a place can set some properties and
  // leave others.
  EXPECT_EQ(ParsePositionValue("1..30"), (TPositionValue{{1, std::nullopt, 30, std::nullopt}}));
  EXPECT_EQ(ParsePositionValue(""), TPositionValue{});

  ml->SetSwitchPositions(spControlsOnly);
  label->setGeometry(10, 20, 100, 16);
  ml->SetActiveLanguage(1);  // stores language 0's place for every control
  label->setGeometry(50, 20, 160, 16);
  ml->SetActiveLanguage(0);  // stores language 1's, restores language 0's
  EXPECT_EQ(label->geometry(), QRect(10, 20, 100, 16));
  std::string entry;
  // Control names are stored in lower case, so the search uses that spelling; rfind with position
  // 0 tests for a prefix.
  for (const std::string& line : ml->Positions().ToVector())
    if (line.rfind("lblname,", 0) == 0) entry = line;
  // The first switch filled the parts of all three languages with language 0's place. Leaving
  // language 1 then replaced only the middle part, so language 2 still has the first place.
  EXPECT_EQ(entry, "lblname,10.20.100.16,50.20.160.16,10.20.100.16");
  ml->SetActiveLanguage(1);
  EXPECT_EQ(label->geometry(), QRect(50, 20, 160, 16));
  // An empty part leaves that property alone.
  TStringList positions;
  positions.Add("lblname,5..200.,7.7.7.7");
  ml->SetPositions(positions);
  ml->SetActiveLanguage(0);
  // The label stood at 50, 20 with size 160 by 16. The part "5..200." sets left to 5 and width to
  // 200, while top 20 and height 16 stay.
  EXPECT_EQ(label->geometry(), QRect(5, 20, 200, 16));

  // Dropping differing positions asks; No keeps them.
  const char* question = "You are going to drop the positions.\rCurrently different values are "
                         "stored for each language,\rDo you want to drop these values?";
  // Refusing takes two dialogs, the question and then a notice, so two answers are queued.
  // Agreeing shows no notice and needs only one.
  prompts.Answer(mrNo, question).Answer(mrOk, "Cancelled.");
  ml->SetSwitchPositions(spNone);
  EXPECT_EQ(ml->SwitchPositions(), spControlsOnly);
  EXPECT_GT(ml->Positions().Count(), 0);
  EXPECT_EQ(prompts.Shown()[0].Type, mtWarning);
  prompts.Answer(mrYes, question);
  ml->SetSwitchPositions(spNone);
  EXPECT_EQ(ml->SwitchPositions(), spNone);
  EXPECT_EQ(ml->Positions().Count(), 0);

  // The form's own entry goes when form positions are dropped.
  ml->SetSwitchPositions(spFormAndControls);
  // The two languages get different widths, 300 and 400, so that dropping the form's places has
  // something to lose and must ask.
  form->setGeometry(100, 100, 300, 200);
  ml->SetActiveLanguage(1);
  form->setGeometry(100, 100, 400, 200);
  ml->SetActiveLanguage(0);
  EXPECT_EQ(form->width(), 300);
  prompts.Answer(mrNo, "You are going to drop the positions for the form.").Answer(mrOk, "Cancelled.");
  ml->SetSwitchPositions(spControlsOnly);
  EXPECT_EQ(ml->SwitchPositions(), spFormAndControls);
  prompts.Answer(mrYes, "positions for the form");
  ml->SetSwitchPositions(spControlsOnly);
  EXPECT_EQ(ml->SwitchPositions(), spControlsOnly);
  for (const std::string& line : ml->Positions().ToVector()) EXPECT_NE(line.rfind("%Form%", 0), 0u);
}

TEST_F(Fixture, StringTableImportTakesTheFormsWords) {
  TTestPrompts prompts;
  TTempDir dir;
  const std::string name = dir.File("words.str");
  {
    // The inner block closes the file before the switcher reads it. A text starting with $ opens a
    // form's section, found by the last part of its path without regard to letter case. Keys and
    // texts then alternate until an empty key, here number 1105, ends the section.
    std::ofstream out(name, std::ios::binary);
    out << "1000\t$Other\n1001\tLblName\n1002\tother\n"
           "1100\t$C:\\\\Forms\\\\testform\n1101\tLblName\n1102\tImported\n1103\tTree\n1104\t\n"
           "1105\t\n1106\tnot read\n";
  }
  // The setting is program-wide: it is cleared however the test ends.
  struct TClear {
    ~TClear() { MultiLangStringLibrary.clear(); }
  } clear;
  // Must be set before Load, because the table is read when loading ends. Its words replace those
  // passed to Load, and the language count drops to 1.
  MultiLangStringLibrary = name;
  Load({{"LblName", "A", "B", "C"}});
  EXPECT_EQ(label->Caption(), "Imported");
  EXPECT_EQ(tree->Nodes(0)->Text(), "");
  EXPECT_EQ(ml->Languages(), 1);
  EXPECT_EQ(ml->Words().ToVector(), (std::vector<std::string>{"LblName", "Imported", "Tree", ""}));

  MultiLangStringLibrary = dir.File("missing.str");
  // A second switcher is needed because the fixture's own has already finished loading.
  auto other = std::make_unique<TMultiLang>(form.get());
  other->BeginLoading();
  try {
    other->EndLoading();
    ADD_FAILURE() << "no error for a missing string table";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot load string DLL \"" + dir.File("missing.str") + "\".");
  }
}

TEST_F(Fixture, CollectingWordsGivesTheFormsRows) {
  TTestPrompts prompts;
  // An empty word list leaves the controls with their design texts, which are what gets collected.
  Load({});
  TCellTable grid;
  ml->CollectForm(grid);
  // One column for the key and one for each of the three languages; the collected texts go into
  // the first language column.
  ASSERT_EQ(grid.ColCount(), 4);
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < grid.RowCount(); ++r)
    rows.push_back({grid.Cells(0, r), grid.Cells(1, r), grid.Cells(2, r), grid.Cells(3, r)});
  auto has = [&rows](std::vector<std::string> row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  };
  EXPECT_EQ(rows[0], (std::vector<std::string>{"%Form%", "Test", "", ""}));
  EXPECT_TRUE(has({"BtnGlyph", "Design caption", "", ""}));
  EXPECT_TRUE(has({"\".Hint", "Design hint", "", ""}));
  EXPECT_TRUE(has({"LbFive", "a", "", ""}));
  EXPECT_TRUE(has({"CbChoice", "one", "", ""}));
  EXPECT_TRUE(has({"Grid", "Date", "", ""}));
  EXPECT_TRUE(has({"\"", "Time", "", ""}));
  // An edit whose text is not translated gives an empty first row before
  // its hint, as the switch skips that group.
  EXPECT_TRUE(has({"EdName", "", "", ""}));

  // Collected rows read back as a word list give the same texts.
  TStringList words;
  // A row has four cells, key first, which is exactly the layout of a group in the word list.
  for (const auto& row : rows)
    for (const auto& cell : row) words.Add(cell);
  label->SetCaption("changed");
  list->Items().Put(0, "changed");
  ml->SetWords(words);
  // Language 0 is already active, but switching to it again still writes the texts, undoing the
  // two changes above.
  ml->SetActiveLanguage(0);
  EXPECT_EQ(label->Caption(), "Name:");
  EXPECT_EQ(list->Items().Get(0), "a");
  EXPECT_EQ(glyph->Hint(), "Design hint");
}

TEST(WordList, BadLinesFailWithFileAndLine) {
  // The comment line is skipped, the two UTF-8 bytes of the umlaut become the single byte E4, and
  // the written escape \t becomes a real tab. The tabs between fields are not part of the text.
  EXPECT_EQ(ParseWordList("# c\nK\ta\tb\n\"\t\tM\xC3\xA4rz\\t\n", "w", 2),
            (std::vector<std::string>{"K", "a", "b", "\"", "", "M\xE4rz\t"}));
  // With two languages a line needs three fields. The last case shows that the euro sign passes,
  // as code page 1252 has it, and that the error names the first character that does not fit.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"K\ta\tb\nK\ta\n", "w:2: 2 fields where 3 are due"},
      {"K\ta\tb\tc\n", "w:1: 4 fields where 3 are due"},
      {"\ta\tb\n", "w:1: empty key"},
      {"K\ta\\x\tb\n", "w:1: bad escape \\x"},
      {"K\ta\t\xE2\x82\xAC \xC5\x81\n", "w:1: character U+0141 outside code page 1252"},
  };
  for (const Case& c : cases) {
    try {
      ParseWordList(c.text, "w", 2);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EWordListError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}
