// A 32-bit millisecond counter that wraps after about 49.7 days, so that
// elapsed-time arithmetic sees the same wrap as the design expects.
//
// Any thread.
#pragma once

#include <cstdint>

uint32_t GetTickCount();
