/*
 * Shows MailNotAvailableText's wording for the given function in an information box.
 */
#include "mail/ui/app_standins.h"

#include "mail/app_standins.h"
#include "platform/ui/prompts.h"

void OpenMailStandIn(const std::string& function) { InformationBox(MailNotAvailableText(function)); }
