/*
 * Switches the texts of a form between languages from one flat word list, words_, made of groups:
 * a key, then one text per language. Switch saves the font and positions under the old language,
 * applies the new font and lets Walk step through the groups; TranslateComponent and ApplyRule
 * take as many groups as a component needs and answer where the next one starts. That index must
 * stay on group borders. CollectComponent writes rows in the order ApplyRule reads them, so the
 * two have to change together.
 */
#include "app/MLang.h"

#include <algorithm>

#include "platform/core/paths.h"
#include "platform/core/string_table.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"
#include "platform/ui/prompts.h"

uint8_t MultiLangStartLanguage = 0;
std::string MultiLangStringLibrary;

namespace {

const char* const kFormKey = "%Form%";
// Stands in the key's place in a group that carries on the component above it.
const char* const kContinuation = "\"";
const char* const kHintKey = "\".Hint";
const char* const kTooHigh = "Value must not be higher than\rnumber of available languages.";

void TooHigh() { MessageDlg(kTooHigh, mtInformation, mbCancel); }

// Answers at least one part, so parts[0] may be read unchecked: "a,,b" gives "a", "" and "b", an
// empty line one empty part.
std::vector<std::string> SplitCommas(std::string_view line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = line.find(',', start);
    parts.emplace_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                           : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string JoinCommas(const std::vector<std::string>& parts) {
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) line += ',';
    line += parts[i];
  }
  return line;
}

// The string tables' texts are read with a buffer of this many characters.
constexpr size_t kResourceTextLimit = 300;

}  // namespace

// ---------------------------------------------------------------- word list

std::vector<std::string> ParseWordList(std::string_view utf8, const std::string& name, int languages) {
  // All fields go into one flat list: with two languages each line adds three entries, the key and
  // two texts. Only lines starting with # are skipped; an empty line has one field and is an
  // error.
  std::vector<std::string> words;
  size_t start = 0;
  int lineNo = 0;
  while (start < utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string_view::npos) end = utf8.size();
    std::string_view line = utf8.substr(start, end - start);
    start = end + 1;
    // Counted before comments are skipped, so an error names the real line.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      throw EWordListError(name + ":" + std::to_string(lineNo) + ": " + why);
    };
    std::vector<std::string_view> fields;
    size_t from = 0;
    while (true) {
      size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (static_cast<int>(fields.size()) != languages + 1)
      fail(std::to_string(fields.size()) + " fields where " + std::to_string(languages + 1) +
           " are due");
    if (fields[0].empty()) fail("empty key");
    for (std::string_view field : fields) {
      std::string text;
      const std::string error = UnescapeCell(field, text);
      if (!error.empty()) fail(error);
      words.push_back(std::move(text));
    }
  }
  return words;
}

std::string FormatPositionValue(const TBounds& b) {
  return std::to_string(b.Left) + "." + std::to_string(b.Top) + "." + std::to_string(b.Width) + "." +
         std::to_string(b.Height);
}

TPositionValue ParsePositionValue(std::string_view text) {
  // A part that is empty or no number stays unset: "8..160" sets Left to 8 and Width to 160 and
  // leaves Top and Height alone.
  TPositionValue value;
  size_t start = 0;
  for (size_t part = 0; part < 4 && start <= text.size(); ++part) {
    size_t dot = text.find('.', start);
    std::string_view number =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int n;
    if (!number.empty() && TryStrToInt(std::string(number), n)) value.Parts[part] = n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return value;
}

// ---------------------------------------------------------------- setters

TMultiLang::TMultiLang(TComponent* owner) : TBaseMultiLang(owner) {}

void TMultiLang::CopyList(TStringList& to, const TStrings& from) {
  // from must be another list than to, which is emptied before from is read.
  to.BeginUpdate();
  to.Clear();
  to.AddStrings(from);
  to.EndUpdate();
}

void TMultiLang::SetActiveLanguage(uint8_t language) {
  if (IsLoading()) {
    // The stored value; the switch follows once loading ends.
    activeLanguage_ = language;
    return;
  }
  // Runs even for the language already active, which writes its texts again.
  Switch(language);
}

void TMultiLang::SetDefaultLanguage(uint8_t language) {
  if (language >= languages_) {
    TooHigh();
    return;
  }
  if (language == defaultLanguage_) return;
  defaultLanguage_ = language;
  // Texts left empty can show the default language, so they have to be written again.
  if (!IsLoading()) Switch(activeLanguage_);
}

void TMultiLang::SetDefaultEnabled(bool on) {
  if (on == defaultEnabled_) return;
  defaultEnabled_ = on;
  if (!IsLoading()) Switch(activeLanguage_);
}

// While loading, the count is taken without questions and zero is ignored; later the user has to
// confirm a decrease.
void TMultiLang::SetLanguages(uint8_t count) {
  if (count == languages_) return;
  if (!IsLoading()) {
    if (count == 0) {
      MessageDlg("You have to provide at least 1 language.", mtInformation, mbOK);
      return;
    }
    if (count < languages_) {
      const bool activeRemoved = activeLanguage_ >= count;
      std::string question = "You are decreasing the number of languages.\r"
                             "Entries for the removed language will be lost.\r";
      if (activeRemoved) question += "The currently displayed language will be deleted, too.\r";
      question += "\rContinue?";
      if (MessageDlg(question, mtConfirmation, mbYesNo) != mrYes) return;
      // Leaves the language about to go while words_ still has the old group size.
      if (activeRemoved) Switch(0);
    }
  } else if (count == 0) {
    return;
  }
  // Rebuild every group with the new number of texts.
  const int oldSize = GroupSize();
  std::vector<std::string> rebuilt;
  // Going from two languages to three turns "Key, a, b" into "Key, a, b, ?"; going to one leaves
  // "Key, a". A last group cut short is dropped.
  for (int k = 0; k + oldSize <= words_.Count(); k += oldSize) {
    for (int i = 0; i < 1 + std::min<int>(count, languages_); ++i) rebuilt.push_back(words_.Get(k + i));
    for (int i = languages_; i < count; ++i) rebuilt.push_back("?");
  }
  languages_ = count;
  words_.BeginUpdate();
  words_.Clear();
  for (const std::string& w : rebuilt) words_.Add(w);
  words_.EndUpdate();
  // Needed when no Switch took place: while loading, or when BeforeLanguageChange refused it.
  if (activeLanguage_ >= languages_) activeLanguage_ = 0;
  if (defaultLanguage_ >= languages_) defaultLanguage_ = 0;
}

// Stored positions are dropped with the setting that needs them. The user is asked only where
// languages differ, as equal values lose nothing; the new setting is stored last, so a refusal
// leaves the old one.
void TMultiLang::SetSwitchPositions(TSwitchPositions value) {
  if (value == switchPositions_) return;
  if (value == spNone) {
    for (int i = 0; i < positions_.Count(); ++i) {
      if (!PositionsDiffer(i)) continue;
      if (MessageDlg("You are going to drop the positions.\r"
                     "Currently different values are stored for each language,\r"
                     "Do you want to drop these values?",
                     mtWarning, mbYesNo) != mrYes) {
        ShowMessage("Cancelled.");
        return;
      }
    }
    positions_.Clear();
  } else if (value == spControlsOnly && switchPositions_ == spFormAndControls) {
    for (int i = 0; i < positions_.Count(); ++i) {
      const std::vector<std::string> parts = SplitCommas(positions_.Get(i));
      if (!SameText(parts[0], kFormKey)) continue;
      if (PositionsDiffer(i) &&
          MessageDlg("You are going to drop the positions for the form.\r"
                     "Currently different values are stored for each language.\r"
                     "Do you want to drop these values?",
                     mtWarning, mbYesNo) != mrYes) {
        ShowMessage("Cancelled.");
        return;
      }
      positions_.Delete(i);
      break;
    }
  }
  switchPositions_ = value;
}

bool TMultiLang::PositionsDiffer(int entry) const {
  const std::vector<std::string> parts = SplitCommas(positions_.Get(entry));
  // Part 0 is the key, part 1 the first language; with one language there is nothing to compare.
  for (size_t i = 2; i < parts.size(); ++i)
    if (parts[i] != parts[1]) return true;
  return false;
}

// ---------------------------------------------------------------- the switch

void TMultiLang::LanguageLoaded() {
  // The form first shows its own words; an imported library can then replace them and switch
  // again.
  Switch(MultiLangStartLanguage);
  if (!MultiLangStringLibrary.empty()) ImportStringLibrary();
}

void TMultiLang::Switch(uint8_t language) {
  if (language >= languages_) {
    TooHigh();
    return;
  }
  if (BeforeLanguageChange) {
    bool allow = true;
    BeforeLanguageChange(this, language, allow);
    if (!allow) return;
  }
  // Font and positions belong to the language being left, so both are saved before activeLanguage_
  // changes.
  RememberFont(activeLanguage_);
  if (switchPositions_ != spNone) StorePositions();
  activeLanguage_ = language;
  ApplyFont();
  Walk();
  if (AfterLanguageChanged) AfterLanguageChanged(this, activeLanguage_);
}

void TMultiLang::RememberFont(int language) {
  TTranslatableHolder holder;
  TTranslatable* form = TranslatableOf(Owner(), holder);
  if (!form || !form->HasFont() || form->FontName().empty()) return;
  // An entry reads "name,charset", such as "Arial,0". Missing entries are first filled with the
  // present font, so a language not shown yet starts with it.
  const std::string entry = form->FontName() + "," + std::to_string(form->FontCharset());
  while (charSets_.Count() < languages_) charSets_.Add(entry);
  if (language < charSets_.Count()) charSets_.Put(language, entry);
}

void TMultiLang::ApplyFont() {
  if (activeLanguage_ >= charSets_.Count()) return;
  TTranslatableHolder holder;
  TTranslatable* form = TranslatableOf(Owner(), holder);
  if (!form || !form->HasFont()) return;
  const std::string entry = charSets_.Get(activeLanguage_);
  const size_t comma = entry.find(',');
  // An entry without a comma is a font name alone and keeps the form's charset.
  int charset = form->FontCharset();
  if (comma != std::string::npos) TryStrToInt(entry.substr(comma + 1), charset);
  form->SetFont(entry.substr(0, comma), charset);
}

bool TMultiLang::GroupText(int index, std::string& text) const {
  // The key comes first, then the texts by language: with three languages, the group at 8 and
  // language 2 give the text at 11.
  const int pos = index + 1 + activeLanguage_;
  if (index < 0 || pos >= words_.Count()) return false;
  text = words_.Get(pos);
  // An empty text is still a success; the default language only fills it in when that is enabled.
  if (text.empty() && defaultEnabled_) {
    const int fallback = index + 1 + defaultLanguage_;
    if (fallback < words_.Count()) text = words_.Get(fallback);
  }
  return true;
}

bool TMultiLang::ReadGroup(int& k, std::string& text) {
  if (!GroupText(k, text)) {
    // A list cut short ends the walk here: nothing further can be read.
    k = words_.Count();
    return false;
  }
  k += GroupSize();
  return true;
}

bool TMultiLang::KeyAt(int k, std::string_view key) const {
  return k >= 0 && k < words_.Count() && words_.Get(k) == key;
}

bool TMultiLang::IsHintKey(int k) const {
  return k >= 0 && k < words_.Count() && SameText(words_.Get(k), kHintKey);
}

void TMultiLang::Walk() {
  if (switchPositions_ == spFormAndControls) {
    TTranslatableHolder holder;
    if (TTranslatable* form = TranslatableOf(Owner(), holder)) RestorePosition(kFormKey, *form);
  }
  int k = 0;
  while (k < words_.Count()) {
    // Kept so that a failure or a component that used nothing can be skipped from a known group
    // border.
    const int start = k;
    const std::string key = words_.Get(k);
    if (key == kFormKey) {
      TTranslatableHolder holder;
      TTranslatable* form = TranslatableOf(Owner(), holder);
      std::string text;
      if (!ReadGroup(k, text)) break;
      if (form && form->HasCaption()) form->SetCaption(text);
      continue;
    }
    TTranslatableHolder holder;
    TTranslatable* component = nullptr;
    try {
      component = FindTranslatable(Owner(), key, holder);
    } catch (...) {
      // A failing lookup ends the walk; components named further down keep their old texts.
      break;
    }
    // An unknown key costs one group; its continuation groups come up next as keys of their own.
    if (!component) {
      k += GroupSize();
      continue;
    }
    try {
      if (switchPositions_ != spNone) RestorePosition(LowerCase(key), *component);
      k = TranslateComponent(*component, k);
    } catch (...) {
      // One component that cannot take its texts leaves the others: the
      // walk goes on after its groups.
      k = start + GroupSize();
      while (k < words_.Count() && (KeyAt(k, kContinuation) || IsHintKey(k))) k += GroupSize();
    }
    // Every group read moves the walk on, so a component that used none
    // still leaves its first group behind.
    if (k <= start) k = start + GroupSize();
  }
}

// ---------------------------------------------------------------- one component

bool TMultiLang::TranslatesTexts(const TTranslatable& c) const {
  // CollectComponent asks the same question, so that collected rows match what the switch will
  // read.
  if (translateEdits_ == teAlways) return true;
  if (c.ActionAssigned()) return false;
  if (c.HasReadOnly() && (c.HasText() || c.HasLines())) {
    // Outside teAlways and teNever an edit is translated only when read-only, since otherwise its
    // text may be the user's.
    if (translateEdits_ == teNever) return false;
    return c.ReadOnly();
  }
  return true;
}

int TMultiLang::WriteEntries(int& k, int count, const std::function<void(int, const std::string&)>& set) {
  // The first group is taken whatever its key, later ones only as continuations. With count 3 and
  // two groups, two entries are written, k stops at the next key and the answer is 2. A count of 0
  // reads nothing.
  int written = 0;
  while (written < count) {
    std::string text;
    if (!ReadGroup(k, text)) break;
    set(written, text);
    ++written;
    if (!KeyAt(k, kContinuation)) break;
  }
  return written;
}

int TMultiLang::ApplyRule(TTranslatable& c, int k, bool& consumed) {
  // Reads from k on and answers the index behind the groups used; consumed becomes false when the
  // component took none, for instance a list without entries.
  const int start = k;
  std::string text;
  // A string list: entries from the first group on, the rest emptied.
  const auto strings = [&](int& at) {
    const int count = c.EntryCount();
    const int written = WriteEntries(at, count, [&](int i, const std::string& t) { c.SetEntry(i, t); });
    for (int i = written; i < count; ++i) c.SetEntry(i, "");
  };
  // A list whose remaining entries keep their texts (grids, nodes).
  const auto entries = [&](int& at) {
    WriteEntries(at, c.EntryCount(), [&](int i, const std::string& t) { c.SetEntry(i, t); });
  };
  // A combo box shows its new items once the update ends: its selection
  // is put back after that, still without a change handler running.
  const bool combo = c.TextClass() == tcComboBox || c.TextClass() == tcDBComboBox;
  const int selected = combo ? c.ItemIndex() : -1;
  c.BeginTextUpdate();
  try {
    switch (c.TextClass()) {
      case tcListBox:
      case tcDBListBox:
      case tcMemo:
      case tcHeader:
      case tcTabSet:
      case tcTabbedNotebook:
      case tcNotebook:
      case tcTabControl:
        strings(k);
        break;
      case tcDBRadioGroup:
      case tcRadioGroup:
        if (ReadGroup(k, text)) {
          c.SetCaption(text);
          strings(k);
        }
        break;
      case tcVDBGrid:
      case tcDBGrid:
      case tcHeaderControl:
        entries(k);
        break;
      case tcDBComboBox:
      case tcComboBox:
        strings(k);
        break;
      case tcField:
      case tcForm:
      case tcMenuItem:
        if (ReadGroup(k, text)) c.SetCaption(text);
        break;
      case tcDBNavigator: {
        // The entries are rebuilt, so their number comes from the word list, not from the
        // component.
        c.ClearEntries();
        do {
          if (!ReadGroup(k, text)) {
            c.AddEntry("");
            break;
          }
          c.AddEntry(text);
        } while (KeyAt(k, kContinuation));
        break;
      }
      case tcTreeView: {
        // Sorting while texts are written would move the nodes and let later indexes hit the wrong
        // ones.
        const bool sorted = c.Sorted();
        c.SetSorted(false);
        entries(k);
        c.SetSorted(sorted);
        break;
      }
      case tcListView: {
        // The entries come first, then for each item its caption and its subitems: two entries and
        // one item with two subitems use 2 + 1 + 2 = 5 groups. Items past the last continuation
        // keep their texts.
        entries(k);
        for (int item = 0; item < c.ItemCount() && KeyAt(k, kContinuation); ++item) {
          if (!ReadGroup(k, text)) break;
          c.SetItemCaption(item, text);
          const int subCount = c.SubItemCount(item);
          if (subCount == 0) continue;
          const int written =
              WriteEntries(k, subCount, [&](int i, const std::string& t) { c.SetSubItem(item, i, t); });
          for (int i = written; i < subCount; ++i) c.SetSubItem(item, i, "");
        }
        break;
      }
      case tcStatusBar:
        if (ReadGroup(k, text)) {
          c.SetText(text);
          // WriteEntries does not look at the first key, so this test keeps it off the next
          // component's group.
          if (KeyAt(k, kContinuation)) entries(k);
        }
        break;
      case tcFilterComboBox:
        if (ReadGroup(k, text)) c.SetFilter(text);
        break;
      case tcOpenDialog:
      case tcSaveDialog:
        if (ReadGroup(k, text)) {
          c.SetTitle(text);
          if (ReadGroup(k, text)) c.SetFilter(text);
        }
        break;
      case tcOther:
        if (c.HasCaption() && ReadGroup(k, text)) c.SetCaption(text);
        if (c.HasText() && !c.MaskedEdit() && ReadGroup(k, text)) c.SetText(text);
        break;
    }
  } catch (...) {
    // The update is closed on this path as well; Walk catches the exception and skips the
    // component's groups.
    c.EndTextUpdate();
    throw;
  }
  c.EndTextUpdate();
  if (combo) c.SetItemIndex(selected);
  consumed = k != start;
  return k;
}

int TMultiLang::TranslateComponent(TTranslatable& c, int index) {
  int k = index;
  bool consumed = false;
  if (TranslatesTexts(c)) k = ApplyRule(c, k, consumed);
  if (c.HasHint()) {
    // The first group carries the component's name and was not read, so it is passed before a hint
    // is looked for. With two languages and index 6, the hint key is expected at 9 and the answer
    // is 12.
    if (!consumed) k += GroupSize();
    if (IsHintKey(k)) {
      std::string text;
      if (ReadGroup(k, text) && !text.empty()) c.SetHint(text);
    }
  }
  return k;
}

// ---------------------------------------------------------------- positions

void TMultiLang::StorePositions() {
  const auto store = [this](const std::string& key, TTranslatable& c) {
    if (!c.HasBounds()) return;
    const std::string value = FormatPositionValue(c.Bounds());
    for (int i = 0; i < positions_.Count(); ++i) {
      std::vector<std::string> parts = SplitCommas(positions_.Get(i));
      if (!SameText(parts[0], key)) continue;
      while (static_cast<int>(parts.size()) < languages_ + 1) parts.emplace_back();
      // One further than the language, as part 0 is the key. Parts added to a short entry stay
      // empty and move nothing when restored.
      parts[static_cast<size_t>(activeLanguage_) + 1] = value;
      positions_.Put(i, JoinCommas(parts));
      return;
    }
    std::vector<std::string> parts{key};
    // A component met for the first time gets its present place for every language.
    for (int i = 0; i < languages_; ++i) parts.push_back(value);
    positions_.Add(JoinCommas(parts));
  };
  TTranslatableHolder holder;
  if (switchPositions_ == spFormAndControls) {
    if (TTranslatable* form = TranslatableOf(Owner(), holder)) store(kFormKey, *form);
  }
  for (const std::string& name : OwnedComponentNames(Owner())) {
    if (TTranslatable* c = FindTranslatable(Owner(), name, holder)) store(LowerCase(name), *c);
  }
}

void TMultiLang::RestorePosition(const std::string& key, TTranslatable& c) {
  if (!c.HasBounds()) return;
  for (int i = 0; i < positions_.Count(); ++i) {
    const std::vector<std::string> parts = SplitCommas(positions_.Get(i));
    if (!SameText(parts[0], key)) continue;
    const size_t at = static_cast<size_t>(activeLanguage_) + 1;
    // Nothing is stored for this language: the component stays where it is.
    if (at >= parts.size()) return;
    const TPositionValue value = ParsePositionValue(parts[at]);
    // Starting from the present bounds keeps what the stored value leaves unset.
    TBounds b = c.Bounds();
    int* fields[] = {&b.Left, &b.Top, &b.Width, &b.Height};
    for (size_t p = 0; p < 4; ++p)
      if (value.Parts[p]) *fields[p] = *value.Parts[p];
    c.SetBounds(b);
    return;
  }
}

// ---------------------------------------------------------------- string tables

void TMultiLang::ImportStringLibrary() {
  TStringTable table;
  bool loaded = false;
  try {
    loaded = table.Load(NativePath(MultiLangStringLibrary));
  } catch (const EStringTableError&) {
    loaded = false;
  }
  if (!loaded) throw Exception("Cannot load string DLL \"" + MultiLangStringLibrary + "\".");
  const std::string formName = Owner() ? Owner()->Name() : std::string();
  const auto read = [&table](uint32_t id, std::string& text) {
    if (!table.Find(id, text)) return false;
    if (text.size() > kResourceTextLimit) text.resize(kResourceTextLimit);
    return true;
  };
  // A block begins at 1000, 1100, 1200 and so on, and its first text is "$" with the form's name,
  // a path before it being ignored. The first block number without a text ends the search, and a
  // form that is not listed keeps its words.
  for (uint32_t id = 1000;; id += 100) {
    std::string text;
    if (!read(id, text)) return;
    if (text.empty() || text[0] != '$') continue;
    if (!SameText(ExtractFileName(text.substr(1)), formName)) continue;
    words_.BeginUpdate();
    words_.Clear();
    // Keys and texts alternate: in the block at 1100, 1101 is a key, 1102 its text and 1103 the
    // next key.
    uint32_t next = id + 1;
    while (true) {
      std::string key, value;
      // A key without its text ends the list too: it holds whole groups.
      if (!read(next, key) || key.empty() || !read(next + 1, value)) break;
      words_.Add(key);
      words_.Add(value);
      next += 2;
    }
    words_.EndUpdate();
    // The imported groups hold one text each, so the group size has to be right before Switch
    // walks them.
    languages_ = 1;
    activeLanguage_ = 0;
    defaultLanguage_ = 0;
    Switch(0);
    return;
  }
}

// ---------------------------------------------------------------- collecting

void TMultiLang::AddCollectRow(TCellTable& grid, const std::string& key, const std::string& text) {
  // The grid is widened when needed, never narrowed. Just the active language's cell is filled:
  // with language 1 the text goes to column 2, and the other languages stay empty.
  if (grid.ColCount() < languages_ + 1) grid.SetColCount(languages_ + 1);
  const int row = grid.AddRow();
  grid.SetCells(0, row, key);
  grid.SetCells(activeLanguage_ + 1, row, text);
}

void TMultiLang::CollectComponent(TTranslatable& c, const std::string& name, TCellTable& grid) {
  bool first = true;
  // The first row takes the component's name, the next ones the
  // continuation key, as the switch reads them.
  const auto row = [&](const std::string& text) {
    AddCollectRow(grid, first ? name : std::string(kContinuation), text);
    first = false;
  };
  const auto entries = [&]() {
    for (int i = 0; i < c.EntryCount(); ++i) row(c.Entry(i));
  };
  // Each case must give its rows in the order ApplyRule reads the groups, such as caption before
  // entries and title before filter.
  if (TranslatesTexts(c)) {
    switch (c.TextClass()) {
      case tcDBRadioGroup:
      case tcRadioGroup:
        row(c.Caption());
        entries();
        break;
      case tcField:
      case tcForm:
      case tcMenuItem:
        row(c.Caption());
        break;
      case tcListView:
        entries();
        for (int item = 0; item < c.ItemCount(); ++item) {
          row(c.ItemCaption(item));
          for (int i = 0; i < c.SubItemCount(item); ++i) row(c.SubItem(item, i));
        }
        break;
      case tcStatusBar:
        row(c.Text());
        entries();
        break;
      case tcFilterComboBox:
        row(c.Filter());
        break;
      case tcOpenDialog:
      case tcSaveDialog:
        row(c.Title());
        row(c.Filter());
        break;
      case tcOther:
        if (c.HasCaption()) row(c.Caption());
        if (c.HasText() && !c.MaskedEdit()) row(c.Text());
        break;
      default:
        // Lists, combo boxes, grids, trees and the other classes without a case of their own give
        // just their entries; with none, no row is added and first stays true.
        entries();
        break;
    }
  }
  if (c.HasHint() && !c.Hint().empty()) {
    // The switch skips a first group it did not use before the hint.
    if (first) row("");
    AddCollectRow(grid, kHintKey, c.Hint());
  }
}

void TMultiLang::CollectForm(TCellTable& grid) {
  TTranslatableHolder holder;
  // The form's row leads; rows are added to what the grid already holds.
  if (TTranslatable* form = TranslatableOf(Owner(), holder); form && form->HasCaption())
    AddCollectRow(grid, kFormKey, form->Caption());
  for (const std::string& name : OwnedComponentNames(Owner())) {
    if (name == Name()) continue;
    if (TTranslatable* c = FindTranslatable(Owner(), name, holder)) CollectComponent(*c, name, grid);
  }
}
