#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/CableEqualiser.h"

#include <array>
#include <atomic>
#include <utility>
#include <vector>

// The patchbay: eleven jacks (Node1-Node10, then the cabinet), the cables between them, and the
// two passes that mix what they carry into the main pair: after the circuit stage (from the node
// taps) and after the cabinet (from the cabinet's tap). A cable that closes a loop feeds back, and
// what it carries into a feedback target is saturated; the mixed pair goes through a soft limiter.
// Every connection has its equaliser settings (low, mid, high, MIX, phase), kept whether a cable
// is drawn or not, and so does the guitar's cable into the circuit.
// The message thread draws and removes cables and sets them; the audio thread reads them, through
// atomics only.
class Patchbay
{
public:
    static constexpr int numJacks = 11;
    static constexpr int cabinetJack = 10;
    // The guitar jack, as the page numbers it: the source of the guitar's cable into the circuit.
    static constexpr int guitarJack = -1;
    // The longest block whose cables are equalised (the taps' length); longer ones pass plain.
    static constexpr int maxShapedSamples = 8192;

    // A patch cable: from a jack's output (a node's or the cabinet's) into a jack's input. Every
    // possible connection is one cable object that is drawn or not; the page may draw the same
    // connection twice, the processor holds it once.
    struct Cable
    {
        int source = 0, destination = 0;
        std::atomic<bool> connected { false };
        std::atomic<std::uint32_t> settings { CableSettings {}.pack() };
        // The audio thread's: the cable's equaliser, and the number of the pass that last mixed
        // it (a cable not mixed in the pass before starts afresh).
        CableEqualiser equaliser;
        std::uint32_t lastPass = 0;
    };

    // A connection's settings, as loaders and savers exchange them.
    struct ConnectionSettings
    {
        int source = 0, destination = 0;
        CableSettings settings;
    };

    Patchbay();

    static bool isJack (int index) noexcept { return index >= 0 && index < numJacks; }

    // The message thread. False for a source or destination that is not a jack.
    bool setConnected (int source, int destination, bool connected);
    void clear();
    // Exactly these connections (those between jacks), in any order and repeated or not, every
    // connection and the guitar's cable at the default settings.
    void replace (const std::vector<std::pair<int, int>>& connections);
    // The same with the given settings (the last of a connection named twice; connections not
    // named and pairs that are not jacks are flat) and the guitar cable's.
    void replace (const std::vector<std::pair<int, int>>& connections, const std::vector<ConnectionSettings>& settings,
                  const CableSettings& input);

    // A connection's settings, clamped into range; source guitarJack (and any destination jack)
    // is the guitar's cable. False, changing nothing, for a pair that is not a connection.
    bool setSettings (int source, int destination, const CableSettings& settings);
    CableSettings getSettings (int source, int destination) const noexcept;
    void setInputSettings (const CableSettings& settings) noexcept { inputSettings.store (settings.pack(), std::memory_order_relaxed); }
    CableSettings getInputSettings() const noexcept { return CableSettings::unpack (inputSettings.load (std::memory_order_relaxed)); }
    // The connections whose settings are not the defaults, source-major, drawn or not.
    std::vector<ConnectionSettings> getShapedConnections() const;
    // {"input":{...},"cables":[{"src":s,"dst":d,...}]}: the guitar cable's settings and those of
    // every connection not at the defaults, each as "low","mid","high","mix","phase".
    juce::String settingsToJson() const;
    // The drawn connections, source-major.
    std::vector<std::pair<int, int>> getConnections() const;
    // The drawn connections as [[source, destination], ...], source-major.
    juce::String toJson() const;
    // Works out which connections close a loop.
    void updateFeedbackState();

    bool isConnected (int source, int destination) const noexcept;
    int getActiveCount() const noexcept { return activeCount.load (std::memory_order_relaxed); }
    bool isValid() const noexcept { return valid.load (std::memory_order_relaxed); }
    bool hasFeedback() const noexcept { return feedback.load (std::memory_order_relaxed); }
    bool isFeedbackTarget (int destination) const noexcept;
    // Bit s is set when a cable leaves jack s (kept with the feedback state, so a cable drawn a
    // moment ago may show here a block later: mix passes over a cable whose tap is not fresh).
    std::uint32_t getSourcesInUse() const noexcept { return sourcesInUse.load (std::memory_order_relaxed); }
    // A number that changes whenever the set of drawn cables does (for the automatic gain); kept
    // with the feedback state, so the audio thread reads one atomic instead of every cable.
    int getRoutingHash() const noexcept { return routingHash.load (std::memory_order_relaxed); }

    // Tunes the equalisers for the rate (the message thread, while no block runs).
    void prepare (double sampleRate) noexcept;
    // The audio thread: the equalisers forget their history and stop gliding.
    void reset() noexcept;
    // Shapes the guitar's signal where it enters the circuit with the guitar cable's settings,
    // when a guitar cable is drawn (flat otherwise). channelsIdentical: the first two channels hold
    // the same samples; the left one is computed and copied.
    void shapeInput (juce::AudioBuffer<float>& buffer, int numSamples, bool guitarCableDrawn, bool channelsIdentical) noexcept;
    // Adds what the drawn cables carry into the first two channels and limits them. The node
    // pass takes Node1-Node10's taps, the cabinet pass the cabinet's. channelsIdentical: the two
    // channels hold the same samples, so one is computed and copied to the other. freshTaps: bit s
    // set when tap s holds this block (a cable from another tap adds nothing this time).
    enum class Pass { nodes, cabinet };
    static constexpr std::uint32_t allTaps = (1u << numJacks) - 1;
    void mix (juce::AudioBuffer<float>& buffer, const std::array<juce::AudioBuffer<float>, numJacks>& taps,
              int numSamples, Pass pass, bool channelsIdentical, std::uint32_t freshTaps = allTaps) noexcept;

private:
    Cable& cable (int source, int destination) noexcept { return cables[(size_t) (source * numJacks + destination)]; }
    const Cable& cable (int source, int destination) const noexcept { return cables[(size_t) (source * numJacks + destination)]; }

    // Follows a drawn cable's settings and, when its equaliser changes what it carries, points
    // sources at the filtered tap and, when it scales it, targets at silence to be added scaled
    // (true) by addScaled.
    bool shapeCable (Cable& drawn, std::uint32_t pass, const float** sources, float** targets, int channels, int numSamples) noexcept;
    void addScaled (juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept;

    std::array<Cable, numJacks * numJacks> cables;
    std::atomic<std::uint32_t> inputSettings { CableSettings {}.pack() };
    CableEqualiser inputEqualiser;
    bool inputPlaying = false;
    std::array<std::uint32_t, 2> passCounts {};   // mix calls of each pass
    // The audio thread's working space for equalised cables (allocated once, here).
    std::vector<float> bandScratch, mixScratch, factorScratch;
    std::atomic<int> activeCount { 0 };
    std::atomic<bool> valid { true }, feedback { false };
    std::atomic<std::uint32_t> sourcesInUse { 0 };
    std::atomic<int> routingHash { 0 };
    std::array<std::atomic<bool>, numJacks> feedbackTargets {};
};
