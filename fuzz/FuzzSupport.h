#pragma once

#include "engine/TorVexelAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

    // Starts watching (the first call only): the kernel reports every change to what is watched
    // from then on (inotify, on every watched folder and file), and a snapshot is kept.
    void startWatch();
    // Fails when anything watched was created, changed or removed since the watch started: the
    // kernel's report is read after every input (one system call); a full input also compares a
    // new snapshot with the first one, entry by entry.
    void checkUnchanged (const char* target, bool full);

    // Removes the files in the free folders (not the folders themselves), but for those in keep.
    void clearFreeFolders (const std::vector<juce::File>& keep = {}) const;

private:
    Workspace();
    ~Workspace();

    bool isFree (const std::string& path) const;
    juce::String describeChanges (const Snapshot& before) const;

    std::vector<std::string> freeFolders;
    Snapshot firstSnapshot;
    int watchHandle = -1;
    std::map<int, std::string> watchedPaths;   // by watch descriptor
};

// How far the checks of one input go. Every input gets the checks that matter for any input
// (each target lists them at its top); a full input also gets the costly ones: audio until the
// processor has settled (a whole automatic-gain calibration and glide, a preset fade), a live
// response switch, a render, and a comparison of every watched file's record. In a replay
// (ReplayMain) and when libFuzzer is given files to run, every input is full. While fuzzing, one
// input in N is, picked by a hash of its bytes, so an input always gets the same checks and a
// finding of a full check reproduces from its file alone. N is the target's own (about a third of
// the time goes to full inputs) unless TORVEXEL_FUZZ_FULL_EVERY=N sets it (1: every input full).
bool isFullInput (const uint8_t* data, size_t size, int targetEvery);
void makeEveryInputFull();

// The processor as an audio interface plays it (mono in, stereo out), prepared at 48 kHz in
// blocks of blockSize, with its preset folder in the workspace.
inline constexpr int blockSize = 64;
std::unique_ptr<TorVexelAudioProcessor> makePreparedProcessor();

// Processes numBlocks blocks of a guitar-level tone and checks every output sample is finite.
void checkOutputFinite (const char* target, TorVexelAudioProcessor& processor, int numBlocks);

// The audio of a full input: the tone until the processor has settled (the automatic gain locked
// or off and not gliding, no preset fade), every sample finite; it must settle within a little
// more than the slowest glide (two seconds).
void checkOutputUntilSettled (const char* target, TorVexelAudioProcessor& processor);

// The processor's complete state as the host would save it.
juce::MemoryBlock stateOf (TorVexelAudioProcessor& processor);

// What a processor target keeps for its whole run: one prepared processor, the state it started
// in, and the watch on the workspace (started here). An input changes some of the processor;
// reset() puts back what the last input changed, and only when it changed something.
class ProcessorRun
{
public:
    explicit ProcessorRun (const char* targetName);

    TorVexelAudioProcessor& processor() { return *owned; }
    const juce::MemoryBlock& initialState() const { return startState; }
    const juce::String& initialPresetText() const { return startPresetText; }

    // Before an input: when anything an input can change differs from the start (parameters,
    // the parameter tree, cables, the response, or on request the panels), the start state is
    // restored. A full input also checks that the processor then reports the start state and
    // preset text again.
    void reset (bool full, bool panelsMayHaveChanged = false);

    // Whether the parameters, the tree, the cables and the response are as reset() left them:
    // nothing an input did has changed what the processor saves.
    bool isClean() const { return take() == clean; }

    // Every parameter's normalised value is finite and in [0, 1], and the plain value the audio
    // thread reads is finite and within its range.
    void checkParameters() const;

private:
    struct Parameter
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        const juce::RangedAudioParameter* ranged = nullptr;   // null for one without a range
        const std::atomic<float>* plain = nullptr;            // the value the audio thread reads
    };
    std::vector<Parameter> parameters;

    struct Fingerprint
    {
        juce::ValueTree tree;   // compared by identity: a restore or preset load makes a new one
        std::vector<float> values;
        std::vector<bool> cables;
        bool cablesValid = true, feedback = false;
        bool responseLoaded = false;
        juce::String responsePath;
        float tunerReference = 0.0f;
        std::vector<MidiBinding> midiBindings;
        bool programChanges = true;
        int receiveChannel = 0;

        bool operator== (const Fingerprint& other) const
        {
            return tree == other.tree && values == other.values && cables == other.cables && cablesValid == other.cablesValid
                && feedback == other.feedback && responseLoaded == other.responseLoaded && responsePath == other.responsePath
                && tunerReference == other.tunerReference && midiBindings == other.midiBindings
                && programChanges == other.programChanges && receiveChannel == other.receiveChannel;
        }
    };
    Fingerprint take() const;
    void restoreStart();

    const char* target;
    std::unique_ptr<TorVexelAudioProcessor> owned;
    juce::MemoryBlock startState;
    juce::String startPresetText;
    bool startPanels[3] { false, true, true };
    // What restoring the start state makes: its parameter tree and cables (the response is the
    // built-in one).
    juce::ValueTree startTree;
    std::vector<std::pair<int, int>> startCables;
    Fingerprint clean;
};

// The end of every input: the watch (a full input compares every watched record too), then the
// free folders are emptied (but for the files in keep) and the strings the input added to the
// framework's string pool are dropped (so an input that leaks nothing allocates no more than it
// frees, and libFuzzer's leak check stays on for those that do).
void finishInput (const char* target, bool full, const std::vector<juce::File>& keep = {});

// A file a target puts in a free folder for its inputs to use: written when it is missing or was
// changed since it was last written (the file system's record of it differs), left alone otherwise.
class FixtureFile
{
public:
    FixtureFile (juce::File where, juce::MemoryBlock contents) : file (std::move (where)), bytes (std::move (contents)) {}

    // Writes the file unless it is as it was left; returns it.
    const juce::File& refresh (const char* target);

private:
    juce::File file;
    juce::MemoryBlock bytes;
    std::string record;   // of the file as written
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
