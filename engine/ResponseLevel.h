#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A cabinet response's level, set once at the rate it was recorded at.
//
// The convolver resamples a response to the processing rate. Normalised by energy after that, a
// response sampled twice as densely holds twice the energy for the same sound, so the cabinet
// would grow about 3 dB louder with every doubling of the device's rate. Here the silence around
// the response is trimmed and its energy normalised at its own rate, the same way the convolver
// does it (a -80 dB threshold, the loudest channel's energy brought to 1/64); the convolver is then
// asked for neither, and scales the response by its own rate over the processing rate as it
// resamples it, which keeps the response's gain at every frequency. At the response's own rate
// the samples it plays are exactly those it played when it normalised them itself.
namespace ResponseLevel
{
// Trims and normalises in place. A response with no sample above the trim threshold becomes one
// silent sample, as the convolver makes it.
void trimAndNormalise (juce::AudioBuffer<float>& response);
} // namespace ResponseLevel
