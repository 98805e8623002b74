#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// An impulse response read from a file and checked, ready for the convolver.
struct ImpulseResponseData
{
    juce::AudioBuffer<float> samples;   // the first one or two channels
    double sampleRate = 0.0;
    // Empty when the response is usable; otherwise one phrase to follow the file's name.
    juce::String problem;
};

// The cabinet: the main pair convolved with a speaker cabinet's impulse response (the built-in
// one or a user's file), or passed through when none is loaded. Responses are read and levelled
// on the thread that loads them and reach the audio thread through one atomic slot.
class Cabinet
{
public:
    static constexpr const char* builtInName = "4 x 12 Cabinet";
    static constexpr const char* defaultFileName = "TorVexel_default_ir.wav";

    void prepare (double sampleRate, int samplesPerBlock, int outputChannels);
    void release() noexcept { prepared.store (false); }
    // The audio thread: forgets the convolver's history.
    void reset() noexcept { convolution.reset(); }
    // Returns whether the two main channels are still copies of each other (when they were).
    // offline: rendering faster than real time, where a new response is built before the block.
    bool process (juce::AudioBuffer<float>& buffer, bool rightMirrorsLeft, bool offline) noexcept;

    void loadDefault();
    // Installs a user response; false (and nothing changes) when the file is missing or refused.
    bool loadFile (const juce::String& path);
    void clear();
    // After a restore that leaves no response: the built-in one again at once while prepared, at
    // the next prepare otherwise.
    void restoreWithoutResponse();

    bool isLoaded() const noexcept { return loaded.load (std::memory_order_acquire); }
    juce::String getFileName() const;
    juce::String getFilePath() const;
    // The response the convolver has actually switched to (its size in samples; 0 for none yet).
    int getInstalledSize() const noexcept { return convolution.getCurrentIRSize(); }

    // Reads and checks a response the way the cabinet does: a regular WAV or AIFF file within the
    // response limits, with finite samples that are not all silent.
    static ImpulseResponseData decode (const juce::File& file);
    static ImpulseResponseData decode (juce::MemoryBlock data);
    static juce::MemoryBlock getBuiltInData();

private:
    void installDefault();   // with lock held
    void publish (ImpulseResponseData&& response);   // with lock held
    void handOverSourceResponse();   // with lock held: sourceResponse at the convolver's rate
    bool takePendingResponse() noexcept;   // the audio thread, or prepare; true when one was handed over

    juce::dsp::Convolution convolution;
    // The convolver's prepare and its loads are not safe against each other, and a host may
    // prepare on another thread than the one that loads a response; the names change with both.
    // Never taken on the audio thread.
    mutable std::mutex lock;

    // A response travels from the thread that read it to the convolver through one atomic slot:
    // the convolver's own load call is not safe against its processing on another thread, so
    // only the audio thread (or a prepare, which never overlaps a block) makes it. The holders
    // stay owned by the loading side, which frees those the audio thread has marked taken.
    struct PendingResponse
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        std::atomic<bool> taken { false };
    };
    std::atomic<PendingResponse*> pendingResponse { nullptr };
    std::vector<std::unique_ptr<PendingResponse>> handedResponses;   // guarded by lock
    // The latest response at its own rate, trimmed and normalised, and the rate it was last
    // handed over at: a prepare at another rate resamples it again (guarded by lock).
    ImpulseResponseData sourceResponse;
    double handedResponseRate = 0.0;

    std::atomic<bool> loaded { false }, convolutionNeedsReset { false };
    // The audio thread's own (and prepare's): whether the last response handed to the convolver
    // has two channels, and whether any response it may still play has.
    bool lastHandedResponseIsStereo = false, convolverMayHoldStereo = false;
    int convolverBlockSize = 512;
    juce::dsp::ProcessSpec convolverSpec { 48000.0, 512, 2 };
    std::atomic<bool> prepared { false };
    juce::String fileName, filePath;
};
