#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

// The patchbay: eleven jacks (Node1-Node10, then the cabinet), the cables between them, and the
// two passes that mix what they carry into the main pair: after the circuit stage (from the node
// taps) and after the cabinet (from the cabinet's tap). A cable that closes a loop feeds back, and
// what it carries into a feedback target is saturated; the mixed pair goes through a soft limiter.
// The message thread draws and removes cables; the audio thread reads them, through atomics only.
class Patchbay
{
public:
    static constexpr int numJacks = 11;
    static constexpr int cabinetJack = 10;

    // A patch cable: from a jack's output (a node's or the cabinet's) into a jack's input. Every
    // possible connection is one cable object that is drawn or not; the page may draw the same
    // connection twice, the processor holds it once.
    struct Cable
    {
        int source = 0, destination = 0;
        std::atomic<bool> connected { false };
    };

    Patchbay();

    static bool isJack (int index) noexcept { return index >= 0 && index < numJacks; }

    // The message thread. False for a source or destination that is not a jack.
    bool setConnected (int source, int destination, bool connected);
    void clear();
    // Exactly these connections (those between jacks), in any order and repeated or not.
    void replace (const std::vector<std::pair<int, int>>& connections);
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
    // A number that changes whenever the set of drawn cables does (for the automatic gain).
    int getRoutingHash() const noexcept;

    // The audio thread: forgets what the cables carried (they hold no history yet).
    void reset() noexcept {}
    // Adds what the drawn cables carry into the first two channels and limits them. The node
    // pass takes Node1-Node10's taps, the cabinet pass the cabinet's. channelsIdentical: the two
    // channels hold the same samples, so one is computed and copied to the other.
    enum class Pass { nodes, cabinet };
    void mix (juce::AudioBuffer<float>& buffer, const std::array<juce::AudioBuffer<float>, numJacks>& taps,
              int numSamples, Pass pass, bool channelsIdentical) noexcept;

private:
    Cable& cable (int source, int destination) noexcept { return cables[(size_t) (source * numJacks + destination)]; }
    const Cable& cable (int source, int destination) const noexcept { return cables[(size_t) (source * numJacks + destination)]; }

    std::array<Cable, numJacks * numJacks> cables;
    std::atomic<int> activeCount { 0 };
    std::atomic<bool> valid { true }, feedback { false };
    std::array<std::atomic<bool>, numJacks> feedbackTargets {};
};
