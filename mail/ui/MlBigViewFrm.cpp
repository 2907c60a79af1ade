/*
 * Sets up a fixed-style dialog whose layout is filled by one read-only rich edit. A double click
 * that reaches the form goes first to the base class and then through FormDblClick to Close.
 */
#include "mail/ui/MlBigViewFrm.h"

#include <QVBoxLayout>

TMlBigViewForm::TMlBigViewForm(QWidget* owner) : TGradientForm(owner) {
  SetName("MlBigViewForm");
  SetCaption("  Email Big View");
  SetPosition(poScreenCenter);
  SetBorderStyle(bsDialog);
  MlBvRichEdit = new TqnRichEdit(this, "MlBvRichEdit");
  MlBvRichEdit->SetReadOnly(true);
  MlBvRichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(MlBvRichEdit);
  resize(760, 540);
  Created();
}

void TMlBigViewForm::FormDblClick(TObject*) { Close(); }

void TMlBigViewForm::mouseDoubleClickEvent(QMouseEvent* event) {
  TGradientForm::mouseDoubleClickEvent(event);
  FormDblClick(this);
}
