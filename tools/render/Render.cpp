#include "tools/render/Render.h"

#include "io/AudioFileReading.h"
#include "io/JsonText.h"
#include "tools/render/MidiFileEvents.h"
#include "engine/OfflineHost.h"
#include "io/SafeFileWrite.h"
#include "engine/circuit/SimdLanes.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::String quoted (const juce::String& text)
{
    return "'" + text + "'";
}

juce::String formatNumber (double value)
{
    if (value == std::floor (value) && std::abs (value) < 1.0e15)
        return juce::String ((juce::int64) value);

    return juce::String (value, 4).trimCharactersAtEnd ("0");
}

juce::String jsonNumber (double value, int decimals)
{
    if (! std::isfinite (value))
        value = 0.0;

    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

double toDecibels (double linear)
{
    return linear > 0.0 ? juce::jmax (silenceDb, 20.0 * std::log10 (linear)) : silenceDb;
}

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

RenderResult badInput (const juce::String& message)
{
    RenderResult result;
    result.exitCode = RenderResult::badInput;
    result.error = message;
    return result;
}

RenderResult failure (int exitCode, const juce::String& message)
{
    RenderResult result;
    result.exitCode = exitCode;
    result.error = message;
    return result;
}


// The format writer owns the stream it is given and deletes it after it has completed the
// header; the file behind it stays with the render, which then finishes it and checks the answer.
class StreamInto final : public juce::OutputStream
{
public:
    explicit StreamInto (juce::OutputStream& t) : target (t) {}

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 newPosition) override { return target.setPosition (newPosition); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

// The finished file read back the way any reader would take it: its header must promise exactly
// the frames that were rendered, in two channels, and the file must hold them all. Empty when it
// does; otherwise what is wrong.
juce::String checkWrittenRender (const juce::File& file, juce::int64 frames)
{
    const auto opened = openAudioFile (file, AudioFileLimits::forRecording());
    if (opened.reader == nullptr)
        return "the written file cannot be read back (it " + opened.problem + ")";
    if (opened.reader->numChannels != 2)
        return "the written file has " + juce::String ((int) opened.reader->numChannels) + " channels instead of 2";
    if (opened.reader->lengthInSamples != frames)
        return "the written file holds " + juce::String (opened.reader->lengthInSamples) + " frames instead of "
             + juce::String (frames);
    return {};
}

// The longest output file name: the hidden temporary file written beside it has a longer one
// (a dot, "_temp" and a random number added), and a file system allows 255 bytes.
constexpr int maxOutputNameBytes = 225;

// A path the user typed that ends in a separator names a folder, even when a file of that name
// exists; the file classes would quietly drop the separator.
bool namesAFolder (const juce::String& path)
{
    return path.endsWithChar ('/');
}

// A factory preset index, or a preset file; decided against the processor's own preset list.
struct PresetChoice
{
    int factoryIndex = -1;
    juce::File file;
};

bool resolvePreset (const TorVexelAudioProcessor& processor, const juce::String& text, PresetChoice& choice,
                    juce::String& error)
{
    const auto& presets = processor.getFactoryPresets();
    const int count = (int) presets.size();

    if (int index = -1; render_text::parseWholeNumber (text.trim(), index))
    {
        if (index >= count)
        {
            error = "preset index " + text.trim() + " is out of range (0-" + juce::String (count - 1) + ")";
            return false;
        }
        choice.factoryIndex = index;
        return true;
    }

    for (int i = 0; i < count; ++i)
        if (presets[(size_t) i].name.equalsIgnoreCase (text.trim()))
        {
            choice.factoryIndex = i;
            return true;
        }

    const auto file = resolvePath (text);
    if (file.existsAsFile())
    {
        if (namesAFolder (text))
        {
            error = "preset " + quoted (text) + " ends in '/' and so names a folder, not a file";
            return false;
        }

        if (const auto problem = UserPresets::check (file); problem.isNotEmpty())
        {
            error = "preset file " + quoted (file.getFullPathName()) + " " + problem;
            return false;
        }

        choice.file = file;
        return true;
    }

    if (file.isDirectory())
    {
        error = "preset " + quoted (text) + " is a folder, not a preset file";
        return false;
    }

    if (text.endsWithIgnoreCase (".TVpreset") || text.containsChar ('/'))
    {
        error = "preset file " + quoted (file.getFullPathName()) + " does not exist";
        return false;
    }

    juce::StringArray names;
    for (const auto& preset : presets)
        names.add (preset.name);
    error = "unknown preset " + quoted (text) + " (factory presets: " + names.joinIntoString (", ")
          + "; or a .TVpreset file)";
    return false;
}

struct ResolvedSetting
{
    juce::String id;
    float value = 0.0f;
};

bool resolveSettings (TorVexelAudioProcessor& processor, const std::vector<RenderOptions::Setting>& settings,
                      std::vector<ResolvedSetting>& resolved, juce::String& error)
{
    for (const auto& setting : settings)
    {
        auto* parameter = processor.parameters.getParameter (setting.id);

        if (parameter == nullptr)
        {
            juce::StringArray ids;
            for (auto* p : processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                    ids.add (withId->paramID);
            error = "unknown parameter ID " + quoted (setting.id) + " (known IDs: " + ids.joinIntoString (", ") + ")";
            return false;
        }

        const auto range = parameter->getNormalisableRange();
        const auto span = formatNumber (range.start) + " to " + formatNumber (range.end);

        if (setting.value < (double) range.start || setting.value > (double) range.end)
        {
            error = "value " + setting.valueText + " for " + setting.id + " is outside its range " + span;
            return false;
        }

        if (parameter->isDiscrete() && setting.value != std::floor (setting.value))
        {
            error = "value " + setting.valueText + " for " + setting.id + " must be a whole number from " + span;
            return false;
        }

        resolved.push_back ({ setting.id, (float) setting.value });
    }

    return true;
}

std::unique_ptr<juce::AudioFormat> makeOutputFormat (const juce::File& output)
{
    const auto extension = output.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == ".aif" || extension == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    return nullptr;
}
} // namespace


//==============================================================================================
namespace
{
struct ClippedLevels
{
    float peak = 0.0f;
    double sumSquares = 0.0;
};

// Clips n samples to full scale into `written` (anything not finite becomes silence) and
// measures what is written: the largest magnitude, and the sum of squares in double precision,
// four at a time where the machine has vector lanes.
ClippedLevels clipForWriting (const float* data, float* written, int n) noexcept
{
    ClippedLevels levels;
    int i = 0;

   #if TORVEXEL_HAS_SSE2
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    __m128 largest = _mm_setzero_ps();
    __m128d sumLow = _mm_setzero_pd(), sumHigh = _mm_setzero_pd();

    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        const __m128 finite = _mm_cmplt_ps (_mm_and_ps (x, magnitude), infinity);
        const __m128 clipped = _mm_and_ps (finite, _mm_max_ps (_mm_set1_ps (-1.0f), _mm_min_ps (x, _mm_set1_ps (1.0f))));
        _mm_storeu_ps (written + i, clipped);
        largest = _mm_max_ps (largest, _mm_and_ps (clipped, magnitude));
        const __m128d low = _mm_cvtps_pd (clipped);
        const __m128d high = _mm_cvtps_pd (_mm_movehl_ps (clipped, clipped));
        sumLow = _mm_add_pd (sumLow, _mm_mul_pd (low, low));
        sumHigh = _mm_add_pd (sumHigh, _mm_mul_pd (high, high));
    }

    float lanes[4];
    _mm_storeu_ps (lanes, largest);
    levels.peak = juce::jmax (juce::jmax (lanes[0], lanes[1]), juce::jmax (lanes[2], lanes[3]));
    double sums[2];
    _mm_storeu_pd (sums, _mm_add_pd (sumLow, sumHigh));
    levels.sumSquares = sums[0] + sums[1];
   #endif

    for (; i < n; ++i)
    {
        const float x = std::isfinite (data[i]) ? juce::jlimit (-1.0f, 1.0f, data[i]) : 0.0f;
        written[i] = x;
        levels.peak = juce::jmax (levels.peak, std::abs (x));
        levels.sumSquares += (double) x * (double) x;
    }

    return levels;
}

} // namespace

// Full scale -1 and below to the smallest integer, 1 and above to the largest, anything between
// scaled by the largest and rounded to the nearest (halves to even) in double precision: the
// framework writer's own conversion, four samples at a time where the machine has vector lanes
// (whose conversion to integers rounds to nearest even too).
void convertForWriting (const float* data, int* destination, int n) noexcept
{
    constexpr double scale = (double) std::numeric_limits<int>::max();
    int i = 0;

   #if TORVEXEL_HAS_SSE2
    const __m128d scaleLanes = _mm_set1_pd (scale);
    const __m128i smallest = _mm_set1_epi32 (std::numeric_limits<int>::min());
    const __m128i largest = _mm_set1_epi32 (std::numeric_limits<int>::max());
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        const __m128i low = _mm_cvtpd_epi32 (_mm_mul_pd (_mm_cvtps_pd (x), scaleLanes));
        const __m128i high = _mm_cvtpd_epi32 (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (x, x)), scaleLanes));
        __m128i value = _mm_unpacklo_epi64 (low, high);
        const __m128i atBottom = _mm_castps_si128 (_mm_cmple_ps (x, _mm_set1_ps (-1.0f)));
        const __m128i atTop = _mm_castps_si128 (_mm_cmpge_ps (x, _mm_set1_ps (1.0f)));
        value = _mm_or_si128 (_mm_andnot_si128 (atBottom, value), _mm_and_si128 (atBottom, smallest));
        value = _mm_or_si128 (_mm_andnot_si128 (atTop, value), _mm_and_si128 (atTop, largest));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), value);
    }
   #endif

    for (; i < n; ++i)
    {
        const double x = data[i];
        if (x <= -1.0)
            destination[i] = std::numeric_limits<int>::min();
        else if (x >= 1.0)
            destination[i] = std::numeric_limits<int>::max();
        else
            destination[i] = juce::roundToInt (scale * x);
    }
}

namespace
{
juce::String interruptedMessage (const juce::File& output)
{
    return "interrupted; " + quoted (output.getFullPathName()) + " was not written";
}

//------------------------------------------------------------------------------ the files
// The files the render reads and writes.
struct RenderFiles
{
    juce::File input, output, impulseResponse;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormat> outputFormat;
};

// The input opened, the output's name, format and folder checked and the impulse response decoded,
// before anything is written. Empty when all are fit; otherwise why not.
juce::String openFiles (const RenderOptions& options, RenderFiles& files)
{
    files.input = resolvePath (options.inputPath);
    if (namesAFolder (options.inputPath))
        return "input " + quoted (options.inputPath) + " ends in '/' and so names a folder, not a file";

    auto openedInput = openAudioFile (files.input, AudioFileLimits::forRecording());
    if (openedInput.reader == nullptr)
        return "input file " + quoted (files.input.getFullPathName()) + " " + openedInput.problem;
    files.reader = std::move (openedInput.reader);

    if ((int) files.reader->numChannels < 1)
        return "input file " + quoted (files.input.getFullPathName()) + " has no channels";
    if (files.reader->lengthInSamples <= 0)
        return "input file " + quoted (files.input.getFullPathName()) + " has no audio";

    const auto& outputFile = files.output = resolvePath (options.outputPath);
    if (namesAFolder (options.outputPath))
        return "output " + quoted (options.outputPath) + " ends in '/' and so names a folder; give a file name";
    if (outputFile.getFileName().getNumBytesAsUTF8() > (size_t) maxOutputNameBytes)
        return "output file name " + quoted (outputFile.getFileName()) + " is too long ("
             + juce::String ((int) outputFile.getFileName().getNumBytesAsUTF8()) + " bytes; at most "
             + juce::String (maxOutputNameBytes) + ")";
    files.outputFormat = makeOutputFormat (outputFile);
    if (files.outputFormat == nullptr)
        return "unknown output format " + quoted (outputFile.getFileExtension()) + " for " + quoted (outputFile.getFullPathName())
             + ": use .wav, .aif or .aiff";
    if (outputFile.isDirectory())
        return "output " + quoted (outputFile.getFullPathName()) + " is a folder";
    if (! outputFile.getParentDirectory().isDirectory())
        return "the folder of output " + quoted (outputFile.getFullPathName()) + " does not exist";
    if (! outputFile.getParentDirectory().hasWriteAccess())
        return "cannot write to the folder " + quoted (outputFile.getParentDirectory().getFullPathName());

    if (options.cabinet == RenderOptions::Cabinet::file)
    {
        files.impulseResponse = resolvePath (options.irPath);
        if (namesAFolder (options.irPath))
            return "impulse response " + quoted (options.irPath) + " ends in '/' and so names a folder, not a file";

        // Checked exactly as the cabinet will check it when it installs the file below.
        const auto response = Cabinet::decode (files.impulseResponse);
        if (response.problem.isNotEmpty())
            return "impulse response file " + quoted (files.impulseResponse.getFullPathName()) + " " + response.problem;
    }

    return {};
}

//------------------------------------------------------------------------------ the amplifier
// What the options ask of the amplifier, checked against it before anything is written.
struct AmplifierChoices
{
    PresetChoice preset;
    std::vector<ResolvedSetting> settings;
    std::vector<MidiBinding> midiBindings;
    MidiFileEvents midiEvents;
};

// Empty when the preset, the settings, the MIDI bindings and the MIDI file are all good;
// otherwise why not.
juce::String checkChoices (TorVexelAudioProcessor& processor, const RenderOptions& options, double sampleRate,
                           AmplifierChoices& choices)
{
    juce::String error;
    if (options.preset.isNotEmpty() && ! resolvePreset (processor, options.preset, choices.preset, error))
        return error;

    if (! resolveSettings (processor, options.settings, choices.settings, error))
        return error;

    // The MIDI bindings and the MIDI file, checked before anything is written.
    for (const auto& mapping : options.midiMappings)
    {
        const auto target = MidiTarget::fromId (mapping.target);
        if (! target.isValid())
            return "--midi-map " + quoted (mapping.text) + ": " + quoted (mapping.target)
                 + " is not a parameter ID, tuner, next_preset, previous_preset or cable:SRC:DST (0-10)";
        const auto mode = mapping.mode.isEmpty() ? std::optional<MidiMode> (defaultMidiMode (target)) : midiModeFromName (mapping.mode);
        if (! mode.has_value())
            return "--midi-map " + quoted (mapping.text) + ": the mode " + quoted (mapping.mode)
                 + " is not continuous, latch, toggle or choice";
        choices.midiBindings.push_back ({ mapping.channel, mapping.controller, target, *mode });
    }

    if (options.midiPath.isNotEmpty())
    {
        const auto midiFile = resolvePath (options.midiPath);
        choices.midiEvents = MidiFileReading::read (midiFile, sampleRate);
        if (choices.midiEvents.problem.isNotEmpty())
            return "MIDI file " + quoted (midiFile.getFullPathName()) + " " + choices.midiEvents.problem;
    }

    return {};
}

// The device started with its cabinet, and its first block played with the default settings.
// Empty when it started; otherwise why not.
juce::String startDevice (TorVexelAudioProcessor& processor, const RenderOptions& options, const juce::File& impulseResponse,
                          double sampleRate)
{
    const int blockSize = options.blockSize;

    // The cabinet is chosen before the device starts: preparing the convolver then builds it
    // from that response straight away, so no cross-fade from a placeholder is ever heard.
    if (options.cabinet == RenderOptions::Cabinet::file)
    {
        if (! processor.loadImpulseResponseFile (impulseResponse.getFullPathName()))
            return "impulse response file " + quoted (impulseResponse.getFullPathName()) + " changed while it was read";
    }
    else if (options.cabinet == RenderOptions::Cabinet::builtIn)
        processor.loadDefaultImpulseResponse();

    processor.setNonRealtime (true);
    OfflineHost::prepare (processor, sampleRate, blockSize);

    if (options.cabinet == RenderOptions::Cabinet::none)
        processor.clearImpulseResponse();

    // The device's first block: the amplifier starts with its default settings, as it does in
    // the application, and the settings below then arrive the way a user's would.
    juce::AudioBuffer<float> silence (OfflineHost::bufferChannels (processor), blockSize);
    OfflineHost::processSilence (processor, silence);
    return {};
}

// The preset, the settings, the cables, the guitar cable's equaliser and the MIDI bindings, in
// that order, the way a user's would arrive; then the automatic gain asked to measure them.
// Empty when all applied; otherwise why not.
juce::String applyChoices (TorVexelAudioProcessor& processor, const RenderOptions& options, const AmplifierChoices& choices)
{
    const auto& preset = choices.preset;
    if (preset.factoryIndex >= 0)
        processor.applyFactoryPreset (preset.factoryIndex);
    else if (preset.file != juce::File() && ! processor.applyUserPresetFile (preset.file))
        return "preset file " + quoted (preset.file.getFullPathName()) + " is not a TorVexel preset";

    for (const auto& setting : choices.settings)
        OfflineHost::setPlainValue (processor, setting.id.toRawUTF8(), setting.value);

    for (size_t i = 0; i < options.cables.size(); ++i)
    {
        const auto [source, destination] = options.cables[i];
        processor.setRouting (source, destination, true);
        if (i < options.cableSettings.size())
        {
            const auto& eq = options.cableSettings[i];
            processor.setCableEQ (source, destination, eq.low, eq.mid, eq.high, eq.mix, eq.phase);
        }
    }

    if (options.inputEqGiven)
    {
        // The guitar cable exists only when the guitar enters at a chosen jack.
        if (TorVexelParameters::choiceIndex (OfflineHost::plainValue (processor, ParamIDs::inputDest, 0.0f), 12) == 0)
            return "--input-eq needs a guitar cable: set input_dest to 1-11 (--set input_dest=N) or use a preset that has one";
        const auto& eq = options.inputEq;
        processor.setCableEQ (Patchbay::guitarJack, 0, eq.low, eq.mid, eq.high, eq.mix, eq.phase);
    }

    for (const auto& binding : choices.midiBindings)
        processor.getMidiMap().addBinding (binding);

    // Nobody watches the spectrum of a render: the analyser's transforms are skipped (it shapes
    // nothing that is heard).
    OfflineHost::setPlainValue (processor, ParamIDs::spectrumViz, 0.0f);

    // The automatic gain measures the final settings, cables included, as after a preset load.
    if (TorVexelParameters::isOn (OfflineHost::plainValue (processor, ParamIDs::autogain, 1.0f))
        && ! TorVexelParameters::isOn (OfflineHost::plainValue (processor, ParamIDs::bypass, 0.0f)))
        processor.requestAutogainCalibration();

    return {};
}

//------------------------------------------------------------------------------ the render
// The render's own file: a hidden temporary file beside the output, and the format writer on it.
// Declared in this order so that the format writer, which completes the header when it goes, goes
// first, then the file, then the temporary file's name (which deletes what is left).
struct OutputFile
{
    explicit OutputFile (const juce::File& output)
        : temporary (output, juce::TemporaryFile::useHiddenFile), file (temporary.getFile())
    {
    }

    juce::TemporaryFile temporary;
    CheckedFileWriter file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

// The temporary file created and a stereo 24-bit writer on it; empty when both are, otherwise why not.
juce::String createWriter (OutputFile& out, const juce::File& outputFile, juce::AudioFormat& format, double sampleRate)
{
    if (! out.file.openedOk())
        return "cannot create a file in " + quoted (outputFile.getParentDirectory().getFullPathName()) + ": " + out.file.problem();

    auto stream = std::make_unique<StreamInto> (out.file);
    out.writer.reset (format.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (out.writer == nullptr)
        return "cannot write a stereo 24-bit " + format.getFormatName() + " file at " + formatNumber (sampleRate) + " Hz";
    stream.release();   // the writer owns it now
    return {};
}

// The levels of what was written, both channels.
struct WrittenLevels
{
    double peak = 0.0, sumSquares = 0.0;
};

// Feeds a block the MIDI events due at its start (the message thread's part, a preset load,
// included) and shortens it to end where the next event is due, so every event acts at its own
// sample. Returns the block's length.
int playMidiDueAt (TorVexelAudioProcessor& processor, const MidiFileEvents& events, size_t& next, juce::int64 blockStart, int n,
                   juce::MidiBuffer& midi)
{
    if (next >= events.events.size())
        return n;

    midi.clear();
    for (; next < events.events.size() && events.events[next].sample <= blockStart; ++next)
        midi.addEvent (events.events[next].message, 0);
    if (! midi.isEmpty())
    {
        processor.receiveMidi (midi);
        processor.dispatchMidi();
        midi.clear();
    }
    if (next < events.events.size())
        n = (int) juce::jmin ((juce::int64) n, events.events[next].sample - blockStart);
    return n;
}

// A block of the processor's buffer cleared and its first channel filled with n samples of the
// input from `offset`: several channels become one mono guitar signal, their average.
void fillWithInput (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& input, int offset, int n)
{
    // The first channel is overwritten with the guitar below; the others start silent.
    for (int ch = 1; ch < block.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (block.getWritePointer (ch), n);

    const int inputChannels = input.getNumChannels();
    auto* mono = block.getWritePointer (0);
    juce::FloatVectorOperations::copy (mono, input.getReadPointer (0, offset), n);
    for (int ch = 1; ch < inputChannels; ++ch)
        juce::FloatVectorOperations::add (mono, input.getReadPointer (ch, offset), n);
    if (inputChannels > 1)
        juce::FloatVectorOperations::multiply (mono, 1.0f / (float) inputChannels, n);
}

// Reads the input a chunk of blocks at a time (each read or write is a system call, which costs
// about as much as processing a block), processes it block by block and writes what comes out.
// The processor's latency (the band-limited drive's few samples) is taken out: the first
// `latency` processed samples are dropped and as many silent samples follow the input, so the
// render lines up with its input sample for sample and keeps its length.
RenderResult renderBlocks (TorVexelAudioProcessor& processor, RenderFiles& files, OutputFile& out, const MidiFileEvents& midiEvents,
                           int blockSize, const RenderProgressCallback& progress, const std::function<bool()>& cancelled,
                           Clock::time_point start, WrittenLevels& levels)
{
    auto& reader = *files.reader;
    const double sampleRate = reader.sampleRate;
    const auto totalFrames = reader.lengthInSamples;
    const int inputChannels = (int) reader.numChannels;

    const int blocksPerChunk = juce::jmax (1, 16384 / blockSize);
    const int chunkFrames = blockSize * blocksPerChunk;
    juce::AudioBuffer<float> input (inputChannels, chunkFrames);
    juce::AudioBuffer<float> output (2, chunkFrames);
    juce::AudioBuffer<float> io (OfflineHost::bufferChannels (processor), blockSize);
    juce::MidiBuffer midi;
    size_t nextMidiEvent = 0;

    // (With no message loop here, the latency of the factor set after prepare is asked for now.)
    processor.updateReportedLatency();
    const int latency = juce::jmax (0, processor.getLatencySamples());
    const juce::int64 processedFrames = totalFrames + latency;
    int outputFill = 0;

    const auto writeFailure = [&files] (const juce::String& reason)
    {
        return failure (RenderResult::failed, "writing " + quoted (files.output.getFullPathName()) + " failed: " + reason
                                                + "; nothing was written");
    };
    // A fixed-point file takes the samples as integers, converted here (the framework's writer
    // converts one sample at a time through a branch, about as costly as the amplifier at 1x).
    std::vector<int> integers (out.writer->isFloatingPoint() ? 0 : (size_t) (2 * chunkFrames));
    const auto writeOutput = [&]
    {
        if (outputFill == 0)
            return true;
        bool ok;
        if (integers.empty())
        {
            ok = out.writer->writeFromAudioSampleBuffer (output, 0, outputFill);
        }
        else
        {
            const int* sides[3] { integers.data(), integers.data() + chunkFrames, nullptr };
            for (int ch = 0; ch < 2; ++ch)
                convertForWriting (output.getReadPointer (ch), integers.data() + ch * chunkFrames, outputFill);
            ok = out.writer->write (sides, outputFill);
        }
        ok = ok && out.file.problem().isEmpty();
        outputFill = 0;
        return ok;
    };
    const auto outputFailure = [&]
    {
        return writeFailure (out.file.problem().isNotEmpty() ? out.file.problem() : juce::String ("the samples could not be converted"));
    };

    for (juce::int64 chunkStart = 0; chunkStart < processedFrames; chunkStart += chunkFrames)
    {
        const int chunkLength = (int) juce::jmin ((juce::int64) chunkFrames, processedFrames - chunkStart);
        const int readable = (int) juce::jlimit ((juce::int64) 0, (juce::int64) chunkLength, totalFrames - chunkStart);

        input.clear();
        if (readable > 0 && ! reader.read (input.getArrayOfWritePointers(), inputChannels, chunkStart, readable))
            return failure (RenderResult::failed, "reading " + quoted (files.input.getFullPathName()) + " failed");

        for (int offset = 0, n = 0; offset < chunkLength; offset += n)
        {
            if (cancelled())
                return failure (RenderResult::interrupted, interruptedMessage (files.output));

            const juce::int64 blockStart = chunkStart + offset;
            n = playMidiDueAt (processor, midiEvents, nextMidiEvent, blockStart, juce::jmin (blockSize, chunkLength - offset), midi);

            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), n);
            fillWithInput (block, input, offset, n);
            processor.processBlock (block, midi);
            processor.flushAudioThreadLog();

            // The samples still inside the latency are dropped.
            const int first = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, (juce::int64) latency - blockStart);
            const int kept = n - first;

            if (outputFill + kept > chunkFrames && ! writeOutput())
                return outputFailure();

            // What is written is clipped to full scale; the levels are those of the written samples.
            for (int ch = 0; ch < 2 && kept > 0; ++ch)
            {
                const auto* data = block.getReadPointer (ch, first);
                auto* written = output.getWritePointer (ch, outputFill);
                const auto clipped = clipForWriting (data, written, kept);
                levels.peak = juce::jmax (levels.peak, (double) clipped.peak);
                levels.sumSquares += clipped.sumSquares;
            }
            outputFill += kept;

            if (progress)
                progress ({ juce::jmax ((juce::int64) 0, blockStart + n - latency), totalFrames, sampleRate, secondsSince (start) });
        }
    }

    if (! writeOutput())
        return outputFailure();

    RenderResult carriedOn;
    carriedOn.exitCode = RenderResult::success;
    return carriedOn;
}

// The header completed and the file closed and checked, then moved into place. A full disk or a
// file-size limit shows up here at the latest: every write (the header's too), the fsync and the
// close must have succeeded, the file's size must be every byte written, and read back its header
// must promise exactly the frames rendered.
RenderResult finishOutput (OutputFile& out, RenderFiles& files, const std::function<bool()>& cancelled)
{
    const auto totalFrames = files.reader->lengthInSamples;
    const auto writeFailure = [&files] (const juce::String& reason)
    {
        return failure (RenderResult::failed, "writing " + quoted (files.output.getFullPathName()) + " failed: " + reason
                                                + "; nothing was written");
    };

    out.writer.reset();   // completes the header
    files.reader.reset();

    if (! out.file.finish())
        return writeFailure (out.file.problem());
    if (const auto problem = checkWrittenRender (out.temporary.getFile(), totalFrames); problem.isNotEmpty())
        return writeFailure (problem);

    if (cancelled())
        return failure (RenderResult::interrupted, interruptedMessage (files.output));

    if (! moveIntoPlace (out.temporary.getFile(), files.output))
    {
        const int moveError = errno;
        return failure (RenderResult::failed, "cannot move the render into place at " + quoted (files.output.getFullPathName())
                                                + ": " + describeWriteError (moveError) + "; nothing was written");
    }

    RenderResult done;
    done.exitCode = RenderResult::success;
    return done;
}

RenderSummary summarise (const juce::File& input, const juce::File& output, double sampleRate, juce::int64 totalFrames,
                         Clock::time_point start, const WrittenLevels& levels)
{
    RenderSummary summary;
    summary.input = input.getFullPathName();
    summary.output = output.getFullPathName();
    summary.sampleRate = sampleRate;
    summary.frames = totalFrames;
    summary.seconds = (double) totalFrames / sampleRate;
    summary.renderSeconds = secondsSince (start);
    summary.realtimeFactor = summary.seconds / juce::jmax (summary.renderSeconds, 1.0e-9);
    summary.peakDb = toDecibels (levels.peak);
    summary.rmsDb = toDecibels (std::sqrt (levels.sumSquares / (2.0 * (double) totalFrames)));
    return summary;
}
} // namespace

RenderResult renderFile (const RenderOptions& options, const RenderProgressCallback& progress,
                         const std::atomic<bool>* cancel)
{
    const std::function<bool()> cancelled = [cancel] { return cancel != nullptr && cancel->load (std::memory_order_relaxed); };

    RenderFiles files;
    if (const auto problem = openFiles (options, files); problem.isNotEmpty())
        return badInput (problem);
    const double sampleRate = files.reader->sampleRate;
    const auto totalFrames = files.reader->lengthInSamples;

    auto processor = OfflineHost::makeDeviceProcessor();
    if (processor == nullptr)
        return failure (RenderResult::failed, "the amplifier refused a mono-in, stereo-out layout");

    AmplifierChoices choices;
    if (const auto problem = checkChoices (*processor, options, sampleRate, choices); problem.isNotEmpty())
        return badInput (problem);
    if (const auto problem = startDevice (*processor, options, files.impulseResponse, sampleRate); problem.isNotEmpty())
        return badInput (problem);
    if (const auto problem = applyChoices (*processor, options, choices); problem.isNotEmpty())
        return badInput (problem);

    const bool wantCabinet = options.cabinet != RenderOptions::Cabinet::none;
    if (const auto problem = OfflineHost::settle (*processor, options.blockSize, wantCabinet); problem.isNotEmpty())
        return failure (RenderResult::failed, problem);

    if (cancelled())
        return failure (RenderResult::interrupted, interruptedMessage (files.output));

    OutputFile out (files.output);
    if (const auto problem = createWriter (out, files.output, *files.outputFormat, sampleRate); problem.isNotEmpty())
        return failure (RenderResult::failed, problem);

    WrittenLevels levels;
    const auto start = Clock::now();
    if (auto rendered = renderBlocks (*processor, files, out, choices.midiEvents, options.blockSize, progress, cancelled, start, levels);
        rendered.exitCode != RenderResult::success)
        return rendered;
    if (auto finished = finishOutput (out, files, cancelled); finished.exitCode != RenderResult::success)
        return finished;

    RenderResult result;
    result.exitCode = RenderResult::success;
    result.summary = summarise (files.input, files.output, sampleRate, totalFrames, start, levels);
    return result;
}

//==============================================================================================
juce::String renderSummaryToJson (const RenderSummary& s)
{
    const auto rate = s.sampleRate == std::floor (s.sampleRate) ? juce::String ((juce::int64) s.sampleRate)
                                                                : jsonNumber (s.sampleRate, 3);
    return "{\"input\":" + JsonText::quoted (s.input)
         + ",\"output\":" + JsonText::quoted (s.output)
         + ",\"sampleRate\":" + rate
         + ",\"frames\":" + juce::String (s.frames)
         + ",\"seconds\":" + jsonNumber (s.seconds, 6)
         + ",\"renderSeconds\":" + jsonNumber (s.renderSeconds, 6)
         + ",\"realtimeFactor\":" + jsonNumber (s.realtimeFactor, 2)
         + ",\"peakDb\":" + jsonNumber (s.peakDb, 2)
         + ",\"rmsDb\":" + jsonNumber (s.rmsDb, 2)
         + "}";
}

juce::String formatProgressLine (const RenderProgress& p)
{
    constexpr int width = 30;
    const double fraction = p.totalFrames > 0 ? juce::jlimit (0.0, 1.0, (double) p.framesDone / (double) p.totalFrames) : 1.0;
    const int filled = (int) std::floor (fraction * width);
    const double audioSeconds = p.sampleRate > 0.0 ? (double) p.framesDone / p.sampleRate : 0.0;
    const double speed = p.elapsedSeconds > 0.0 ? audioSeconds / p.elapsedSeconds : 0.0;
    const int minutes = (int) (p.elapsedSeconds / 60.0);
    const double secondsPart = p.elapsedSeconds - 60.0 * minutes;

    char text[160];
    std::snprintf (text, sizeof (text), "[%s%s] %3d%%  %d:%04.1f  %.1fx realtime",
                   juce::String::repeatedString ("#", filled).toRawUTF8(),
                   juce::String::repeatedString ("-", width - filled).toRawUTF8(),
                   (int) std::floor (fraction * 100.0), minutes, secondsPart, speed);
    return text;
}
