/*
 * Turns a request for a utility window into an information box, with the wording left to
 * UtilityNotAvailableText.
 */
#include "utilities/ui/app_standins.h"

#include "platform/ui/prompts.h"
#include "utilities/app_standins.h"

void OpenUtilityStandIn(const std::string& tool) { InformationBox(UtilityNotAvailableText(tool)); }
