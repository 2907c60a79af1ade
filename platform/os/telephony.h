// Assisted telephony: handing a number to the system's call service, which
// dials it on the user's telephone. No such service exists here; the call
// answers as the class library's does when no telephony is installed.
#ifndef QN_PLATFORM_OS_TELEPHONY_H
#define QN_PLATFORM_OS_TELEPHONY_H

#include <cstdint>
#include <string>

// Results of tapiRequestMakeCall.
enum : int32_t {
  TAPIERR_CONNECTED = 0,
  TAPIERR_NOREQUESTRECIPIENT = -2,  // no telephony service: "not available"
  TAPIERR_REQUESTQUEUEFULL = -3,
  TAPIERR_INVALDESTADDRESS = -4,
};

// Asks the call service to dial destAddress. Always
// TAPIERR_NOREQUESTRECIPIENT: telephony is not available on this system.
int32_t tapiRequestMakeCall(const char* destAddress, const char* appName, const char* calledParty,
                            const char* comment);
// The address of the calling thread's last request, as the service would
// have been handed it.
std::string LastTapiDestination();

#endif  // QN_PLATFORM_OS_TELEPHONY_H
