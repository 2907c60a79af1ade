// File modification dates as day-count date-times in local time (days since
// 30 December 1899, fraction = time of day), the form the installer stores
// in its archives and compares by.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/types.h"

// 0 or a Windows error code; setting a date outside the years 1 to 9999 (or
// not a number) gives ERROR_INVALID_PARAMETER.
uint32_t GetFileDate(std::string_view name, TDateTime* date);
uint32_t SetFileDate(std::string_view name, TDateTime date);
// The same for an open descriptor (a file being written).
uint32_t SetFileDateOf(int handle, TDateTime date);
