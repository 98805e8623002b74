#pragma once

#include "presets/PresetTypes.h"
#include "presets/StoredParts.h"

#include <vector>

// The eleven built-in presets, in menu order.
namespace FactoryPresets
{
std::vector<FactoryPreset> build();
// Sets the parameters and cables of a built-in preset with a fade-in and a new calibration of the
// automatic gain; an index out of range changes nothing.
PresetLoadHints apply (const StoredParts& parts, int index);
} // namespace FactoryPresets
