#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/AudioThreadLog.h"
#include "engine/Autogain.h"
#include "engine/Cabinet.h"
#include "engine/CircuitStage.h"
#include "engine/MetersAndSpectrum.h"
#include "engine/Patchbay.h"
#include "engine/PresetFade.h"
#include "engine/TorVexelParameters.h"
#include "engine/VoltageReadouts.h"
#include "presets/FactoryPresets.h"
#include "presets/PluginState.h"
#include "presets/PresetTypes.h"
#include "presets/UserPresets.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The amplifier: the parameter tree, and the units of the signal path wired in processBlock's
// order. Its public functions are the ones the page, the hosts and the tools call; where a unit
// does the work they forward to it.
class TorVexelAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numRoutingIndices = Patchbay::numJacks;   // 0-9 Node1-Node10, 10 the cabinet
    static constexpr int cabinetIndex = Patchbay::cabinetJack;
    static constexpr int maxTapSamples = CircuitStage::maxTapSamples;
    static constexpr int numSpectrumBands = MetersAndSpectrum::numBands;
    static constexpr const char* builtInIRName = Cabinet::builtInName;
    static constexpr const char* defaultIRFileName = Cabinet::defaultFileName;

    TorVexelAudioProcessor();
    ~TorVexelAudioProcessor() override;

    //==================================================================================== framework
    const juce::String getName() const override { return "TorVexel"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { PluginState::write (*this, destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { PluginState::restore (*this, data, sizeInBytes); }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    //==================================================================================== units
    CircuitStage& getCircuitStage() noexcept { return circuit; }
    Patchbay& getPatchbay() noexcept { return patchbay; }
    const Patchbay& getPatchbay() const noexcept { return patchbay; }
    Autogain& getAutogain() noexcept { return autogain; }
    Cabinet& getCabinet() noexcept { return cabinet; }
    const Cabinet& getCabinet() const noexcept { return cabinet; }
    const MetersAndSpectrum& getMeters() const noexcept { return meters; }
    MetersAndSpectrum& getMeters() noexcept { return meters; }
    // Forgets the history of every unit (filters, convolver, glides), as a bounce starts.
    void resetUnits() noexcept;

    //==================================================================================== latency
    // The delay the output has behind the input at an oversampling choice (0 = 1x ... 3 = 8x).
    int getLatencyForOversampling (int choice) const noexcept { return circuit.getLatencyForFactor (choice); }
    // Reports the current choice's latency to the host when it changed: at every prepare and
    // restore and, in a host or the application, from a timer on the message thread.
    void updateReportedLatency();

    //==================================================================================== core
    void startPresetFade() { presetFade.start(); }
    bool isPresetFadeActive() const noexcept { return presetFade.isActive(); }
    double getCurrentSampleRate() const noexcept { return currentSampleRate; }
    const juce::AudioBuffer<float>& getNodeTap (int index) const { return circuit.getTap (index); }
    std::atomic<int>& acVoltage = voltages.acVoltage;
    std::atomic<int>& plateVoltage = voltages.plateVoltage;
    std::atomic<int>& biasCurrent = voltages.biasCurrent;

    //==================================================================================== circuit
    CircuitSettings readCircuitSettings() const noexcept { return CircuitStage::readSettings (rawValues); }
    float processCircuitSample (float x, int channel, int tapIndex) { return circuit.processSample (readCircuitSettings(), x, channel, tapIndex); }
    float measureCircuitGain() const noexcept { return CircuitStage::measureGain (readCircuitSettings(), currentSampleRate); }

    //==================================================================================== routing
    void setRouting (int source, int destination, bool connected) { patchbay.setConnected (source, destination, connected); }
    void clearRouting() { patchbay.clear(); }
    void replaceRouting (const std::vector<std::pair<int, int>>& cells) { patchbay.replace (cells); }
    juce::String getRoutingStateJson() const { return patchbay.toJson(); }
    void updateFeedbackState() { patchbay.updateFeedbackState(); }
    void applyRoutingPass (juce::AudioBuffer<float>& buffer, int numSamples, bool cabinetPass, bool channelsIdentical = false) noexcept
    {
        patchbay.mix (buffer, circuit.getTaps(), numSamples, cabinetPass ? Patchbay::Pass::cabinet : Patchbay::Pass::nodes, channelsIdentical);
    }
    bool isConnected (int source, int destination) const noexcept { return patchbay.isConnected (source, destination); }
    int getActiveConnectionCount() const noexcept { return patchbay.getActiveCount(); }
    bool getRoutingIsValid() const noexcept { return patchbay.isValid(); }
    bool getHasFeedback() const noexcept { return patchbay.hasFeedback(); }
    bool isFeedbackTarget (int destination) const noexcept { return patchbay.isFeedbackTarget (destination); }
    int computeRoutingHash() const noexcept { return patchbay.getRoutingHash(); }

    //==================================================================================== autogain
    void requestAutogainCalibration() noexcept { autogain.requestCalibration(); }
    void captureAutogainSnapshot() noexcept { autogain.captureSnapshot (readAutogainWatchedValues()); }
    bool autogainNeedsRecalibration() noexcept { return autogain.needsRecalibration (readAutogainWatchedValues()); }
    static bool watchedValuesDiffer (const AutogainSnapshot& now, const AutogainSnapshot& last) noexcept { return Autogain::watchedValuesDiffer (now, last); }
    AutogainSnapshot readAutogainWatchedValues() const noexcept;
    AutogainState getAutogainState() const noexcept { return autogain.getState(); }
    int getAutogainStatus() const noexcept { return autogain.getStatus(); }
    float getAutogainCompensation() const noexcept { return autogain.getCompensation(); }
    float getAutogainTarget() const noexcept { return autogain.getTarget(); }
    float getAutogainCurrentGain() const noexcept { return autogain.getCurrentGain(); }
    bool isAutogainRamping() const noexcept { return autogain.isRamping(); }
    const AutogainSnapshot& getAutogainSnapshot() const noexcept { return autogain.getSnapshot(); }
    // Writes the diagnostic lines the audio thread has handed over; returns how many.
    int flushAudioThreadLog() { return audioThreadLog.drain(); }

    //==================================================================================== cabinet
    void loadDefaultImpulseResponse() { cabinet.loadDefault(); }
    bool loadImpulseResponseFile (const juce::String& path) { return cabinet.loadFile (path); }
    static ImpulseResponseData decodeImpulseResponse (const juce::File& file) { return Cabinet::decode (file); }
    static ImpulseResponseData decodeImpulseResponse (juce::MemoryBlock data) { return Cabinet::decode (std::move (data)); }
    void clearImpulseResponse() { cabinet.clear(); }
    bool isIRLoaded() const noexcept { return cabinet.isLoaded(); }
    juce::String getIRFileName() const { return cabinet.getFileName(); }
    juce::String getIRFilePath() const { return cabinet.getFilePath(); }
    int getInstalledIRSize() const noexcept { return cabinet.getInstalledSize(); }
    static juce::MemoryBlock getBuiltInImpulseResponseData() { return Cabinet::getBuiltInData(); }

    //==================================================================================== analysis
    float getInputRMS() const noexcept { return meters.getInputRMS(); }
    float getInputPeak() const noexcept { return meters.getInputPeak(); }
    float getOutputRMS() const noexcept { return meters.getOutputRMS(); }
    float getOutputPeak() const noexcept { return meters.getOutputPeak(); }
    float getSpectrumBand (int band) const noexcept { return meters.getSpectrumBand (band); }
    void pushSpectrumSample (float x) noexcept { meters.pushSpectrumSamples (&x, 1); }
    void pushSpectrumSamples (const float* samples, int numSamples) noexcept { meters.pushSpectrumSamples (samples, numSamples); }
    void computeSpectrumBands() noexcept { meters.computeSpectrumBands(); }
    static float toDecibels (float linear) noexcept { return MetersAndSpectrum::toDecibels (linear); }
    static const std::array<float, numSpectrumBands>& getBandCentres() noexcept { return MetersAndSpectrum::getBandCentres(); }

    //==================================================================================== presets
    juce::File getPresetsFolder() const { return UserPresets::getFolder (userPresets); }
    juce::StringArray getUserPresetNames() const { return UserPresets::getNames (userPresets); }
    void setPanelState (bool left, bool center, bool right) { userPresets.leftCollapsed = left; userPresets.centerCollapsed = center; userPresets.rightCollapsed = right; }
    juce::String createPresetText() { return UserPresets::createText (*this); }
    bool saveUserPresetFile (const juce::File& file) { return UserPresets::save (*this, file); }
    static juce::File withPresetExtension (const juce::File& file) { return UserPresets::withExtension (file); }
    PresetLoadHints loadUserPresetFile (const juce::File& file) { return UserPresets::load (*this, file); }
    bool applyUserPresetFile (const juce::File& file) { return UserPresets::apply (*this, file); }
    static juce::String checkPresetFile (const juce::File& file) { return UserPresets::check (file); }
    PresetLoadHints loadUserPresetByName (const juce::String& name) { return UserPresets::loadByName (*this, name); }
    static juce::File resolveUserPresetName (const juce::File& folder, const juce::String& name) { return UserPresets::resolveName (folder, name); }
    void buildFactoryPresets() { factoryPresets = FactoryPresets::build(); }
    PresetLoadHints applyFactoryPreset (int index) { return FactoryPresets::apply (*this, index); }
    const std::vector<FactoryPreset>& getFactoryPresets() const noexcept { return factoryPresets; }
    const UserPresetSettings& getUserPresetSettings() const noexcept { return userPresets; }
    // Where user presets live; an empty File restores the user's application-data location.
    void setPresetsFolderOverride (const juce::File& folder) { userPresets.folderOverride = folder; }

private:
    static BusesProperties makeBuses();
    void copyTapsToNodeBuses (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Reports latency changes from the message thread. A host may delete the processor on
    // another thread while the callback runs (a timer stopped off the message thread does not
    // wait for it), so the destructor detaches the watch and leaves it to the message thread.
    class LatencyWatch;
    std::shared_ptr<LatencyWatch> latencyWatch;

    const TorVexelParameters::RawValues rawValues { parameters };
    double currentSampleRate = 48000.0;
    bool wasNonRealtime = false;   // the audio thread's own

    AudioThreadLog audioThreadLog;
    CircuitStage circuit;
    Patchbay patchbay;
    Autogain autogain { audioThreadLog };
    Cabinet cabinet;
    PresetFade presetFade;
    MetersAndSpectrum meters;
    VoltageReadouts voltages;

    UserPresetSettings userPresets;
    std::vector<FactoryPreset> factoryPresets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorVexelAudioProcessor)
};
