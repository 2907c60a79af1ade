#include "mail/ui/app_standins.h"

#include <QVBoxLayout>

#include "mail/app_standins.h"
#include "platform/ui/prompts.h"

void OpenMailStandIn(const std::string& function) { InformationBox(MailNotAvailableText(function)); }

TMlBigViewForm::TMlBigViewForm(QWidget* owner) : TGradientForm(owner) {
  SetName("MlBigViewForm");
  SetCaption("  Email Big View");
  SetPosition(poScreenCenter);
  MlBvRichEdit = new QPlainTextEdit(this);
  MlBvRichEdit->setObjectName("MlBvRichEdit");
  MlBvRichEdit->setReadOnly(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MlBvRichEdit);
  resize(760, 540);
  Created();
}
