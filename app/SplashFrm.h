// The splash form shown while the program starts, and the notice texts it
// shares with the about box.
#ifndef QN_APP_SPLASHFRM_H
#define QN_APP_SPLASHFRM_H

#include <QLabel>
#include <string>

#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"

// The notice, slogan and web address of the splash form and about box.
std::string NoticeText();
std::string SloganText();
std::string MakerAddress();

class TSplashForm : public TGradientForm {
 public:
  explicit TSplashForm(QWidget* owner);
  std::string ClassName() const override { return "TSplashForm"; }
  void FormCreate(TObject* Sender);
  TPanel* Panel1;
  QLabel* ProgramIcon;
  QLabel* AboutLabelName;
  QLabel* LblNotice;
  QLabel* LblSlogan;
};

#endif  // QN_APP_SPLASHFRM_H
