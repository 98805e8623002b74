#pragma once

#include "engine/OfflineHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testing_support
{
// Records every line written to the framework logger while it lives.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override { lines.add (message); }
    bool contains (const juce::String& line) const { return lines.contains (line); }
    int countStartingWith (const juce::String& prefix) const;

    juce::StringArray lines;

private:
    juce::Logger* previous;
};

using Layout = OfflineHost::Layout;

// A processor whose displays are watched, as with its editor open.
std::unique_ptr<TorVexelAudioProcessor> makeProcessor (Layout layout = Layout::mainOnly);

// Total channel count of the buffers the host hands to processBlock for this processor.
int hostChannels (const TorVexelAudioProcessor& p);

void setParam (TorVexelAudioProcessor& p, const char* id, float plainValue);
float getParam (const TorVexelAudioProcessor& p, const char* id);

// Sine with the given amplitude in every channel of a host-sized buffer.
juce::AudioBuffer<float> makeSineBuffer (const TorVexelAudioProcessor& p, int numSamples, float frequency,
                                         double sampleRate, float amplitude, int startSample = 0);
juce::AudioBuffer<float> makeConstantBuffer (const TorVexelAudioProcessor& p, int numSamples, float value);

void process (TorVexelAudioProcessor& p, juce::AudioBuffer<float>& buffer);

// Runs silent blocks until the convolver has switched to a loaded response (it loads on its
// own thread); returns false after a few seconds without one.
bool waitForImpulseResponse (TorVexelAudioProcessor& p, int blockSize = 512);

// A small WAV impulse response written to the given file.
void writeImpulseWav (const juce::File& file, double sampleRate, int length, int numChannels = 1);

// A fresh folder under the temporary directory, removed with the object.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};
} // namespace testing_support
