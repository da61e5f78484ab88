#pragma once

#include "dsp/EngineParams.h"

/** The engine's settings from the 49 parameter values in layout order (each
    in its own units): choices are their index (the value truncated), switches
    are on above 0.5. */
EngineParams makeEngineParams (const float* values) noexcept;
