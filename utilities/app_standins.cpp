/*
 * Builds the notice for an unavailable tool, using its name unchanged.
 */
#include "utilities/app_standins.h"

std::string UtilityNotAvailableText(const std::string& tool) {
  return tool + " is not available yet";
}
