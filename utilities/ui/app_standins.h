// The utility windows the shell opens, until the utilities subsystem
// provides them: opening one tells the user that it is not available yet.
#pragma once

#include <string>

class QWidget;

// Shows "<tool> is not available yet" in an information box.
void OpenUtilityStandIn(const std::string& tool);
