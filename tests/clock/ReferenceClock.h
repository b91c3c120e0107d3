// The clock generator written the plain way, one frame after the other, exactly as the module's
// algorithm reads: the oracle that the fast generator must match bit for bit.
#pragma once

#include "ClockGenerator.h"

#include <cstdint>

// Same contract as RenderClock.
void RenderClockReference(ClockState& state, uint32_t increment, uint32_t threshold, float* clock,
                          float* impulse, int32_t frames);
