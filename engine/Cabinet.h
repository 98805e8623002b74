#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/PartitionedConvolver.h"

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
// one or a user's file), or passed through when none is loaded. Responses are read, levelled and
// built into a convolver on the thread that loads them and reach the audio thread through one
// atomic slot; playing live, a new one fades in over 50 ms from the one before.
class Cabinet
{
public:
    static constexpr const char* builtInName = "4 x 12 Cabinet";
    static constexpr const char* defaultFileName = "TorVexel_default_ir.wav";

    void prepare (double sampleRate, int samplesPerBlock, int outputChannels);
    void release() noexcept { prepared.store (false); }
    // The audio thread: forgets the convolver's history (and ends a fade).
    void reset() noexcept;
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
    // The response the convolver has actually switched to (its size in samples; 0 before the
    // first prepare, 1 while prepared without one).
    int getInstalledSize() const noexcept { return installedSize.load (std::memory_order_acquire); }

    // Reads and checks a response the way the cabinet does: a regular WAV or AIFF file within the
    // response limits, with finite samples that are not all silent.
    static ImpulseResponseData decode (const juce::File& file);
    static ImpulseResponseData decode (juce::MemoryBlock data);
    static juce::MemoryBlock getBuiltInData();

private:
    // A response built into a convolver, on its way to the audio thread and while it plays.
    // The holders stay owned by the loading side, which frees those the audio thread has let go.
    struct PendingResponse
    {
        enum State { waiting, playing, finished };
        PartitionedConvolver convolver;
        std::atomic<int> state { waiting };
    };

    void installDefault();   // with lock held
    void publish (ImpulseResponseData&& response);   // with lock held
    void handOverSourceResponse();   // with lock held: sourceResponse at the convolver's rate
    PendingResponse* takePendingResponse() noexcept;   // the audio thread, or prepare
    void install (PendingResponse* fresh, bool fadeIn) noexcept;   // the audio thread, or prepare
    static void letGo (PendingResponse*& response) noexcept;
    void convolve (float* const* channels, int numChannels, int numSamples, bool sidesIdentical) noexcept;

    // Taken by prepare and by the loading side (building a convolver, the names), never on the
    // audio thread.
    mutable std::mutex lock;

    std::atomic<PendingResponse*> pendingResponse { nullptr };
    std::vector<std::unique_ptr<PendingResponse>> handedResponses;   // guarded by lock
    // The latest response at its own rate, trimmed and normalised, and the rate and block size it
    // was last handed over for: a prepare for others builds it again (guarded by lock).
    ImpulseResponseData sourceResponse;
    double handedResponseRate = 0.0;
    int handedBlockSize = 0;

    std::atomic<bool> loaded { false }, convolutionNeedsReset { false };
    std::atomic<int> installedSize { 0 };

    // The audio thread's own (and prepare's): the response playing and, while the fade between
    // them lasts, the one before it (null: the dry signal fades out).
    PendingResponse* current = nullptr;
    PendingResponse* previous = nullptr;
    juce::LinearSmoothedValue<float> fade;
    juce::AudioBuffer<float> fadeScratch;
    std::vector<float> fadeGains;

    double convolverRate = 48000.0;
    int convolverBlockSize = 512;
    std::atomic<bool> prepared { false };
    juce::String fileName, filePath;
};
