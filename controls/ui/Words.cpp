/*
 * Shows two word counts in a small dialog that the counting code drives through TWordCountView.
 * SetCounts only changes the labels; ShowCounts makes the form visible.
 */
#include "controls/ui/Words.h"

TWordForm::TWordForm(QWidget* owner) : TForm(owner) {
  SetName("WordForm");
  SetCaption("Word Count");
  SetBorderStyle(bsDialog);
  SetClientSize(220, 96);
  auto* words = new TLabel(this, "Label1", "Words:");
  words->setGeometry(12, 12, 100, 18);
  auto* unique = new TLabel(this, "Label2", "Unique Words:");
  unique->setGeometry(12, 36, 100, 18);
  lblWords = new TLabel(this, "lblWords", "0");
  lblWords->setGeometry(120, 12, 90, 18);
  lblUniqueWords = new TLabel(this, "lblUniqueWords", "0");
  lblUniqueWords->setGeometry(120, 36, 90, 18);
  btnOk = new TButton(this, "btnOk", "OK");
  btnOk->setGeometry(72, 64, 76, 24);
  // Hiding keeps the form and its labels alive for another ShowCounts, while IsVisible turns false
  // for the counting code.
  btnOk->OnClick = [this](TObject*) { hide(); };
  Created();
}

void TWordForm::ShowCounts() {
  if (!isVisible()) show();
}

void TWordForm::SetCounts(int words, int uniqueWords) {
  lblWords->SetCaption(std::to_string(words));
  lblUniqueWords->SetCaption(std::to_string(uniqueWords));
}
