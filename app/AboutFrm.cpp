/*
 * Builds a small dialog of labels and an OK button, with its texts taken from SloganText,
 * NoticeText and MakerAddress. The constructor hooks FormCreate to OnCreate before it calls
 * Created(), so the handler that fills in the notice is in place by then.
 */
#include "app/AboutFrm.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QUrl>

#include "app/SplashFrm.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

TAboutForm::TAboutForm(QWidget* owner) : TGradientForm(owner) {
  SetName("AboutForm");
  SetCaption("  About . . . ");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 10, 10, 10);
  AboutLabelName = new QLabel("Quillion 1.7", this);
  AboutLabelName->setObjectName("AboutLabelName");
  QFont bold = AboutLabelName->font();
  bold.setBold(true);
  AboutLabelName->setFont(bold);
  LblNotice = new QLabel(this);
  LblNotice->setObjectName("LblNotice");
  LblSlogan = new QLabel(ToQString(SloganText()), this);
  LblSlogan->setObjectName("LblSlogan");
  LblURL = new QLabel(ToQString(MakerAddress()), this);
  LblURL->setObjectName("LblURL");
  LblURL->setStyleSheet("color: blue; text-decoration: underline;");
  LblURL->setCursor(Qt::PointingHandCursor);
  LblURL->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  QObject::connect(LblURL, &QLabel::linkActivated, this, [this] { GuardedCall([this] { LblURLClick(this); }); });
  // QLabel emits linkActivated only for an anchor in rich text, so the plain address given at
  // construction is replaced by one here. Escaping keeps a character such as "&" in the address
  // from being read as markup. The "#" target is never opened: the click handler ignores it and
  // asks MakerAddress() again.
  LblURL->setText("<a href=\"#\">" + ToQString(MakerAddress()).toHtmlEscaped() + "</a>");
  OKButton = new TButton(this, "OKButton", "OK");
  OKButton->ModalResult = mrOk;
  OKButton->SetDefault(true);
  for (QWidget* w : std::initializer_list<QWidget*>{AboutLabelName, LblNotice, LblSlogan, LblURL})
    outer->addWidget(w);
  outer->addWidget(OKButton, 0, Qt::AlignRight);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TAboutForm::FormCreate(TObject*) { LblNotice->setText(ToQString(NoticeText())); }

void TAboutForm::LblURLClick(TObject*) { QDesktopServices::openUrl(QUrl(ToQString(MakerAddress()))); }
