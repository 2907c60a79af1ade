// The mail functions the shell still reaches by name before the mail
// windows register their own: they tell the user the function is not
// available yet.
#pragma once

#include <string>

#include "mail/ui/MlBigViewFrm.h"

// Shows "<function> is not available yet" in an information box.
void OpenMailStandIn(const std::string& function);
