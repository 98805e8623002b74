// torvexel-render, called in-process: argument parsing, the levels it writes, the settled start,
// the cabinet, the file formats, cancellation and the JSON summary.

#include "engine/OfflineHost.h"
#include "tools/render/MidiFileEvents.h"
#include "tools/render/Render.h"
#include "tools/render/RenderOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <vector>

namespace
{
//==============================================================================================
// Files

class ScratchFolder
{
public:
    // The name is one not yet taken in the temporary directory, so files left by an earlier run
    // cannot appear in names() or be mistaken for a render's output.
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("torvexel-render-test", "", false))
    {
        folder.createDirectory();
    }

    // Runs on an early return from a failed ASSERT as well. The tests declare the folder before
    // their files and buffers, so it goes last.
    ~ScratchFolder() { folder.deleteRecursively(); }

    // Builds a path and creates nothing, so tests can also use it to name files that must be
    // missing.
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const { return folder; }

    // Lists the folder itself without descending into others. The result is sorted because the
    // file system's order is not fixed, and tests compare a listing from before a render with one
    // from after it.
    juce::StringArray names() const
    {
        // Every entry, hidden ones (such as a render's temporary file) included.
        juce::StringArray result;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }

private:
    juce::File folder;
};

// What readAudio found in a file. An empty buffer and a sample rate of 0 mean that the file could
// not be read.
struct Audio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::String formatName;
};

// Writes a test input as WAV or, for another extension, as AIFF. A failed ASSERT leaves only this
// helper and not the test that called it, so the test goes on and fails later at the missing file.
// With 32 bits a WAV file holds floats, which spares small signals the rounding to integers.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 24)
{
    // An output stream on an existing file appends to it, so an old file has to go first.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension (".wav"))
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream from the moment createWriterFor succeeds, so the unique_ptr gives
    // it up here to prevent a second delete. Releasing it before the null check would leak the
    // stream when no writer could be made.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    // Returned empty instead of failing here; the caller's checks of channel count, length or rate
    // then report the problem.
    if (reader == nullptr)
        return audio;

    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    // Files with more than two channels are read through the overload that takes the channel
    // count, as the flags in the call above name just a left and a right channel.
    if (reader->numChannels > 2)
        reader->read (audio.buffer.getArrayOfWritePointers(), (int) reader->numChannels, 0, (int) reader->lengthInSamples);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    audio.formatName = reader->getFormatName();
    return audio;
}

// A sine in every channel, each channel scaled by its own gain.
juce::AudioBuffer<float> makeSine (int numSamples, double sampleRate, double frequency, float amplitude,
                                   std::vector<float> channelGains = { 1.0f })
{
    // The number of gains sets the number of channels: { 0.8, 0.2 } makes two. The phase is worked
    // out from the sample index and not added up, so long sines do not drift in pitch.
    juce::AudioBuffer<float> buffer ((int) channelGains.size(), numSamples);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, channelGains[(size_t) ch] * amplitude
                                         * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    return buffer;
}

// Goes through the real argument parser, so a test states its options as a user would type them.
// Arguments that do not parse are reported as a failure here and no render is started. The tests
// that expect a render to be cancelled pass the flag; the others leave it null.
RenderResult render (const juce::StringArray& arguments, const RenderProgressCallback& progress = {},
                     const std::atomic<bool>* cancel = nullptr)
{
    const auto parsed = parseRenderArguments (arguments);
    EXPECT_TRUE (parsed.ok) << parsed.error;
    if (! parsed.ok)
        return {};
    return renderFile (parsed.options, progress, cancel);
}

// num must be above zero, since the mean divides by it. The sum is kept in double because it can
// run over many thousands of small squares.
double rms (const juce::AudioBuffer<float>& b, int ch, int start, int num)
{
    double sum = 0.0;
    for (int i = start; i < start + num; ++i)
        sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / num);
}

// One step of a 24-bit sample when full scale is 1: 2 to the power of -23. Tolerances given in it
// say how many steps a written sample may be off.
constexpr double lsb24 = 1.0 / 8388608.0;

//==============================================================================================
// An independent model of the circuit as the amplifier's design describes it, node by node, in
// double precision: what a render with no cabinet, no automatic gain and no oversampling must give.
struct Knobs
{
    // These defaults have to equal the amplifier's own parameter defaults: the first case of the
    // circuit test sets no knob at all and compares the render with Knobs {}. The integers are
    // indices into the tables in modelCircuit.
    double preampGain = 5.0, bass = 5.0, middle = 5.0, treble = 5.0, presence = 5.0, master = 3.0, bias = 50.0;
    int variac = 4, gainBoost = 0, warmth = 0;
    bool plexiMid = false, beef = false, tightBass = false;
};

// Maps one input sample to one output sample and remembers nothing, so it can be evaluated at a
// rate of the test's choosing. The table indices are not checked: variac must be 0 to 4, gainBoost
// 0 to 2 and warmth 0 to 3. With the defaults a small signal is multiplied by 16 * 2.5 * 0.99167 *
// 1.25 * 0.3 = 14.875.
double modelCircuit (const Knobs& k, double x)
{
    const double warmth[] = { 1.0, 0.85, 0.7, 0.55 };
    const double supply[] = { 0.75, 0.83, 0.92, 0.96, 1.0 };
    const double boost[] = { 1.0, 1.5, 2.5 };

    const double V = supply[k.variac];
    const double g = k.preampGain * boost[k.gainBoost];
    // Two straight lines that meet at g = 10, where both give 31. The default gain of 5 gives a
    // drive of 16. A gain of 7.5, or 5 with a boost of 1.5, gives 23.5, and above 10 the slope is
    // ten times steeper.
    const double drive = g <= 10.0 ? 3.0 * g + 1.0 : 30.0 * (g - 10.0) + 31.0;

    double v = std::tanh (drive * V * x * warmth[k.warmth]);                       // Node2
    // Multiplying by 1.5 inside the tanh and dividing by it outside leaves small signals at the
    // plain stage gain, while large ones level off at 1 / 1.5 = 0.667.
    v = std::tanh (V * (k.plexiMid ? 3.75 : 2.5) * v * 1.5) / 1.5;                  // Node3 (Node4 passes)

    double a = k.bass / 10.0, b = k.middle / 10.0;
    const double c = k.treble / 10.0;
    if (k.beef)
    {
        // Must come before the tone line, which uses the middle twice: in its own term and in the
        // factor at the end. With both knobs at 5, bass goes from 0.5 to 0.65 and middle from 0.5
        // to 0.6.
        a *= 1.3;
        b *= 1.2;
    }
    // With the three knobs at 5 the terms are 1.0, 1.25 and 1.25. Their sum over 3 is 1.1667, and
    // the middle's factor of 0.85 brings it to 0.99167.
    v = ((b * 1.4 + 0.3) + (a * 1.5 + 0.5) + (c * 1.5 + 0.5)) * v / 3.0 * (1.0 - (1.0 - b) * 0.3);   // Node5
    v *= k.presence / 10.0 * 0.5 + 1.0;                                              // Node6
    v *= k.tightBass ? 0.9 : 1.0;                                                    // Node7
    v *= V;                                                                          // Node8 (Node9 passes)

    // Continuous at 10, where both branches give 1. Past that point the volume climbs fast: 10.5
    // already gives 2.
    const double volume = k.master <= 10.0 ? k.master / 10.0 : (k.master - 10.0) * 2.0 + 1.0;
    const double y = (k.bias / 100.0 * 0.4 + 0.8) * V * volume * v;                 // Node10
    // The soft limit applies just above a master of 10; up to there the output stage is linear.
    // The bias factor before it runs from 0.8 to 1.2 and is 1 at the default of 50.
    return k.master > 10.0 ? std::tanh (1.5 * y) / 1.5 : y;
}
} // namespace

//==============================================================================================
TEST (RenderArguments, ReadsEveryOptionInBothSpellings)
{
    struct Case
    {
        juce::StringArray args;
        std::function<void (const RenderOptions&)> check;
    };

    // The first case gives nothing but file names and so pins the defaults. The next ones mix the
    // two spellings, end the options with a bare --, and give cables with and without settings.
    // The last two need no file names at all.
    const std::vector<Case> cases {
        { { "in.wav", "out.wav" },
          [] (const RenderOptions& o)
          {
              EXPECT_EQ (o.inputPath, "in.wav");
              EXPECT_EQ (o.outputPath, "out.wav");
              EXPECT_EQ (o.blockSize, 512);
              EXPECT_EQ (o.cabinet, RenderOptions::Cabinet::builtIn);
              EXPECT_TRUE (o.preset.isEmpty());
              EXPECT_FALSE (o.json || o.quiet || o.help || o.version);
          } },
        { { "--preset", "Crunch Classic", "--set", "preamp_gain=7.5", "--set=variac_voltage=2", "--cable", "2:5",
            "--cable=10:0", "--ir", "none", "--block", "1", "--json", "--quiet", "a.aif", "b.aiff" },
          [] (const RenderOptions& o)
          {
              EXPECT_EQ (o.preset, "Crunch Classic");
              // Repeated options pile up in the order given, and the parser keeps the IDs as text.
              // Whether a parameter of that name exists is found out later, when rendering.
              ASSERT_EQ (o.settings.size(), 2u);
              EXPECT_EQ (o.settings[0].id, "preamp_gain");
              EXPECT_DOUBLE_EQ (o.settings[0].value, 7.5);
              EXPECT_EQ (o.settings[1].id, "variac_voltage");
              EXPECT_DOUBLE_EQ (o.settings[1].value, 2.0);
              ASSERT_EQ (o.cables.size(), 2u);
              EXPECT_EQ (o.cables[0], std::make_pair (2, 5));
              EXPECT_EQ (o.cables[1], std::make_pair (10, 0));
              EXPECT_EQ (o.cabinet, RenderOptions::Cabinet::none);
              EXPECT_EQ (o.blockSize, 1);
              EXPECT_TRUE (o.json && o.quiet);
              EXPECT_EQ (o.inputPath, "a.aif");
              EXPECT_EQ (o.outputPath, "b.aiff");
          } },
        { { "--ir=room.wav", "--block=8192", "--set", "input_trim=-3.5", "--", "-in.wav", "--out.wav" },
          [] (const RenderOptions& o)
          {
              EXPECT_EQ (o.cabinet, RenderOptions::Cabinet::file);
              EXPECT_EQ (o.irPath, "room.wav");
              EXPECT_EQ (o.blockSize, 8192);
              ASSERT_EQ (o.settings.size(), 1u);
              EXPECT_DOUBLE_EQ (o.settings[0].value, -3.5);
              // After the bare --, names that begin with dashes are files and not options.
              EXPECT_EQ (o.inputPath, "-in.wav");
              EXPECT_EQ (o.outputPath, "--out.wav");
          } },
        { { "--cable", "2:5:-3:4:12:0:1", "--cable=1:1", "--input-eq=+1:-2:0:50:1", "a.wav", "b.wav" },
          [] (const RenderOptions& o)
          {
              ASSERT_EQ (o.cables.size(), 2u);
              // A cable given without settings still gets an entry, so cables[i] and
              // cableSettings[i] belong together. The short 1:1 has the default settings at index
              // 1.
              ASSERT_EQ (o.cableSettings.size(), 2u);
              EXPECT_EQ (o.cables[0], std::make_pair (2, 5));
              // The first two of the seven numbers are the jacks and the other five the settings
              // in member order, with the final 1 read as true.
              EXPECT_EQ (o.cableSettings[0], (CableSettings { -3, 4, 12, 0, true }));
              EXPECT_EQ (o.cableSettings[1], CableSettings {});
              // A separate flag records that the option was given, so that settings equal to the
              // defaults can be told from no option.
              EXPECT_TRUE (o.inputEqGiven);
              EXPECT_EQ (o.inputEq, (CableSettings { 1, -2, 0, 50, true }));
          } },
        { { "--help" }, [] (const RenderOptions& o) { EXPECT_TRUE (o.help); } },
        { { "--version" }, [] (const RenderOptions& o) { EXPECT_TRUE (o.version && ! o.help); } },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseRenderArguments (c.args);
        // Stops the test here, because the options of a failed parse would only add misleading
        // failures in the check.
        ASSERT_TRUE (parsed.ok) << c.args.joinIntoString (" ") << ": " << parsed.error;
        c.check (parsed.options);
    }
}

TEST (RenderArguments, RejectsMalformedArgumentsWithOneLineNamingTheProblem)
{
    struct Case
    {
        juce::StringArray args;
        // A fragment the error must contain, often the offending argument itself, so that the user
        // can see which one was meant.
        const char* mentions;
    };

    // Jacks run from 0 to 10 and block sizes from 1 to 8192, so 3:11, 0 and 8193 lie just outside.
    // Numbers must be plain decimals: hexadecimal, infinity and a decimal comma are refused.
    // Options that take one value may not be repeated, even where both values would be valid.
    const std::vector<Case> cases {
        { {}, "missing INPUT" },
        { { "in.wav" }, "missing the OUTPUT" },
        { { "a.wav", "b.wav", "c.wav" }, "'c.wav'" },
        { { "--frobnicate", "a.wav", "b.wav" }, "unknown option '--frobnicate'" },
        { { "a.wav", "b.wav", "--set" }, "--set needs a value" },
        { { "--set", "preamp_gain", "a.wav", "b.wav" }, "ID=VALUE" },
        { { "--set", "=5", "a.wav", "b.wav" }, "ID=VALUE" },
        { { "--set", "preamp_gain=", "a.wav", "b.wav" }, "ID=VALUE" },
        { { "--set", "preamp_gain=loud", "a.wav", "b.wav" }, "not a number" },
        { { "--set", "preamp_gain=inf", "a.wav", "b.wav" }, "not a number" },
        { { "--set", "preamp_gain=0x5", "a.wav", "b.wav" }, "not a number" },
        { { "--set", "preamp_gain=5,5", "a.wav", "b.wav" }, "not a number" },
        { { "--cable", "3-4", "a.wav", "b.wav" }, "SRC:DST" },
        { { "--cable", "3:11", "a.wav", "b.wav" }, "SRC:DST" },
        { { "--cable", "-1:2", "a.wav", "b.wav" }, "SRC:DST" },
        { { "--cable", "1:2:3", "a.wav", "b.wav" }, "SRC:DST" },
        { { "--cable", "a:b", "a.wav", "b.wav" }, "SRC:DST" },
        { { "--block", "0", "a.wav", "b.wav" }, "--block '0'" },
        { { "--block", "8193", "a.wav", "b.wav" }, "--block '8193'" },
        { { "--block", "12.5", "a.wav", "b.wav" }, "--block '12.5'" },
        { { "--block", "512", "--block", "256", "a.wav", "b.wav" }, "more than once" },
        { { "--preset", "1", "--preset", "2", "a.wav", "b.wav" }, "more than once" },
        { { "--ir", "", "a.wav", "b.wav" }, "--ir needs" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseRenderArguments (c.args);
        EXPECT_FALSE (parsed.ok) << c.args.joinIntoString (" ");
        EXPECT_TRUE (parsed.error.contains (c.mentions)) << c.args.joinIntoString (" ") << " -> " << parsed.error;
        EXPECT_FALSE (parsed.error.containsAnyOf ("\r\n")) << parsed.error;
    }
}

//==============================================================================================
TEST (RenderLevels, AWireChainWritesTheInputUnchangedForAnyBlockSize)
{
    // input_dest 11 feeds the guitar in after the last node: with no cabinet and no automatic
    // gain the amplifier is a wire, and the written file is the input, in both channels.
    ScratchFolder folder;
    // At every oversampling factor: the amplifier's latency is taken out, and the render lines
    // up with the input.
    struct Case
    {
        int blockSize;
        double sampleRate;
        // An index from 0 to 3 that stands for 1x, 2x, 4x and 8x, not the multiplier itself.
        int factor;
    };

    // The block sizes include both ends of the accepted range and 333, which shares no boundary
    // with the usual powers of two.
    for (const auto& c : { Case { 1, 48000.0, 0 }, Case { 333, 44100.0, 1 }, Case { 512, 96000.0, 2 }, Case { 8192, 48000.0, 3 },
                           Case { 64, 48000.0, 2 } })
    {
        const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
        writeAudio (in, makeSine ((int) (0.25 * c.sampleRate), c.sampleRate, 441.0, 0.7f), c.sampleRate);
        // The input is read back from the file, so its rounding to 24 bits is already in the
        // reference and only what the render adds is measured.
        const auto input = readAudio (in);

        const auto result = render ({ "--ir", "none", "--set", "autogain=0", "--set", "input_dest=11",
                                      "--set", "oversampling=" + juce::String (c.factor),
                                      "--block", juce::String (c.blockSize), in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.error;

        const auto output = readAudio (out);
        ASSERT_EQ (output.buffer.getNumChannels(), 2);
        // The latency has to be taken out without losing the end: the output is as long as the
        // input.
        ASSERT_EQ (output.buffer.getNumSamples(), input.buffer.getNumSamples());
        EXPECT_EQ (output.sampleRate, c.sampleRate);

        // At 1x the wire is exact. Oversampled, it passes the resampling filters (which start from
        // silence and leave a fraction of a sample of delay): from 10 ms in to 10 ms before the
        // end it is within 0.02 of the input, half of what one sample's misalignment would give.
        const int margin = c.factor == 0 ? 0 : (int) (0.01 * c.sampleRate);
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = margin; i < output.buffer.getNumSamples() - margin; ++i)
                worst = juce::jmax (worst, (double) std::abs (output.buffer.getSample (ch, i) - input.buffer.getSample (0, i)));
        // At its steepest the sine moves by 0.7 * 2 * pi * 441 / 48000 = 0.040 per sample, so at
        // 48 kHz a shift of one sample would go well past 0.02. At 96 kHz the step is 0.0202,
        // which still exceeds it.
        EXPECT_LE (worst, c.factor == 0 ? lsb24 : 0.02) << "block " << c.blockSize << ", factor " << c.factor;
    }
}

TEST (RenderLevels, TheCircuitGainIsWhatTheNodeFormulasPredict)
{
    // A 0.001 sine with the default knobs comes out about 14.86 times larger. The node formulas,
    // evaluated sample by sample, give the exact figure: the render's 1 kHz level matches them
    // within 0.1 %, and with settings that drive the stages hard its fundamental matches them
    // within 0.1 dB and its harmonics h2-h5 within 0.6 dB. (The render at 1x is band-limited:
    // between samples it averages the formulas, and a make-up filter restores the treble the
    // averaging takes; on a nearly square wave that leaves up to half a dB at 5 kHz.)
    ScratchFolder folder;
    struct Case
    {
        float amplitude;
        juce::StringArray sets;
        Knobs knobs;
    };

    // The fields set here and for the second case repeat the option strings further down by hand;
    // changing one side without the other makes the model describe a different amplifier.
    Knobs hot;
    hot.preampGain = 7.5;
    hot.variac = 2;
    hot.beef = true;

    Knobs loud;
    // A master of 10.5 doubles the output and switches on the model's last tanh, so this case also
    // covers the soft limit that the other two do not reach.
    loud.master = 10.5;
    loud.plexiMid = true;
    loud.gainBoost = 1;
    loud.bias = 80.0;
    loud.warmth = 2;
    loud.tightBass = true;

    const std::vector<Case> cases {
        { 0.001f, {}, Knobs {} },
        { 0.2f, { "preamp_gain=7.5", "variac_voltage=2", "mod_beef=1" }, hot },
        { 0.05f, { "master_volume=10.5", "mod_plexi_mid=1", "mod_gain_boost=1", "bias_adjust=80",
                   "mod_input_warmth=2", "mod_tight_bass=1" }, loud },
    };

    // The level of harmonic k of 1 kHz over 400 whole periods (after the filters have settled),
    // from samples at 48 kHz times `rate`.
    const auto harmonic = [] (auto&& sample, int k, int rate = 1)
    {
        // Skips the first 100 ms and takes the next 400 ms, up to the last of the 24,000 samples
        // at rate 1. Over whole periods the other harmonics cancel out of the sum; a cut period
        // would let them leak in.
        const int first = 4800 * rate, length = 19200 * rate;
        double re = 0.0, im = 0.0;
        for (int i = first; i < first + length; ++i)
        {
            // One bin of a Fourier transform. The magnitude of the two sums does not depend on the
            // phase, so a small delay in the render does no harm, and the factor 2 / length makes
            // a sine of amplitude A give A.
            const double phase = juce::MathConstants<double>::twoPi * k * 1000.0 * i / (48000.0 * rate);
            const double x = sample (i);
            re += x * std::cos (phase);
            im -= x * std::sin (phase);
        }
        return 2.0 * std::hypot (re, im) / length;
    };

    for (const auto& c : cases)
    {
        const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
        writeAudio (in, makeSine (24000, 48000.0, 1000.0, c.amplitude), 48000.0, 32);   // 32-bit float input
        const auto input = readAudio (in);

        juce::StringArray args { "--ir", "none", "--set", "autogain=0" };
        for (const auto& s : c.sets)
            args.addArray (juce::StringArray { "--set", s });
        args.addArray (juce::StringArray { in.getFullPathName(), out.getFullPathName() });

        const auto result = render (args);
        ASSERT_EQ (result.exitCode, 0) << result.error;
        const auto output = readAudio (out);
        ASSERT_EQ (output.buffer.getNumSamples(), input.buffer.getNumSamples());

        // The formulas sampled at 48 kHz fold their harmonics above 24 kHz onto the harmonics
        // of 1 kHz; at 384 kHz what folds is too small to matter.
        const auto model = [&] (int i)
        {
            // 384 kHz is eight times 48 kHz, so the calls to harmonic that use this model have to
            // pass a rate of 8. With another rate the sum would look for the wrong frequency.
            return modelCircuit (c.knobs, c.amplitude * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 384000.0));
        };
        const double fundamental = harmonic (model, 1, 8);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto rendered = [&] (int i) { return (double) output.buffer.getSample (ch, i); };
            const auto label = c.sets.joinIntoString (" ") + " channel " + juce::String (ch);

            if (c.sets.isEmpty())
            {
                EXPECT_NEAR (harmonic (rendered, 1) / fundamental, 1.0, 0.001) << label;
                // A little below the small-signal product of 14.875: the second tanh sees a peak
                // of about 0.06 and takes some 0.09 % off the fundamental, which leaves 14.86.
                EXPECT_NEAR (harmonic (rendered, 1) / c.amplitude, 14.86, 0.015) << label;
                // At this level the chain is nearly linear, so there are no harmonics worth
                // comparing.
                continue;
            }

            for (int k = 1; k <= 5; ++k)
            {
                const double expected = harmonic (model, k, 8);
                if (expected < 1.0e-3 * fundamental)
                    continue;   // a harmonic 60 dB down is too near the aliases to compare
                // The ratio in decibels is 0 when both levels agree. The fundamental gets the
                // tighter limit; the harmonics get more room for the band-limiting described
                // above.
                EXPECT_NEAR (juce::Decibels::gainToDecibels (harmonic (rendered, k) / expected), 0.0, k == 1 ? 0.1 : 0.6)
                    << label << ", harmonic " << k;
            }
        }
    }
}

TEST (RenderLevels, SeveralInputChannelsAreAveragedIntoTheGuitarSignal)
{
    ScratchFolder folder;
    // The averages of the gains are 1, 0.5 and 0.4. Adding the channels up instead would give 1, 1
    // and 1.2, and taking the first one alone 1, 0.8 and 0.9, so the last two sets tell the three
    // apart.
    for (const auto& gains : { std::vector<float> { 1.0f }, std::vector<float> { 0.8f, 0.2f },
                               std::vector<float> { 0.9f, -0.3f, 0.6f } })
    {
        const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
        writeAudio (in, makeSine (4800, 48000.0, 300.0, 0.5f, gains), 48000.0);
        const auto input = readAudio (in);
        ASSERT_EQ (input.buffer.getNumChannels(), (int) gains.size());

        const auto result = render ({ "--ir", "none", "--set", "autogain=0", "--set", "input_dest=11", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.error;
        const auto output = readAudio (out);

        for (int i = 0; i < input.buffer.getNumSamples(); ++i)
        {
            double mean = 0.0;
            for (int ch = 0; ch < input.buffer.getNumChannels(); ++ch)
                mean += input.buffer.getSample (ch, i);
            mean /= input.buffer.getNumChannels();
            // Leaves room for the rounding of the average in float and of the written sample to 24
            // bits, and for no more than that.
            ASSERT_NEAR (output.buffer.getSample (0, i), mean, 1.5 * lsb24) << gains.size() << " channels, sample " << i;
            ASSERT_EQ (output.buffer.getSample (1, i), output.buffer.getSample (0, i));
        }
    }
}

//==============================================================================================
TEST (RenderSettling, TheFirstWrittenSampleAlreadyHasTheSettledLevel)
{
    // Presets fade in over half a second and make the automatic gain glide for two; with
    // cables the gain changes a lot. None of that may reach the file: a steady tone must come
    // out at one level from the start (after the cabinet's own attack) to the end.
    ScratchFolder folder;
    const auto in = folder.file ("in.wav");
    writeAudio (in, makeSine (48000, 48000.0, 220.0, 0.1f), 48000.0);

    struct Case
    {
        juce::StringArray args;
    };
    // A preset chosen by name, one chosen by index, and plain settings with a cable. The automatic
    // gain stays on in the three of them, since its glide is part of what must not be heard.
    const std::vector<Case> cases {
        { { "--preset", "Node Chaos" } },
        { { "--preset", "7", "--block", "256" } },
        { { "--set", "preamp_gain=9", "--cable", "4:7" } },
    };

    for (const auto& c : cases)
    {
        const auto out = folder.file ("out.wav");
        auto args = c.args;
        args.addArray (juce::StringArray { in.getFullPathName(), out.getFullPathName() });
        const auto result = render (args);
        ASSERT_EQ (result.exitCode, 0) << result.error;

        const auto output = readAudio (out);
        // 4,800 samples hold exactly 22 periods of 220 Hz, so neither window's RMS depends on
        // where in the sine it starts.
        const double early = rms (output.buffer, 0, 4800, 4800);     // 100-200 ms, past the cabinet's attack
        const double late = rms (output.buffer, 0, 40800, 4800);     // 850-950 ms
        // Guards the ratio below: with silence at both ends it would be zero over zero.
        ASSERT_GT (late, 1.0e-3) << c.args.joinIntoString (" ");
        EXPECT_NEAR (20.0 * std::log10 (early / late), 0.0, 0.1) << c.args.joinIntoString (" ");
    }
}

TEST (RenderPresets, APresetFileSoundsLikeTheFactoryPresetItWasSavedFrom)
{
    // A factory preset saved as a user preset file, cables and all, renders to the same bytes as
    // the factory preset named by its index; a different preset does not.
    ScratchFolder folder;
    const auto in = folder.file ("in.wav");
    writeAudio (in, makeSine (9600, 48000.0, 196.0, 0.2f), 48000.0);

    // Gives back the whole file as bytes, header included. It uses EXPECT because an ASSERT
    // returns without a value, which a lambda with a result cannot do; a failed render therefore
    // shows up once here and again in the comparisons.
    const auto renderBytes = [&] (const juce::String& preset, const juce::String& name)
    {
        const auto out = folder.file (name);
        const auto result = render ({ "--preset", preset, in.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << preset << ": " << result.error;
        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        return bytes;
    };

    for (const int index : { 1, 5, 7 })
    {
        const auto presetFile = folder.file ("saved" + juce::String (index) + ".TVpreset");
        {
            // The processor lives in its own block and is gone before the renders start, so the
            // saved file is the sole carrier of the preset.
            auto processor = OfflineHost::makeDeviceProcessor();
            ASSERT_NE (processor, nullptr);
            processor->applyFactoryPreset (index);
            ASSERT_TRUE (processor->saveUserPresetFile (presetFile));
        }

        const auto fromFile = renderBytes (presetFile.getFullPathName(), "file.wav");
        const auto fromIndex = renderBytes (juce::String (index), "index.wav");
        // The other preset is 1, except when 1 is itself under test, where 2 takes its place.
        const auto fromOther = renderBytes (juce::String (index == 1 ? 2 : 1), "other.wav");
        // 9,600 frames of two 24-bit channels take 6 bytes each, 57,600 in total, and the header
        // comes on top. This keeps two empty or cut-off files from counting as equal.
        EXPECT_GT (fromFile.getSize(), 9600u * 6u);
        EXPECT_TRUE (fromFile == fromIndex) << "preset " << index;
        EXPECT_FALSE (fromFile == fromOther) << "preset " << index;
    }
}

TEST (RenderCabinet, TheChosenResponseIsInstalledBeforeTheFirstWrittenSample)
{
    // An impulse through a wire chain shows the cabinet itself. A response from a file must be
    // there in full from the first sample, not faded in from the convolver's placeholder.
    ScratchFolder folder;
    const auto in = folder.file ("in.wav"), ir = folder.file ("ir.wav"), out = folder.file ("out.wav");
    // Away from sample 0, so that sound arriving too early would be visible. With blocks of 64 it
    // falls in the second block.
    constexpr int impulseAt = 100;

    juce::AudioBuffer<float> impulse (1, 4800);
    impulse.clear();
    impulse.setSample (0, impulseAt, 0.5f);
    writeAudio (in, impulse, 48000.0, 32);

    const float shape[] = { 0.8f, 0.4f, -0.2f, 0.1f };
    juce::AudioBuffer<float> response (1, 4);
    for (int i = 0; i < 4; ++i)
        response.setSample (0, i, shape[i]);
    writeAudio (ir, response, 48000.0, 32);

    // Leaves the cabinet open: the first part adds a response file, and the second adds nothing
    // and so gets the built-in one.
    const juce::StringArray wire { "--set", "autogain=0", "--set", "input_dest=11", "--block", "64" };

    {
        auto args = wire;
        args.addArray (juce::StringArray { "--ir", ir.getFullPathName(), in.getFullPathName(), out.getFullPathName() });
        const auto result = render (args);
        ASSERT_EQ (result.exitCode, 0) << result.error;
        const auto output = readAudio (out);

        // The first sample of the response sets the scale, so the test holds whatever overall gain
        // the response is given when it is loaded. What it checks is the shape and the position.
        const float first = output.buffer.getSample (0, impulseAt);
        ASSERT_GT (std::abs (first), 1.0e-3f);
        for (int i = 0; i < output.buffer.getNumSamples(); ++i)
        {
            const int k = i - impulseAt;
            // Relative to the first sample the four values are 1, 0.5, -0.25 and 0.125, and the
            // rest of the file is silence. A response still being faded in would change these
            // ratios, and a one-sample placeholder would lack the last three.
            const double expected = k >= 0 && k < 4 ? first * shape[k] / shape[0] : 0.0;
            ASSERT_NEAR (output.buffer.getSample (0, i), expected, 2.0 * lsb24) << "sample " << i;
        }
    }

    {
        // The built-in cabinet: a long response, not the one-sample placeholder.
        auto args = wire;
        args.addArray (juce::StringArray { in.getFullPathName(), out.getFullPathName() });
        const auto result = render (args);
        ASSERT_EQ (result.exitCode, 0) << result.error;
        const auto output = readAudio (out);

        double total = 0.0, direct = 0.0;
        for (int i = impulseAt; i < output.buffer.getNumSamples(); ++i)
            total += (double) output.buffer.getSample (0, i) * output.buffer.getSample (0, i);
        // A one-sample placeholder would put the whole energy in this sample, making direct equal
        // to total; the limit of 0.9 below rejects that.
        direct = (double) output.buffer.getSample (0, impulseAt) * output.buffer.getSample (0, impulseAt);
        EXPECT_GT (total, 0.0);
        EXPECT_LT (direct, 0.9 * total);   // most of the energy arrives after the first sample
        // Looks at samples 164 to 419, well after the impulse, to show that the response has a
        // tail.
        EXPECT_GT (rms (output.buffer, 0, impulseAt + 64, 256), 1.0e-5);
        for (int i = 0; i < impulseAt; ++i)   // silence before the impulse, give or take the FFT's rounding
            ASSERT_NEAR (output.buffer.getSample (0, i), 0.0f, 2.0 * lsb24);
    }
}

//==============================================================================================
TEST (RenderFiles, WritesStereo24BitAtTheInputRateInTheFormatOfTheExtension)
{
    ScratchFolder folder;
    struct Case
    {
        double sampleRate;
        const char* inputName;
        const char* outputName;
        const char* format;
    };

    // The last case has its extension in capitals and in the short form, which must still select
    // AIFF.
    for (const auto& c : { Case { 44100.0, "in.wav", "out.wav", "WAV" }, Case { 96000.0, "in.aiff", "out.aiff", "AIFF" },
                           Case { 22050.0, "in.wav", "OUT.AIF", "AIFF" } })
    {
        const auto in = folder.file (c.inputName), out = folder.file (c.outputName);
        // The input has 16 bits, so the 24 expected below cannot simply have been taken over from
        // it.
        writeAudio (in, makeSine ((int) (c.sampleRate / 10), c.sampleRate, 200.0, 0.3f), c.sampleRate, 16);

        const auto result = render ({ "--quiet", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.error;

        const auto output = readAudio (out);
        EXPECT_TRUE (output.formatName.containsIgnoreCase (c.format)) << output.formatName;
        EXPECT_EQ (output.buffer.getNumChannels(), 2);
        EXPECT_EQ (output.bitsPerSample, 24);
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        EXPECT_EQ (output.buffer.getNumSamples(), (int) (c.sampleRate / 10));
        // The cabinet and the automatic gain are on here, so no exact level is expected, just
        // something clearly above silence.
        EXPECT_GT (rms (output.buffer, 0, 0, output.buffer.getNumSamples()), 1.0e-3);
        EXPECT_EQ (result.summary.frames, (juce::int64) (c.sampleRate / 10));
        EXPECT_EQ (result.summary.sampleRate, c.sampleRate);
        out.deleteFile();
        in.deleteFile();
    }
}

TEST (RenderFiles, SamplesBecomeTheIntegersTheFrameworksWriterMakesOfThem)
{
    // A writer that keeps the integers the framework's conversion hands it.
    struct IntegerKeeper final : juce::AudioFormatWriter
    {
        // The base class takes ownership of the stream and deletes it. Declaring 24 bits of
        // integer format makes the framework convert the floats before it calls write.
        IntegerKeeper() : juce::AudioFormatWriter (new juce::MemoryOutputStream(), "keeper", 48000.0, 1, 24) {}
        bool write (const int** samples, int numSamples) override
        {
            // Appends, so the order holds even if the samples arrive in several pieces. With one
            // channel, samples[0] is all there is to keep.
            kept.insert (kept.end(), samples[0], samples[0] + numSamples);
            return true;
        }
        std::vector<int> kept;
    };

    // Beyond and at full scale, just inside it, halves between integers, the smallest steps,
    // both zeros; then plucked values. An odd count: the vector lanes and the tail both convert.
    const int largest = std::numeric_limits<int>::max();
    // 14 chosen values and 1,001 random ones make 1,015, which leaves three over after groups of
    // four.
    std::vector<float> samples { -3.0f, -1.0f, std::nextafter (-1.0f, 0.0f), -0.5f, -1.0e-9f, -0.0f, 0.0f,
                                 1.0e-9f, 0.5f / (float) largest, 1.5f / (float) largest, 0.25f,
                                 std::nextafter (1.0f, 0.0f), 1.0f, 2.0f };
    // A fixed seed, so that a value that fails does so again on the next run.
    juce::Random random (35);
    for (int i = 0; i < 1001; ++i)
        samples.push_back (random.nextFloat() * 2.0f - 1.0f);

    IntegerKeeper framework;
    const float* channels[] { samples.data() };
    ASSERT_TRUE (framework.writeFromFloatArrays (channels, 1, (int) samples.size()));

    std::vector<int> ours (samples.size());
    convertForWriting (samples.data(), ours.data(), (int) samples.size());
    ASSERT_EQ (framework.kept.size(), ours.size());
    // Both sides must agree to the last bit of the integer, including which way halves are rounded
    // and how values beyond full scale are clipped.
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ (ours[i], framework.kept[i]) << "sample " << i << " = " << samples[i];
}

TEST (RenderFiles, NamedProblemsLeaveNoOutputAndAnExistingOneUntouched)
{
    ScratchFolder folder;
    const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
    writeAudio (in, makeSine (4800, 48000.0, 200.0, 0.3f), 48000.0);
    // Two files that exist but hold the wrong thing: text where audio is expected, and XML whose
    // root element is not that of a preset.
    folder.file ("notes.txt").replaceWithText ("not audio");
    folder.file ("bad.TVpreset").replaceWithText ("<NotAPreset/>");
    const auto inPath = in.getFullPathName(), outPath = out.getFullPathName();

    struct Case
    {
        juce::StringArray args;
        const char* mentions;
    };
    // Each of these is well formed as a command line and passes the parser. The fault shows when
    // the files are opened or the IDs and values are checked against the amplifier.
    const std::vector<Case> cases {
        { { folder.file ("missing.wav").getFullPathName(), outPath }, "does not exist" },
        { { folder.file ("notes.txt").getFullPathName(), outPath }, "not a WAV or AIFF" },
        { { folder.get().getFullPathName(), outPath }, "folder" },
        { { inPath, folder.file ("out.mp3").getFullPathName() }, "unknown output format '.mp3'" },
        { { inPath, folder.file ("no/such/dir/out.wav").getFullPathName() }, "does not exist" },
        { { "--preset", "Clean Jazz", inPath, outPath }, "unknown preset 'Clean Jazz'" },
        { { "--preset", "11", inPath, outPath }, "out of range" },
        { { "--preset", folder.file ("gone.TVpreset").getFullPathName(), inPath, outPath }, "does not exist" },
        { { "--preset", folder.file ("bad.TVpreset").getFullPathName(), inPath, outPath }, "not a TorVexel preset" },
        { { "--set", "preamp_gian=5", inPath, outPath }, "unknown parameter ID 'preamp_gian'" },
        { { "--set", "preamp_gain=11.5", inPath, outPath }, "outside its range 0 to 11" },
        { { "--set", "input_trim=-12.1", inPath, outPath }, "outside its range -12 to 12" },
        { { "--set", "variac_voltage=5", inPath, outPath }, "outside its range 0 to 4" },
        { { "--set", "variac_voltage=1.5", inPath, outPath }, "whole number" },
        { { "--set", "mod_beef=2", inPath, outPath }, "outside its range 0 to 1" },
        { { "--ir", folder.file ("missing-ir.wav").getFullPathName(), inPath, outPath }, "impulse response file" },
        { { "--ir", folder.file ("notes.txt").getFullPathName(), inPath, outPath }, "not a WAV or AIFF" },
    };

    for (const bool existing : { false, true })
    {
        const juce::String previous ("an earlier render that must survive");
        if (existing)
            out.replaceWithText (previous);
        // Taken after the earlier output may have been written, so that file belongs to the
        // expected listing.
        const auto before = folder.names();

        for (const auto& c : cases)
        {
            const auto parsed = parseRenderArguments (c.args);
            ASSERT_TRUE (parsed.ok) << parsed.error;
            const auto result = renderFile (parsed.options);
            EXPECT_EQ (result.exitCode, RenderResult::badInput) << c.args.joinIntoString (" ");
            EXPECT_TRUE (result.error.contains (c.mentions)) << c.args.joinIntoString (" ") << " -> " << result.error;
            EXPECT_FALSE (result.error.containsAnyOf ("\r\n"));
            // The same listing before and after means no output, no temporary file and no new
            // folder.
            EXPECT_EQ (folder.names(), before) << c.args.joinIntoString (" ");
            EXPECT_EQ (existing, out.existsAsFile());
            if (existing)
            {
                EXPECT_EQ (out.loadFileAsString(), previous);
            }
        }
    }
}

TEST (RenderFiles, AnInterruptedRenderLeavesTheEarlierOutputAsItWas)
{
    ScratchFolder folder;
    const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
    // Four seconds in blocks of 256 make 750 blocks, so a stop after the hundredth comes long
    // before the end.
    writeAudio (in, makeSine (48000 * 4, 48000.0, 200.0, 0.3f), 48000.0);
    const juce::String previous ("an earlier render that must survive");
    out.replaceWithText (previous);
    const auto before = folder.names();

    std::atomic<bool> cancel { false };
    juce::int64 lastFrames = 0;
    int calls = 0;
    const auto result = render ({ "--block", "256", in.getFullPathName(), out.getFullPathName() },
                                [&] (const RenderProgress& p)
                                {
                                    // Progress must move forward with each call; a repeated or
                                    // falling frame count fails.
                                    EXPECT_GT (p.framesDone, lastFrames);
                                    lastFrames = p.framesDone;
                                    // The flag is raised from inside the callback. That calls is
                                    // still 100 afterwards shows that the render looks at it
                                    // before it reports another block.
                                    if (++calls == 100)
                                        cancel = true;
                                },
                                &cancel);

    EXPECT_EQ (result.exitCode, RenderResult::interrupted);
    EXPECT_EQ (calls, 100);
    EXPECT_EQ (out.loadFileAsString(), previous);
    EXPECT_EQ (folder.names(), before);   // no temporary file left behind
}

//==============================================================================================
TEST (RenderSummary, JsonHasTheMembersInOrderAndMatchesTheWrittenFile)
{
    ScratchFolder folder;
    // Quotes and a backslash in the name, which have to be escaped in the JSON.
    const auto in = folder.file ("in \"quoted\" \\ name.wav"), out = folder.file ("out.wav");
    constexpr float amplitude = 0.5f;
    writeAudio (in, makeSine (48000, 48000.0, 250.0, amplitude), 48000.0, 32);

    int calls = 0;
    RenderProgress last;
    const auto result = render ({ "--ir", "none", "--set", "autogain=0", "--set", "input_dest=11",
                                  in.getFullPathName(), out.getFullPathName() },
                                [&] (const RenderProgress& p) { ++calls; last = p; });
    ASSERT_EQ (result.exitCode, 0) << result.error;
    EXPECT_EQ (last.framesDone, last.totalFrames);
    // Rounded up: 48,000 frames are 93 blocks of 512 and one of 384, so the callback runs 94
    // times, the last time with the full count.
    EXPECT_EQ (calls, (48000 + 511) / 512);

    const auto json = renderSummaryToJson (result.summary);
    EXPECT_FALSE (json.containsAnyOf ("\r\n"));

    const char* order[] = { "\"input\":", "\"output\":", "\"sampleRate\":", "\"frames\":", "\"seconds\":",
                            "\"renderSeconds\":", "\"realtimeFactor\":", "\"peakDb\":", "\"rmsDb\":" };
    // Starts below zero so that the first key may stand anywhere; each later one has to come after
    // the key before it.
    int position = -1;
    for (const auto* key : order)
    {
        const int at = json.indexOf (key);
        EXPECT_GT (at, position) << key << " in " << json;
        position = at;
    }

    const auto parsed = juce::JSON::parse (json);
    ASSERT_TRUE (parsed.isObject()) << json;
    EXPECT_EQ (parsed["input"].toString(), in.getFullPathName());
    EXPECT_EQ (parsed["output"].toString(), out.getFullPathName());
    EXPECT_EQ ((double) parsed["sampleRate"], 48000.0);
    EXPECT_EQ ((juce::int64) parsed["frames"], 48000);
    EXPECT_NEAR ((double) parsed["seconds"], 1.0, 1.0e-6);
    // The factor is seconds of audio per second of rendering. The 1 % and the extra 0.01 allow for
    // the rounding of the numbers in the text.
    EXPECT_NEAR ((double) parsed["realtimeFactor"], (double) parsed["seconds"] / result.summary.renderSeconds,
                 0.01 * (double) parsed["realtimeFactor"] + 0.01);

    // A wire chain: the levels of the written file are those of the sine that went in.
    EXPECT_NEAR ((double) parsed["peakDb"], 20.0 * std::log10 (amplitude), 0.01);
    // Amplitude 0.5 has a peak of -6.02 dB and an RMS of -9.03 dB. The file holds exactly 250
    // periods of 192 samples, so neither figure suffers from a cut period.
    EXPECT_NEAR ((double) parsed["rmsDb"], 20.0 * std::log10 (amplitude / std::sqrt (2.0)), 0.01);

    // Names with control characters stay one valid line.
    RenderSummary odd = result.summary;
    // A tab, a character with code 1 and a line break. They may not appear raw in the output, yet
    // parsing it has to give them back unchanged.
    odd.input = juce::String ("tab\there") + juce::String::charToString (1) + "\nline";
    const auto oddJson = renderSummaryToJson (odd);
    EXPECT_FALSE (oddJson.containsAnyOf ("\r\n\t"));
    EXPECT_EQ (juce::JSON::parse (oddJson)["input"].toString(), odd.input);
}

TEST (RenderSummary, ProgressLineShowsPercentageElapsedTimeAndSpeed)
{
    struct Case
    {
        RenderProgress progress;
        const char* percent;
        const char* elapsed;
        const char* speed;
    };
    // In the first case half of 48,000 frames are done: 0.5 s of audio in 0.2 s is 2.5 times
    // realtime. In the second, 90 s of audio took 61.5 s, which prints as 1:01.5 and, from 1.46,
    // as 1.5x.
    for (const auto& c : { Case { { 24000, 48000, 48000.0, 0.2 }, " 50%", "0:00.2", "2.5x realtime" },
                           Case { { 48000 * 90, 48000 * 90, 48000.0, 61.5 }, "100%", "1:01.5", "1.5x realtime" } })
    {
        const auto line = formatProgressLine (c.progress);
        EXPECT_TRUE (line.contains (c.percent)) << line;
        EXPECT_TRUE (line.contains (c.elapsed)) << line;
        EXPECT_TRUE (line.contains (c.speed)) << line;
        EXPECT_FALSE (line.containsAnyOf ("\r\n"));
    }
}

int main (int argc, char** argv)
{
    // Sets up the JUCE runtime before the first test and, being a local of main, takes it down
    // after the last one. The tests further down the file run as well, because they register
    // themselves before main starts.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

//==============================================================================================
// MIDI: files read on the input's timeline, bindings from the command line.
namespace
{
// A format 1 file: a tempo track (120 bpm, then 60 bpm from tick 480) and one track of events,
// at 480 ticks a quarter.
void writeMidiFile (const juce::File& file, const std::vector<std::pair<int, juce::MidiMessage>>& events)
{
    juce::MidiMessageSequence tempo, track;
    // Tempo events give microseconds per quarter note: 500,000 is 120 bpm. At 480 ticks a quarter,
    // a tick lasts 1/960 s up to tick 480 and 1/480 s after it.
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 480.0);
    for (const auto& [tick, message] : events)
        track.addEvent (message, (double) tick);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (tempo);
    midi.addTrack (track);
    // An output stream would append to an existing file, and the reader would then find the old
    // header first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (midi.writeTo (stream, 1));
}
} // namespace

TEST (RenderArguments, ReadsMidiOptions)
{
    const auto parsed = parseRenderArguments ({ "--midi", "song.mid", "--midi-map", "1:20:bypass", "--midi-map=0:64:next_preset:toggle",
                                                "--midi-map", "16:127:cable:2:7", "--midi-map", "3:5:cable:10:0:latch", "a.wav", "b.wav" });
    ASSERT_TRUE (parsed.ok) << parsed.error;
    EXPECT_EQ (parsed.options.midiPath, "song.mid");
    ASSERT_EQ (parsed.options.midiMappings.size(), 4u);
    // The target may contain colons of its own: in 3:5:cable:10:0:latch the two jacks belong to
    // the target and just the last word is the mode. An omitted mode is kept as an empty string.
    // Channels 0 and 16 and controller 127 lie at the ends of what is accepted.
    const std::tuple<int, int, const char*, const char*> expected[] = {
        { 1, 20, "bypass", "" }, { 0, 64, "next_preset", "toggle" }, { 16, 127, "cable:2:7", "" }, { 3, 5, "cable:10:0", "latch" },
    };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& m = parsed.options.midiMappings[i];
        EXPECT_EQ (m.channel, std::get<0> (expected[i]));
        EXPECT_EQ (m.controller, std::get<1> (expected[i]));
        EXPECT_EQ (m.target, std::get<2> (expected[i]));
        EXPECT_EQ (m.mode, std::get<3> (expected[i]));
    }

    // Faults the parser can find alone: too few fields, numbers out of range or not numbers, a
    // repeated or empty --midi.
    const std::pair<juce::StringArray, const char*> bad[] = {
        { { "--midi-map", "1:20", "a.wav", "b.wav" }, "CH:CC:TARGET" },
        { { "--midi-map", "17:20:bypass", "a.wav", "b.wav" }, "channel '17'" },
        { { "--midi-map", "x:20:bypass", "a.wav", "b.wav" }, "channel 'x'" },
        { { "--midi-map", "1:128:bypass", "a.wav", "b.wav" }, "controller '128'" },
        { { "--midi-map", "1:-2:bypass", "a.wav", "b.wav" }, "controller '-2'" },
        { { "--midi", "a.mid", "--midi", "b.mid", "a.wav", "b.wav" }, "more than once" },
        { { "--midi", "", "a.wav", "b.wav" }, "--midi needs" },
    };
    for (const auto& [args, words] : bad)
    {
        const auto result = parseRenderArguments (args);
        EXPECT_FALSE (result.ok) << args.joinIntoString (" ");
        EXPECT_TRUE (result.error.contains (words)) << result.error;
    }

    // Targets and modes are checked against the amplifier: exit 2, nothing written.
    ScratchFolder folder;
    const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
    writeAudio (in, makeSine (4800, 48000.0, 220.0, 0.2f), 48000.0);
    // These pass the parser, which does not know the amplifier's parameters, jacks or modes. Jack
    // 11 is one past the last.
    for (const auto& [mapping, words] : { std::pair<const char*, const char*> { "1:20:loudness", "'loudness' is not a parameter ID" },
                                          { "1:20:cable:11:0", "'cable:11:0' is not" },
                                          { "1:20:bypass:sideways", "the mode 'sideways'" } })
    {
        const auto result = render ({ "--midi-map", mapping, in.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (result.exitCode, RenderResult::badInput) << mapping;
        EXPECT_TRUE (result.error.contains (words)) << result.error;
        EXPECT_FALSE (out.exists());
    }
}

TEST (RenderMidi, ABypassControllerMakesTheOutputTheInputFromItsOwnSample)
{
    // The controller comes at tick 540: 480 ticks at 120 bpm (0.5 s), then 60 at 60 bpm
    // (0.125 s): 0.625 s, sample 30000 at 48 kHz, inside a block of 512. It acts on the input's
    // sample 30000: from there on the amplifier passes its input straight through. (Bypassed,
    // the amplifier does not delay the input by its latency, which the render takes out of the
    // output: those samples come out `latency` samples early.)
    int latency = 0;
    {
        auto processor = OfflineHost::makeDeviceProcessor();
        ASSERT_NE (processor, nullptr);
        OfflineHost::prepare (*processor, 48000.0, 512);
        // Comes after the preparation and before the latency is read, so that the figure fits the
        // rate and block size the renders below use.
        processor->updateReportedLatency();
        latency = processor->getLatencySamples();
    }
    ScratchFolder folder;
    const auto in = folder.file ("in.wav"), midi = folder.file ("bypass.mid");
    writeAudio (in, makeSine (48000, 48000.0, 220.0, 0.3f), 48000.0);
    writeMidiFile (midi, { { 540, juce::MidiMessage::controllerEvent (1, 20, 127) } });
    const auto input = readAudio (in);

    juce::MemoryBlock first;
    // The same render under two names; the second is compared with the first at the end of the
    // loop.
    for (const auto* name : { "a.wav", "b.wav" })
    {
        const auto out = folder.file (name);
        const auto result = render ({ "--midi", midi.getFullPathName(), "--midi-map", "1:20:bypass", "--ir", "none",
                                      "--block", "512", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.error;
        const auto output = readAudio (out);
        ASSERT_EQ (output.buffer.getNumSamples(), 48000);

        // Processed sample j is written at j - latency.
        const auto passedThrough = [&] (int j) { return std::abs (output.buffer.getSample (0, j - latency) - input.buffer.getSample (0, j)); };
        double before = 0.0, after = 0.0;
        for (int j = 29000; j < 30000; ++j)
            before = juce::jmax (before, (double) passedThrough (j));
        // Starts at the controller's own sample. Had it taken effect at a block boundary, 30,208
        // being the next after it, the samples in between would still sound like the amplifier.
        for (int j = 30000; j < 48000; ++j)
            after = juce::jmax (after, (double) passedThrough (j));
        EXPECT_GT (before, 0.01);                    // the amplifier, up to the sample before
        double last = 0.0;                           // ... to the last few samples
        for (int j = 29995; j < 30000; ++j)
            last = juce::jmax (last, (double) passedThrough (j));
        // The five samples just before the controller must still differ from the input, so
        // switching early, say at the start of the block at sample 29,696, fails.
        EXPECT_GT (last, 1.0e-3);
        EXPECT_LE (after, lsb24);                    // the input itself from the controller's sample on

        // The same render twice, to the byte.
        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        // The first pass stores its bytes, the second compares with them.
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_TRUE (bytes == first);
    }
}

TEST (RenderMidi, AProgramChangeGivesThePresetsSoundAfterItsFade)
{
    // Program 2 at tick 480 (0.5 s): up to then the render is the default sound to the bit; once
    // the fade and the automatic gain's new calibration are over it is, to the bit, the render
    // made with the third factory preset from the start.
    ScratchFolder folder;
    const auto in = folder.file ("in.wav"), midi = folder.file ("program.mid");
    const int length = 48000 * 4;
    writeAudio (in, makeSine (length, 48000.0, 196.0, 0.2f), 48000.0);
    // Programs count from zero here, like the index given to --preset below: program 2 is preset
    // 2.
    writeMidiFile (midi, { { 480, juce::MidiMessage::programChange (1, 2) } });

    const auto changed = folder.file ("changed.wav"), preset = folder.file ("preset.wav"), plain = folder.file ("plain.wav");
    // Three renders of one input: with the program change, with the preset from the start, and
    // with the defaults throughout.
    ASSERT_EQ (render ({ "--midi", midi.getFullPathName(), "--ir", "none", in.getFullPathName(), changed.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (render ({ "--preset", "2", "--ir", "none", in.getFullPathName(), preset.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (render ({ "--ir", "none", in.getFullPathName(), plain.getFullPathName() }).exitCode, 0);
    const auto a = readAudio (changed), b = readAudio (preset), c = readAudio (plain);
    ASSERT_EQ (a.buffer.getNumSamples(), length);

    const auto differenceDb = [] (const Audio& x, const Audio& y, int start, int end)
    {
        double difference = 0.0, level = 0.0;
        for (int i = start; i < end; ++i)
        {
            const double d = x.buffer.getSample (0, i) - y.buffer.getSample (0, i);
            difference += d * d;
            level += (double) y.buffer.getSample (0, i) * y.buffer.getSample (0, i);
        }
        // The energy of the difference relative to that of y. Adding 1e-30 keeps identical signals
        // at -300 dB instead of minus infinity. y may not be silent in the range, because its
        // energy is the divisor.
        return 10.0 * std::log10 (difference / level + 1.0e-30);
    };
    // Stops 1,000 samples before the change at sample 24,000, since the written file runs ahead of
    // processing by the latency.
    EXPECT_LT (differenceDb (a, c, 0, 23000), -100.0);               // the default sound before
    // Starts at 3 s, 2.5 s after the program change: time for the half-second fade and the
    // two-second glide of the automatic gain.
    EXPECT_LT (differenceDb (a, b, 48000 * 3, length), -100.0);      // the preset's after
    // Without this check a preset that sounded like the default would pass the two above even if
    // the program change did nothing.
    EXPECT_GT (differenceDb (a, c, 48000 * 3, length), -40.0);       // which is not the default's
    EXPECT_GT (differenceDb (a, b, 48000 / 2 + 100, 48000), -20.0);  // the fade in between
}

TEST (RenderMidi, HostileMidiDataIsRefusedWithOneLine)
{
    // Headers, chunks and events that lie; each refused before any event is played.
    const auto header = [] (int format, int tracks, int division)
    {
        // Numbers in a MIDI file are stored with the high byte first. Format and track count fill
        // just their low byte here, so both must stay below 256.
        return std::vector<juce::uint8> { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, (juce::uint8) format, 0, (juce::uint8) tracks,
                                          (juce::uint8) (division >> 8), (juce::uint8) division };
    };
    const auto withTrack = [] (std::vector<juce::uint8> bytes, std::vector<juce::uint8> body, juce::uint32 claimed)
    {
        // claimed is the length written into the chunk, kept apart from the real size of body so
        // that a case can lie about it. The bytes are taken by value, so calls can be nested to
        // add several tracks to one header.
        for (const auto b : { 'M', 'T', 'r', 'k' })
            bytes.push_back ((juce::uint8) b);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((juce::uint8) (claimed >> shift));
        bytes.insert (bytes.end(), body.begin(), body.end());
        return bytes;
    };
    // Eight bytes long, which is why 8 is the honest length in the cases whose fault lies
    // elsewhere.
    const std::vector<juce::uint8> controller { 0x00, 0xb0, 0x14, 0x7f, 0x00, 0xff, 0x2f, 0x00 };
    const std::vector<std::pair<std::vector<juce::uint8>, const char*>> cases {
        { { 'M', 'T', 'h' }, "does not start with a MIDI file header" },
        { [&] { auto cut = header (0, 1, 480); cut.resize (10); return cut; }(), "has a header" },
        { withTrack (header (0, 1, 0), controller, 8), "time division of zero" },
        { withTrack (header (0, 2, 480), controller, 8), "announces 2 tracks" },
        { withTrack (header (1, 2, 480), controller, 8), "ends before track 2 of 2" },
        { withTrack (header (0, 1, 480), controller, 0x7fffffff), "runs past the end of the file" },
        { withTrack (header (0, 1, 480), { 0x00, 0xff, 0x51, 0xff, 0xff, 0xff, 0x7f }, 7), "meta event runs past" },
        { withTrack (header (0, 1, 480), { 0x00, 0xf8 }, 2), "system message (f8)" },
        { withTrack (header (0, 1, 480), { 0x00, 0xc0 }, 2), "a message is cut off" },
        { withTrack (header (0, 1, 480), { 0x00, 0xb0, 0x14, 0x90 }, 4), "a message is cut off" },
        { withTrack (header (0, 1, 0xe500), controller, 8), "SMPTE" },   // 27 frames a second: no such rate
    };
    for (const auto& [bytes, words] : cases)
    {
        const auto result = MidiFileReading::parse (bytes.data(), bytes.size(), 48000.0);
        EXPECT_TRUE (result.problem.contains (words)) << words << " -> " << result.problem;
        // A refused file gives no events at all, not even those read before the fault.
        EXPECT_TRUE (result.events.empty());
    }

    // A format 1 file: the tempo track halves the tempo at tick 480; the events of the other track
    // before and after the change.
    const std::vector<juce::uint8> tempoTrack { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x83, 0x60, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40,
                                                0x00, 0xff, 0x2f, 0x00 };
    const std::vector<juce::uint8> events { 0x83, 0x10, 0xb0, 0x14, 0x01, 0x83, 0x20, 0x14, 0x02, 0x00, 0xff, 0x2f, 0x00 };
    // The inner call adds the tempo track and the outer one the events, both with their true
    // sizes. The tempo in one track has to govern the timing of the other.
    const auto mapped = withTrack (withTrack (header (1, 2, 480), tempoTrack, (juce::uint32) tempoTrack.size()), events,
                                   (juce::uint32) events.size());
    const auto timed = MidiFileReading::parse (mapped.data(), mapped.size(), 48000.0);
    ASSERT_TRUE (timed.problem.isEmpty()) << timed.problem;
    ASSERT_EQ (timed.events.size(), 2u);
    EXPECT_EQ (timed.events[0].sample, 20000);   // tick 400 at 120 bpm: 0.4167 s
    EXPECT_EQ (timed.events[1].sample, 57600);   // tick 816: 480 ticks at 120 bpm (0.5 s), 336 at 60 bpm (0.7 s)

    // Running status, a SysEx and SMPTE time (25 frames of 40 ticks: a millisecond a tick) read.
    const std::vector<juce::uint8> running { 0x00, 0xb0, 0x14, 0x10, 0x83, 0x60, 0x14, 0x20, 0x00, 0xf0, 0x02, 0x01, 0xf7,
                                             0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00 };
    // For SMPTE time the high byte of the division is the negative frame rate and the low byte the
    // ticks in a frame: 0xe7 is -25 and 0x28 is 40. That makes 1,000 ticks a second, or 48 samples
    // a tick at 48 kHz.
    const auto good = withTrack (header (0, 1, 0xe728), running, (juce::uint32) running.size());
    const auto result = MidiFileReading::parse (good.data(), good.size(), 48000.0);
    ASSERT_TRUE (result.problem.isEmpty()) << result.problem;
    // The SysEx is stepped over and does not count: two controller messages and one note remain.
    ASSERT_EQ (result.events.size(), 3u);
    EXPECT_EQ (result.events[0].sample, 0);
    EXPECT_EQ (result.events[1].sample, 480 * 48);   // 480 ticks: 0.48 s
    // The second controller message leaves out its status byte. Reading its value correctly shows
    // that the status of the one before was carried over.
    EXPECT_EQ (result.events[1].message.getControllerValue(), 0x20);
    EXPECT_TRUE (result.events[2].message.isNoteOn());
}
