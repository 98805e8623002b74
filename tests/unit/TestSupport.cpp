/*
 * Builds processors and feeds them blocks as a host would. The sine and constant buffers take
 * their channel count from hostChannels, and process hands them over with an empty MIDI buffer.
 * waitForImpulseResponse repeats that with silence until the cabinet reports a loaded response,
 * while the remaining helpers write a test response and manage its folder.
 */
#include "tests/unit/TestSupport.h"

#include <cmath>
#include <thread>

namespace testing_support
{
int LogCapture::countStartingWith (const juce::String& prefix) const
{
    int n = 0;
    for (const auto& line : lines)
        n += line.startsWith (prefix) ? 1 : 0;
    return n;
}

std::unique_ptr<TorVexelAudioProcessor> makeProcessor (Layout layout)
{
    auto p = OfflineHost::createProcessor (layout);
    // A non-fatal check, because the function has to return a value; the pointer may therefore
    // still be null below.
    EXPECT_NE (p, nullptr) << "the processor refused the layout";
    // As with its editor open: the meters, spectrum and readouts are measured.
    if (p != nullptr)
        p->watchDisplays (true);
    return p;
}

int hostChannels (const TorVexelAudioProcessor& p)
{
    // One buffer carries input in and output out, so it needs the larger of the two counts.
    return juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

void setParam (TorVexelAudioProcessor& p, const char* id, float plainValue)
{
    ASSERT_TRUE (OfflineHost::setPlainValue (p, id, plainValue)) << id;
}

float getParam (const TorVexelAudioProcessor& p, const char* id)
{
    return OfflineHost::plainValue (p, id, std::nanf (""));
}

juce::AudioBuffer<float> makeSineBuffer (const TorVexelAudioProcessor& p, int numSamples, float frequency,
                                         double sampleRate, float amplitude, int startSample)
{
    juce::AudioBuffer<float> buffer (hostChannels (p), numSamples);
    // Channels beyond the inputs are not filled below and must not hold leftover memory.
    buffer.clear();
    for (int ch = 0; ch < p.getTotalNumInputChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                                   * (double) (startSample + i) / sampleRate));
    return buffer;
}

juce::AudioBuffer<float> makeConstantBuffer (const TorVexelAudioProcessor& p, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (hostChannels (p), numSamples);
    buffer.clear();
    for (int ch = 0; ch < p.getTotalNumInputChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, value);
    return buffer;
}

void process (TorVexelAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

bool waitForImpulseResponse (TorVexelAudioProcessor& p, int blockSize)
{
    // The sleeps alone add up to 5 seconds before giving up.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        auto silence = makeConstantBuffer (p, blockSize, 0.0f);
        process (p, silence);
        if (p.getCabinet().getInstalledSize() > 1)   // a prepared convolver starts with a one-sample pass-through
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

void writeImpulseWav (const juce::File& file, double sampleRate, int length, int numChannels)
{
    juce::AudioBuffer<float> ir (numChannels, length);
    ir.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i, 0.5f * std::pow (0.7f, (float) i));

    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it exists. Releasing after the check leaves a failed stream
    // to its unique_ptr and prevents a double delete.
    stream.release();
    writer->writeFromAudioSampleBuffer (ir, 0, length);
}

TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("torvexel-test", "", false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Clears read-only flags throughout the folder, which could otherwise block the deletion.
    folder.setReadOnly (false, true);
    folder.deleteRecursively();
}
} // namespace testing_support
