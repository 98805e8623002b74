/*
 * Mixes the taps of the drawn cables into the first two channels of a buffer, each with its gain,
 * equaliser and, at some destinations, saturation. Edits to the drawn flags end in
 * updateFeedbackState, which derives the loop flags, source mask and hash from one snapshot, so
 * readers need not walk the grid. For each cable, mix lets shapeCable redirect source and target
 * to scratch memory that all cables share, so addScaled has to finish that cable before the next
 * one is shaped. Pass counters carry over between blocks and tell an equaliser whether its cable
 * also played in the previous pass.
 */
#include "engine/Patchbay.h"

#include "engine/circuit/Tanh.h"

#include <cmath>
#include <functional>

// The band and mix scratch hold two channels end to end, the second starting at maxShapedSamples.
// One run of factors is enough because both channels are scaled by the same values.
Patchbay::Patchbay()
    : bandScratch ((size_t) (2 * maxShapedSamples)),
      mixScratch ((size_t) (2 * maxShapedSamples)),
      factorScratch ((size_t) maxShapedSamples)
{
    // Each cable stores its own pair, so loops over the flat array can report source and
    // destination without working them out from the index.
    for (int s = 0; s < numJacks; ++s)
        for (int d = 0; d < numJacks; ++d)
        {
            cable (s, d).source = s;
            cable (s, d).destination = d;
        }

    // Gives the equalisers a valid tuning from construction on; a later call retunes them for
    // another rate.
    prepare (48000.0);
}

void Patchbay::prepare (double sampleRate) noexcept
{
    for (auto& c : cables)
    {
        c.equaliser.prepare (sampleRate);
        c.lastPass = 0;
    }
    inputEqualiser.prepare (sampleRate);
    inputPlaying = false;
    // Starting the counts at 1 while lastPass is 0 forces a fresh start. The first mix raises the
    // count to 2, and 0 + 1 differs from 2, so the cable restarts; in the next pass 2 + 1 equals 3
    // and it carries on. From a count of 0, the first pass would look like a continuation.
    passCounts.fill (1);
}

// Leaves the drawn cables, their settings and the equalisers' sample rate alone; just the playing
// state goes back to where prepare puts it.
void Patchbay::reset() noexcept
{
    for (auto& c : cables)
    {
        c.equaliser.reset();
        c.lastPass = 0;
    }
    inputEqualiser.reset();
    inputPlaying = false;
    passCounts.fill (1);
}

bool Patchbay::setSettings (int source, int destination, const CableSettings& settings)
{
    if (! isJack (destination) || ! (isJack (source) || source == guitarJack))
        return false;

    // The guitar jack is -1 and has no row in the grid, so it must branch off before cable()
    // computes an index from it. Its settings are one shared word, whichever destination is named.
    if (source == guitarJack)
        setInputSettings (settings);
    else
        cable (source, destination).settings.store (settings.pack(), std::memory_order_relaxed);
    return true;
}

CableSettings Patchbay::getSettings (int source, int destination) const noexcept
{
    // A pair that is not a connection reads as the default settings, so a caller cannot tell it
    // from a flat cable.
    if (! isJack (destination) || ! (isJack (source) || source == guitarJack))
        return {};

    if (source == guitarJack)
        return getInputSettings();
    return CableSettings::unpack (cable (source, destination).settings.load (std::memory_order_relaxed));
}

std::vector<Patchbay::ConnectionSettings> Patchbay::getShapedConnections() const
{
    std::vector<ConnectionSettings> shaped;
    // The array is laid out by source and then destination, which gives the result its order. Each
    // word is loaded once, so the test and the stored copy agree.
    for (const auto& c : cables)
        if (const auto s = CableSettings::unpack (c.settings.load (std::memory_order_relaxed)); ! s.isDefault())
            shaped.push_back ({ c.source, c.destination, s });
    return shaped;
}

namespace
{
juce::String settingsMembers (const CableSettings& s)
{
    return "\"low\":" + juce::String (s.low) + ",\"mid\":" + juce::String (s.mid) + ",\"high\":" + juce::String (s.high)
         + ",\"mix\":" + juce::String (s.mix) + ",\"phase\":" + juce::String (s.phase ? 1 : 0);
}
} // namespace

juce::String Patchbay::settingsToJson() const
{
    // The guitar's settings are written even at their defaults, while cables at the defaults are
    // left out, so an untouched patchbay gives an empty cables array.
    juce::String text ("{\"input\":{" + settingsMembers (getInputSettings()) + "},\"cables\":[");
    bool first = true;
    for (const auto& c : getShapedConnections())
    {
        if (! first)
            text << ",";
        text << "{\"src\":" << c.source << ",\"dst\":" << c.destination << "," << settingsMembers (c.settings) << "}";
        first = false;
    }
    return text + "]}";
}

bool Patchbay::isConnected (int source, int destination) const noexcept
{
    // The jack tests come first because they guard the array index; the guitar jack therefore
    // reads as not connected.
    return isJack (source) && isJack (destination) && cable (source, destination).connected.load (std::memory_order_relaxed);
}

bool Patchbay::isFeedbackTarget (int destination) const noexcept
{
    return isJack (destination) && feedbackTargets[(size_t) destination].load (std::memory_order_relaxed);
}

bool Patchbay::setConnected (int source, int destination, bool connected)
{
    if (! isJack (source) || ! isJack (destination))
    {
        juce::Logger::writeToLog ("ROUTING: Invalid nodes: " + juce::String (source) + " -> " + juce::String (destination));
        return false;
    }

    auto& drawn = cable (source, destination).connected;
    const bool was = drawn.load (std::memory_order_relaxed);

    // The count moves on a real change alone. Drawing 2 to 5 twice counts one cable, and a single
    // removal takes it back to zero, which matters because mix returns early on a zero count.
    if (connected && ! was)
        activeCount.fetch_add (1);
    else if (! connected && was)
        activeCount.fetch_sub (1);

    drawn.store (connected, std::memory_order_relaxed);

    juce::Logger::writeToLog ("ROUTING: " + juce::String (connected ? "CONNECTED" : "DISCONNECTED") + " "
                              + juce::String (source) + " -> " + juce::String (destination)
                              + " (activeCount=" + juce::String (activeCount.load()) + ")");

    updateFeedbackState();
    return true;
}

// Removes the cables but keeps their settings, so a connection drawn again plays with the ones it
// had; replace overwrites them.
void Patchbay::clear()
{
    for (auto& c : cables)
        c.connected.store (false, std::memory_order_relaxed);

    activeCount.store (0);
    updateFeedbackState();
}

void Patchbay::replace (const std::vector<std::pair<int, int>>& connections)
{
    replace (connections, {}, {});
}

void Patchbay::replace (const std::vector<std::pair<int, int>>& connections, const std::vector<ConnectionSettings>& settings,
                        const CableSettings& input)
{
    // The settings first: a cable drawn by this replacement plays its own from its first block.
    std::array<std::uint32_t, numJacks * numJacks> words;
    // Every connection begins at the defaults here, so one missing from the list loses its earlier
    // settings. Later entries overwrite earlier ones for the same pair.
    words.fill (CableSettings {}.pack());
    for (const auto& c : settings)
        if (isJack (c.source) && isJack (c.destination))
            words[(size_t) (c.source * numJacks + c.destination)] = c.settings.pack();
    for (size_t i = 0; i < cables.size(); ++i)
        cables[i].settings.store (words[i], std::memory_order_relaxed);
    setInputSettings (input);

    // The table folds repeats: 2 to 5 listed twice sets one flag and adds one to the count,
    // keeping activeCount equal to the number of drawn cables.
    bool wanted[numJacks][numJacks] {};
    for (const auto& [source, destination] : connections)
        if (isJack (source) && isJack (destination))
            wanted[source][destination] = true;

    int count = 0;
    for (int s = 0; s < numJacks; ++s)
        for (int d = 0; d < numJacks; ++d)
        {
            cable (s, d).connected.store (wanted[s][d], std::memory_order_relaxed);
            count += wanted[s][d] ? 1 : 0;
        }

    activeCount.store (count);
    valid.store (true, std::memory_order_relaxed);
    updateFeedbackState();
}

std::vector<std::pair<int, int>> Patchbay::getConnections() const
{
    std::vector<std::pair<int, int>> connections;
    for (const auto& c : cables)
        if (c.connected.load (std::memory_order_relaxed))
            connections.emplace_back (c.source, c.destination);
    return connections;
}

juce::String Patchbay::toJson() const
{
    juce::String text ("[");
    bool first = true;

    for (const auto& [s, d] : getConnections())
    {
        if (! first)
            text << ",";
        text << "[" << s << "," << d << "]";
        first = false;
    }

    return text + "]";
}


void Patchbay::updateFeedbackState()
{
    // A local copy of the flags, so the source mask and the cycle search below work on the same
    // set of cables.
    bool edges[numJacks][numJacks];
    std::uint32_t sources = 0;
    int hash = 0;
    for (int s = 0; s < numJacks; ++s)
        for (int d = 0; d < numJacks; ++d)
        {
            edges[s][d] = cable (s, d).connected.load (std::memory_order_relaxed);
            sources |= edges[s][d] ? 1u << s : 0u;
            hash += edges[s][d] ? 31 * (numJacks * s + d + 1) : 0;
        }
    sourcesInUse.store (sources, std::memory_order_relaxed);
    routingHash.store (hash, std::memory_order_relaxed);

    // Depth-first search for a directed cycle; reaching a node on the current path closes one.
    bool visited[numJacks] {};
    bool onPath[numJacks] {};

    // A cable from a jack to itself is found at once, since the node is already on the path. With
    // cables 0 to 1, 0 to 2 and 1 to 2, node 2 is met twice, but it has left the path by the
    // second time, so no cycle is reported. On success onPath stays set, which is harmless because
    // the outer loop stops too.
    std::function<bool (int)> findCycle = [&] (int node) -> bool
    {
        visited[node] = true;
        onPath[node] = true;

        for (int next = 0; next < numJacks; ++next)
        {
            if (! edges[node][next])
                continue;
            if (onPath[next])
                return true;
            if (! visited[next] && findCycle (next))
                return true;
        }

        onPath[node] = false;
        return false;
    };

    bool cycle = false;
    for (int start = 0; start < numJacks && ! cycle; ++start)
        if (! visited[start])
            cycle = findCycle (start);

    feedback.store (cycle, std::memory_order_relaxed);

    // Once a cycle exists, a jack is a target if a cable reaches it from its own or a higher
    // number, on the loop or not. Numbers cannot rise all the way round a loop, so each loop has
    // at least one target. For the loop 2 to 5 to 2, jack 2 is marked because 5 feeds it, and jack
    // 5 is not.
    for (int d = 0; d < numJacks; ++d)
    {
        bool target = false;
        if (cycle)
            for (int s = d; s < numJacks && ! target; ++s)
                target = edges[s][d];

        feedbackTargets[(size_t) d].store (target, std::memory_order_relaxed);
    }
}

void Patchbay::mix (juce::AudioBuffer<float>& buffer, const std::array<juce::AudioBuffer<float>, numJacks>& taps,
                    int numSamples, Pass pass, bool channelsIdentical, std::uint32_t freshTaps) noexcept
{
    // Counted before anything else: a cable that was not mixed in the pass before starts afresh.
    ++passCounts[pass == Pass::cabinet ? 1 : 0];

    // With no cable drawn the buffer stays untouched, without even the limiter.
    if (activeCount.load (std::memory_order_relaxed) == 0)
        return;

    const int bufferChannels = juce::jmin (buffer.getNumChannels(), 2);
    const bool oneComputed = channelsIdentical && bufferChannels == 2;
    const int numChannels = oneComputed ? 1 : bufferChannels;
    int handled = 0;

    // A cable belongs to one pass, decided by its source, which is why each pass can keep its own
    // count.
    const bool cabinetPass = pass == Pass::cabinet;
    const int firstSource = cabinetPass ? cabinetJack : 0;
    const int lastSource = cabinetPass ? cabinetJack : cabinetJack - 1;

    for (int s = firstSource; s <= lastSource; ++s)
    {
        const auto& tap = taps[(size_t) s];
        const float gain = s == cabinetJack ? 2.25f : 1.5f;

        // The destination selects the settings and the saturation, not where the sound goes: each
        // cable adds to the same buffer. Two default cables from one node to unsaturated jacks add
        // its tap at 1.5 twice, 3 times in all.
        for (int d = 0; d < numJacks; ++d)
        {
            auto& drawn = cable (s, d);
            if (! drawn.connected.load (std::memory_order_relaxed))
                continue;

            // Counted before the tap is checked, so the limiter below still runs in a block where
            // the drawn cables had nothing fresh to add.
            ++handled;

            // Skipping here also skips shapeCable, so lastPass falls behind and the equaliser
            // starts afresh when the tap is next mixed.
            if (tap.getNumSamples() < numSamples || (freshTaps & (1u << s)) == 0)
                continue;

            // The flag belongs to the jack, so every cable into it is saturated, not just the one
            // closing the loop. After the clamp and tanh, a node's cable adds at most about 1.5
            // per sample and the cabinet's about 2.25, before any factor.
            const bool saturate = feedbackTargets[(size_t) d].load (std::memory_order_relaxed);

            // The cable's equaliser: its bands filter the tap before anything else; its MIX and
            // phase scale what the cable adds. At the defaults the cable adds the tap as it is.
            const int channels = juce::jmin (numChannels, tap.getNumChannels(), 2);
            const float* sources[2] {};
            float* targets[2] {};
            for (int c = 0; c < channels; ++c)
            {
                sources[c] = tap.getReadPointer (c);
                targets[c] = buffer.getWritePointer (c);
            }
            const bool scaled = shapeCable (drawn, passCounts[cabinetPass ? 1 : 0], sources, targets, channels, numSamples);

            for (int c = 0; c < channels; ++c)
            {
                const float* in = sources[c];
                float* out = targets[c];

                if (saturate)
                    tvmath::forEachLaneGroup (numSamples, [&] (int i, auto lanes)
                    {
                        using L = decltype (lanes);
                        const auto clamped = L::max (L::broadcast (-8.0f), L::min (L::load (in + i), L::broadcast (8.0f)));
                        L::store (out + i, L::add (L::load (out + i), L::mul (tvmath::tanhOf<L> (clamped), L::broadcast (gain))));
                    });
                else
                    for (int i = 0; i < numSamples; ++i)
                        out[i] += in[i] * gain;
            }

            // The factor is applied after saturation, so MIX and phase change the level of the
            // saturated signal and not how hard it is driven.
            if (scaled)
                addScaled (buffer, channels, numSamples);
        }
    }

    // Returning without the copy to the right channel is fine here, as nothing has changed the
    // left one.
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
            const auto over = L::less (L::broadcast (1.5f), L::abs (x));
            if (L::any (over))   // most groups are below the limit and stay as they are
                L::store (out + i, L::select (over, tvmath::tanhOf<L> (x), x));
        });
    }

    if (oneComputed)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}

bool Patchbay::shapeCable (Cable& drawn, std::uint32_t pass, const float** sources, float** targets, int channels, int numSamples) noexcept
{
    auto& equaliser = drawn.equaliser;
    // Runs ahead of the length check, so settings and pass number keep up during blocks too long
    // to shape. The unsigned addition wraps along with the counter, so the comparison holds across
    // an overflow.
    equaliser.follow (CableSettings::unpack (drawn.settings.load (std::memory_order_relaxed)), drawn.lastPass + 1 != pass);
    drawn.lastPass = pass;

    if (numSamples > maxShapedSamples)
        return false;

    if (equaliser.bandsActive())
    {
        float* filtered[2] { bandScratch.data(), bandScratch.data() + maxShapedSamples };
        equaliser.processBands (sources, filtered, channels, numSamples);
        for (int c = 0; c < channels; ++c)
            sources[c] = filtered[c];
    }

    // Any filtered sources set above stay in effect when this returns false; the caller then mixes
    // them straight into the buffer.
    if (! equaliser.factorActive())
        return false;

    // The cable is mixed into silence first, then added scaled by its factor.
    equaliser.fillFactors (factorScratch.data(), numSamples);
    for (int c = 0; c < channels; ++c)
    {
        // The buffer already holds the main signal and earlier cables, which this cable's factor
        // must not scale, hence the separate target.
        targets[c] = mixScratch.data() + c * maxShapedSamples;
        juce::FloatVectorOperations::clear (targets[c], numSamples);
    }
    return true;
}

void Patchbay::addScaled (juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept
{
    const float* factors = factorScratch.data();
    for (int c = 0; c < channels; ++c)
    {
        const float* mixed = mixScratch.data() + c * maxShapedSamples;
        float* out = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            out[i] += mixed[i] * factors[i];
    }
}

void Patchbay::shapeInput (juce::AudioBuffer<float>& buffer, int numSamples, bool guitarCableDrawn, bool channelsIdentical) noexcept
{
    // An undrawn guitar cable is followed as flat settings instead of being skipped, so the
    // equaliser keeps track of the change. The restart flag is set for the first block after
    // prepare or reset.
    inputEqualiser.follow (guitarCableDrawn ? getInputSettings() : CableSettings {}, ! inputPlaying);
    inputPlaying = true;

    const int bufferChannels = juce::jmin (buffer.getNumChannels(), 2);
    const bool oneComputed = channelsIdentical && bufferChannels == 2;
    const int channels = oneComputed ? 1 : bufferChannels;
    const bool shapes = inputEqualiser.bandsActive() || inputEqualiser.factorActive();
    // The channel check has to precede the write pointers below, since a buffer without channels
    // has none to give.
    if (! shapes || channels == 0 || numSamples <= 0 || numSamples > maxShapedSamples)
        return;

    float* samples[2] { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    // The bands filter in place, so the factors below multiply the filtered signal, the same order
    // as for a patch cable.
    if (inputEqualiser.bandsActive())
        inputEqualiser.processBands (samples, samples, channels, numSamples);

    if (inputEqualiser.factorActive())
    {
        inputEqualiser.fillFactors (factorScratch.data(), numSamples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (samples[c], factorScratch.data(), numSamples);
    }

    if (oneComputed)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}
