#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Brings a cabinet response to the processing rate as the same continuous filter: band-limited
// (Kaiser-windowed sinc) interpolation, low-passed below the lower of the two Nyquist frequencies,
// and scaled by the ratio of the rates so that its gain at every frequency stays what it was.
// The framework's own resampler interpolates linearly, which dulls the presence region by a few
// tenths of a dB and makes the cabinet's sound depend on the device's rate.
namespace ResponseResampler
{
// The response at toRate; a copy when the rates are equal. Runs on the message thread (it
// allocates): a few milliseconds for a cabinet response.
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate);
} // namespace ResponseResampler
