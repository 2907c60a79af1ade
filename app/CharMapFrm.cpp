/*
 * Builds the dialog that picks a character and puts it into a text editor. Choosing a list entry
 * passes its charset number to the map, which redraws its cells. OK and a double click both take
 * the selected cell through InsertSelected and then close the dialog with mrOk. Editor has to be
 * set by the caller before that, or nothing is inserted.
 */
#include "app/CharMapFrm.h"

#include <QBoxLayout>
#include <QTextCursor>

#include "platform/ui/richedit.h"

const std::vector<std::pair<std::string, int>>& CharsetEntries() {
  static const std::vector<std::pair<std::string, int>> entries{
      {"ANSI_CHARSET", 0},         {"ARABIC_CHARSET", 178},  {"BALTIC_CHARSET", 186},
      {"CHINESEBIG5_CHARSET", 136}, {"DEFAULT_CHARSET", 1},   {"EASTEUROPE_CHARSET", 238},
      {"GB2312_CHARSET", 134},     {"GREEK_CHARSET", 161},   {"HANGEUL_CHARSET", 129},
      {"HEBREW_CHARSET", 177},     {"JOHAB_CHARSET", 130},   {"MAC_CHARSET", 77},
      {"OEM_CHARSET", 255},        {"RUSSIAN_CHARSET", 204}, {"SHIFTJIS_CHARSET", 128},
      {"SYMBOL_CHARSET", 2},       {"THAI_CHARSET", 222},    {"TURKISH_CHARSET", 162}};
  return entries;
}

TCharMapForm::TCharMapForm(QWidget* owner) : TGradientForm(owner) {
  SetName("CharMapForm");
  SetCaption("    Insert Character");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, CaptionHeight(), 0, 0);
  layout->setSpacing(2);
  CharMap = new TCharMap(this, "CharMap");
  CharMap->SetColor(clInfoBk);
  CharMap->setMinimumSize(351, 200);
  layout->addWidget(CharMap, 1);
  CmBxCharset = new TComboBox(this, "CmBxCharset", csDropDownList);
  // Added in the order of CharsetEntries, because CmBxCharsetChange uses the list index to look up
  // the number.
  for (const auto& e : CharsetEntries()) CmBxCharset->Items().Add(e.first);
  layout->addWidget(CmBxCharset);
  Panel1 = new TPanel(this, "Panel1");
  auto* row = new QHBoxLayout(Panel1);
  row->addStretch(1);
  BtnOK = new TButton(Panel1, "BtnOK", "OK");
  BtnOK->SetDefault(true);
  row->addWidget(BtnOK);
  BtnCancel = new TButton(Panel1, "BtnCancel", "Cancel");
  BtnCancel->ModalResult = mrCancel;
  BtnCancel->SetCancel(true);
  row->addWidget(BtnCancel);
  layout->addWidget(Panel1);
  SetClientSize(351, 270 + CaptionHeight());

  CmBxCharset->OnChange = [this](TObject* s) { CmBxCharsetChange(s); };
  BtnOK->OnClick = [this](TObject* s) { BtnOKClick(s); };
  CharMap->OnDblClick = [this](TObject* s) { CharMapDblClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

// Entry 4, counted from 0, is DEFAULT_CHARSET with number 1, the value a new TCharMap starts with,
// so list and map agree.
void TCharMapForm::FormCreate(TObject*) { CmBxCharset->SetItemIndex(4); }

void TCharMapForm::CmBxCharsetChange(TObject*) {
  const int index = CmBxCharset->ItemIndex();
  // The index is negative while nothing is selected; the map then keeps its character set.
  if (index >= 0 && index < static_cast<int>(CharsetEntries().size()))
    CharMap->SetCharset(CharsetEntries()[static_cast<size_t>(index)].second);
}

void TCharMapForm::InsertSelected() {
  if (!Editor) return;
  // The same two steps as in TCharMap::DrawCell, so the inserted character is the one the cell
  // shows.
  const char32_t ch = ShownCharOf(CharMap->CharOf(CharMap->SelectedChar()));
  if (ch == 0) return;
  QTextCursor cursor = Editor->textCursor();
  cursor.insertText(QString::fromUcs4(&ch, 1));
  // textCursor() returns a copy. The insertion changes the document through it, but the editor's
  // own cursor moves only when the copy is set back.
  Editor->setTextCursor(cursor);
}

void TCharMapForm::BtnOKClick(TObject*) {
  InsertSelected();
  SetModalResult(mrOk);
}

void TCharMapForm::CharMapDblClick(TObject*) {
  InsertSelected();
  SetModalResult(mrOk);
}
