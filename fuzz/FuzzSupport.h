#pragma once

#include "engine/TorVexelAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

// What every fuzz target shares: one-time set-up of the framework, a private workspace whose
// surroundings are watched for writes, the checks that must hold after any input, and a reader
// that takes typed values from the input bytes.
namespace fuzz_support
{
// Reports the broken rule with the target's name and aborts, so libFuzzer keeps the input and a
// replay run fails.
[[noreturn]] void fail (const char* target, const juce::String& what);

#define FUZZ_CHECK(target, condition, what) \
    do { if (! (condition)) ::fuzz_support::fail (target, juce::String ("check failed: " #condition ": ") + (what)); } while (false)

// The framework's message manager and a logger that discards the engine's diagnostic lines; the
// home and configuration folders point into the workspace, so anything written to the user's
// application data is seen by the watch. Safe to call on every input.
void initialise();

// A fresh folder per process:
//   root/home, root/cwd     the home folder and the current folder (watched)
//   root/sentinel/          a few files that nothing may change (watched)
//   root/work/presets/      the processor's preset folder (free to change)
//   root/work/input/        files the target writes its input into (free to change)
//   root/work/out/          outputs the target asked for (free to change; checked by the target)
class Workspace
{
public:
    static Workspace& get();

    juce::File root, home, cwd, sentinel, presets, input, out;

    // Everything under root outside the free folders (and the system cache in home): each path
    // with its inode, size and times.
    using Snapshot = std::map<juce::String, juce::String>;
    Snapshot snapshotWatched() const;
    // Fails when anything watched was created, changed or removed since the snapshot.
    void checkUnchanged (const char* target, const Snapshot& before) const;

    // Removes the files in the free folders (not the folders themselves).
    void clearFreeFolders() const;

private:
    Workspace();
    ~Workspace();
};

// The processor as an audio interface plays it (mono in, stereo out), prepared at 48 kHz in
// blocks of blockSize, with its preset folder in the workspace.
inline constexpr int blockSize = 64;
std::unique_ptr<TorVexelAudioProcessor> makePreparedProcessor();

// Every parameter's normalised value is finite and in [0, 1], and its plain value is within its
// range.
void checkParameters (const char* target, TorVexelAudioProcessor& processor);

// Processes numBlocks blocks of a guitar-level tone and checks every output sample is finite.
void checkOutputFinite (const char* target, TorVexelAudioProcessor& processor, int numBlocks = 3);

// The processor's complete state as the host would save it.
juce::MemoryBlock stateOf (TorVexelAudioProcessor& processor);

// What a processor target keeps for its whole run: the processor, the state it started in and
// the first look at the watched folders. restore() puts the processor back before each input.
struct ProcessorRun
{
    std::unique_ptr<TorVexelAudioProcessor> processor = makePreparedProcessor();
    juce::MemoryBlock initialState = stateOf (*processor);
    Workspace::Snapshot watched = Workspace::get().snapshotWatched();

    void restore() { processor->setStateInformation (initialState.getData(), (int) initialState.getSize()); }
};

// Takes typed values from the front of the input; once it runs out, every value is zero/empty.
class InputReader
{
public:
    InputReader (const uint8_t* data, size_t size) : bytes (data), remaining (size) {}

    bool empty() const noexcept { return remaining == 0; }
    size_t remainingBytes() const noexcept { return remaining; }

    uint8_t byte();
    uint32_t u32();
    uint64_t u64();
    double rawDouble();
    bool boolean() { return (byte() & 1) != 0; }
    // A number in [0, n) (n > 0).
    int pick (int n) { return (int) (byte() % (uint8_t) juce::jmin (n, 256)); }
    // The next n bytes (fewer at the end of the input).
    juce::MemoryBlock take (size_t n);
    // Up to maxLength bytes, length first.
    juce::MemoryBlock block (size_t maxLength);
    // Up to maxLength bytes read as UTF-8; bytes that are not valid UTF-8 become the characters
    // U+0001 to U+00FF, zero bytes dropped (text from the page or a command line is always
    // valid Unicode).
    juce::String text (size_t maxLength);
    // The rest of the input.
    juce::MemoryBlock rest();

private:
    const uint8_t* bytes;
    size_t remaining;
};

// Writes bytes to a file, replacing it; fails the target when that is impossible.
void writeFile (const char* target, const juce::File& file, const void* data, size_t size);

// The committed files the targets use (the source tree's fuzz/data folder).
juce::File dataFile (const char* name);
} // namespace fuzz_support
