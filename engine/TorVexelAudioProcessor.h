#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/AudioThreadLog.h"
#include "engine/CircuitChain.h"
#include "engine/Oversampler.h"
#include "engine/TorVexelParameters.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// An impulse response read from a file and checked, ready for the convolver.
struct ImpulseResponseData
{
    juce::AudioBuffer<float> samples;   // the first one or two channels
    double sampleRate = 0.0;
    // Empty when the response is usable; otherwise one phrase to follow the file's name.
    juce::String problem;
};

// What a preset load tells the page about redrawing its panels.
struct PresetLoadHints
{
    bool expandCircuitPanel = false;
    bool expandPatchbayPanel = false;
    int inputDest = 0;
    // Whether the preset was found and applied; a load that changed nothing leaves it false.
    bool applied = false;
};

enum class AutogainState : int
{
    Idle = 0,
    Calibrate = 1,
    Ramping = 2,
    Locked = 3
};

// The watched values at the last autogain calibration.
struct AutogainSnapshot
{
    float preampGain = 0.0f, bass = 0.0f, middle = 0.0f, treble = 0.0f, presence = 0.0f, masterVolume = 0.0f;
    int gainBoost = 0, inputWarmth = 0, variacIndex = 4;
    float biasAdjust = 50.0f;
    int routingHash = 0;
};

struct FactoryPreset
{
    juce::String name;
    float preampGain = 0.5f, bass = 0.5f, middle = 0.5f, treble = 0.5f, presence = 0.5f, masterVolume = 0.5f;
    float biasAdjust = 50.0f;
    int variacIndex = 4, inputDest = 0;
    bool plexiMid = false, beef = false, tightBass = false;
    int gainBoost = 0, inputWarmth = 0;
    bool cells[11][11] {};
    bool expandCircuitPanel = false, expandPatchbayPanel = false;
};

class TorVexelAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numRoutingIndices = 11;   // 0-9 Node1-Node10, 10 the cabinet
    static constexpr int cabinetIndex = 10;
    static constexpr int maxTapSamples = 8192;
    static constexpr int numSpectrumBands = 31;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr const char* builtInIRName = "4 x 12 Cabinet";
    static constexpr const char* defaultIRFileName = "TorVexel_default_ir.wav";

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
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==================================================================================== parameters
    juce::AudioProcessorValueTreeState parameters;

    //==================================================================================== latency
    // The delay the output has behind the input at an oversampling choice (0 = 1x ... 3 = 8x):
    // the oversampling filters' delay at the low frequencies where a guitar's energy is, rounded
    // to samples. The circuit has no memory and the cabinet's convolver no delay of its own, so
    // 1x has none.
    int getLatencyForOversampling (int choice) const noexcept;
    // Reports the latency of the current choice to the host when it differs from the reported
    // one. Called at every prepare and state restore and, in a host or the application, by a
    // timer on the message thread, so a change of the factor reaches the host's delay
    // compensation.
    void updateReportedLatency();

    //==================================================================================== core
    // Fades the output in from 0.0316 over half a second, starting with the next block.
    void startPresetFade();
    bool isPresetFadeActive() const noexcept { return presetFadeActive.load (std::memory_order_relaxed); }
    double getCurrentSampleRate() const noexcept { return currentSampleRate; }
    const juce::AudioBuffer<float>& getNodeTap (int index) const { return nodeTaps[(size_t) index]; }

    std::atomic<int> acVoltage { 120 }, plateVoltage { 480 }, biasCurrent { 32 };

    //==================================================================================== circuit
    float processCircuitSample (float x, int channel, int tapIndex);
    float measureCircuitGain();
    CircuitSettings readCircuitSettings() const noexcept;

    //==================================================================================== routing
    void setRouting (int source, int destination, bool connected);
    void clearRouting();
    void replaceRouting (const std::vector<std::pair<int, int>>& cells);
    juce::String getRoutingStateJson() const;
    void updateFeedbackState();
    // channelsIdentical: the two main channels hold the same samples (a mono input), so one is
    // computed and copied to the other.
    void applyRoutingPass (juce::AudioBuffer<float>& buffer, int numSamples, bool cabinetPass,
                           bool channelsIdentical = false) noexcept;

    bool isConnected (int source, int destination) const noexcept;
    int getActiveConnectionCount() const noexcept { return activeCount.load (std::memory_order_relaxed); }
    bool getRoutingIsValid() const noexcept { return isValid.load (std::memory_order_relaxed); }
    bool getHasFeedback() const noexcept { return hasFeedback.load (std::memory_order_relaxed); }
    bool isFeedbackTarget (int destination) const noexcept;

    //==================================================================================== autogain
    void requestAutogainCalibration() noexcept;
    void captureAutogainSnapshot() noexcept;
    bool autogainNeedsRecalibration() noexcept;
    // Whether the watched settings moved far enough from the last calibration's (routing aside).
    static bool watchedValuesDiffer (const AutogainSnapshot& now, const AutogainSnapshot& last) noexcept;
    int computeRoutingHash() const noexcept;
    AutogainSnapshot readAutogainWatchedValues() const noexcept;

    AutogainState getAutogainState() const noexcept { return (AutogainState) autogainState.load (std::memory_order_relaxed); }
    int getAutogainStatus() const noexcept { return autogainStatus.load (std::memory_order_relaxed); }
    float getAutogainCompensation() const noexcept { return autogainCompensation; }
    float getAutogainTarget() const noexcept { return autogainTarget; }
    float getAutogainCurrentGain() const noexcept { return autogainSmoother.getCurrentValue(); }
    bool isAutogainRamping() const noexcept { return autogainSmoother.isSmoothing(); }
    const AutogainSnapshot& getAutogainSnapshot() const noexcept { return autogainSnapshot; }

    // Writes the diagnostic lines the audio thread has handed over; returns how many.
    int flushAudioThreadLog() { return audioThreadLog.drain(); }

    //==================================================================================== cabinet
    void loadDefaultImpulseResponse();
    // Installs a user response; false (and nothing changes) when the file is missing or refused.
    bool loadImpulseResponseFile (const juce::String& path);
    // Reads and checks a response the way the cabinet does: a regular WAV or AIFF file within the
    // response limits, with finite samples that are not all silent.
    static ImpulseResponseData decodeImpulseResponse (const juce::File& file);
    static ImpulseResponseData decodeImpulseResponse (juce::MemoryBlock data);
    void clearImpulseResponse();
    bool isIRLoaded() const noexcept { return irLoaded.load (std::memory_order_acquire); }
    juce::String getIRFileName() const;
    juce::String getIRFilePath() const;
    // The response the convolver has actually switched to (its size in samples; 0 for none yet).
    int getInstalledIRSize() const noexcept { return convolution.getCurrentIRSize(); }
    static juce::MemoryBlock getBuiltInImpulseResponseData();

    //==================================================================================== analysis
    float getInputRMS() const noexcept { return inputRMS.load (std::memory_order_relaxed); }
    float getInputPeak() const noexcept { return inputPeak.load (std::memory_order_relaxed); }
    float getOutputRMS() const noexcept { return outputRMS.load (std::memory_order_relaxed); }
    float getOutputPeak() const noexcept { return outputPeak.load (std::memory_order_relaxed); }
    float getSpectrumBand (int band) const noexcept { return spectrumBands[(size_t) band].load (std::memory_order_relaxed); }
    void pushSpectrumSample (float x) noexcept;
    void pushSpectrumSamples (const float* samples, int numSamples) noexcept;   // in order, as one push each
    void computeSpectrumBands() noexcept;
    static float toDecibels (float linear) noexcept;
    static const std::array<float, numSpectrumBands>& getBandCentres() noexcept;

    //==================================================================================== presets
    juce::File getPresetsFolder() const;
    juce::StringArray getUserPresetNames() const;
    void setPanelState (bool left, bool center, bool right);
    juce::String createPresetText();
    bool saveUserPresetFile (const juce::File& file);
    // The file a save actually writes: the given one with the ".TVpreset" extension forced.
    static juce::File withPresetExtension (const juce::File& file);
    PresetLoadHints loadUserPresetFile (const juce::File& file);
    bool applyUserPresetFile (const juce::File& file);
    // Why a preset file would not load (empty when it would): not a small regular file, not plain
    // XML, or not a TorVexel preset.
    static juce::String checkPresetFile (const juce::File& file);
    // A preset in the user preset folder by its name; refuses names that would leave the folder.
    PresetLoadHints loadUserPresetByName (const juce::String& name);
    static juce::File resolveUserPresetName (const juce::File& folder, const juce::String& name);

    void buildFactoryPresets();
    PresetLoadHints applyFactoryPreset (int index);
    const std::vector<FactoryPreset>& getFactoryPresets() const noexcept { return factoryPresets; }

    // Where user presets live; tests and tools may point it elsewhere (an empty File restores
    // the user's application-data location).
    void setPresetsFolderOverride (const juce::File& folder) { presetsFolderOverride = folder; }

private:
    //==================================================================================== helpers
    static BusesProperties makeBuses();
    void processCircuitStage (juce::AudioBuffer<float>& buffer, int numSamples, bool rightMirrorsLeft) noexcept;
    // The chain over numSamples samples (oversampled by 2^tapShift) of a channel; their taps go to
    // the tap rows from index tapStart on.
    void runCircuitBlock (float* samples, int channel, int numSamples, int tapShift, int tapStart,
                          const CircuitSettings& settings) noexcept;
    void copyTapsToNodeBuses (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void updateVoltageReadouts() noexcept;
    void prepareAutogain (double sampleRate);
    void processAutogain (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void applyAutogainSmoother (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void prepareCabinet (double sampleRate, int samplesPerBlock);
    void installDefaultImpulseResponse();   // with cabinetLock held
    void publishResponse (ImpulseResponseData&& response);   // with cabinetLock held
    void handOverSourceResponse();   // with cabinetLock held: sourceResponse at the convolver's rate
    bool takePendingResponse() noexcept;   // the audio thread, or prepare; true when one was handed over
    // After a restore that leaves no response: the built-in one again at once while prepared, at
    // the next prepare otherwise.
    void restoreWithoutResponse();
    // The timer that reports latency changes. A host may delete the processor on another thread
    // than the message thread while the timer's callback runs there (a timer stopped off the
    // message thread does not wait for its callback), so the watch is not part of the processor:
    // the destructor detaches it, waiting for a callback in progress, and leaves it to the
    // message thread to stop and free.
    class LatencyWatch final : public juce::Timer
    {
    public:
        explicit LatencyWatch (TorVexelAudioProcessor& p) : owner (&p) {}
        void detach();
        void timerCallback() override;

    private:
        std::mutex lock;
        TorVexelAudioProcessor* owner;   // guarded by lock
    };
    std::shared_ptr<LatencyWatch> latencyWatch;
    // A restored state is a new starting point, not a move of the controls: the automatic gain
    // takes its new value at once instead of gliding there.
    std::atomic<bool> autogainJumpRequested { false };
    // Returns whether the two main channels are still copies of each other (when they were).
    bool processCabinet (juce::AudioBuffer<float>& buffer, bool rightMirrorsLeft) noexcept;
    void takeMagnitudes() noexcept;   // the transform's positive-frequency bins to their magnitudes
    void measureLevels (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                        std::atomic<float>& rms, float& peakHold, std::atomic<float>& peak) noexcept;
    std::unique_ptr<juce::XmlElement> createStateDocument (const juce::StringArray& staleChildren);
    void replaceParameterState (const juce::XmlElement& root);
    static std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file, juce::String* problem = nullptr);
    void applyPresetDocument (const juce::XmlElement& xml);
    static std::vector<std::pair<int, int>> readConnections (const juce::XmlElement& routing);
    void addRoutingTo (juce::XmlElement& root) const;

    //==================================================================================== core state
    double currentSampleRate = 48000.0;
    std::array<juce::AudioBuffer<float>, numRoutingIndices> nodeTaps;
    std::array<std::unique_ptr<Oversampler>, 3> oversamplers;
    // The oversampled signal of one part of a block: blocks are oversampled in parts this long.
    static constexpr int oversamplingPartLength = 256;
    std::array<float, oversamplingPartLength * 8> oversampledPart {};
    juce::LinearSmoothedValue<float> presetFade { 1.0f };
    std::atomic<bool> presetFadeActive { false };
    std::atomic<bool> presetFadeRequested { false };
    bool wasNonRealtime = false;   // the audio thread's own
    bool leftCollapsed = false, centerCollapsed = true, rightCollapsed = true;

    const TorVexelParameters::RawValues rawValues { parameters };

    //==================================================================================== routing state
    std::atomic<bool> connectionMatrix[numRoutingIndices][numRoutingIndices] {};
    std::atomic<int> activeCount { 0 };
    std::atomic<bool> isValid { true }, hasFeedback { false };
    std::atomic<bool> feedbackTargets[numRoutingIndices] {};

    //==================================================================================== autogain state
    std::atomic<int> autogainState { (int) AutogainState::Idle };
    float autogainCompensation = 1.0f, autogainTarget = 1.0f;
    juce::LinearSmoothedValue<float> autogainSmoother { 1.0f };
    bool autogainWasEnabled = false;
    std::atomic<int> autogainStatus { 0 };
    AutogainSnapshot autogainSnapshot;
    AudioThreadLog audioThreadLog;

    //==================================================================================== cabinet state
    juce::dsp::Convolution convolution;
    // The convolver's prepare and its loads are not safe against each other, and a host may
    // prepare on another thread than the one that loads a response; the names change with both.
    // Never taken on the audio thread.
    mutable std::mutex cabinetLock;

    // A response travels from the thread that read it to the convolver through one atomic slot:
    // the convolver's own load call is not safe against its processing on another thread, so
    // only the audio thread (or a prepare, which never overlaps a block) makes it. The holders
    // stay owned by the loading side, which frees those the audio thread has marked taken.
    struct PendingResponse
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        std::atomic<bool> taken { false };
    };
    std::atomic<PendingResponse*> pendingResponse { nullptr };
    std::vector<std::unique_ptr<PendingResponse>> handedResponses;   // guarded by cabinetLock
    // The latest response at its own rate, trimmed and normalised, and the rate it was last
    // handed over at: a prepare at another rate resamples it again (guarded by cabinetLock).
    ImpulseResponseData sourceResponse;
    double handedResponseRate = 0.0;

    std::atomic<bool> irLoaded { false }, convolutionNeedsReset { false };
    // The audio thread's own (and prepare's): whether the last response handed to the convolver
    // has two channels, and whether any response it may still play has.
    bool lastHandedResponseIsStereo = false, convolverMayHoldStereo = false;
    int convolverBlockSize = 512;
    juce::dsp::ProcessSpec convolverSpec { 48000.0, 512, 2 };
    std::atomic<bool> prepared { false };
    juce::String irFileName, irFilePath;

    //==================================================================================== analysis state
    std::atomic<float> inputRMS { -60.0f }, inputPeak { -60.0f }, outputRMS { -60.0f }, outputPeak { -60.0f };
    float inputPeakLinear = 0.0f, outputPeakLinear = 0.0f;
    juce::dsp::FFT forwardFFT { fftOrder };
    juce::dsp::WindowingFunction<float> spectrumWindow { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftData {};
    int fifoIndex = 0;
    std::array<std::atomic<float>, numSpectrumBands> spectrumBands;

    //==================================================================================== presets
    std::vector<FactoryPreset> factoryPresets;
    juce::File presetsFolderOverride;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorVexelAudioProcessor)
};
