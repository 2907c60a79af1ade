// The status bar that holds child controls: the mail page puts its
// progress bar inside it, where the bar is shown and moves with it.
#ifndef QN_CONTROLS_UI_QNSTATUS_H
#define QN_CONTROLS_UI_QNSTATUS_H

#include <string>

#include "platform/ui/comctrls.h"

class TqnStatusBar : public TStatusBar {
 public:
  TqnStatusBar(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TqnStatusBar"; }
};

#endif  // QN_CONTROLS_UI_QNSTATUS_H
