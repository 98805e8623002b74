#include "engine/ResponseLevel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ResponseLevel
{
namespace
{
// Samples quieter than this at the start and the end of every channel are cut off.
const float trimThreshold = juce::Decibels::decibelsToGain (-80.0f);

// The loudest channel's energy becomes 1/64 (an amplitude of 1/8): loud enough for a full
// cabinet, quiet enough that a long response cannot clip.
constexpr float normalisedAmplitude = 0.125f;

// A response whose energy is below this is left as it is: normalising it would only amplify noise.
constexpr float smallestEnergy = 1.0e-8f;

void trim (juce::AudioBuffer<float>& response)
{
    const int numChannels = response.getNumChannels();
    const int numSamples = response.getNumSamples();

    int leading = numSamples;
    int trailing = numSamples;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* begin = response.getReadPointer (ch);
        const float* end = begin + numSamples;
        const auto loud = [] (float sample) { return std::abs (sample) >= trimThreshold; };

        leading = std::min (leading, (int) std::distance (begin, std::find_if (begin, end, loud)));
        trailing = std::min (trailing, (int) std::distance (std::make_reverse_iterator (end),
                                                            std::find_if (std::make_reverse_iterator (end),
                                                                          std::make_reverse_iterator (begin), loud)));
    }

    if (leading == numSamples)
    {
        response.setSize (std::max (1, numChannels), 1);
        response.clear();
        return;
    }

    const int length = std::max (1, numSamples - (leading + trailing));
    juce::AudioBuffer<float> trimmed (numChannels, length);
    for (int ch = 0; ch < numChannels; ++ch)
        trimmed.copyFrom (ch, 0, response.getReadPointer (ch, leading), length);
    response = std::move (trimmed);
}

void normalise (juce::AudioBuffer<float>& response)
{
    const int numSamples = response.getNumSamples();

    // Summed in single precision from the first sample on, so the factor is the convolver's own.
    float loudestEnergy = 0.0f;
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        const float* samples = response.getReadPointer (ch);
        loudestEnergy = std::max (loudestEnergy, std::accumulate (samples, samples + numSamples, 0.0f,
                                                                  [] (float sum, float s) { return sum + s * s; }));
    }

    if (loudestEnergy < smallestEnergy)
        return;

    const float factor = normalisedAmplitude / std::sqrt (loudestEnergy);
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (response.getWritePointer (ch), factor, numSamples);
}
} // namespace

void trimAndNormalise (juce::AudioBuffer<float>& response)
{
    if (response.getNumChannels() == 0 || response.getNumSamples() == 0)
        return;

    trim (response);
    normalise (response);
}
} // namespace ResponseLevel
