/*
 * Builds a small centred dialog with an icon beside three labels, and supplies the fixed texts as
 * functions so that other forms can show the same wording. The constructor creates all widgets
 * first, and FormCreate then fills in the notice.
 */
#include "app/SplashFrm.h"

#include <QBoxLayout>

#include "platform/ui/buttons.h"
#include "platform/ui/qt_text.h"

std::string NoticeText() {
  // The CR LF splits the notice into two lines.
  return "A personal organiser with words, mail, fax and utilities.\r\nThis program comes with no warranty.";
}

std::string SloganText() { return "Everything for the desk in one place."; }

std::string MakerAddress() { return "https://quillion.example.org/"; }

TSplashForm::TSplashForm(QWidget* owner) : TGradientForm(owner) {
  SetName("SplashForm");
  SetCaption("  Loading . . . ");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  Panel1 = new TPanel(this, "Panel1");
  Panel1->SetColor(cl3DLight);
  auto* row = new QHBoxLayout(Panel1);
  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setPixmap(LetterGlyph("Q", clNavy, 48).pixmap(48, 48));
  row->addWidget(ProgramIcon);
  auto* texts = new QVBoxLayout;
  AboutLabelName = new QLabel("Quillion 1.7", Panel1);
  AboutLabelName->setObjectName("AboutLabelName");
  QFont bold = AboutLabelName->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 4);
  AboutLabelName->setFont(bold);
  LblNotice = new QLabel(Panel1);
  LblNotice->setObjectName("LblNotice");
  LblSlogan = new QLabel(ToQString(SloganText()), Panel1);
  LblSlogan->setObjectName("LblSlogan");
  texts->addWidget(AboutLabelName);
  texts->addWidget(LblNotice);
  texts->addWidget(LblSlogan);
  row->addLayout(texts);
  outer->addWidget(Panel1);
  // LblNotice has no text until FormCreate runs, so the handler is bound before Created() is
  // called, when the label already exists.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TSplashForm::FormCreate(TObject*) { LblNotice->setText(ToQString(NoticeText())); }
