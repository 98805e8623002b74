#include "engine/TorVexelAudioProcessor.h"

#include <cmath>

juce::AudioProcessor::BusesProperties TorVexelAudioProcessor::makeBuses()
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::mono(), true)
                     .withOutput ("Main", juce::AudioChannelSet::stereo(), true);

    // On an insert in a host the amplifier is mono (or stereo) in, stereo out, and nothing
    // more: hosts take every output bus a plug-in declares as outputs of the track (Ardour
    // switches on even the ones a VST3 marks as off and sums them into the track). The
    // application, and any processor made outside a plug-in wrapper, has the ten node outputs
    // and the cabinet output too.
    const auto loadedAs = juce::PluginHostType::getPluginLoadedAs();
    if (loadedAs != wrapperType_Standalone && loadedAs != wrapperType_Undefined)
        return buses;

    for (int node = 1; node <= 10; ++node)
        buses = buses.withOutput ("Node" + juce::String (node), juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Cabinet", juce::AudioChannelSet::stereo(), true);
}

namespace
{
float trimGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

double millisecondsSince (double startMs)
{
    return juce::Time::getMillisecondCounterHiRes() - startMs;
}
} // namespace

namespace
{
std::atomic<TorVexelAudioProcessor::EditorFactory> editorFactory { nullptr };
} // namespace

void TorVexelAudioProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory.store (factory);
}

juce::AudioProcessorEditor* TorVexelAudioProcessor::createEditor()
{
    const auto factory = editorFactory.load();
    return factory != nullptr ? factory (*this) : nullptr;
}

bool TorVexelAudioProcessor::hasEditor() const
{
    return editorFactory.load() != nullptr;
}

class TorVexelAudioProcessor::MessageThreadWatch final : public juce::Timer
{
public:
    explicit MessageThreadWatch (TorVexelAudioProcessor& p) : owner (&p) {}

    void detach()
    {
        const std::lock_guard<std::mutex> guard (lock);
        owner = nullptr;
    }

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (owner != nullptr)
        {
            owner->updateReportedLatency();
            owner->dispatchMidi();
        }
    }

private:
    std::mutex lock;
    TorVexelAudioProcessor* owner;   // guarded by lock
};

TorVexelAudioProcessor::TorVexelAudioProcessor()
    : AudioProcessor (makeBuses()),
      parameters (*this, nullptr, "Parameters", TorVexelParameters::createParameterLayout())
{
    buildFactoryPresets();
    updateNodeBusTaps();

    for (size_t row = 0; row < TorVexelParameters::numParameters; ++row)
        midiRawValues[row] = parameters.getRawParameterValue (juce::String (TorVexelParameters::table[row].id.data(), TorVexelParameters::table[row].id.size()));

    // A host or the application runs a message loop; tools and tests update the latency at
    // prepare and restore only, and dispatch MIDI themselves. A footswitch's preset change
    // should follow the press at once: the watch looks every 20 ms.
    if (wrapperType != wrapperType_Undefined && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        messageThreadWatch = std::make_shared<MessageThreadWatch> (*this);
        messageThreadWatch->startTimer (20);
    }
}

TorVexelAudioProcessor::~TorVexelAudioProcessor()
{
    if (messageThreadWatch != nullptr)
    {
        messageThreadWatch->detach();
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
            juce::MessageManager::callAsync ([watch = std::move (messageThreadWatch)] { watch->stopTimer(); });
        else
            messageThreadWatch->stopTimer();
    }
    audioThreadLog.drain();
}

bool TorVexelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (! ((in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo())
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()))
        return false;

    // Each node and the cabinet output is a stereo pair, on or off.
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
        if (const auto& set = layouts.outputBuses.getReference (bus); ! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

void TorVexelAudioProcessor::updateReportedLatency()
{
    const int choice = rawValues.choice (TorVexelParameters::index (ParamIDs::oversampling));
    const int latency = circuit.getLatencyForFactor (choice);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================================
void TorVexelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    currentSampleRate = sampleRate;
    updateNodeBusTaps();

    circuit.prepare (getTotalNumOutputChannels());
    gate.prepare (sampleRate);
    tuner.prepare (sampleRate);
    patchbay.prepare (sampleRate);
    autogain.prepare (sampleRate, readAutogainWatchedValues());
    meters.prepare (sampleRate);
    presetFade.prepare (sampleRate);
    cabinet.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels());

    juce::Logger::writeToLog ("TIMING: prepareToPlay total: " + juce::String (millisecondsSince (startMs), 1) + "ms");

    updateReportedLatency();
}

void TorVexelAudioProcessor::releaseResources()
{
    cabinet.release();
    circuit.release();
}

void TorVexelAudioProcessor::resetUnits() noexcept
{
    circuit.reset();
    gate.reset();
    tuner.reset();
    patchbay.reset();
    autogain.reset();
    cabinet.reset();
    presetFade.reset();
    meters.reset();
    voltages.reset();
}

//==============================================================================================
void TorVexelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processedBlocks.fetch_add (1, std::memory_order_relaxed);
    // MIDI takes effect at the start of the block; the amplifier sends none.
    receiveMidi (midi);
    receiveMidi (midiInbox.take());
    midi.clear();

    // The units hold scratch for blocks of up to maxTapSamples; a host that hands over a longer
    // block has it played in parts (views of its buffer, which allocate nothing for our channel
    // count).
    const int total = buffer.getNumSamples();
    if (total <= CircuitStage::maxTapSamples)
    {
        processPart (buffer);
        return;
    }

    for (int offset = 0; offset < total; offset += CircuitStage::maxTapSamples)
    {
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                       juce::jmin (CircuitStage::maxTapSamples, total - offset));
        processPart (part);
    }
}

void TorVexelAudioProcessor::processPart (juce::AudioBuffer<float>& buffer)
{
    using namespace TorVexelParameters;
    juce::ScopedNoDenormals noDenormals;

    const bool bypassed = rawValues.isOn (index (ParamIDs::bypass));
    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    for (int ch = totalIn; ch < juce::jmin (totalOut, bufferChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (bypassed)
        return;

    const bool rightMirrorsLeft = totalIn == 1 && totalOut >= 2 && bufferChannels >= 2;
    takeInput (buffer, juce::jmin (totalIn, bufferChannels), rightMirrorsLeft);

    presetFade.beginBlock();

    const int numChannels = juce::jmin (bufferChannels, 2);

    const float inGain = inputTrimGain (rawValues.get (index (ParamIDs::inputTrim)));
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.applyGain (ch, 0, numSamples, inGain);

    // The meters, the spectrum and the readouts are measured only while an editor shows them.
    const bool watched = areDisplaysWatched();
    if (watched && ! displaysWereWatched)
        meters.beginWatching();
    displaysWereWatched = watched;

    if (watched)
        meters.measureInput (buffer, numChannels, numSamples);

    // The tuner hears the guitar as the amplifier receives it, ahead of the gate.
    if (numChannels > 0)
        tuner.pushInput (buffer.getReadPointer (0), numSamples);

    // The gate listens to the guitar as the amplifier receives it (after the input trim) and
    // acts after the output trim; off, it touches nothing.
    const bool gated = gate.processKey (buffer, numChannels, numSamples,
                                          rawValues.get (index (ParamIDs::gateThreshold)));

    // The guitar cable's equaliser, where the guitar enters the circuit ("Normal": no cable).
    patchbay.shapeInput (buffer, numSamples, rawValues.choice (index (ParamIDs::inputDest)) != 0,
                         rightMirrorsLeft);

    const auto circuitSettings = readCircuitSettings();
    const int factor = rawValues.choice (index (ParamIDs::oversampling));
    // Only the taps something reads: a cable leaving the node or the node's output bus.
    const auto wantedTaps = (patchbay.getSourcesInUse() | nodeBusTaps()) & CircuitStage::allNodeTaps;
    if (circuit.process (buffer, numSamples, rightMirrorsLeft, factor, circuitSettings, wantedTaps))
        copyTapsToNodeBuses (buffer, numSamples);

    patchbay.mix (buffer, circuit.getTaps(), numSamples, Patchbay::Pass::nodes, rightMirrorsLeft, circuit.getFreshTaps());

    const bool autogainOn = rawValues.isOn (index (ParamIDs::autogain));
    autogain.process (buffer, numChannels, numSamples,
                      { autogainOn, &circuitSettings, autogainOn ? readAutogainWatchedValues() : AutogainSnapshot {},
                        patchbay.getActiveCount() });

    const bool sidesStillIdentical = cabinet.process (buffer, rightMirrorsLeft, isNonRealtime());

    buffer.applyGain (outputTrimGain (rawValues.get (index (ParamIDs::outputTrim))));
    if (gated)
        gate.processOutput (buffer, numSamples);
    circuit.captureCabinet (buffer, numChannels, numSamples);

    patchbay.mix (buffer, circuit.getTaps(), numSamples, Patchbay::Pass::cabinet, sidesStillIdentical, circuit.getFreshTaps());

    presetFade.process (buffer, numChannels, numSamples);
    // While the tuner is open the amplifier is silent, as behind a pedal tuner.
    tuner.processOutput (buffer, numSamples);

    feedDisplays (buffer, numChannels, numSamples, watched);
}

float TorVexelAudioProcessor::TrimGain::operator() (float newDecibels) noexcept
{
    if (newDecibels != decibels)
    {
        decibels = newDecibels;
        gain = trimGain (newDecibels);
    }
    return gain;
}

void TorVexelAudioProcessor::takeInput (juce::AudioBuffer<float>& buffer, int inputChannels, bool rightMirrorsLeft) noexcept
{
    const int numSamples = buffer.getNumSamples();

    // A bounce faster than real time starts from silence, whatever was played before it (a host
    // may run a plug-in for any length of time between loading a session and bouncing it): every
    // unit is reset when offline rendering begins (the filters and the convolver forget their
    // history, a gain glide or a fade in progress ends), so every bounce of a session comes out
    // the same to the bit.
    if (const bool offline = isNonRealtime(); offline != wasNonRealtime)
    {
        wasNonRealtime = offline;
        if (offline)
            resetUnits();
    }

    if (buffer.hasBeenCleared())
        return;

    // A misbehaving device can deliver NaN or infinity; one such sample would stay in the
    // oversampling filters and the convolver for good, so it enters as silence instead.
    for (int ch = 0; ch < inputChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    if (rightMirrorsLeft)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}

void TorVexelAudioProcessor::feedDisplays (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool watched) noexcept
{
    using namespace TorVexelParameters;
    const bool spectrumOn = numChannels > 0 && rawValues.isOn (index (ParamIDs::spectrumViz));

    if (! watched)
    {
        // Playing live with the spectrum on, the analyser keeps the latest samples (a copy), so
        // the spectrum is there the moment an editor opens; a render keeps nothing.
        if (spectrumOn && ! isNonRealtime())
            meters.keepSpectrumSamples (buffer.getReadPointer (0), numSamples);
        return;
    }

    meters.measureOutput (buffer, numChannels, numSamples);
    if (spectrumOn)
        meters.pushSpectrumSamples (buffer.getReadPointer (0), numSamples);

    voltages.process ({ rawValues.choice (index (ParamIDs::variacVoltage)),
                        rawValues.get (index (ParamIDs::biasAdjust)) });
}

void TorVexelAudioProcessor::updateNodeBusTaps() noexcept
{
    std::uint32_t wanted = 0;
    const int numBuses = getBusCount (false);
    for (int k = 1; k <= 10 && k < numBuses; ++k)
        if (const auto* bus = getBus (false, k); bus != nullptr && bus->isEnabled())
            wanted |= 1u << (k - 1);
    enabledNodeBuses.store (wanted, std::memory_order_relaxed);
}

void TorVexelAudioProcessor::copyTapsToNodeBuses (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto enabled = nodeBusTaps();
    if (enabled == 0)
        return;

    const int numBuses = getBusCount (false);

    for (int k = 1; k <= 10 && k < numBuses; ++k)
    {
        const auto* bus = getBus (false, k);
        if ((enabled & (1u << (k - 1))) == 0 || bus == nullptr || ! bus->isEnabled())
            continue;

        const int first = getChannelIndexInProcessBlockBuffer (false, k, 0);
        const int busChannels = bus->getNumberOfChannels();
        if (first < 0 || first + busChannels > buffer.getNumChannels())
            continue;

        const auto& tap = circuit.getTap (k - 1);
        if (tap.getNumSamples() < numSamples)
            continue;

        for (int ch = 0; ch < juce::jmin (tap.getNumChannels(), busChannels); ++ch)
        {
            if (tap.hasBeenCleared())
                buffer.clear (first + ch, 0, numSamples);
            else
                buffer.copyFrom (first + ch, 0, tap, ch, 0, numSamples);
        }
    }
}

AutogainSnapshot TorVexelAudioProcessor::readAutogainWatchedValues() const noexcept
{
    using namespace TorVexelParameters;
    const auto& r = rawValues;

    AutogainSnapshot s;
    s.preampGain = r.get (index (ParamIDs::preampGain));
    s.bass = r.get (index (ParamIDs::bass));
    s.middle = r.get (index (ParamIDs::middle));
    s.treble = r.get (index (ParamIDs::treble));
    s.presence = r.get (index (ParamIDs::presence));
    s.masterVolume = r.get (index (ParamIDs::masterVolume));
    s.gainBoost = r.choice (index (ParamIDs::modGainBoost));
    s.inputWarmth = r.choice (index (ParamIDs::modInputWarmth));
    s.variacIndex = r.choice (index (ParamIDs::variacVoltage));
    s.biasAdjust = r.get (index (ParamIDs::biasAdjust));
    s.routingHash = patchbay.getRoutingHash();
    return s;
}

//==============================================================================================
juce::StringArray TorVexelAudioProcessor::getProgramNames() const
{
    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (preset.name);
    names.addArray (getUserPresetNames());
    return names;
}

PresetLoadHints TorVexelAudioProcessor::loadProgram (int program, juce::String* name)
{
    const int numFactory = (int) factoryPresets.size();
    if (program < 0)
        return {};

    PresetLoadHints hints;
    juce::String loaded;
    if (program < numFactory)
    {
        hints = applyFactoryPreset (program);
        loaded = factoryPresets[(size_t) program].name;
    }
    else
    {
        const auto userNames = getUserPresetNames();
        if (program - numFactory >= userNames.size())
            return {};
        loaded = userNames[program - numFactory];
        hints = loadUserPresetByName (loaded);
    }

    if (hints.applied)
    {
        currentPresetProgram = program;
        if (name != nullptr)
            *name = loaded;
    }
    return hints;
}

int TorVexelAudioProcessor::dispatchMidi()
{
    int handled = midiMap.takeParameterMoves (midiRawValues, [this] (int row, float raw)
    {
        const auto& entry = TorVexelParameters::table[(size_t) row];
        if (auto* parameter = parameters.getParameter (juce::String (entry.id.data(), entry.id.size())))
        {
            // The same report as a move on the page: the host records it and every view follows.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
            parameter->endChangeGesture();
        }
    });

    std::array<MidiMap::Action, 32> actions;
    for (int count; (count = midiMap.popActions (actions.data(), (int) actions.size())) > 0;)
    {
        for (int i = 0; i < count; ++i)
            runMidiAction (actions[(size_t) i]);
        handled += count;
    }
    return handled;
}

void TorVexelAudioProcessor::runMidiAction (const MidiMap::Action& action)
{
    using Type = MidiMap::Action::Type;
    const auto binding = MidiBinding::unpack (action.binding);

    const auto loadAndReport = [this] (int program)
    {
        juce::String name;
        const auto hints = loadProgram (program, &name);
        if (hints.applied)
        {
            juce::Logger::writeToLog ("MIDI program " + juce::String (program) + ": " + name);
            midiListeners.call ([&] (MidiListener& l) { l.midiPresetLoaded (hints, program, name); });
        }
    };
    const auto numPrograms = [this] { return (int) factoryPresets.size() + getUserPresetNames().size(); };

    switch (action.type)
    {
        case Type::programChange:
            loadAndReport (action.value);
            break;

        case Type::nextPreset:
        case Type::previousPreset:
        {
            const int total = numPrograms();
            if (total <= 0)
                break;
            const int current = currentPresetProgram;
            const bool forward = action.type == Type::nextPreset;
            const int program = current < 0 ? (forward ? 0 : total - 1) : (current + (forward ? 1 : total - 1)) % total;
            loadAndReport (program);
            break;
        }

        case Type::tuner:
        {
            const bool open = action.value < 0 ? ! tuner.isOpen() : action.value != 0;
            tuner.setOpen (open);
            midiListeners.call ([open] (MidiListener& l) { l.midiTunerChanged (open); });
            break;
        }

        case Type::cable:
        {
            const int s = binding.target.source, d = binding.target.destination;
            setCableFromMidi (s, d, action.value < 0 ? ! patchbay.isConnected (s, d) : action.value != 0);
            break;
        }

        case Type::learnt:
            if (midiMap.addBinding (binding))
            {
                juce::Logger::writeToLog ("MIDI learn: " + binding.describe() + " -> " + binding.target.toId());
                midiListeners.call ([&binding] (MidiListener& l) { l.midiBindingLearnt (binding); });
            }
            break;
    }
}

void TorVexelAudioProcessor::setCableFromMidi (int source, int destination, bool connected)
{
    // The same path as drawing or removing the cable on the page: its equaliser settings stay.
    if (patchbay.isConnected (source, destination) == connected || ! patchbay.setConnected (source, destination, connected))
        return;
    midiListeners.call ([=] (MidiListener& l) { l.midiCableChanged (source, destination, connected); });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorVexelAudioProcessor();
}
