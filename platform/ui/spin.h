// The spin edit of the class library: a whole number typed or stepped with
// its arrows within MinValue..MaxValue.
#ifndef QN_PLATFORM_UI_SPIN_H
#define QN_PLATFORM_UI_SPIN_H

#include <QSpinBox>

#include "platform/core/classes.h"

class TSpinEdit : public QSpinBox, public TComponent {
 public:
  TSpinEdit(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TSpinEdit"; }
  void SetName(const std::string& name) override;
  int32_t MinValue() const { return minimum(); }
  int32_t MaxValue() const { return maximum(); }
  void SetMinValue(int32_t value) { setMinimum(value); }
  void SetMaxValue(int32_t value) { setMaximum(value); }
  int32_t Value() const { return value(); }
  void SetValue(int32_t v) { setValue(v); }
  TNotifyEvent OnChange;
};

#endif  // QN_PLATFORM_UI_SPIN_H
