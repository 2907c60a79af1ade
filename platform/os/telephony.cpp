/*
 * Stores the requested address per thread, a null one as empty, and refuses every call.
 */
#include "platform/os/telephony.h"

namespace {
thread_local std::string lastDestination;
}

int32_t tapiRequestMakeCall(const char* destAddress, const char*, const char*, const char*) {
  lastDestination = destAddress ? destAddress : "";
  return TAPIERR_NOREQUESTRECIPIENT;
}

std::string LastTapiDestination() { return lastDestination; }
