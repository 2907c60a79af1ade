#include "app/MnFormLang.h"

#include <memory>

#include "app/MLang.h"
#include "controls/ui/DBVGridsText.h"

TMultiLang* CreateMnFormLanguages(TComponent& form) {
  constexpr int kLanguages = 9;
  // Read before the switcher exists: a list that cannot be read leaves the
  // window with its design texts and no half-made switcher.
  const std::vector<std::string> words = ParseWordList(MnFormWordsText(), "MnForm.words", kLanguages);
  // The contact card's row titles are its columns' titles.
  RegisterVDBGridTranslatable();
  auto multiLang = std::make_unique<TMultiLang>(&form);
  multiLang->SetName("MultiLang");
  multiLang->BeginLoading();
  multiLang->SetLanguages(kLanguages);
  multiLang->SetDefaultLanguage(1);
  multiLang->SetDefaultEnabled(true);
  multiLang->SetActiveLanguage(1);
  TStringList charSets;
  for (int i = 0; i < kLanguages; ++i) charSets.Add("Arial,1");
  multiLang->SetCharSets(charSets);
  TStringList list;
  for (const std::string& w : words) list.Add(w);
  multiLang->SetWords(list);
  multiLang->EndLoading();
  return multiLang.release();
}
