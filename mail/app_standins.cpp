/*
 * Forms the notice by appending fixed text to the name, used verbatim.
 */
#include "mail/app_standins.h"

std::string MailNotAvailableText(const std::string& function) {
  return function + " is not available yet";
}
