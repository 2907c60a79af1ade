#include "app/FindReplaceFrm.h"

TFindReplaceForm* FindReplaceForm = nullptr;

TFindReplaceForm::TFindReplaceForm(QWidget* owner) : TGradientForm(owner) {
  FindReplaceForm = this;
  SetName("FindReplaceForm");
  SetCaption("  Find and Replace");
  Created();
}

TFindReplaceForm::~TFindReplaceForm() {
  if (FindReplaceForm == this) FindReplaceForm = nullptr;
}
