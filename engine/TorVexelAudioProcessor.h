#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/AudioThreadLog.h"
#include "engine/Autogain.h"
#include "engine/Cabinet.h"
#include "engine/circuit/CircuitStage.h"
#include "engine/MetersAndSpectrum.h"
#include "engine/MidiInbox.h"
#include "engine/MidiMap.h"
#include "engine/NoiseGate.h"
#include "engine/Patchbay.h"
#include "engine/PresetFade.h"
#include "engine/TorVexelParameters.h"
#include "engine/Tuner.h"
#include "engine/VoltageReadouts.h"
#include "presets/FactoryPresets.h"
#include "presets/PluginState.h"
#include "presets/PresetTypes.h"
#include "presets/UserPresets.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The amplifier: the parameter tree, and the units of the signal path wired in processBlock's
// order. Its public functions are the ones the page, the hosts and the tools call; where a unit
// does the work they forward to it.
class TorVexelAudioProcessor : public juce::AudioProcessor
{
public:
    TorVexelAudioProcessor();
    ~TorVexelAudioProcessor() override;

    //==================================================================================== framework
    const juce::String getName() const override { return "TorVexel"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    // The editor is made by the editor code, which only the programs with a window link in
    // (editor/EditorFactory.cpp registers it); without it the processor has none, and nothing of
    // the editor or the web view is linked into the program.
    using EditorFactory = juce::AudioProcessorEditor* (*) (TorVexelAudioProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { PluginState::write (storedParts(), destData); }
    // The restored factor's latency reaches the host before this returns, before it runs or
    // bounces anything: left to the timer, a bounce started at once would be lined up with the
    // old latency.
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        PluginState::restore (storedParts(), data, sizeInBytes);
        updateReportedLatency();
    }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    //==================================================================================== units
    const CircuitStage& getCircuitStage() const noexcept { return circuit; }
    Patchbay& getPatchbay() noexcept { return patchbay; }
    const Patchbay& getPatchbay() const noexcept { return patchbay; }
    Autogain& getAutogain() noexcept { return autogain; }
    const Autogain& getAutogain() const noexcept { return autogain; }
    Cabinet& getCabinet() noexcept { return cabinet; }
    const Cabinet& getCabinet() const noexcept { return cabinet; }
    const NoiseGate& getNoiseGate() const noexcept { return gate; }
    Tuner& getTuner() noexcept { return tuner; }
    const Tuner& getTuner() const noexcept { return tuner; }
    const MetersAndSpectrum& getMeters() const noexcept { return meters; }
    MetersAndSpectrum& getMeters() noexcept { return meters; }
    // Forgets the history of every unit (filters, convolver, glides), as a bounce starts.
    void resetUnits() noexcept;
    // How many blocks processBlock has seen (wrapping): the editor tells from it whether sound
    // flows, and lets its meters fall to rest when none does.
    std::uint32_t getProcessedBlockCount() const noexcept { return processedBlocks.load (std::memory_order_relaxed); }

    //==================================================================================== amplifier
    // Reports the current choice's latency to the host when it changed: at every prepare and
    // restore and, in a host or the application, from a timer on the message thread.
    void updateReportedLatency();
    void startPresetFade() { presetFade.start(); }
    bool isPresetFadeActive() const noexcept { return presetFade.isActive(); }
    std::atomic<int>& acVoltage = voltages.acVoltage;
    std::atomic<int>& plateVoltage = voltages.plateVoltage;
    std::atomic<int>& biasCurrent = voltages.biasCurrent;
    CircuitSettings readCircuitSettings() const noexcept { return CircuitStage::readSettings (rawValues); }
    float processCircuitSample (float x, int channel, int tapIndex) { return circuit.processSample (readCircuitSettings(), x, channel, tapIndex); }
    float measureCircuitGain() const noexcept { return CircuitStage::measureGain (readCircuitSettings(), currentSampleRate); }

    //==================================================================================== routing
    void setRouting (int source, int destination, bool connected) { patchbay.setConnected (source, destination, connected); }
    void clearRouting() { patchbay.clear(); }
    void replaceRouting (const std::vector<std::pair<int, int>>& cells) { patchbay.replace (cells); }
    juce::String getRoutingStateJson() const { return patchbay.toJson(); }
    int computeRoutingHash() const noexcept { return patchbay.getRoutingHash(); }
    // A connection's equaliser (source Patchbay::guitarJack: the guitar's cable into the circuit):
    // gains in whole dB (-12 to 12), mix 0-100, phase on or off; out-of-range values are clamped.
    // False, changing nothing, for a pair that is not a connection. Any thread; the audio thread
    // glides to the new settings.
    bool setCableEQ (int source, int destination, int low, int mid, int high, int mix, bool phase)
    {
        return patchbay.setSettings (source, destination, CableSettings { low, mid, high, mix, phase }.clamped());
    }
    juce::String getCableEQJson() const { return patchbay.settingsToJson(); }

    //==================================================================================== autogain
    void requestAutogainCalibration() noexcept { autogain.requestCalibration(); }
    // Writes the diagnostic lines the audio thread has handed over; returns how many.
    int flushAudioThreadLog() { return audioThreadLog.drain(); }

    //==================================================================================== cabinet, analysis
    void loadDefaultImpulseResponse() { cabinet.loadDefault(); }
    bool loadImpulseResponseFile (const juce::String& path) { return cabinet.loadFile (path); }
    void clearImpulseResponse() { cabinet.clear(); }
    void pushSpectrumSample (float x) noexcept { meters.pushSpectrumSamples (&x, 1); }
    // An editor that shows the meters, the spectrum and the voltage readouts watches them while it
    // is open (true when it opens, false when it closes); they are measured only while watched, the
    // spectrum only while it is switched on too. Any thread.
    void watchDisplays (bool watching) noexcept { displayWatchers.fetch_add (watching ? 1 : -1, std::memory_order_acq_rel); }
    bool areDisplaysWatched() const noexcept { return displayWatchers.load (std::memory_order_acquire) > 0; }

    //==================================================================================== presets
    juce::File getPresetsFolder() const { return UserPresets::getFolder (userPresets); }
    juce::StringArray getUserPresetNames() const { return UserPresets::getNames (userPresets); }
    void setPanelState (bool left, bool center, bool right) { userPresets.leftCollapsed = left; userPresets.centerCollapsed = center; userPresets.rightCollapsed = right; }
    juce::String createPresetText() { return UserPresets::createText (storedParts()); }
    bool saveUserPresetFile (const juce::File& file) { return UserPresets::save (storedParts(), file); }
    PresetLoadHints loadUserPresetFile (const juce::File& file) { return UserPresets::load (storedParts(), file); }
    bool applyUserPresetFile (const juce::File& file) { return UserPresets::apply (storedParts(), file); }
    PresetLoadHints loadUserPresetByName (const juce::String& name) { return UserPresets::loadByName (storedParts(), name); }
    void buildFactoryPresets() { factoryPresets = FactoryPresets::build(); }
    PresetLoadHints applyFactoryPreset (int index) { return FactoryPresets::apply (storedParts(), index); }
    const std::vector<FactoryPreset>& getFactoryPresets() const noexcept { return factoryPresets; }
    const UserPresetSettings& getUserPresetSettings() const noexcept { return userPresets; }
    // Where user presets live; an empty File restores the user's application-data location.
    void setPresetsFolderOverride (const juce::File& folder) { userPresets.folderOverride = folder; }

    //==================================================================================== MIDI
    // The program list: programs 0-10 are the factory presets in menu order, 11 and up the user
    // presets in the order the preset list shows them.
    juce::StringArray getProgramNames() const;
    // Loads a program as the preset panel loads it; a program beyond the list changes nothing
    // (hints.applied false). name: the preset's name.
    PresetLoadHints loadProgram (int program, juce::String* name = nullptr);
    // The program last loaded (by MIDI or by the page), -1 when none was; next and previous
    // preset step from it.
    int getCurrentPresetProgram() const noexcept { return currentPresetProgram; }
    void setCurrentPresetProgram (int program) noexcept { currentPresetProgram = program; }
    MidiMap& getMidiMap() noexcept { return midiMap; }
    const MidiMap& getMidiMap() const noexcept { return midiMap; }
    // The audio thread's reading of MIDI (processBlock calls it with the block's buffer; an
    // offline renderer calls it between blocks to place an event on its own sample).
    void receiveMidi (const juce::MidiBuffer& midi) noexcept { midiMap.process (midi, midiRawValues); }
    // A source of MIDI beside the host's buffer (the application's JACK MIDI port): one thread
    // pushes, processBlock reads what waits at the start of its block.
    MidiInbox& getMidiInbox() noexcept { return midiInbox; }

    // What MIDI did on the message thread, for the editor.
    struct MidiListener
    {
        virtual ~MidiListener() = default;
        virtual void midiPresetLoaded (const PresetLoadHints& hints, int program, const juce::String& name) = 0;
        virtual void midiTunerChanged (bool open) = 0;
        virtual void midiCableChanged (int source, int destination, bool connected) = 0;
        virtual void midiBindingLearnt (const MidiBinding& binding) = 0;
    };
    void addMidiListener (MidiListener* listener) { midiListeners.add (listener); }
    void removeMidiListener (MidiListener* listener) { midiListeners.remove (listener); }
    // The message thread: reports parameters MIDI moved to the host and runs the queued actions
    // (program changes, tuner, next and previous preset, cables, learnt bindings). In a host or
    // the application a timer calls it; tools and tests call it themselves. Returns how many
    // moves and actions it handled.
    int dispatchMidi();

private:
    // What the stored documents read and write.
    StoredParts storedParts() noexcept
    {
        return { parameters, patchbay, cabinet, tuner, autogain, presetFade, midiMap, userPresets, factoryPresets };
    }

    static BusesProperties makeBuses();
    void processPart (juce::AudioBuffer<float>& buffer);
    // processPart's first and last steps: the input made safe (the offline reset, NaN and infinity
    // as silence, the mono guitar mirrored), and the displays fed while an editor watches them.
    void takeInput (juce::AudioBuffer<float>& buffer, int inputChannels, bool rightMirrorsLeft) noexcept;
    void feedDisplays (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool watched) noexcept;
    void copyTapsToNodeBuses (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    // Bit n set when Node(n+1)'s output bus is enabled: worked out when the layout changes, so
    // the audio thread reads one atomic instead of asking every bus in every block.
    std::uint32_t nodeBusTaps() const noexcept { return enabledNodeBuses.load (std::memory_order_relaxed); }
    void processorLayoutsChanged() override { updateNodeBusTaps(); }
    void updateNodeBusTaps() noexcept;
    std::atomic<std::uint32_t> enabledNodeBuses { 0 };

    // Reports latency changes and dispatches MIDI's work from the message thread. A host may
    // delete the processor on another thread while the callback runs (a timer stopped off the
    // message thread does not wait for it), so the destructor detaches the watch and leaves it
    // to the message thread.
    class MessageThreadWatch;
    std::shared_ptr<MessageThreadWatch> messageThreadWatch;

    void runMidiAction (const MidiMap::Action& action);
    void setCableFromMidi (int source, int destination, bool connected);

    AutogainSnapshot readAutogainWatchedValues() const noexcept;

    const TorVexelParameters::RawValues rawValues { parameters };
    double currentSampleRate = 48000.0;
    bool wasNonRealtime = false;   // the audio thread's own
    std::atomic<std::uint32_t> processedBlocks { 0 };
    std::atomic<int> displayWatchers { 0 };
    bool displaysWereWatched = false;   // the audio thread's own

    // A trim's gain, worked out again only when its setting has moved (the audio thread's own).
    struct TrimGain
    {
        float decibels = 0.0f, gain = 1.0f;
        float operator() (float newDecibels) noexcept;
    };
    TrimGain inputTrimGain, outputTrimGain;

    AudioThreadLog audioThreadLog;
    CircuitStage circuit;
    Patchbay patchbay;
    NoiseGate gate;
    Tuner tuner;
    Autogain autogain { audioThreadLog };
    Cabinet cabinet;
    PresetFade presetFade;
    MetersAndSpectrum meters;
    VoltageReadouts voltages;

    UserPresetSettings userPresets;
    std::vector<FactoryPreset> factoryPresets;

    MidiMap midiMap;
    MidiInbox midiInbox;
    std::array<std::atomic<float>*, TorVexelParameters::numParameters> midiRawValues {};
    int currentPresetProgram = -1;   // the message thread's
    juce::ListenerList<MidiListener> midiListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorVexelAudioProcessor)
};
