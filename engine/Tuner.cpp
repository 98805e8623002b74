#include "engine/Tuner.h"

#include <cmath>

namespace
{
constexpr int fifoCapacity = 1 << 16;   // 0.68 s at 96 kHz: several analyses' worth

// Readings within this many cents of the one shown move it gradually; a larger jump is shown once
// a second reading agrees with it (a stray reading in the pluck's attack is not shown).
constexpr float followCents = 30.0f;
constexpr float smoothing = 0.5f;        // the share of a new reading in the one shown
constexpr int emptyAnalysesToClear = 3;  // about 100 ms without a pitch clears the display

// How many of the newest samples belong to the note now sounding. Walking back from the newest
// sample in 5 ms steps, the energy over the longest period the tuner reads (so that it does not
// follow the waveform) is compared with the loudest seen after it: more than 12 dB quieter, and
// the span reaches into the silence or the older note's tail before the pluck, which starts
// about there. A window that reached across that start would read a period biased by the step
// in level.
int lengthOfNote (const float* newest, int available, double rate) noexcept
{
    const int step = juce::jmax (1, (int) (rate / 200.0));
    const int span = (int) std::ceil (rate / PitchDetector::minFrequency);
    double loudest = 0.0;
    int inside = 0;   // the start of the last span found loud, which lies inside the note
    for (int length = 0; length + span <= available; length += step)
    {
        double energy = 0.0;
        for (const float* x = newest - length - span; x < newest - length; ++x)
            energy += (double) *x * *x;
        if (energy < loudest / 16.0)
            return juce::jmax (0, length - 4 * step);   // without the pick's attack
        loudest = juce::jmax (loudest, energy);
        inside = length;
    }
    // No start found: the last span checked began inside the note; what lies beyond it is too
    // short to tell.
    return inside;
}

float centsBetween (float from, float to) noexcept
{
    return 1200.0f * std::log2 (to / from);
}
} // namespace

TunerReading TunerReading::describe (float frequency, float referenceA4) noexcept
{
    TunerReading r;
    if (! (frequency > 0.0f) || ! (referenceA4 > 0.0f) || ! std::isfinite (frequency))
        return r;

    const double midi = 69.0 + 12.0 * std::log2 ((double) frequency / (double) referenceA4);
    const double nearest = std::round (midi);
    const int number = (int) nearest;
    r.valid = true;
    r.frequency = frequency;
    r.note = ((number % 12) + 12) % 12;
    r.octave = (int) std::floor (number / 12.0) - 1;
    r.cents = (float) ((midi - nearest) * 100.0);
    return r;
}

const char* TunerReading::noteName (int note) noexcept
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[((note % 12) + 12) % 12];
}

Tuner::Tuner() : fifo (fifoCapacity)
{
    fifoData.assign ((size_t) fifoCapacity, 0.0f);
    prepare (48000.0);
}

void Tuner::setOpen (bool shouldBeOpen) noexcept
{
    open.store (shouldBeOpen, std::memory_order_relaxed);
}

void Tuner::setReference (float hz) noexcept
{
    if (std::isfinite (hz))
        reference.store (juce::jlimit (minReference, maxReference, hz), std::memory_order_relaxed);
}

void Tuner::prepare (double newSampleRate) noexcept
{
    sampleRate.store (newSampleRate > 0.0 ? newSampleRate : 48000.0, std::memory_order_relaxed);
    muteGain.reset (sampleRate.load (std::memory_order_relaxed), muteMs * 0.001);
    reset();
}

void Tuner::reset() noexcept
{
    muteGain.setCurrentAndTargetValue (isOpen() ? 0.0f : 1.0f);
}

void Tuner::pushInput (const float* samples, int numSamples) noexcept
{
    if (! isOpen() || samples == nullptr || numSamples <= 0)
        return;

    const auto scope = fifo.write (juce::jmin (numSamples, fifo.getFreeSpace()));
    if (scope.blockSize1 > 0)
        std::copy (samples, samples + scope.blockSize1, fifoData.begin() + scope.startIndex1);
    if (scope.blockSize2 > 0)
        std::copy (samples + scope.blockSize1, samples + scope.blockSize1 + scope.blockSize2, fifoData.begin() + scope.startIndex2);
}

void Tuner::processOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    muteGain.setTargetValue (isOpen() ? 0.0f : 1.0f);
    if (! muteGain.isSmoothing() && muteGain.getCurrentValue() >= 1.0f)
        return;

    if (! muteGain.isSmoothing())
    {
        buffer.clear (0, numSamples);
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = muteGain.getNextValue();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            channels[ch][i] *= g;
    }
}

void Tuner::publish (const TunerReading& r)
{
    const std::lock_guard<std::mutex> guard (readingLock);
    reading = r;
}

TunerReading Tuner::getReading() const
{
    const std::lock_guard<std::mutex> guard (readingLock);
    return reading;
}

TunerReading Tuner::analyse()
{
    if (! isOpen() && ! wasOpen)
    {
        // Closed: whatever the audio thread copied just before is dropped.
        if (const int ready = fifo.getNumReady(); ready > 0)
            fifo.read (ready);
        return {};
    }

    const double rate = sampleRate.load (std::memory_order_relaxed);
    if (detector.getSampleRate() != rate || history.empty())
    {
        detector.prepare (rate);
        history.assign ((size_t) detector.getWindowLength(), 0.0f);
        historyFilled = 0;
    }

    const bool nowOpen = isOpen();
    if (nowOpen != wasOpen)
    {
        // Opened or closed: start from an empty window and an empty display.
        wasOpen = nowOpen;
        historyFilled = 0;
        shownFrequency = pendingFrequency = 0.0f;
        emptyAnalyses = 0;
    }

    // Take everything the audio thread copied; keep the newest window of it.
    const int window = (int) history.size();
    for (int ready = fifo.getNumReady(); ready > 0; ready = fifo.getNumReady())
    {
        const auto scope = fifo.read (ready);
        for (const auto& [start, size] : { std::pair { scope.startIndex1, scope.blockSize1 }, std::pair { scope.startIndex2, scope.blockSize2 } })
        {
            if (size <= 0)
                continue;
            const float* from = fifoData.data() + start;
            if (size >= window)
            {
                std::copy (from + size - window, from + size, history.begin());
            }
            else
            {
                std::copy (history.begin() + size, history.end(), history.begin());
                std::copy (from, from + size, history.end() - size);
            }
            historyFilled = juce::jmin (window, historyFilled + size);
        }
    }

    if (! nowOpen)
    {
        publish ({});
        return {};
    }

    // The short window reads a note soon after it starts; once the note has lasted long enough
    // the long window, with more periods in it, reads it more precisely (when both agree).
    // The long window never reaches back past the note's start.
    const int shortLength = juce::jmin (historyFilled, detector.getShortLength());
    auto found = detector.detect (history.data() + (window - shortLength), shortLength);
    const int noteLength = lengthOfNote (history.data() + window, historyFilled, rate);
    if (found.frequency > 0.0f && noteLength > shortLength)
    {
        const auto longer = detector.detect (history.data() + (window - noteLength), noteLength);
        if (longer.frequency > 0.0f && std::abs (centsBetween (found.frequency, longer.frequency)) < 20.0f)
            found = longer;
    }

    if (found.frequency > 0.0f)
    {
        emptyAnalyses = 0;
        if (shownFrequency <= 0.0f)
        {
            shownFrequency = found.frequency;
            pendingFrequency = 0.0f;
        }
        else if (std::abs (centsBetween (shownFrequency, found.frequency)) <= followCents)
        {
            shownFrequency *= std::exp2 (smoothing * centsBetween (shownFrequency, found.frequency) / 1200.0f);
            pendingFrequency = 0.0f;
        }
        else if (pendingFrequency > 0.0f && std::abs (centsBetween (pendingFrequency, found.frequency)) <= followCents)
        {
            shownFrequency = found.frequency;
            pendingFrequency = 0.0f;
        }
        else
        {
            pendingFrequency = found.frequency;
        }
    }
    else if (++emptyAnalyses >= emptyAnalysesToClear)
    {
        shownFrequency = pendingFrequency = 0.0f;
    }

    const auto r = TunerReading::describe (shownFrequency, getReference());
    publish (r);
    return r;
}
