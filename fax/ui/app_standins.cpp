/*
 * Builds the notice for the named function and shows it.
 */
#include "fax/ui/app_standins.h"

#include "fax/app_standins.h"
#include "platform/ui/prompts.h"

void OpenFaxStandIn(const std::string& function) { InformationBox(FaxNotAvailableText(function)); }
