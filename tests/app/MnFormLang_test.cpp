// The main window's word list and its switch: the list's data, its
// spelling, and every translated text of the real window in all nine
// languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/ContactCard.h"
#include "app/MLang.h"
#include "app/MainFrm.h"
#include "app/MnFormLang.h"
#include "app/SetupLines.h"
#include "app_harness.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/ui/qt_text.h"
#include "ui_test_support.h"

namespace {

constexpr int kLanguages = 9;
constexpr int kGroup = kLanguages + 1;

std::vector<std::string> Words() { return ParseWordList(MnFormWordsText(), "MnForm.words", kLanguages); }

bool IsKey(const std::string& key) { return key != "\"" && !SameText(key, "\".Hint"); }

// The components of the list in order, with their groups: n entries and
// whether a hint group follows; glyph buttons have an empty first group.
struct TListed {
  const char* Name;
  int Entries;
  bool Hint;
  bool Glyph;
};

const TListed kListed[] = {
    {"MnBtnSetup", 1, true, true},       {"MnBtnHelp", 1, true, true},
    {"MnBtnAbout", 1, true, true},       {"MnBtnExit", 1, true, true},
    {"BtnNetConnect", 1, true, true},    {"MnComboBoxLang", 9, false, false},
    {"WpTabSheet", 1, false, false},     {"WpBtnFileNew", 1, true, true},
    {"WpBtnStartLtr", 1, true, true},    {"WpBtnFileOpen", 1, true, true},
    {"WpBtnFileSave", 1, true, true},    {"WpBtnFileClose", 1, true, true},
    {"BtnPrtPrev", 1, true, true},       {"WpBtnFilePrint", 1, true, true},
    {"WpBtnFileEmail", 1, true, true},   {"BtnPgpEmail", 1, true, true},
    {"WpBtnFax", 1, true, true},         {"WpBtnReplace", 1, true, true},
    {"WpBtnUndo", 1, true, true},        {"WpBtnSpellCk", 1, true, true},
    {"WpBtnFont", 1, true, true},        {"CkBoxText", 1, true, false},
    {"CbTabSheet", 1, false, false},     {"CbLabelContacts", 1, false, false},
    {"CbBtnAdd", 1, true, true},         {"CbBtnDelete", 1, true, true},
    {"CbBtnEdit", 1, true, true},        {"CbBtnPhone", 1, true, true},
    {"CbBtnPrint", 1, true, true},       {"CbLabelNotes", 1, false, false},
    {"CbBtnAddNote", 1, true, true},     {"CbBtnNoteDelete", 1, true, true},
    {"CbBtnNoteEdit", 1, true, true},    {"BtnCoPhoneCodes", 1, true, true},
    {"CbDBGridContacts", 3, false, false}, {"CbVertGrid", 9, false, false},
    {"CbDBGridNotes", 2, false, false},  {"CmBxContSort", 3, false, false},
    {"ClTabSheet", 1, false, false},
    {"ClBtnTaskAdd", 1, true, true},     {"ClBtnTaskDelete", 1, true, true},
    {"ClBtnTaskEdit", 1, true, true},    {"ClBtnApptAdd", 1, true, true},
    {"ClBtnApptDelete", 1, true, true},  {"ClBtnApptEdit", 1, true, true},
    {"ClLabelTasks", 1, false, false},   {"ClLabelAppts", 1, false, false},
    {"ClBtnPrint", 1, true, true},       {"ClBtnSearch", 1, true, true},
    {"BtnYearCal", 1, true, true},       {"ClCheckBoxSearch", 1, false, false},
    {"ClDBGridTasks", 2, false, false},  {"ClComboBoxMonth", 12, false, false},
    {"ClDBGridAppts", 3, false, false},  {"MlTabSheet", 1, false, false},
    {"MlLblEmails", 1, false, false},
    {"MlBtnGetNewMail", 1, true, true},
    {"MlBtnCancel", 1, true, true},      {"MlBtnPrint", 1, true, true},
    {"MlBtnReply", 1, true, true},       {"MlBtnFwd", 1, true, true},
    {"MlBtnContBkAdd", 1, true, true},   {"MlBtnNewFolder", 1, true, true},
    {"BtnDecrypt", 1, true, true},       {"BtnAddPgpKey", 1, true, true},
    {"BtnAddEmail", 1, true, true},      {"BtnEmailDomain", 1, true, true},
    {"WmTabSheet", 1, false, false},     {"WmLabelSort", 1, false, false},    {"WmBtnDelete", 1, true, true},
    {"WmBtnAdd", 1, true, true},         {"WmBtnPrint", 1, true, true},
    {"WmBtnEdit", 1, true, true},        {"WmBtnSearch", 1, true, true},
    {"WmComboBoxSort", 3, false, false}, {"WmCheckBoxSearch", 1, false, false},
    {"WmDBGrid", 4, false, false},
    {"WmLabelProxy", 1, false, false},   {"BtnDelProxy", 1, true, false},       {"RfTabSheet", 1, false, false},
    {"GpBxRefDocs", 1, false, false},    {"RfBtnDocSrch", 1, true, true},
    {"BtnRefDocFile", 1, true, false},   {"GpBxSysInfo", 1, false, false},
    {"BtnSysInfo", 1, false, false},     {"BtnMemInfo", 1, false, false},
    {"BtnDrvInfo", 1, true, false},      {"BtnVidInfo", 1, true, false},
    {"GpBxSendFax", 1, false, false},    {"BtnSentFaxLog", 1, false, false},
    {"BtnViewSentFaxes", 1, false, false}, {"GpBxRecvFax", 1, false, false},
    {"BtnRecvFaxLog", 1, false, false},  {"BtnViewRecvFaxes", 1, false, false},
    {"TabUtils", 1, false, false},       {"BtnConvert", 1, false, false},
    {"BtnAmort", 1, true, false},        {"BtnWipeFile", 1, false, false},
    {"BtnMix", 1, false, false},         {"BtnDiskUsage", 1, false, false},
    {"BtnRecvFax", 1, false, false},     {"BtnNetStat", 1, false, false},
};

// Components the list names that the window does not have: searching
// uses the speed buttons.
bool WithoutComponent(const std::string& key) {
  return key == "ClCheckBoxSearch" || key == "WmCheckBoxSearch";
}

std::vector<std::string> Row(const std::vector<std::string>& words, size_t group) {
  return std::vector<std::string>(words.begin() + static_cast<long>(group * kGroup),
                                  words.begin() + static_cast<long>((group + 1) * kGroup));
}

// Finds the group whose key is key (a first group), or -1.
int GroupOf(const std::vector<std::string>& words, const std::string& key, int nth = 0) {
  for (size_t g = 0; g * kGroup < words.size(); ++g) {
    if (words[g * kGroup] != key) continue;
    if (nth == 0) return static_cast<int>(g);
    --nth;
  }
  return -1;
}

// A main window over a program folder with an empty Data folder: enough
// for its pages; the data module is not needed for the texts.
class MainWindow : public ::testing::Test {
 protected:
  MainWindow() {
    TestApplication();
    QDir().mkpath(QString::fromStdString(dir_.File("Data")));
    AppDir = IncludeTrailingPathDelimiter(dir_.Path());
    form_ = std::make_unique<TMnForm>();
  }
  TTestPrompts prompts_;
  TTempDir dir_;
  std::unique_ptr<TMnForm> form_;
};

// What the window shows for one group: the component's caption, entry,
// column title or hint.
struct TShown {
  bool Found = false;
  std::string Text;
};

TShown ShownText(TMnForm& form, const std::string& component, int entry, bool hint) {
  TTranslatableHolder holder;
  TTranslatable* c = FindTranslatable(&form, component, holder);
  if (!c) return {};
  if (hint) return {true, c->Hint()};
  switch (c->TextClass()) {
    case tcOther:
    case tcForm:
      return {entry == 0 && c->HasCaption(), c->Caption()};
    default:
      if (entry >= c->EntryCount()) return {};
      return {true, c->Entry(entry)};
  }
}

// Every text the listed components show now, by component, entry and hint.
std::map<std::string, std::string> Snapshot(TMnForm& form) {
  std::map<std::string, std::string> shown;
  for (const TListed& l : kListed) {
    for (int e = 0; e < l.Entries; ++e) {
      TShown s = ShownText(form, l.Name, e, false);
      if (s.Found) shown[std::string(l.Name) + "[" + std::to_string(e) + "]"] = s.Text;
    }
    if (l.Hint) shown[std::string(l.Name) + ".Hint"] = ShownText(form, l.Name, 0, true).Text;
  }
  return shown;
}

}  // namespace

TEST(MnFormWords, GroupsKeysAndTextsAreThoseOfTheList) {
  const std::vector<std::string> words = Words();
  ASSERT_EQ(words.size() % kGroup, 0u);
  EXPECT_EQ(words.size() / kGroup, 202u);
  std::vector<std::string> keys;
  for (size_t k = 0; k < words.size(); k += kGroup)
    if (IsKey(words[k])) keys.push_back(words[k]);
  std::vector<std::string> expected;
  for (const TListed& l : kListed) expected.push_back(l.Name);
  EXPECT_EQ(keys, expected);

  // The groups follow each component: its entries, then its hint.
  size_t g = 0;
  for (const TListed& l : kListed) {
    ASSERT_LT(g * kGroup, words.size());
    EXPECT_EQ(words[g * kGroup], l.Name);
    const std::vector<std::string> first = Row(words, g);
    if (l.Glyph) {
      EXPECT_TRUE(std::all_of(first.begin() + 1, first.end(), [](const std::string& t) { return t.empty(); }))
          << l.Name;
    }
    for (int e = 1; e < l.Entries; ++e) EXPECT_EQ(words[(g + static_cast<size_t>(e)) * kGroup], "\"") << l.Name;
    g += static_cast<size_t>(l.Entries);
    if (l.Hint) {
      EXPECT_EQ(words[g * kGroup], "\".Hint") << l.Name;
      ++g;
    }
  }
  EXPECT_EQ(g * kGroup, words.size());

  // A group with an English text has all nine, but for the Part's empty
  // entries (the fifth language name outside English and Indonesian).
  const int indonesian = GroupOf(words, "MnComboBoxLang") + 4;
  for (size_t group = 0; group * kGroup < words.size(); ++group) {
    const std::vector<std::string> row = Row(words, group);
    if (row[2].empty()) continue;
    for (int lang = 0; lang < kLanguages; ++lang) {
      const std::string& text = row[static_cast<size_t>(lang) + 1];
      if (static_cast<int>(group) == indonesian && lang != 1 && lang != 4) {
        EXPECT_EQ(text, "") << "language " << lang;
        continue;
      }
      EXPECT_FALSE(text.empty()) << row[0] << " group " << group << " language " << lang;
      // A caption keeps at most one accelerator.
      EXPECT_LE(std::count(text.begin(), text.end(), '&'), 1) << text;
    }
  }
}

TEST(MnFormWords, TheGivenRowsStandAsTheyAre) {
  const std::vector<std::string> words = Words();
  const auto row = [&](const std::string& key, int entry, bool hint = false) {
    int g = GroupOf(words, key);
    EXPECT_GE(g, 0) << key;
    return Row(words, static_cast<size_t>(g + entry + (hint ? 1 : 0)));
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(row("MnBtnHelp", 0, true),
            (V{"\".Hint", "Helpen", "Help", "Aide", "Hilfe", "Modul Bantuan", "Aiuto", "Hjelpe", "Ayuda",
               "Hj\xE4lp"}));
  EXPECT_EQ(row("WpTabSheet", 0), (V{"WpTabSheet", "Qn Woords", "Qn Words", "Qn Mots", "Qn Worts",
                                     "Kosa kata Qn", "Qn Words", "Qn Ords", "Qn Palabres", "Qn Ords"}));
  EXPECT_EQ(row("MnComboBoxLang", 0),
            (V{"MnComboBoxLang", "Hollands", "Dutch", "Neerlandais", "Hollandische", "Bhs Belanda", "Olandese",
               "Nederlandsk", "Holandes", "Holl\xE4nsk"}));
  EXPECT_EQ(row("MnComboBoxLang", 4), (V{"\"", "", "Indonesian", "", "", "Bhs Indonesia", "", "", "", ""}));
  EXPECT_EQ(row("ClComboBoxMonth", 0), (V{"ClComboBoxMonth", "Januari", "January", "Janvier", "Januar",
                                          "Januari", "Gennaio", "Januar", "Enero", "Januari"}));
  EXPECT_EQ(row("ClComboBoxMonth", 2),
            (V{"\"", "Lentemaand", "March", "Mars", "Marz", "Maret", "Marzo", "Mars", "Marzo", "Mars"}));
  EXPECT_EQ(row("ClDBGridAppts", 1),
            (V{"\"", "Uur", "Time", "Heure", "Zeit", "Waktu", "Tempo", "Time", "Hora", "Tid"}));
}

// Every non-English text through hunspell with its language's dictionary.
TEST(MnFormWords, EveryTranslationIsSpelledRight) {
  const char* dictionaries[kLanguages] = {"nl_NL", "en_US", "fr_FR", "de_DE", "id_ID",
                                          "it_IT", "nb_NO", "es_ES", "sv_SE"};
  if (RunCommand("command -v hunspell").empty()) GTEST_SKIP() << "hunspell is not installed";
  for (const char* d : dictionaries) {
    if (!QFile::exists(QString("/usr/share/hunspell/") + d + ".dic"))
      GTEST_SKIP() << "the hunspell dictionary " << d << " is not installed";
  }
  // Names and abbreviations, and the words of the given rows as they stand.
  const std::set<std::string> allowed = {
      "Qn", "Quillion", "PGP", "URL", "ASCII", "Internet", "Bhs", "Woords", "Worts", "Palabres",
      "Kosa", "Neerlandais", "Hollandische", "Holandes", "Holl\xE4nsk", "Marz", "Lentemaand",
      "Words", "Helpen", "Hjelpe", "Modul", "web", "port", "email", "MixMaster", "Proxy", "proxy", "Proksi", "proksi"};
  const std::vector<std::string> words = Words();
  TTempDir dir;
  for (int lang = 0; lang < kLanguages; ++lang) {
    if (lang == 1) continue;
    // Each word with where it comes from; hyphenated words may also pass
    // part by part, and a capital at the start of an entry may be lower.
    std::map<std::string, std::set<std::string>> where;
    std::set<std::string> candidates;
    std::vector<std::string> tokens;
    for (size_t g = 0; g * kGroup < words.size(); ++g) {
      std::string text = words[g * kGroup + 1 + static_cast<size_t>(lang)];
      for (char& c : text)
        if (c == '\r' || c == '\n' || c == '/' || c == '(' || c == ')' || c == '<' || c == '>') c = ' ';
      std::istringstream in(text);
      std::string token;
      while (in >> token) {
        while (!token.empty() && std::string(".,:;!?-'").find(token.back()) != std::string::npos) token.pop_back();
        while (!token.empty() && std::string(".,:;!?-'").find(token.front()) != std::string::npos)
          token.erase(0, 1);
        if (token.empty() || allowed.count(token)) continue;
        if (std::none_of(token.begin(), token.end(), [](char c) { return IsAnsiLetter(c) && AnsiLowerChar(c) == c; }))
          continue;  // numbers and abbreviations in capitals
        where[token].insert(words[g * kGroup] + " (group " + std::to_string(g) + ")");
        tokens.push_back(token);
        candidates.insert(token);
        candidates.insert(AnsiLowerCase(token));
        std::istringstream parts(token);
        std::string part;
        while (std::getline(parts, part, '-')) candidates.insert(part);
      }
    }
    const std::string file = dir.File("words.txt");
    {
      FILE* out = std::fopen(file.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      for (const std::string& c : candidates) std::fprintf(out, "%s\n", AnsiToUtf8(c).c_str());
      std::fclose(out);
    }
    const std::string unknownText =
        RunCommand(std::string("hunspell -i utf-8 -d ") + dictionaries[lang] + " -l < '" + file + "'");
    std::set<std::string> unknown;
    std::istringstream lines(unknownText);
    std::string line;
    while (std::getline(lines, line)) unknown.insert(Utf8ToAnsi(line));
    const auto good = [&](const std::string& w) {
      return allowed.count(w) || w.size() <= 1 || !unknown.count(w);
    };
    for (const std::string& token : std::set<std::string>(tokens.begin(), tokens.end())) {
      if (good(token) || good(AnsiLowerCase(token))) continue;
      bool partsGood = token.find('-') != std::string::npos;
      std::istringstream parts(token);
      std::string part;
      while (std::getline(parts, part, '-')) partsGood = partsGood && good(part);
      if (partsGood) continue;
      std::string places;
      for (const std::string& p : where[token]) places += " " + p;
      ADD_FAILURE() << "unknown word \"" << AnsiToUtf8(token) << "\" in language " << lang << " ("
                    << dictionaries[lang] << "):" << places;
    }
  }
}

TEST_F(MainWindow, EveryListedTextShowsInEveryLanguage) {
  TMnForm& form = *form_;
  const std::vector<std::string> words = Words();
  TMultiLang& ml = *form.MultiLang;
  // Every key names a component of the window.
  for (const TListed& l : kListed) {
    TTranslatableHolder holder;
    if (WithoutComponent(l.Name)) {
      EXPECT_EQ(FindTranslatable(&form, l.Name, holder), nullptr) << l.Name;
      continue;
    }
    EXPECT_NE(FindTranslatable(&form, l.Name, holder), nullptr) << l.Name << " is not on the window";
  }
  form.MnComboBoxLang->setCurrentIndex(6);
  form.ClComboBoxMonth->setCurrentIndex(4);
  const TDateTime calendarDate = form.CalendarDate();
  // Every signal a handler of the two lists could be bound to.
  int signals_ = 0;
  for (QComboBox* combo : {form.MnComboBoxLang, form.ClComboBoxMonth}) {
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&signals_] { ++signals_; });
    QObject::connect(combo, &QComboBox::currentTextChanged, [&signals_] { ++signals_; });
    QObject::connect(combo, &QComboBox::activated, [&signals_] { ++signals_; });
  }

  ml.SetActiveLanguage(1);
  const std::map<std::string, std::string> english = Snapshot(form);
  for (int lang : {0, 2, 3, 4, 5, 6, 7, 8, 1}) {
    ml.SetActiveLanguage(static_cast<uint8_t>(lang));
    ASSERT_EQ(ml.ActiveLanguage(), lang);
    size_t g = 0;
    for (const TListed& l : kListed) {
      const std::string name = l.Name;
      for (int e = 0; e < l.Entries; ++e, ++g) {
        if (WithoutComponent(name)) continue;
        std::string expected;
        ASSERT_TRUE(ml.GroupText(static_cast<int>(g * kGroup), expected));
        const TShown shown = ShownText(form, name, e, false);
        if (!shown.Found) {
          ADD_FAILURE() << name << " entry " << e << " language " << lang << ": no such entry";
          continue;
        }
        EXPECT_EQ(shown.Text, expected) << name << " entry " << e << " language " << lang;
        const std::string& englishText = words[g * kGroup + 2];
        if (lang != 1 && expected != englishText) {
          EXPECT_NE(shown.Text, englishText) << name << " entry " << e << " still English in language " << lang;
        }
      }
      if (l.Hint) {
        std::string expected;
        ASSERT_TRUE(ml.GroupText(static_cast<int>(g * kGroup), expected));
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(ShownText(form, name, 0, true).Text, expected) << name << " hint, language " << lang;
        ++g;
      }
    }
    // The language list keeps its choice, the month list its month.
    EXPECT_EQ(form.MnComboBoxLang->currentIndex(), 6);
    EXPECT_EQ(form.ClComboBoxMonth->currentIndex(), 4);
  }
  // Back in English every text is the one it was.
  EXPECT_EQ(Snapshot(form), english);
  EXPECT_EQ(signals_, 0);
  EXPECT_EQ(form.CalendarDate(), calendarDate);
}

TEST_F(MainWindow, TheLanguageListSwitchesAndAnUnselectedListIsRefused) {
  TMnForm& form = *form_;
  // Loading showed language 0.
  EXPECT_EQ(form.MultiLang->ActiveLanguage(), 0);
  form.MnComboBoxLang->setCurrentIndex(3);
  form.MnComboBoxLangChange(&form);
  EXPECT_EQ(form.MultiLang->ActiveLanguage(), 3);
  EXPECT_EQ(FromQString(form.MnComboBoxLang->itemText(0)), "Hollandische");
  TTranslatableHolder holder;
  EXPECT_EQ(FindTranslatable(&form, "ClTabSheet", holder)->Caption(), "Kalender");
  form.MnComboBoxLang->setCurrentIndex(-1);
  prompts_.Answer(mrCancel, "Value must not be higher than\rnumber of available languages.");
  form.MnComboBoxLangChange(&form);
  EXPECT_EQ(form.MultiLang->ActiveLanguage(), 3);
  EXPECT_EQ(FindTranslatable(&form, "ClTabSheet", holder)->Caption(), "Kalender");
}

// The contact card's titles column holds its longest title whole in every
// language: the card is printed into a PDF and every word of a title must
// end inside the column (a cut title ends at its edge or beyond). The card
// in Dutch and French is kept as build/lang-png/card-<language>.png.
TEST_F(MainWindow, TheContactCardShowsEveryTitleWholeInEveryLanguage) {
  TMnForm& form = *form_;
  TVDBGrid* card = form.CbVertGrid;
  form.resize(900, 560);
  form.show();
  form.MnPageControl->SetActivePageIndex(1);
  const char* codes[kLanguages] = {"nl", "en", "fr", "de", "id", "it", "no", "es", "sv"};
  const QString out = QString(QN_TEST_BINARY_DIR) + "/lang-png";
  QDir().mkpath(out);
  for (int lang = 0; lang < kLanguages; ++lang) {
    form.MultiLang->SetActiveLanguage(static_cast<uint8_t>(lang));
    const int titles = card->ColWidths(0);
    SCOPED_TRACE(std::string("language ") + codes[lang] + ", titles column " + std::to_string(titles));
    EXPECT_GE(titles, 76) << "never narrower than designed";
    const std::string pdf = dir_.File(std::string("card-") + codes[lang] + ".pdf");
    {
      QPdfWriter writer(QString::fromStdString(pdf));
      writer.setResolution(72);  // one pixel is one point
      writer.setPageMargins(QMarginsF(0, 0, 0, 0));
      QPainter painter(&writer);
      card->render(&painter);
    }
    // The titles column's right edge on the page: the grid's border, then
    // the column; a title is clipped 1 pixel short of it.
    const double edge = TCustomGrid::BorderWidth + titles - 1;
    // Words with their left and right ends, as pdftotext reads them.
    std::multimap<std::string, std::pair<double, double>> words;
    std::istringstream html(RunCommand("pdftotext -bbox -f 1 -l 1 '" + pdf + "' - 2>/dev/null"));
    for (std::string line; std::getline(html, line);) {
      const auto at = line.find("<word ");
      if (at == std::string::npos) continue;
      auto value = [&](const std::string& key) {
        const auto k = line.find(key + "=\"");
        return k == std::string::npos ? -1.0 : std::atof(line.c_str() + k + key.size() + 2);
      };
      const auto open = line.find('>', at), close = line.find("</word>");
      words.insert({Utf8ToAnsi(line.substr(open + 1, close - open - 1)), {value("xMin"), value("xMax")}});
    }
    for (int i = 0; i < card->Columns().Count(); ++i) {
      std::istringstream title(card->Columns()[i]->Title().Caption());
      for (std::string word; title >> word;) {
        const auto [first, last] = words.equal_range(word);
        bool whole = false;
        std::string seen;
        for (auto it = first; it != last; ++it) {
          whole = whole || (it->second.first < edge && it->second.second <= edge);
          seen += " " + std::to_string(it->second.first) + "-" + std::to_string(it->second.second);
        }
        EXPECT_TRUE(whole) << "\"" << AnsiToUtf8(word) << "\" of \"" << AnsiToUtf8(card->Columns()[i]->Title().Caption())
                           << "\" is cut or missing; seen at" << seen;
      }
    }
    if (lang == 0 || lang == 2) {
      QApplication::processEvents();
      EXPECT_TRUE(card->grab().save(out + QString("/card-%1.png").arg(codes[lang])));
    }
  }
  form.hide();
}

// Pictures of the word processor, contacts and calendar pages in every
// language, for a person to look for cut texts:
// build/lang-png/<page>-<language>.png.
TEST_F(MainWindow, PagesRenderInEveryLanguage) {
  TMnForm& form = *form_;
  const QString out = QString(QN_TEST_BINARY_DIR) + "/lang-png";
  QDir().mkpath(out);
  form.resize(900, 560);
  form.show();
  const char* codes[kLanguages] = {"nl", "en", "fr", "de", "id", "it", "no", "es", "sv"};
  for (int lang = 0; lang < kLanguages; ++lang) {
    form.MultiLang->SetActiveLanguage(static_cast<uint8_t>(lang));
    for (int page : {0, 1, 2}) {
      form.MnPageControl->SetActivePageIndex(page);
      QApplication::processEvents();
      const QPixmap picture = form.grab();
      ASSERT_FALSE(picture.isNull());
      EXPECT_TRUE(picture.save(out + QString("/page%1-%2.png").arg(page).arg(codes[lang])));
    }
  }
  form.hide();
}

// The language of settings line 9 shows once the window is first shown;
// before that the window shows the switcher's start language, Dutch.
TEST(MnFormStartup, SettingsLineNineShowsItsLanguageAfterTheFirstShowing) {
  TProgramFolder folder;
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::Language] = "3";
  folder.SetSettings(lines);
  TTestPrompts prompts;
  {
    TQuillion hidden(false);
    EXPECT_EQ(hidden.Main()->MultiLang->ActiveLanguage(), 0);
    EXPECT_EQ(hidden.Main()->WpTabSheet->Caption(), "Qn Woords");
  }
  TQuillion q;
  EXPECT_EQ(q.Main()->MultiLang->ActiveLanguage(), 3);
  EXPECT_EQ(q.Main()->MnComboBoxLang->currentIndex(), 3);
  EXPECT_EQ(q.Main()->WpTabSheet->Caption(), "Qn Worts");
  EXPECT_EQ(q.Main()->ClBtnSearch->Hint(), "Suche beginnen");
  EXPECT_EQ(FromQString(q.Main()->MnComboBoxLang->itemText(2)), "Franz\xF6sisch");
}

namespace {

// A visible text of the window: what it says and the widget it is drawn in.
struct TSeen {
  std::string Text;
  QWidget* Widget;
};

std::string PathOf(QWidget* w, QWidget* root) {
  std::string path;
  for (QWidget* p = w; p && p != root; p = p->parentWidget())
    path = (p->objectName().isEmpty() ? std::string(p->metaObject()->className()) : FromQString(p->objectName())) +
           "/" + path;
  return path;
}

// Every text a person can see on the window now: labels, buttons, lists,
// group titles, tabs, column and row titles, tree nodes, the calendar's
// weekday headers and the status bar's sections.
std::map<std::string, TSeen> VisibleTexts(QWidget* root) {
  std::map<std::string, TSeen> seen;
  // A text of no widget (nullptr) is one not drawn until asked for.
  const auto add = [&](QWidget* w, const std::string& place, const std::string& text) {
    if (!text.empty()) seen[(w ? PathOf(w, root) : std::string()) + place] = {text, w};
  };
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != root) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) add(w, "", FromQString(label->text()));
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(w, "", FromQString(button->text()));
    if (auto* group = qobject_cast<QGroupBox*>(w)) add(w, "", FromQString(group->title()));
    // A list shows its chosen entry; the others show once it opens.
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      add(w, "", FromQString(combo->currentText()));
      for (int i = 0; i < combo->count(); ++i) add(nullptr, PathOf(w, root) + "[" + std::to_string(i) + "]", FromQString(combo->itemText(i)));
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < tabs->count(); ++i) add(w, "[" + std::to_string(i) + "]", FromQString(tabs->tabText(i)));
    if (auto* header = qobject_cast<QHeaderView*>(w); header && header->orientation() == Qt::Horizontal && header->model())
      for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i))
          add(w, "[" + std::to_string(i) + "]",
              FromQString(header->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()));
    if (auto* tree = qobject_cast<QTreeWidget*>(w))
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        add(w, "{" + std::to_string(i) + "}", FromQString(tree->topLevelItem(i)->text(0)));
    if (auto* calendar = dynamic_cast<TBaseCalendar*>(w))
      for (int c = 0; c < 7; ++c) add(w, "(" + std::to_string(c) + ")", calendar->CellText(c, 0));
    if (auto* bar = dynamic_cast<THeaderControl*>(w))
      for (int i = 0; i < bar->SectionCount(); ++i) add(w, "<" + std::to_string(i) + ">", bar->SectionText(i));
    if (auto* card = dynamic_cast<TVDBGrid*>(w))
      for (int i = 0; i < card->Columns().Count(); ++i)
        add(w, "<" + std::to_string(i) + ">", card->Columns()[i]->Title().Caption());
  }
  return seen;
}

// What the window shows on the screen now (the offscreen platform's
// backing store): a text that changed must change these pixels too.
QImage OnScreen(QWidget* window) {
  QApplication::processEvents();
  QApplication::processEvents();
  return QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
}

bool PixelsChanged(const QImage& before, const QImage& after, QWidget* w, QWidget* window) {
  const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
  return before.copy(r) != after.copy(r);
}

// Texts that are the same in every language: data, names, numbers, key
// names and glyph letters.
bool SameInEveryLanguage(const std::string& path, const std::string& text) {
  static const std::set<std::string> names = {"Qn Zip", "PGP", "NUM", "nonum", "CAPS", "caps", "Quillion"};
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(0, 1);
  if (names.count(trimmed)) return true;
  int letters = 0;
  for (char c : trimmed) letters += IsAnsiLetter(c);
  if (letters <= 2) return true;  // numbers, glyph letters, the letter tabs
  // Data the user keeps: the reference documents, proxies, years, fonts,
  // counts, a document's name, the user's own mail folders.
  for (const char* data : {"/RfCmBxDocs/", "/CmBxProxy/", "/ClComboBoxYear/", "/MnComboBoxLang/", "/PageControl1/",
                           "/WpStatusBar/<0>", "/MlTreeView/{4}"})
    if (("/" + path).find(data) != std::string::npos) return true;
  return false;
}

}  // namespace

// Every page in turn: switching through the nine languages while it shows,
// each text it shows is the new language's at once (the switch changes it
// on the screen, not only in the control) and no text stays one language's
// in all nine. The pages in Dutch and German are kept as
// build/lang-png/shown<page>-<language>.png.
TEST(MnFormSwitch, EveryPageShowsEveryTextInTheNewLanguageAtOnce) {
  TProgramFolder folder;
  folder.Sql("INSERT INTO mailcats (CategoryName) VALUES ('Friends')");
  TTestPrompts prompts;
  TQuillion q;
  TMnForm& form = *q.Main();
  form.resize(1000, 640);
  const QString out = QString(QN_TEST_BINARY_DIR) + "/lang-png";
  QDir().mkpath(out);
  const char* codes[kLanguages] = {"nl", "en", "fr", "de", "id", "it", "no", "es", "sv"};
  const int order[] = {0, 3, 1, 2, 4, 5, 6, 7, 8, 0};
  for (int page = 0; page < form.MnPageControl->PageCount(); ++page) {
    form.MultiLang->SetActiveLanguage(static_cast<uint8_t>(order[0]));
    form.MnPageControl->SetActivePageIndex(page);
    SCOPED_TRACE("page " + std::to_string(page));
    std::map<std::string, std::set<std::string>> texts;  // every language's text by place
    std::map<std::string, TSeen> before = VisibleTexts(&form);
    QImage screen = OnScreen(&form);
    for (const auto& [path, s] : before) texts[path].insert(s.Text);
    for (size_t step = 1; step < std::size(order); ++step) {
      const int lang = order[step];
      form.MultiLang->SetActiveLanguage(static_cast<uint8_t>(lang));
      const std::map<std::string, TSeen> after = VisibleTexts(&form);
      const QImage shown = OnScreen(&form);
      for (const auto& [path, s] : after) {
        texts[path].insert(s.Text);
        const auto was = before.find(path);
        if (was == before.end() || was->second.Text == s.Text || !s.Widget) continue;
        EXPECT_TRUE(PixelsChanged(screen, shown, s.Widget, &form))
            << path << " says \"" << AnsiToUtf8(s.Text) << "\" in " << codes[lang] << " but still shows \""
            << AnsiToUtf8(was->second.Text) << "\" of " << codes[order[step - 1]];
      }
      if (lang == 0 || lang == 3) shown.save(out + QString("/shown%1-%2.png").arg(page).arg(codes[lang]));
      before = after;
      screen = shown;
    }
    for (const auto& [path, all] : texts) {
      if (all.size() != 1 || SameInEveryLanguage(path, *all.begin())) continue;
      ADD_FAILURE() << path << " shows \"" << AnsiToUtf8(*all.begin()) << "\" in every language";
    }
  }
}
