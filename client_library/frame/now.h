// The current local time as a TDateTime (days since 1899-12-30, the fraction
// being the time of day).
#pragma once

#include "platform/ole_date.h"

namespace kivdll {

inline double Now() {
    return platform::ole_now();
}

}  // namespace kivdll
