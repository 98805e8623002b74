// How fast the amplifier runs.
//
// Processor/...: processBlock as an audio interface drives it: mono in, stereo main out (the node
// and cabinet outputs disabled), 48 kHz, blocks of 256, the built-in cabinet installed, the
// automatic gain locked and the spectrum analysers on but no editor open (so the meters, the
// spectrum and the readouts are not measured); for each oversampling factor, with no cables and
// with the cables of the "Node Chaos" and "Insane" presets.
//
// Breakdown/...: the same with the spectrum analysers, the cabinet or the automatic gain off
// (or all three), or with the displays watched as with the editor open, to show where the time
// goes.
//
// Blocks/...: the same as Processor/.../no cables in blocks of 32, 64 and 256 samples.
//
// Convolver/...: the cabinet's convolver alone against the framework's uniform one it replaced.
//
// RenderTool/...: the torvexel-render program end to end on a 60-second file made here (in
// blocks of 32 and 256 too).
//
// Counters: ns_per_sample (per input sample, i.e. per stereo output frame) and x_realtime
// (seconds of audio processed per second of one core). Times are CPU time of the thread, read once
// per batch of 32 blocks (or, for the program, of the child process), so other work on the machine
// disturbs them little.

#include "engine/OfflineHost.h"
#include "engine/PartitionedConvolver.h"
#include "engine/ResponseLevel.h"
#include "engine/ResponseResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// User and system time of the finished child processes so far.
double childrenCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}
constexpr int defaultBlockSize = 256;
constexpr int samplesPerReading = 32 * defaultBlockSize;

class DiscardingLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Something like a guitar's direct output: plucked notes, each a few harmonics that die away,
// a new note every half second, peaks around 0.3.
juce::AudioBuffer<float> makeGuitarSignal (double rate, double seconds)
{
    const int length = (int) (rate * seconds);
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 196.0, 110.0 };
    const int noteLength = (int) (rate * 0.5);
    juce::AudioBuffer<float> buffer (1, length);
    juce::Random random (1234);

    for (int i = 0; i < length; ++i)
    {
        const double f = notes[(i / noteLength) % 8];
        const double t = (double) (i % noteLength) / rate;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t) * std::exp (-t * (2.0 + h)) / h;
        x += (t < 0.005 ? 0.05 : 0.0005) * (random.nextDouble() * 2.0 - 1.0);
        buffer.setSample (0, i, (float) (0.18 * x));
    }

    return buffer;
}

const juce::AudioBuffer<float>& guitarSignal()
{
    static const auto signal = makeGuitarSignal (sampleRate, 10.0);
    return signal;
}

void reportSpeed (benchmark::State& state, double seconds, juce::int64 samples, double rate)
{
    if (seconds <= 0.0 || samples <= 0)
        return;
    state.counters["ns_per_sample"] = seconds * 1.0e9 / (double) samples;
    state.counters["x_realtime"] = ((double) samples / rate) / seconds;
}

//==============================================================================================
struct Variant
{
    bool cabinet = true, spectrum = true, autogain = true, watched = false;
    int blockSize = defaultBlockSize;
};

void processorBenchmark (benchmark::State& state, int oversampling, int preset, Variant variant = {})
{
    const int blockSize = variant.blockSize;
    const int blocksPerReading = samplesPerReading / blockSize;

    auto processor = OfflineHost::makeDeviceProcessor();
    if (processor == nullptr)
    {
        state.SkipWithError ("the processor refused a mono-in, stereo-out layout");
        return;
    }

    if (variant.cabinet)
        processor->loadDefaultImpulseResponse();
    processor->watchDisplays (variant.watched);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    if (! variant.cabinet)
        processor->clearImpulseResponse();
    buffer.clear();
    processor->processBlock (buffer, midi);   // the device's first block

    if (preset >= 0)
        processor->applyFactoryPreset (preset);
    OfflineHost::setPlainValue (*processor, ParamIDs::oversampling, (float) oversampling);
    OfflineHost::setPlainValue (*processor, ParamIDs::spectrumViz, variant.spectrum ? 1.0f : 0.0f);
    OfflineHost::setPlainValue (*processor, ParamIDs::autogain, variant.autogain ? 1.0f : 0.0f);
    if (variant.autogain)
        processor->requestAutogainCalibration();

    if (const auto problem = OfflineHost::settle (*processor, blockSize, variant.cabinet); problem.isNotEmpty())
    {
        state.SkipWithError (problem.toRawUTF8());
        return;
    }

    const auto& signal = guitarSignal();
    const int length = signal.getNumSamples();
    int position = 0;
    double total = 0.0;
    juce::int64 samples = 0;

    const auto nextBlock = [&]
    {
        juce::FloatVectorOperations::copy (buffer.getWritePointer (0), signal.getReadPointer (0, position), blockSize);
        juce::FloatVectorOperations::clear (buffer.getWritePointer (1), blockSize);
        position = position + 2 * blockSize <= length ? position + blockSize : 0;
    };

    // Two seconds of guitar before the clock starts: caches, branch predictors and the analyser's
    // and convolver's buffers are then as they are in the middle of a song.
    for (int i = 0; i < (int) (2.0 * sampleRate) / blockSize; ++i)
    {
        nextBlock();
        processor->processBlock (buffer, midi);
    }

    // The thread's CPU clock costs about 1.5 us per reading on a virtual machine (a system call),
    // as much as a quarter of a block at 1x: each reading therefore spans a batch of blocks, and
    // the batch's input is copied into place before the clock starts.
    std::vector<juce::AudioBuffer<float>> batch ((size_t) blocksPerReading, juce::AudioBuffer<float> (2, blockSize));

    for (auto _ : state)
    {
        for (auto& b : batch)
        {
            nextBlock();
            b.makeCopyOf (buffer, true);
        }

        const double start = threadCpuSeconds();
        for (auto& b : batch)
            processor->processBlock (b, midi);
        const double seconds = threadCpuSeconds() - start;

        benchmark::DoNotOptimize (batch.back().getReadPointer (1)[blockSize - 1]);
        state.SetIterationTime (seconds);
        total += seconds;
        samples += (juce::int64) blocksPerReading * blockSize;
    }

    processor->flushAudioThreadLog();

    if ((variant.autogain && processor->getAutogain().getState() != AutogainState::Locked)
        || (variant.cabinet && processor->getCabinet().getInstalledSize() <= 1))
        state.SkipWithError ("the amplifier left its settled state while being timed");

    reportSpeed (state, total, samples, sampleRate);
}

//==============================================================================================
// The cabinet's convolver alone, and the framework's uniform one it replaced, on the built-in
// response at 48 kHz: one channel (a mono guitar), in blocks of the given size.
juce::AudioBuffer<float> builtInResponseAt48k()
{
    auto response = Cabinet::decode (Cabinet::getBuiltInData());
    ResponseLevel::trimAndNormalise (response.samples);
    return ResponseResampler::resample (response.samples, response.sampleRate, sampleRate);
}

template <typename Process>
void timeConvolver (benchmark::State& state, int blockSize, Process&& process)
{
    const auto& signal = guitarSignal();
    juce::AudioBuffer<float> buffer (1, samplesPerReading);
    int position = 0;
    double total = 0.0;
    juce::int64 samples = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerReading; ++i)
        {
            buffer.setSample (0, i, signal.getSample (0, position));
            position = (position + 1) % signal.getNumSamples();
        }

        const double start = threadCpuSeconds();
        for (int offset = 0; offset < samplesPerReading; offset += blockSize)
            process (buffer.getWritePointer (0, offset), blockSize);
        const double seconds = threadCpuSeconds() - start;

        benchmark::DoNotOptimize (buffer.getReadPointer (0)[samplesPerReading - 1]);
        state.SetIterationTime (seconds);
        total += seconds;
        samples += samplesPerReading;
    }

    reportSpeed (state, total, samples, sampleRate);
}

void ownConvolverBenchmark (benchmark::State& state, int blockSize, std::vector<PartitionedConvolver::Level> partitions = {})
{
    PartitionedConvolver convolver;
    convolver.prepare (builtInResponseAt48k(), blockSize, std::move (partitions));
    juce::String levels;
    for (const auto& level : convolver.getLevels())
        levels << (levels.isEmpty() ? "" : " + ") << level.count << " x " << level.size;
    state.SetLabel (levels.toStdString());

    timeConvolver (state, blockSize, [&] (float* samples, int count)
                   { convolver.process (&samples, &samples, 1, count, false); });
}

void frameworkConvolverBenchmark (benchmark::State& state, int blockSize)
{
    juce::dsp::Convolution convolution;
    convolution.loadImpulseResponse (builtInResponseAt48k(), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolution.prepare ({ sampleRate, (juce::uint32) blockSize, 1 });

    timeConvolver (state, blockSize, [&] (float* samples, int count)
                   {
                       juce::dsp::AudioBlock<float> block (&samples, 1, (size_t) count);
                       convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
                   });
}

//==============================================================================================
// A 60-second mono 24-bit WAV of the guitar signal, written once.
const juce::File& sixtySecondFile()
{
    static const juce::TemporaryFile file (".wav");
    static const bool written = []
    {
        const auto& loop = guitarSignal();
        juce::AudioBuffer<float> audio (1, (int) (60.0 * sampleRate));
        for (int i = 0; i < audio.getNumSamples(); i += loop.getNumSamples())
            audio.copyFrom (0, i, loop, 0, 0, juce::jmin (loop.getNumSamples(), audio.getNumSamples() - i));

        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file.getFile());
        if (! stream->openedOk())
            return false;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }();

    static const juce::File none;
    return written ? file.getFile() : none;
}

void renderToolBenchmark (benchmark::State& state, juce::StringArray extraArguments)
{
    const auto& input = sixtySecondFile();
    if (! input.existsAsFile())
    {
        state.SkipWithError ("could not write the 60-second input file");
        return;
    }

    juce::TemporaryFile output (".wav");
    juce::StringArray command { TORVEXEL_RENDER_PROGRAM, "--json", "--quiet" };
    command.addArray (extraArguments);
    command.addArray (juce::StringArray { input.getFullPathName(), output.getFile().getFullPathName() });

    double toolFactor = 0.0, wallSeconds = 0.0, cpuSeconds = 0.0;
    juce::int64 frames = 0;
    int runs = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        const double cpuBefore = childrenCpuSeconds();
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut))
        {
            state.SkipWithError ("could not start torvexel-render");
            return;
        }
        const auto printed = process.readAllProcessOutput();
        if (! process.waitForProcessToFinish (600000))
        {
            state.SkipWithError ("torvexel-render did not finish");
            return;
        }
        const double wall = std::chrono::duration<double> (Clock::now() - start).count();
        const double cpu = childrenCpuSeconds() - cpuBefore;

        const auto summary = juce::JSON::parse (printed);
        if (process.getExitCode() != 0 || ! summary.isObject())
        {
            state.SkipWithError (("torvexel-render failed: " + printed).toRawUTF8());
            return;
        }

        state.SetIterationTime (cpu);
        wallSeconds += wall;
        cpuSeconds += cpu;
        toolFactor += (double) summary["realtimeFactor"];
        frames += (juce::int64) summary["frames"];
        ++runs;
    }

    // x_realtime is the whole program's: CPU time from start to exit, so it includes loading
    // the cabinet and settling the amplifier. x_realtime_reported is the program's own figure
    // for reading, processing and writing (wall time), x_realtime_wall the whole run's wall time.
    reportSpeed (state, cpuSeconds, frames, sampleRate);
    state.counters["x_realtime_reported"] = toolFactor / juce::jmax (1, runs);
    if (wallSeconds > 0.0)
        state.counters["x_realtime_wall"] = ((double) frames / sampleRate) / wallSeconds;
}

void registerBenchmarks()
{
    struct Routing
    {
        const char* name;
        int preset;
    };
    const char* factors[] = { "1x", "2x", "4x", "8x" };

    for (int oversampling = 0; oversampling < 4; ++oversampling)
        for (const auto& routing : { Routing { "no cables", -1 }, Routing { "Node Chaos cables", 5 },
                                     Routing { "Insane cables", 7 } })
        {
            const auto name = juce::String ("Processor/") + factors[oversampling] + "/" + routing.name;
            benchmark::RegisterBenchmark (name.toRawUTF8(), [oversampling, routing] (benchmark::State& state)
                                          { processorBenchmark (state, oversampling, routing.preset); })
                ->MinWarmUpTime (0.2)
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond);
        }

    // Where the time goes: the same processor with parts switched off (no cables).
    struct Part
    {
        const char* name;
        Variant variant;
    };
    for (int oversampling : { 0, 3 })
        for (const auto& part : { Part { "without spectrum", { true, false, true } },
                                  Part { "without cabinet", { false, true, true } },
                                  Part { "without autogain", { true, true, false } },
                                  Part { "circuit only", { false, false, false } },
                                  Part { "displays watched", { true, true, true, true } } })
        {
            const auto name = juce::String ("Breakdown/") + factors[oversampling] + "/" + part.name;
            benchmark::RegisterBenchmark (name.toRawUTF8(), [oversampling, part] (benchmark::State& state)
                                          { processorBenchmark (state, oversampling, -1, part.variant); })
                ->MinWarmUpTime (0.2)
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond);
        }

    // The cost of small blocks: the same processor (no cables) in blocks of 32, 64 and 256.
    for (int oversampling : { 0, 3 })
        for (int blockSize : { 32, 64, 256 })
        {
            const auto name = juce::String ("Blocks/") + factors[oversampling] + "/" + juce::String (blockSize);
            benchmark::RegisterBenchmark (name.toRawUTF8(), [oversampling, blockSize] (benchmark::State& state)
                                          {
                                              Variant variant;
                                              variant.blockSize = blockSize;
                                              processorBenchmark (state, oversampling, -1, variant);
                                          })
                ->MinWarmUpTime (0.2)
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond);
        }

    for (int blockSize : { 32, 64, 256, 512 })
    {
        benchmark::RegisterBenchmark (("Convolver/partitioned/" + juce::String (blockSize)).toRawUTF8(),
                                      [blockSize] (benchmark::State& state) { ownConvolverBenchmark (state, blockSize); })
            ->MinWarmUpTime (0.2)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark (("Convolver/framework/" + juce::String (blockSize)).toRawUTF8(),
                                      [blockSize] (benchmark::State& state) { frameworkConvolverBenchmark (state, blockSize); })
            ->MinWarmUpTime (0.2)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond);
    }

    // Other partitions than the chosen ones, for comparison (the built-in response is 1,152
    // samples long at 48 kHz once trimmed).
    struct Partitions
    {
        int blockSize;
        std::vector<PartitionedConvolver::Level> levels;
    };
    for (const auto& p : { Partitions { 32, { { 32, 36 } } }, Partitions { 32, { { 32, 4 }, { 128, 8 } } },
                           Partitions { 32, { { 32, 2 }, { 64, 1 }, { 128, 8 } } }, Partitions { 32, { { 32, 2 }, { 64, 17 } } },
                           Partitions { 32, { { 32, 4 }, { 128, 1 }, { 256, 4 } } }, Partitions { 32, { { 32, 8 }, { 256, 4 } } },
                           Partitions { 32, { { 32, 2 }, { 64, 1 }, { 128, 1 }, { 256, 4 } } }, Partitions { 32, { { 64, 18 } } },
                           Partitions { 64, { { 64, 18 } } }, Partitions { 64, { { 64, 2 }, { 128, 8 } } }, Partitions { 64, { { 64, 4 }, { 256, 4 } } },
                           Partitions { 256, { { 256, 5 } } }, Partitions { 256, { { 128, 9 } } }, Partitions { 256, { { 256, 2 }, { 512, 2 } } } })
    {
        juce::String name ("ConvolverPartitions/" + juce::String (p.blockSize) + "/");
        for (const auto& level : p.levels)
            name << level.count << "x" << level.size << (&level != &p.levels.back() ? "+" : "");
        benchmark::RegisterBenchmark (name.toRawUTF8(), [p] (benchmark::State& state) { ownConvolverBenchmark (state, p.blockSize, p.levels); })
            ->MinWarmUpTime (0.1)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond);
    }

    benchmark::RegisterBenchmark ("RenderTool/60s/1x", [] (benchmark::State& state)
                                  { renderToolBenchmark (state, {}); })
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond)
        ->Iterations (3);

    benchmark::RegisterBenchmark ("RenderTool/60s/8x", [] (benchmark::State& state)
                                  { renderToolBenchmark (state, { "--set", "oversampling=3" }); })
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond)
        ->Iterations (3);

    for (const char* block : { "32", "256" })
        benchmark::RegisterBenchmark ((juce::String ("RenderTool/60s/1x/block ") + block).toRawUTF8(),
                                      [block] (benchmark::State& state) { renderToolBenchmark (state, { "--block", block }); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond)
            ->Iterations (3);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    DiscardingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    registerBenchmarks();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
