/*
 * Keeps a matrix of source-to-destination connections and mixes the connected sources' taps into
 * the output. Edits store the cells and activeCount, then call updateFeedbackState, which searches
 * the matrix for a cycle and marks the destinations to saturate. applyRoutingPass reads those
 * results while processing: one pass covers the sources below cabinetIndex, the other the cabinet
 * itself. The shared cells, count and flags are atomics read one by one, so a pass may see an edit
 * partly applied.
 */
#include "engine/TorVexelAudioProcessor.h"

#include "engine/Tanh.h"

#include <cmath>

namespace
{
bool isRoutingIndex (int index) noexcept
{
    return index >= 0 && index < TorVexelAudioProcessor::numRoutingIndices;
}
} // namespace

bool TorVexelAudioProcessor::isConnected (int source, int destination) const noexcept
{
    // The range checks come first, so an index outside the matrix gives false without reading a
    // cell.
    return isRoutingIndex (source) && isRoutingIndex (destination)
        && connectionMatrix[source][destination].load (std::memory_order_relaxed);
}

bool TorVexelAudioProcessor::isFeedbackTarget (int destination) const noexcept
{
    return isRoutingIndex (destination) && feedbackTargets[destination].load (std::memory_order_relaxed);
}

void TorVexelAudioProcessor::setRouting (int source, int destination, bool connected)
{
    if (! isRoutingIndex (source) || ! isRoutingIndex (destination))
    {
        juce::Logger::writeToLog ("ROUTING: Invalid nodes: " + juce::String (source) + " -> " + juce::String (destination));
        return;
    }

    auto& cell = connectionMatrix[source][destination];
    // The count moves only when the cell changes: connecting a connected pair again leaves it
    // alone, which keeps it equal to the number of set cells.
    const bool was = cell.load (std::memory_order_relaxed);

    if (connected && ! was)
        activeCount.fetch_add (1);
    else if (! connected && was)
        activeCount.fetch_sub (1);

    cell.store (connected, std::memory_order_relaxed);

    juce::Logger::writeToLog ("ROUTING: " + juce::String (connected ? "CONNECTED" : "DISCONNECTED") + " "
                              + juce::String (source) + " -> " + juce::String (destination)
                              + " (activeCount=" + juce::String (activeCount.load()) + ")");

    updateFeedbackState();
}

void TorVexelAudioProcessor::clearRouting()
{
    for (auto& row : connectionMatrix)
        for (auto& cell : row)
            cell.store (false, std::memory_order_relaxed);

    activeCount.store (0);
    updateFeedbackState();
}

void TorVexelAudioProcessor::replaceRouting (const std::vector<std::pair<int, int>>& cells)
{
    // The wanted state is built first, so a cell present in both the old and the new routing is
    // never switched off in between. Pairs out of range are dropped, and a pair listed twice
    // counts once.
    bool wanted[numRoutingIndices][numRoutingIndices] {};
    for (const auto& [source, destination] : cells)
        if (isRoutingIndex (source) && isRoutingIndex (destination))
            wanted[source][destination] = true;

    int count = 0;
    for (int s = 0; s < numRoutingIndices; ++s)
        for (int d = 0; d < numRoutingIndices; ++d)
        {
            connectionMatrix[s][d].store (wanted[s][d], std::memory_order_relaxed);
            count += wanted[s][d] ? 1 : 0;
        }

    activeCount.store (count);
    // Set for an empty list too, which disconnects everything.
    isValid.store (true, std::memory_order_relaxed);
    updateFeedbackState();
}

// Writes the connections as pairs ordered by source, then destination: 0 to 1 and 2 to 0 give
// [[0,1],[2,0]], and no connections give [].
juce::String TorVexelAudioProcessor::getRoutingStateJson() const
{
    juce::String text ("[");
    bool first = true;

    for (int s = 0; s < numRoutingIndices; ++s)
        for (int d = 0; d < numRoutingIndices; ++d)
            if (connectionMatrix[s][d].load (std::memory_order_relaxed))
            {
                if (! first)
                    text << ",";
                text << "[" << s << "," << d << "]";
                first = false;
            }

    return text + "]";
}

void TorVexelAudioProcessor::updateFeedbackState()
{
    // Works on a copy, so the search and the marking below see the same edges even if a cell
    // changes meanwhile.
    bool edges[numRoutingIndices][numRoutingIndices];
    for (int s = 0; s < numRoutingIndices; ++s)
        for (int d = 0; d < numRoutingIndices; ++d)
            edges[s][d] = connectionMatrix[s][d].load (std::memory_order_relaxed);

    // Depth-first search for a directed cycle; reaching a node on the current path closes one.
    bool visited[numRoutingIndices] {};
    bool onPath[numRoutingIndices] {};

    std::function<bool (int)> findCycle = [&] (int node) -> bool
    {
        visited[node] = true;
        onPath[node] = true;

        for (int next = 0; next < numRoutingIndices; ++next)
        {
            if (! edges[node][next])
                continue;
            // The node was put on the path before this loop, so a connection to itself counts as a
            // cycle.
            if (onPath[next])
                return true;
            if (! visited[next] && findCycle (next))
                return true;
        }

        // Off the path but still visited: with 0 to 1, 0 to 2 and 1 to 2, node 2 is reached by two
        // branches without closing a cycle.
        onPath[node] = false;
        return false;
    };

    bool cycle = false;
    // Nodes not reachable from an earlier start need a search of their own.
    for (int start = 0; start < numRoutingIndices && ! cycle; ++start)
        if (! visited[start])
            cycle = findCycle (start);

    hasFeedback.store (cycle, std::memory_order_relaxed);

    for (int d = 0; d < numRoutingIndices; ++d)
    {
        // Once a cycle exists, a destination is marked if it is fed by itself or by a higher
        // index. Indices cannot rise all the way round a cycle, so each cycle holds at least one
        // such edge. With 0 to 1 and 1 to 0, only destination 0 is marked.
        bool target = false;
        if (cycle)
            for (int s = d; s < numRoutingIndices && ! target; ++s)
                target = edges[s][d];

        feedbackTargets[d].store (target, std::memory_order_relaxed);
    }
}

void TorVexelAudioProcessor::applyRoutingPass (juce::AudioBuffer<float>& buffer, int numSamples, bool cabinetPass,
                                               bool channelsIdentical) noexcept
{
    if (activeCount.load (std::memory_order_relaxed) == 0)
        return;

    const int bufferChannels = juce::jmin (buffer.getNumChannels(), 2);
    // With identical channels only the first is computed, then copied to the second at the end;
    // the caller must make sure they really match.
    const bool oneComputed = channelsIdentical && bufferChannels == 2;
    const int numChannels = oneComputed ? 1 : bufferChannels;
    int handled = 0;

    const int firstSource = cabinetPass ? cabinetIndex : 0;
    const int lastSource = cabinetPass ? cabinetIndex : cabinetIndex - 1;

    for (int s = firstSource; s <= lastSource; ++s)
    {
        const auto& tap = nodeTaps[(size_t) s];
        const float gain = s == cabinetIndex ? 2.25f : 1.5f;

        // Each connection adds its source's tap to the same buffer, so two destinations add it
        // twice; the destination only decides whether the tap is saturated.
        for (int d = 0; d < numRoutingIndices; ++d)
        {
            if (! connectionMatrix[s][d].load (std::memory_order_relaxed))
                continue;

            ++handled;

            // A tap shorter than the block would be read past its end.
            if (tap.getNumSamples() < numSamples)
                continue;

            const bool saturate = feedbackTargets[d].load (std::memory_order_relaxed);

            for (int c = 0; c < juce::jmin (numChannels, tap.getNumChannels()); ++c)
            {
                const float* in = tap.getReadPointer (c);
                float* out = buffer.getWritePointer (c);

                if (saturate)
                    tvmath::forEachLaneGroup (numSamples, [&] (int i, auto lanes)
                    {
                        using L = decltype (lanes);
                        // At 8, tanh is already within a millionth of 1, so the clamp costs
                        // nothing audible and bounds the argument. A saturated tap then adds at
                        // most about the gain: 1.5, or 2.25 for the cabinet.
                        const auto clamped = L::max (L::broadcast (-8.0f), L::min (L::load (in + i), L::broadcast (8.0f)));
                        L::store (out + i, L::add (L::load (out + i), L::mul (tvmath::tanhOf<L> (clamped), L::broadcast (gain))));
                    });
                else
                    for (int i = 0; i < numSamples; ++i)
                        out[i] += in[i] * gain;
            }
        }
    }

    if (handled == 0)
        return;

    // Soft limiter: anything above 1.5 in magnitude is folded through tanh.
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = buffer.getWritePointer (c);
        tvmath::forEachLaneGroup (numSamples, [&] (int i, auto lanes)
        {
            using L = decltype (lanes);
            const auto x = L::load (out + i);
            // Tested on the whole mix, not only on what was added here: a sample of 1.5 stays, one
            // of 2.0 becomes about 0.96.
            const auto over = L::less (L::broadcast (1.5f), L::abs (x));
            if (L::any (over))   // most groups are below the limit and stay as they are
                L::store (out + i, L::select (over, tvmath::tanhOf<L> (x), x));
        });
    }

    if (oneComputed)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}
