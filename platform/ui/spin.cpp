/*
 * Joins a Qt spin box to TComponent, so that a value change, by the user or by code, runs
 * OnChange.
 */
#include "platform/ui/spin.h"

TSpinEdit::TSpinEdit(QWidget* parent, const std::string& name) : QSpinBox(parent), TComponent(nullptr) {
  SetName(name);
  connect(this, &QSpinBox::valueChanged, this, [this](int) {
    if (OnChange) OnChange(this);
  });
}

void TSpinEdit::SetName(const std::string& name) {
  if (name.empty()) return;
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}
