// The about box: name, notice, slogan, the maker's web address and OK.
#ifndef QN_APP_ABOUTFRM_H
#define QN_APP_ABOUTFRM_H

#include <QLabel>
#include <string>

#include "platform/ui/forms.h"

class TAboutForm : public TGradientForm {
 public:
  explicit TAboutForm(QWidget* owner);
  std::string ClassName() const override { return "TAboutForm"; }
  void FormCreate(TObject* Sender);
  // Opens the maker's web address in the desktop's browser.
  void LblURLClick(TObject* Sender);
  QLabel* AboutLabelName;
  QLabel* LblNotice;
  QLabel* LblSlogan;
  QLabel* LblURL;
  TButton* OKButton;
};

#endif  // QN_APP_ABOUTFRM_H
