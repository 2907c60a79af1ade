// The word processor's spell check: the data module's checker, set to the
// language of the main window's language box, checks the current document.
#include <algorithm>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/WpDocuments.h"
#include "controls/Spell32.h"
#include "platform/core/files.h"
#include "platform/ui/prompts.h"

TSpellDlg* CreateSpellDlg1(TComponent* owner) {
  auto* spell = new TSpellDlg(owner);
  spell->SetName("SpellDlg1");
  spell->SetDialogStyle(dtWordPerfect);
  spell->DictionaryName = "english.dct";
  spell->UserDictionary = "english.usr";
  spell->SetDictionaryType(lgEnglish);
  spell->SetLabelLanguage(lgEnglish);
  spell->SetAccentIcons(0);
  spell->AutoSuggest = true;
  spell->ConfirmAdd = true;
  spell->SetSuggestions(10);
  spell->ShowCompletedDialog = true;
  spell->ShowGlyphs = true;
  spell->SupportHTML = false;
  spell->ForceModal = false;
  spell->SetFont(TSpellFont{"MS Sans Serif", 8, true});
  return spell;
}

void TMnForm::WpBtnSpellCkClick(TObject*) {
  struct Language {
    const char* base;
    TLanguages language;
    TAccentSet accents;
  };
  // By the language box's index (its order, not the checker's).
  static const Language languages[] = {
      {"dutch", lgDutch, 0},
      {"english", lgEnglish, 0},
      {"french", lgFrench, AccentBit(acFrench)},
      {"german", lgGerman, AccentBit(acGerman)},
      {"indonesi", lgIndonesian, 0},
      {"italian", lgItalian, 0},
      {"norwegia", lgNorwegian, AccentBit(acNorwegian)},
      {"spanish", lgSpanish, AccentBit(acSpanish)},
      {"swedish", lgSwedish, AccentBit(acSwedish)}};
  TSpellDlg* spell = DataMod ? DataMod->SpellDlg1 : nullptr;
  // The dictionary of the last check goes, so that the language chosen now
  // is the one loaded.
  if (spell) spell->ReleaseDictionary();
  const Language& chosen = languages[std::clamp(MnComboBoxLang->currentIndex(), 0, 8)];
  const std::string base = chosen.base;
  const std::string dictionary = base + ".dct";
  if (spell) {
    spell->SetDictionaryType(chosen.language);
    spell->SetLabelLanguage(chosen.language);
    spell->SetAccentIcons(chosen.accents);
    spell->DictionaryName = dictionary;
  }
  const std::string path = AppDir + "Dict/" + dictionary;
  if (!FileExists(path)) {
    InformationBox("Can not find dictionary\r\n\"" + path + "\"\r\n" +
                   "You can download dictionaries from the Marbelund web site");
    return;
  }
  if (!spell || !RichEdit) return;
  spell->UserDictionary = base + ".usr";
  spell->CheckEdit(RichEdit);
}
