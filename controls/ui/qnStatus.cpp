/*
 * Builds a status bar that accepts child controls from construction.
 */
#include "controls/ui/qnStatus.h"

TqnStatusBar::TqnStatusBar(QWidget* parent, const std::string& name) : TStatusBar(parent, name) {
  SetAcceptsControls(true);
}
