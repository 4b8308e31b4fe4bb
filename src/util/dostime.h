// The DOS date and time fields of the older SMB1 commands and of the
// negotiate answer of the LANMAN dialects.
#pragma once

#include <cstdint>

namespace tb1s {

// The DOS date (high 16 bits) and time (low 16 bits) of Unix seconds, as
// given (a caller that wants local time passes it shifted): 0 for a time
// of 0 or less; a time before 1980 keeps its time of day on 1980-01-01; a
// time after 2107, which the 7-bit year cannot hold, becomes 2107-12-31
// 23:59:58.
uint32_t tb1s_dos_datetime(int64_t t);

}  // namespace tb1s
