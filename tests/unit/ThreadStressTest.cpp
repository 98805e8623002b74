// The audio thread runs processBlock without pause while this (the message) thread does
// everything the page and a host can do, as fast as it can: cables, the input destination,
// factory and user presets, state save and restore, impulse responses, every parameter, and the
// readers the editor's timer uses. The audio thread plays runs of blocks of random sizes (1 to
// 8192 samples) and between runs restarts at another sample rate (release, then prepare), as a
// host does when its device changes. A host prepares on its message thread, so the restart is
// serialised with the message-thread work here (TORVEXEL_STRESS_UNSERIALISED_PREPARE=1 drops
// that, for a host that prepares from another thread); it never overlaps processBlock.
//
// Afterwards: every output sample was finite, every reader gave readable values, the file
// operations answered as they should, nothing allocated inside processBlock, and the processor,
// given a known state and restarted, plays exactly like a fresh one.
//
// TORVEXEL_STRESS_SECONDS sets the duration (default 3 s), TORVEXEL_STRESS_SEED the seed, and
// TORVEXEL_STRESS_SKIP a comma-separated list of operation names to leave out (to corner a fault).

#include "tests/unit/AllocationCounter.h"
#include "tests/unit/StressSupport.h"
#include "tests/unit/TestSupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

using namespace testing_support;

namespace
{
// Upper limit for both announced and actual block sizes, and the size the audio buffer is
// allocated at. It lasts about 372 ms at 22050 Hz and about 43 ms at 192 kHz.
constexpr int maxBlock = 8192;
constexpr double sampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// The values index operationInfo, the weights and the done counters, so a new operation needs its
// table entry at the same position. numOperations has to stay last, as it is the count.
enum Operation
{
    cable,
    clearCables,
    replaceCables,
    inputDestination,
    factoryPreset,
    saveUserPreset,
    loadUserPresetFile,
    loadUserPresetByName,
    listUserPresets,
    saveState,
    restoreState,
    loadResponseFile,
    loadDefaultResponse,
    clearResponse,
    everyParameter,
    oneParameter,
    panelState,
    editorReaders,
    numOperations
};

// Name and relative frequency of each operation: cheap ones often, file work less often.
struct OperationInfo
{
    const char* name;
    int weight;
};

// The weights add up to 106, so with nothing skipped a cable change is drawn about 19 times in 100
// and the built-in response less than once. The names are also what TORVEXEL_STRESS_SKIP is
// matched against.
constexpr OperationInfo operationInfo[numOperations] = {
    { "cable", 20 },
    { "clear cables", 2 },
    { "replace cables", 4 },
    { "input destination", 6 },
    { "factory preset", 4 },
    { "save user preset", 2 },
    { "load user preset file", 2 },
    { "load user preset by name", 2 },
    { "list user presets", 2 },
    { "save state", 3 },
    { "restore state", 3 },
    { "load response file", 3 },
    { "load built-in response", 1 },
    { "clear response", 2 },
    { "every parameter", 8 },
    { "one parameter", 20 },
    { "panel state", 2 },
    { "editor readers", 20 },
};

// Written by the audio thread and reported by the test after the join. The audio thread also reads
// restarts itself, to tell its first pass from later ones.
struct AudioFigures
{
    std::atomic<long> blocks { 0 }, samples { 0 }, restarts { 0 }, nonFiniteBlocks { 0 }, allocations { 0 };
    std::atomic<double> audioSeconds { 0.0 };
};

bool readable (float decibels) { return std::isfinite (decibels) && decibels >= -60.0f; }

// The audio side: runs of blocks, each run at a new rate and announced block size.
void audioThread (TorVexelAudioProcessor& p, std::mutex& messageThreadWork, bool serialisePrepare,
                  unsigned int seed, const std::atomic<bool>& stop, AudioFigures& figures)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::normal_distribution<float> noise (0.0f, 0.3f);

    const int channels = hostChannels (p);
    const int inputs = p.getTotalNumInputChannels();
    // Allocated once at the largest size, so the per-block setSize below can shrink and grow
    // within the same storage.
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::MidiBuffer midi;
    double phase = 0.0;

    while (! stop.load())
    {
        const double rate = sampleRates[std::uniform_int_distribution<size_t> (0, std::size (sampleRates) - 1) (rng)];
        const int announced = randomBlockSize (rng, maxBlock);
        {
            // Starts unlocked and is taken only when prepare is serialised. The scope ends before
            // the run of blocks, so processBlock runs without this lock and overlaps the
            // message-thread operations on purpose.
            std::unique_lock<std::mutex> lock (messageThreadWork, std::defer_lock);
            if (serialisePrepare)
                lock.lock();
            // On the first pass this loop has not prepared anything yet, so there is nothing of
            // its own to release.
            if (figures.restarts.load() > 0)
                p.releaseResources();
            // The processor's stored rate and block size are updated before prepareToPlay, so code
            // that asks the processor for them during prepare sees the new values.
            p.setRateAndBufferSizeDetails (rate, announced);
            p.prepareToPlay (rate, announced);
        }
        figures.restarts.fetch_add (1);

        // A run lasts 50 to 299 ms, short enough for several restarts within the default 3
        // seconds.
        const auto runEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (50 + (int) (unit (rng) * 250.0));
        while (! stop.load() && std::chrono::steady_clock::now() < runEnd)
        {
            // Mostly within the announced size; now and then a host that exceeds it.
            const int n = randomBlockSize (rng, unit (rng) < 0.9 ? announced : maxBlock);
            // The last argument avoids reallocation, and the two before it drop the old contents
            // without clearing them, which is why clear follows: output-only channels would
            // otherwise carry samples of an earlier block.
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();

            // A draw of 0.8 gives 0.8 * 50 - 40 = 0 dB, a level of 1. The top of the range
            // deliberately drives the input beyond full scale.
            const float level = std::pow (10.0f, (float) (unit (rng) * 50.0 - 40.0) / 20.0f);   // -40 to +10 dB
            const double step = 2.0 * juce::MathConstants<double>::pi * (50.0 + unit (rng) * 5000.0) / rate;
            const bool withNoise = unit (rng) < 0.5;
            for (int ch = 0; ch < inputs; ++ch)
            {
                float* data = buffer.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    data[i] = level * ((float) std::sin (phase + step * i) + (withNoise ? noise (rng) : 0.0f));
            }
            // Carries the phase into the next block, so the sine does not jump there even though
            // its frequency changes. Wrapping keeps the number small and its precision steady over
            // a long run.
            phase = std::fmod (phase + step * n, 2.0 * juce::MathConstants<double>::pi);

            // Only the call itself sits inside the lambda, so the work on buffers and random
            // numbers around it stays out of the count.
            figures.allocations.fetch_add (countAllocations ([&] { p.processBlock (buffer, midi); }));

            // Both loops stop at the first bad sample, so the figure counts blocks and not
            // samples.
            bool finite = true;
            for (int ch = 0; ch < channels && finite; ++ch)
            {
                const float* out = buffer.getReadPointer (ch);
                for (int i = 0; i < n && finite; ++i)
                    finite = std::isfinite (out[i]);
            }
            if (! finite)
                figures.nonFiniteBlocks.fetch_add (1);

            figures.blocks.fetch_add (1);
            figures.samples.fetch_add (n);
            // A separate load and store is enough because this thread is the only writer.
            figures.audioSeconds.store (figures.audioSeconds.load() + (double) n / rate);
        }
    }
}

// The weight of each operation, with those named in TORVEXEL_STRESS_SKIP left out.
std::array<int, numOperations> operationWeights()
{
    juce::StringArray skipped;
    if (const char* text = std::getenv ("TORVEXEL_STRESS_SKIP"))
        skipped.addTokens (text, ",", "");
    // Trimming allows spaces after the commas, as in "cable, save state". The names must otherwise
    // match the table exactly, including case.
    skipped.trim();

    std::array<int, numOperations> weights {};
    for (int op = 0; op < numOperations; ++op)
        weights[(size_t) op] = skipped.contains (operationInfo[op].name) ? 0 : operationInfo[op].weight;
    return weights;
}

// Picks an operation by weight.
Operation pickOperation (std::mt19937& rng, const std::array<int, numOperations>& weights)
{
    int total = 0;
    for (const int w : weights)
        total += w;

    // Walks the weights until the draw is used up: with the full table, a draw of 21 becomes 1
    // after cable (20) and -1 after clear cables (2), which picks clear cables. A weight of 0
    // cannot turn the remainder negative, so skipped operations are not picked. The total must be
    // above 0, or the distribution has no valid range.
    int r = std::uniform_int_distribution<int> (0, total - 1) (rng);
    for (int op = 0; op < numOperations; ++op)
    {
        r -= weights[(size_t) op];
        if (r < 0)
            return (Operation) op;
    }
    // Not reached with a positive total, since the largest draw, total - 1, ends at -1 after the
    // last weight.
    return editorReaders;
}

// Renders the same sine through a processor for a number of blocks and returns the main pair.
juce::AudioBuffer<float> playSine (TorVexelAudioProcessor& p, int numBlocks)
{
    // Block size and rate match what bringToKnownState prepares. Each block starts at sample b *
    // 512 of the same sine, so the blocks join without a jump, and two processors given the same
    // count receive identical input.
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> result (2, numBlocks * blockSize);
    for (int b = 0; b < numBlocks; ++b)
    {
        auto block = makeSineBuffer (p, blockSize, 220.0f, 48000.0, 0.3f, b * blockSize);
        process (p, block);
        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return result;
}

// A known state (one without a response file, so the restart brings back the built-in cabinet),
// a restart at 48 kHz, and silence until the built-in response is installed and nothing else is
// on its way to the convolver.
bool bringToKnownState (TorVexelAudioProcessor& p, const juce::MemoryBlock& state, int builtInSize)
{
    // The state goes in before the restart, because it is the following prepare that brings back
    // the built-in cabinet.
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.releaseResources();
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);

    const auto silentBlocks = [&p] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto silence = makeConstantBuffer (p, 512, 0.0f);
            process (p, silence);
        }
    };
    // A builtInSize of 0 means the size is not known yet, and anything beyond the one-sample
    // pass-through counts. With a known size the match must be exact, so a leftover response of
    // another length is not mistaken for the built-in one.
    const auto installed = [&p, builtInSize]
    { return builtInSize <= 0 ? p.getCabinet().getInstalledSize() > 1 : p.getCabinet().getInstalledSize() == builtInSize; };

    // Keeps blocks flowing while waiting, for at least 5 seconds of sleeps before giving up.
    // Running out is not reported here; the final check returns it.
    for (int attempt = 0; attempt < 500 && ! installed(); ++attempt)
    {
        silentBlocks (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // Past any cross-fade, with time for a late response to arrive (it would show in the size).
    for (int settle = 0; settle < 3; ++settle)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        silentBlocks (20);
    }
    // Asked again after settling, because a response that arrived late would have replaced the
    // built-in one and changed the size.
    return installed();
}
} // namespace

TEST (ThreadStress, AudioKeepsPlayingWhileEverythingChanges)
{
    const double seconds = environmentSeconds ("TORVEXEL_STRESS_SECONDS", 3.0);
    // The seed fixes the random draws of both threads but not how they interleave, so a repeated
    // run performs similar work without being identical.
    const auto seed = (unsigned int) environmentNumber ("TORVEXEL_STRESS_SEED", 7411);
    const bool serialisePrepare = environmentNumber ("TORVEXEL_STRESS_UNSERIALISED_PREPARE", 0) == 0;
    std::cout << "[ stress ] " << seconds << " s (TORVEXEL_STRESS_SECONDS), seed " << seed
              << (serialisePrepare ? "" : ", prepare not serialised with the message thread") << std::endl;

    // Declared before the folder and the processors, so it is destroyed last: log lines written
    // while a processor shuts down are still swallowed, and the folder outlives its users.
    QuietLogger quiet;
    TempFolder temp;
    const auto presets = temp.get().getChildFile ("Presets");
    ASSERT_TRUE (presets.createDirectory());

    // Responses: two usable ones, one that is not audio, one that does not exist.
    const auto monoResponse = temp.get().getChildFile ("mono 48k.wav");
    const auto stereoResponse = temp.get().getChildFile ("stereo 44k.wav");
    const auto notAudio = temp.get().getChildFile ("not audio.wav");
    const auto missing = temp.get().getChildFile ("missing.wav");
    writeImpulseWav (monoResponse, 48000.0, 256, 1);
    writeImpulseWav (stereoResponse, 44100.0, 700, 2);
    // The name and the first four characters resemble a WAV file, so a loader has to look further
    // than those to refuse it.
    ASSERT_TRUE (notAudio.replaceWithText ("RIFF? not a wave file at all"));

    auto p = makeProcessor (Layout::allBuses);
    p->setPresetsFolderOverride (presets);
    auto* inputDest = dynamic_cast<juce::AudioParameterChoice*> (p->parameters.getParameter (ParamIDs::inputDest));
    ASSERT_NE (inputDest, nullptr);

    // Saving picks from these names alone, and all four are written before the audio thread
    // starts. Later saves overwrite, so the listing must keep returning exactly four.
    const juce::StringArray presetNames { "Stress A", "Stress B", "Stress \"C\"", "Stress D" };
    for (const auto& name : presetNames)
        ASSERT_TRUE (p->saveUserPresetFile (presets.getChildFile (name)));

    // Seeds the pool with one state, so a restore drawn before the first save still has something
    // to pick.
    std::vector<juce::MemoryBlock> states (1);
    p->getStateInformation (states[0]);

    std::mutex messageThreadWork;
    std::atomic<bool> stop { false };
    AudioFigures audio;
    // The thread works on references to locals of this test, which is why it must be joined before
    // any of them goes away. It gets its own seed so that the two threads do not draw the same
    // sequence.
    std::thread audioSide (audioThread, std::ref (*p), std::ref (messageThreadWork), serialisePrepare, seed + 1,
                           std::cref (stop), std::ref (audio));

    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> routingIndex (0, Patchbay::numJacks - 1);
    std::array<long, numOperations> done {};
    long unreadable = 0, wrongAnswers = 0;
    std::string firstWrongAnswer, firstUnreadable;
    // Counts every wrong answer but keeps the text of the first, as later ones may merely follow
    // from it.
    const auto wrong = [&] (const std::string& what)
    {
        if (wrongAnswers++ == 0)
            firstWrongAnswer = what;
    };

    const auto weights = operationWeights();
    ASSERT_GT (std::accumulate (weights.begin(), weights.end(), 0), 0) << "every operation skipped";

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        const auto op = pickOperation (rng, weights);
        // Held for the whole operation, so a serialised restart falls between operations and not
        // in the middle of one. The audio thread's blocks carry on meanwhile.
        const std::lock_guard<std::mutex> lock (messageThreadWork);

        switch (op)
        {
            case cable:
                p->setRouting (routingIndex (rng), routingIndex (rng), unit (rng) < 0.6f);
                break;

            case clearCables:
                p->clearRouting();
                break;

            case replaceCables:
            {
                // Between 0 and 12 random cells, so the empty set and repeated cells are both
                // possible inputs.
                std::vector<std::pair<int, int>> cells;
                const int count = std::uniform_int_distribution<int> (0, 12) (rng);
                for (int i = 0; i < count; ++i)
                    cells.emplace_back (routingIndex (rng), routingIndex (rng));
                p->replaceRouting (cells);
                break;
            }

            case inputDestination:
                *inputDest = std::uniform_int_distribution<int> (0, 11) (rng);   // as the page's bridge sets it
                break;

            case factoryPreset:
            {
                // Reaches one step beyond each end on purpose: with 10 presets, -1 and 10 are
                // drawn too, and both must be refused.
                const int index = std::uniform_int_distribution<int> (-1, (int) p->getFactoryPresets().size()) (rng);
                const bool exists = index >= 0 && index < (int) p->getFactoryPresets().size();
                if (p->applyFactoryPreset (index).applied != exists)
                    wrong ("factory preset " + std::to_string (index));
                break;
            }

            case saveUserPreset:
            {
                const auto& name = presetNames[std::uniform_int_distribution<int> (0, presetNames.size() - 1) (rng)];
                if (! p->saveUserPresetFile (presets.getChildFile (name)))
                    wrong ("saving " + name.toStdString());
                break;
            }

            case loadUserPresetFile:
            {
                const auto& name = presetNames[std::uniform_int_distribution<int> (0, presetNames.size() - 1) (rng)];
                // Saving is given the bare name, while loading expects the file with its
                // extension.
                if (! p->loadUserPresetFile (presets.getChildFile (name + ".TVpreset")).applied)
                    wrong ("loading the file of " + name.toStdString());
                break;
            }

            case loadUserPresetByName:
            {
                // Mostly real names; now and then one that is missing or would leave the folder.
                const bool real = unit (rng) < 0.8f;
                // The first bad name would lead to an existing preset if it were followed as a
                // path, so refusing it shows that the name itself is rejected and not merely that
                // a file is absent.
                const auto name = real ? presetNames[std::uniform_int_distribution<int> (0, presetNames.size() - 1) (rng)]
                                       : juce::String (unit (rng) < 0.5f ? "../Presets/Stress A" : "No Such Preset");
                if (p->loadUserPresetByName (name).applied != real)
                    wrong ("loading by name " + name.toStdString());
                break;
            }

            case listUserPresets:
                if (p->getUserPresetNames().size() != presetNames.size())
                    wrong ("listing user presets");
                break;

            case saveState:
            {
                juce::MemoryBlock state;
                p->getStateInformation (state);
                if (state.getSize() < 16)
                    wrong ("saving the state");
                // The pool grows to six states and then replaces a random one, so restores mix old
                // and recent states while memory stays bounded.
                if (states.size() < 6)
                    states.push_back (std::move (state));
                else
                    states[(size_t) std::uniform_int_distribution<int> (0, 5) (rng)] = std::move (state);
                break;
            }

            case restoreState:
            {
                const auto& state = states[(size_t) std::uniform_int_distribution<size_t> (0, states.size() - 1) (rng)];
                p->setStateInformation (state.getData(), (int) state.getSize());
                break;
            }

            case loadResponseFile:
            {
                // The order matters: the check below expects the first two to load and the last
                // two to be refused.
                const juce::File* files[] = { &monoResponse, &stereoResponse, &notAudio, &missing };
                const auto which = std::uniform_int_distribution<int> (0, 3) (rng);
                if (p->loadImpulseResponseFile (files[which]->getFullPathName()) != (which < 2))
                    wrong ("loading the response " + files[which]->getFileName().toStdString());
                break;
            }

            case loadDefaultResponse:
                p->loadDefaultImpulseResponse();
                if (! p->getCabinet().isLoaded())
                    wrong ("loading the built-in response");
                break;

            case clearResponse:
                p->clearImpulseResponse();
                // Checked only when restarts are serialised, since an unserialised one could
                // install the built-in cabinet between the clearing and these reads.
                if (serialisePrepare && (p->getCabinet().isLoaded() || p->getCabinet().getFileName().isNotEmpty()))
                    wrong ("clearing the response");
                break;

            case everyParameter:
                for (auto* parameter : p->getParameters())
                    parameter->setValueNotifyingHost (unit (rng));
                break;

            case oneParameter:
            {
                const auto& all = p->getParameters();
                all[std::uniform_int_distribution<int> (0, all.size() - 1) (rng)]->setValueNotifyingHost (unit (rng));
                break;
            }

            case panelState:
                p->setPanelState (unit (rng) < 0.5f, unit (rng) < 0.5f, unit (rng) < 0.5f);
                break;

            case editorReaders:
            {
                // What one tick of the editor's timer and the page's status calls read.
                juce::StringArray bad;
                // Collects failures instead of stopping at the first, so one report shows
                // everything that was off in the same tick.
                const auto check = [&bad] (bool ok, const juce::String& what) { if (! ok) bad.add (what); };

                check (readable (p->getMeters().getInputRMS()) && readable (p->getMeters().getOutputRMS())
                           && readable (p->getMeters().getInputPeak()) && readable (p->getMeters().getOutputPeak()),
                       "meters " + juce::String (p->getMeters().getInputRMS()) + " " + juce::String (p->getMeters().getOutputRMS()) + " "
                           + juce::String (p->getMeters().getInputPeak()) + " " + juce::String (p->getMeters().getOutputPeak()));
                for (int band = 0; band < MetersAndSpectrum::numBands; ++band)
                    check (readable (p->getMeters().getSpectrumBand (band)), "band " + juce::String (band) + " " + juce::String (p->getMeters().getSpectrumBand (band)));
                const int ac = p->acVoltage.load (std::memory_order_relaxed);
                const int plate = p->plateVoltage.load (std::memory_order_relaxed);
                const int bias = p->biasCurrent.load (std::memory_order_relaxed);
                check (ac >= 90 && ac <= 120 && plate >= 359 && plate <= 480 && bias >= 25 && bias <= 40,
                       "voltages " + juce::String (ac) + " " + juce::String (plate) + " " + juce::String (bias));
                const int status = p->getAutogain().getStatus();
                check (status >= 0 && status <= 2, "autogain status " + juce::String (status));
                const auto json = p->getRoutingStateJson();
                check (json.startsWith ("[") && json.endsWith ("]"), "routing " + json);
                check (inputDest->getIndex() >= 0 && inputDest->getIndex() <= 11, "input destination");
                // A restart that is not serialised with this thread may install the built-in
                // cabinet between the two reads.
                if (serialisePrepare)
                    check (p->getCabinet().isLoaded() || p->getCabinet().getFileName().isEmpty(), "a response name without a response");
                p->flushAudioThreadLog();

                // The short circuit means a tick without failures leaves the counter alone. It
                // counts ticks, however many values were bad in each, and the text of the first is
                // kept.
                if (! bad.isEmpty() && unreadable++ == 0)
                    firstUnreadable = bad.joinIntoString (", ").toStdString();
                break;
            }

            // Not an operation and not drawn by pickOperation; listed so that the switch covers
            // the whole enum.
            case numOperations:
                break;
        }

        ++done[(size_t) op];
    }

    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // The order is stop, then join. After that the figures are final and this thread alone uses
    // the processor, so the checks below need no lock.
    stop.store (true);
    audioSide.join();

    long totalOperations = 0;
    std::ostringstream counts;
    for (int op = 0; op < numOperations; ++op)
    {
        totalOperations += done[(size_t) op];
        counts << (op == 0 ? "" : ", ") << operationInfo[op].name << " " << done[(size_t) op];
    }
    std::cout << "[ stress ] " << elapsed << " s: audio thread " << audio.blocks.load() << " blocks, "
              << audio.samples.load() << " samples (" << audio.audioSeconds.load() << " s of audio), "
              << audio.restarts.load() << " restarts; message thread " << totalOperations << " operations ("
              << counts.str() << "); " << quiet.lines.load() << " log lines" << std::endl;

    EXPECT_EQ (audio.nonFiniteBlocks.load(), 0) << "blocks with a sample that is not finite";
    EXPECT_EQ (audio.allocations.load(), 0) << "allocations inside processBlock";
    EXPECT_EQ (unreadable, 0) << "editor reads with an unreadable value; first: " << firstUnreadable;
    EXPECT_EQ (wrongAnswers, 0) << "first: " << firstWrongAnswer;
    EXPECT_GT (audio.blocks.load(), 0);
    // The first prepare is counted as well, so more than 1 means at least one real release and
    // prepare took place.
    EXPECT_GT (audio.restarts.load(), 1);
    // Shorter runs may simply not reach the rare operations, the rarest of which has a weight of 1
    // in 106. Skipped ones are left out of the check at any length.
    if (seconds >= 1.0)
    {
        for (int op = 0; op < numOperations; ++op)
        {
            if (weights[(size_t) op] > 0)
            {
                EXPECT_GT (done[(size_t) op], 0) << operationInfo[op].name;
            }
        }
    }

    // Still sound: given a known state and restarted, the processor plays exactly like a fresh
    // one given the same, so the stress left nothing behind.
    auto fresh = makeProcessor (Layout::allBuses);
    const auto& factory = fresh->getFactoryPresets();
    // Looks for a preset with at least one cable, so the comparison also covers routing. Index 0
    // doubles as "none found", so the search settles on the first match after preset 0 and falls
    // back to preset 0 if there is none.
    int withCables = 0;
    for (int i = 0; i < (int) factory.size() && withCables == 0; ++i)
        for (const auto& row : factory[(size_t) i].cells)
            for (const bool cell : row)
                withCables = cell ? i : withCables;
    fresh->applyFactoryPreset (withCables);
    setParam (*fresh, ParamIDs::bypass, 0.0f);
    juce::MemoryBlock known;
    // Captured once and given to both processors, so the same bytes define the starting point of
    // each.
    fresh->getStateInformation (known);

    // The fresh processor goes first because its installed size is what the stressed one must then
    // reach. Swapping the two would leave no size to compare with.
    ASSERT_TRUE (bringToKnownState (*fresh, known, 0));
    ASSERT_TRUE (bringToKnownState (*p, known, fresh->getCabinet().getInstalledSize()));
    EXPECT_EQ (p->getRoutingStateJson(), fresh->getRoutingStateJson());
    EXPECT_EQ (p->getPatchbay().getActiveCount(), fresh->getPatchbay().getActiveCount());

    // 60 blocks of 512 samples are 30720 samples, or 0.64 seconds at 48 kHz.
    const auto expected = playSine (*fresh, 60);
    const auto actual = playSine (*p, 60);
    float largestDifference = 0.0f, largest = 0.0f;
    bool finite = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            // Tracked separately because a NaN loses the comparison inside jmax and would leave
            // both maxima unchanged, so the difference alone could look fine.
            finite = finite && std::isfinite (actual.getSample (ch, i));
            largest = juce::jmax (largest, std::abs (actual.getSample (ch, i)));
            largestDifference = juce::jmax (largestDifference, std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)));
        }
    EXPECT_TRUE (finite);
    // Two silent processors would also agree perfectly, so the comparison below means something
    // only if there is a signal. Its limit of 1.0e-4 is 80 dB below full scale.
    EXPECT_GT (largest, 0.01f) << "the processor went silent";
    EXPECT_LT (largestDifference, 1.0e-4f) << "the stressed processor plays differently from a fresh one";
}
