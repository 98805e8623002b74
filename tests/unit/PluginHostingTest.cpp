// What a plug-in host relies on: the buses it is offered, the latency it compensates, and
// offline bounces that come out the same every time with the cabinet in place from the start.

#include "tests/unit/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// Builds processors as the named plug-in wrapper would, and puts the wrapper type back after.
class LoadedAs
{
public:
    explicit LoadedAs (juce::AudioProcessor::WrapperType type)
        : previous (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }
    ~LoadedAs() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }

private:
    juce::AudioProcessor::WrapperType previous;
};

// A plucked note at guitar level: a few harmonics decaying, then a second, quieter one.
std::vector<float> diSignal (int numSamples)
{
    std::vector<float> signal ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const double note = i < numSamples / 2 ? 0.0 : t - (double) numSamples / 2 / rate;
        const double f = i < numSamples / 2 ? 110.0 : 146.8;
        const double level = i < numSamples / 2 ? 0.25 : 0.12;
        double x = 0.0;
        for (int h = 1; h <= 5; ++h)
            x += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * note) / h;
        signal[(size_t) i] = (float) (level * x * std::exp (-3.0 * note));
    }
    return signal;
}

// The stereo output of the processor for a mono input, block by block.
std::vector<float> render (TorVexelAudioProcessor& p, const std::vector<float>& input, int size = blockSize)
{
    std::vector<float> output;
    juce::AudioBuffer<float> buffer (hostChannels (p), size);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) size)
    {
        const int n = (int) juce::jmin ((size_t) size, input.size() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        block.clear();
        std::copy (input.begin() + (long) start, input.begin() + (long) start + n, block.getWritePointer (0));
        p.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
        {
            output.push_back (block.getSample (0, i));
            output.push_back (block.getSample (1, i));
        }
    }
    return output;
}

// The first frame at which two stereo renders differ; the length in frames when they are equal.
size_t firstDifferentFrame (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return i / 2;
    return std::min (a.size(), b.size()) / 2;
}

juce::MemoryBlock stateBlock (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (const auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
} // namespace

TEST (PluginHosting, AHostIsOfferedOneInputAndAStereoOutputAndTheApplicationAllTwelveOutputs)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        int outputBuses;
    };
    const Case cases[] = {
        { "LV2", juce::AudioProcessor::wrapperType_LV2, 1 },
        { "VST3", juce::AudioProcessor::wrapperType_VST3, 1 },
        { "application", juce::AudioProcessor::wrapperType_Standalone, 12 },
        { "no wrapper", juce::AudioProcessor::wrapperType_Undefined, 12 },
    };

    for (const auto& c : cases)
    {
        const LoadedAs loadedAs (c.type);
        TorVexelAudioProcessor p;
        EXPECT_EQ (p.getTotalNumInputChannels(), 1) << c.what;
        ASSERT_EQ (p.getBusCount (false), c.outputBuses) << c.what;
        EXPECT_EQ (p.getTotalNumOutputChannels(), 2 * c.outputBuses) << c.what;
        EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo()) << c.what;

        // A stereo input is taken; the main output is a stereo pair and nothing else.
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout)) << c.what;
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        EXPECT_FALSE (p.checkBusesLayoutSupported (layout)) << c.what;

        if (c.outputBuses > 1)
        {
            // Each node and the cabinet output is a stereo pair, on or off.
            layout = p.getBusesLayout();
            layout.outputBuses.getReference (3) = juce::AudioChannelSet::disabled();
            EXPECT_TRUE (p.checkBusesLayoutSupported (layout)) << c.what;
            layout.outputBuses.getReference (3) = juce::AudioChannelSet::mono();
            EXPECT_FALSE (p.checkBusesLayoutSupported (layout)) << c.what;
        }
    }
}

TEST (PluginHosting, TheReportedLatencyIsTheDelayOfAnImpulseAtEveryFactor)
{
    // The difference between the output for an impulse and for silence is the impulse's path
    // through the amplifier (without the cabinet). Its delay where a guitar's energy is, the
    // low-frequency group delay sum(n h[n]) / sum(h[n]), rounds to the reported latency: a host
    // that shifts the track by that many samples lines it up with the dry signal.
    constexpr int impulseAt = 1000, length = 4096;
    const char* names[] = { "1x", "2x", "4x", "8x" };

    for (int choice = 0; choice < 4; ++choice)
    {
        std::vector<float> outputs[2];
        int reported = -1;
        for (const bool withImpulse : { false, true })
        {
            auto p = makeProcessor();
            setParam (*p, "oversampling", (float) choice);
            setParam (*p, "autogain", 0.0f);
            setParam (*p, "preamp_gain", 1.0f);
            p->setRateAndBufferSizeDetails (rate, blockSize);
            p->prepareToPlay (rate, blockSize);
            p->clearImpulseResponse();
            reported = p->getLatencySamples();
            EXPECT_EQ (reported, p->getCircuitStage().getLatencyForFactor (choice)) << names[choice];

            std::vector<float> input (length, 0.0f);
            if (withImpulse)
                input[impulseAt] = 0.05f;
            outputs[withImpulse ? 1 : 0] = render (*p, input);
        }

        double sum = 0.0, moment = 0.0;
        for (int i = impulseAt - 16; i < length; ++i)
        {
            const double h = (double) outputs[1][(size_t) (2 * i)] - (double) outputs[0][(size_t) (2 * i)];
            sum += h;
            moment += (i - impulseAt) * h;
        }
        ASSERT_GT (std::abs (sum), 1.0e-3) << names[choice];
        const double delay = moment / sum;
        std::cout << names[choice] << ": delay " << delay << " samples, reported " << reported << "\n";
        EXPECT_NEAR (delay, reported, 0.5) << names[choice];
    }

    // 1x: the band-limited chain's sample and the treble filter's four.
    auto p = makeProcessor();
    EXPECT_EQ (p->getCircuitStage().getLatencyForFactor (0), 5);
}

TEST (PluginHosting, TheFactorChangingUpdatesTheReportedLatency)
{
    auto p = makeProcessor();
    p->prepareToPlay (rate, blockSize);
    EXPECT_EQ (p->getLatencySamples(), p->getCircuitStage().getLatencyForFactor (0));
    for (const int choice : { 3, 1, 2, 0 })
    {
        setParam (*p, "oversampling", (float) choice);
        p->updateReportedLatency();
        EXPECT_EQ (p->getLatencySamples(), p->getCircuitStage().getLatencyForFactor (choice)) << choice;
    }
}

TEST (PluginHosting, AnOfflineBounceIsTheSameEveryTimeWithTheCabinetFromTheFirstSample)
{
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("cab.wav");
    writeImpulseWav (cab, rate, 600);
    const auto input = diSignal ((int) rate / 2);

    const juce::String settings = "<PARAM id=\"autogain\" value=\"0.0\"/><PARAM id=\"oversampling\" value=\"1.0\"/>"
                                  "<PARAM id=\"preamp_gain\" value=\"7.0\"/>";
    const juce::String withUserResponse = "<Parameters>" + settings + "<IRLoader filePath=\""
                                        + cab.getFullPathName() + "\" fileName=\"cab.wav\"/></Parameters>";
    const juce::String withBuiltIn = "<Parameters>" + settings + "</Parameters>";

    for (const auto& document : { withUserResponse, withBuiltIn })
    {
        const auto state = stateBlock (document);

        // The reference: the state restored before the first prepare, which builds the
        // convolver from its response at once.
        auto reference = makeProcessor();
        reference->setNonRealtime (true);
        reference->setStateInformation (state.getData(), (int) state.getSize());
        reference->prepareToPlay (rate, blockSize);
        const auto expected = render (*reference, input);

        // A host's bounce: prepared first, then the session's state restored; twice.
        for (int bounce = 0; bounce < 2; ++bounce)
        {
            auto p = makeProcessor();
            p->setNonRealtime (true);
            p->prepareToPlay (rate, blockSize);
            p->setStateInformation (state.getData(), (int) state.getSize());
            const auto output = render (*p, input);

            ASSERT_EQ (output.size(), expected.size());
            EXPECT_EQ (firstDifferentFrame (output, expected), output.size() / 2)
                << (document == withBuiltIn ? "built-in" : "user response") << ", bounce " << bounce;
        }
    }
}

TEST (PluginHosting, AnOfflineBounceDoesNotDependOnWhatWasPlayedBefore)
{
    // A host plays the session for a while (its filters and cabinet keep a tail of that), then
    // bounces it offline: the bounce equals one from a processor that never played.
    const auto input = diSignal ((int) rate / 2);
    std::vector<float> outputs[2];
    for (const bool playedBefore : { false, true })
    {
        auto p = makeProcessor();
        setParam (*p, "autogain", 0.0f);
        setParam (*p, "oversampling", 3.0f);
        p->prepareToPlay (rate, blockSize);
        if (playedBefore)
        {
            render (*p, diSignal ((int) rate / 4));
            render (*p, std::vector<float> ((size_t) rate / 10, 0.0f));
        }
        p->setNonRealtime (true);
        outputs[playedBefore ? 1 : 0] = render (*p, input);
    }

    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    EXPECT_EQ (firstDifferentFrame (outputs[0], outputs[1]), outputs[0].size() / 2);
}

TEST (PluginHosting, ABounceInRealTimeIsTheOfflineRenderWhateverRanBeforeIt)
{
    // Ardour bounces a track with processing without ever telling the plug-in that it renders
    // offline. It sets the bounce's block size first: a VST3 is prepared again for it, an LV2
    // was prepared for it when the session was loaded (the largest block the host announces) and
    // simply runs on. Between loading the session and the bounce the host runs blocks of silence,
    // as many as fit in the time (under a memory checker only one or two; an LV2 may run one
    // before the state is restored, with the automatic gain still on). None of it may reach the
    // bounce: it is the offline render of the same state (to the bit when prepared again).
    constexpr int hostBlock = 1024, bounceBlock = 8192;
    const auto input = diSignal ((int) rate / 2);
    const auto state = stateBlock ("<Parameters><PARAM id=\"autogain\" value=\"0.0\"/>"
                                   "<PARAM id=\"oversampling\" value=\"1.0\"/></Parameters>");

    auto reference = makeProcessor();
    reference->setNonRealtime (true);
    reference->setStateInformation (state.getData(), (int) state.getSize());
    reference->prepareToPlay (rate, bounceBlock);
    const auto expected = render (*reference, input, bounceBlock);

    for (const bool preparedAgain : { true, false })
    {
        for (const int silentBlocks : { 0, 1, 2, 25 })
        {
            auto p = makeProcessor();
            p->prepareToPlay (rate, preparedAgain ? hostBlock : bounceBlock);
            if (! preparedAgain)
                render (*p, std::vector<float> ((size_t) hostBlock, 0.0f), hostBlock);
            p->setStateInformation (state.getData(), (int) state.getSize());
            render (*p, std::vector<float> ((size_t) (silentBlocks * hostBlock), 0.0f), hostBlock);
            if (preparedAgain)
            {
                p->releaseResources();
                p->prepareToPlay (rate, bounceBlock);
            }
            ASSERT_FALSE (p->isNonRealtime());
            const auto output = render (*p, input, bounceBlock);

            ASSERT_EQ (output.size(), expected.size());
            const auto what = juce::String (preparedAgain ? "prepared again" : "running on") + " after "
                            + juce::String (silentBlocks) + " silent block(s)";
            if (preparedAgain)
            {
                EXPECT_EQ (firstDifferentFrame (output, expected), output.size() / 2) << what;
                continue;
            }

            // Running on, the convolver has taken blocks since it was prepared and divides the
            // bounce into its partitions at other places than the render does, which rounds
            // differently (about -147 dBFS); anything the bounce kept of an earlier block, or a
            // gain still gliding, is far above -130 dBFS.
            float worst = 0.0f;
            for (size_t i = 0; i < output.size(); ++i)
                worst = std::max (worst, std::abs (output[i] - expected[i]));
            EXPECT_LT (juce::Decibels::gainToDecibels (worst, -300.0f), -130.0f) << what;
        }
    }
}

TEST (PluginHosting, AnOfflineBounceStartsWithNoGlideInProgress)
{
    // A bounce started while the automatic gain glides to a new calibration and a preset's
    // fade-in rises: every unit is reset as offline rendering begins, so the bounce equals one
    // from a processor that has stood at the same settings all along.
    const auto input = diSignal ((int) rate / 2);
    std::vector<float> outputs[2];
    for (const bool glidingBefore : { false, true })
    {
        auto p = makeProcessor();
        setParam (*p, "oversampling", 1.0f);
        setParam (*p, "preamp_gain", glidingBefore ? 5.0f : 8.0f);
        p->prepareToPlay (rate, blockSize);
        if (glidingBefore)
        {
            render (*p, diSignal ((int) rate / 4));
            setParam (*p, "preamp_gain", 8.0f);
            p->startPresetFade();
            render (*p, std::vector<float> ((size_t) rate / 10, 0.0f));
            ASSERT_TRUE (p->getAutogain().isRamping());
            ASSERT_TRUE (p->isPresetFadeActive());
        }
        p->setNonRealtime (true);
        outputs[glidingBefore ? 1 : 0] = render (*p, input);
        EXPECT_FALSE (p->getAutogain().isRamping());
        EXPECT_FALSE (p->isPresetFadeActive());
    }

    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    EXPECT_EQ (firstDifferentFrame (outputs[0], outputs[1]), outputs[0].size() / 2);
}

TEST (PluginHosting, ARestoreChangesNothingItDoesNotNeedTo)
{
    const auto lead = diSignal ((int) rate / 4);
    const auto input = diSignal ((int) rate / 4);

    // Restored while playing, a state naming no response leaves the built-in one playing
    // untouched (offline, a response loaded again would start from an empty history at once):
    // the output is that of a processor that was never restored.
    {
        const auto state = stateBlock ("<Parameters><PARAM id=\"preamp_gain\" value=\"9.0\"/></Parameters>");
        std::vector<float> outputs[2];
        for (const bool restore : { false, true })
        {
            auto p = makeProcessor();
            p->setNonRealtime (true);
            setParam (*p, "preamp_gain", 9.0f);
            p->prepareToPlay (rate, blockSize);
            render (*p, lead);
            if (restore)
                p->setStateInformation (state.getData(), (int) state.getSize());
            outputs[restore ? 1 : 0] = render (*p, input);
            EXPECT_EQ (p->getCabinet().getFileName(), "4 x 12 Cabinet");
        }
        ASSERT_EQ (outputs[0].size(), outputs[1].size());
        EXPECT_EQ (firstDifferentFrame (outputs[0], outputs[1]), outputs[0].size() / 2);
    }

    // A state with the automatic gain off takes unity gain at once; turned off by hand, the gain
    // glides there.
    {
        const auto state = stateBlock ("<Parameters><PARAM id=\"autogain\" value=\"0.0\"/>"
                                       "<PARAM id=\"preamp_gain\" value=\"9.0\"/></Parameters>");
        for (const bool restore : { true, false })
        {
            auto p = makeProcessor();
            setParam (*p, "preamp_gain", 9.0f);
            p->prepareToPlay (rate, blockSize);
            render (*p, lead);
            ASSERT_GT (std::abs (p->getAutogain().getCurrentGain() - 1.0f), 0.05f);
            if (restore)
                p->setStateInformation (state.getData(), (int) state.getSize());
            else
                setParam (*p, "autogain", 0.0f);
            render (*p, std::vector<float> (blockSize, 0.0f));
            EXPECT_EQ (p->getAutogain().isRamping(), ! restore) << (restore ? "restored" : "by hand");
            if (restore)
            {
                EXPECT_FLOAT_EQ (p->getAutogain().getCurrentGain(), 1.0f);
            }
        }
    }
}
