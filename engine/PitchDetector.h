#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Finds the pitch of a stretch of guitar signal: the normalised square-difference function
// (McLeod's method) computed through an FFT, its first peak that comes near the highest one taken
// as the period, refined by parabolic interpolation at the largest multiple of that period the
// window still holds (so the interpolation's error is divided by the number of periods). Returns
// nothing for silence and for signals without a clear period (noise).
//
// Not for the audio thread: prepare allocates, detect runs an FFT of twice the window.
class PitchDetector
{
public:
    static constexpr float minFrequency = 27.0f;     // below a seven-string's low B (30.9 Hz)
    static constexpr float maxFrequency = 1500.0f;   // above the 24th fret of a high E (1319 Hz)
    static constexpr float silenceDb = -65.0f;       // windows quieter than this have no pitch
    static constexpr float minClarity = 0.9f;        // a period's peak of the normalised function

    struct Result
    {
        float frequency = 0.0f;   // 0: no pitch
        float clarity = 0.0f;
    };

    // The short window holds two and a half periods of the lowest frequency (93 ms), the long one
    // eight (296 ms); detect takes any length up to the long one.
    void prepare (double sampleRate);
    int getShortLength() const noexcept { return shortLength; }
    int getWindowLength() const noexcept { return windowLength; }
    double getSampleRate() const noexcept { return rate; }

    // The pitch of the last numSamples samples (at most the window length; fewer only find
    // frequencies whose period fits two and a half times).
    Result detect (const float* samples, int numSamples);

private:
    double rate = 0.0;
    int shortLength = 0, windowLength = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> spectrum, nsdf, squares;
};
