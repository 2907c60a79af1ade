// The find and replace dialog, created fourth at start-up and alive until
// the end. Searching comes with the word processor; the dialog holds its
// place among the long-lived forms.
#ifndef QN_APP_FINDREPLACEFRM_H
#define QN_APP_FINDREPLACEFRM_H

#include <string>

#include "platform/ui/forms.h"

class TFindReplaceForm : public TGradientForm {
 public:
  explicit TFindReplaceForm(QWidget* owner);
  ~TFindReplaceForm() override;
  std::string ClassName() const override { return "TFindReplaceForm"; }
};

extern TFindReplaceForm* FindReplaceForm;

#endif  // QN_APP_FINDREPLACEFRM_H
