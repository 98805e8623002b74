/*
 * Packs the processor's levels, spectrum, voltages, autogain status and tuner into one JSON text
 * per request. The resource function first asks the caller's Flow whether the block count has
 * stalled, and json then swaps measured levels for rest values. A Flow remembers the last count
 * between requests, so it must follow one processor only.
 */
#include "editor/LiveReadings.h"

#include "editor/AudioStatus.h"
#include "editor/PageScripts.h"

#include <limits>

namespace LiveReadings
{
bool Flow::atRest (std::uint32_t processedBlocks, double nowMs) noexcept
{
    // Any difference counts as movement, so a count that wraps or restarts is handled too. First
    // seen at 1000 ms and then unchanged, it gives false at 1300 ms and true just after.
    if (! seen || processedBlocks != lastCount)
    {
        seen = true;
        lastCount = processedBlocks;
        lastChangeMs = nowMs;
        return false;
    }
    return nowMs - lastChangeMs > restAfterMs;
}

juce::String json (const TorVexelAudioProcessor& processor, bool atRest)
{
    const auto& meters = processor.getMeters();
    const auto rest = -std::numeric_limits<float>::infinity();
    const auto level = [atRest, rest] (float value) { return atRest ? rest : value; };

    // Stays empty while the switch is off or its parameter is missing; readingsJson then gets a
    // null pointer.
    std::optional<std::array<float, MetersAndSpectrum::numBands>> bands;
    if (const auto* spectrum = processor.parameters.getRawParameterValue (ParamIDs::spectrumViz);
        spectrum != nullptr && spectrum->load (std::memory_order_relaxed) > 0.5f)
    {
        bands.emplace();
        for (int i = 0; i < MetersAndSpectrum::numBands; ++i)
            (*bands)[(size_t) i] = level (meters.getSpectrumBand (i));
    }

    const auto& tuner = processor.getTuner();
    // Voltages, autogain status and the tuner's reference stay live at rest; a closed tuner passes
    // empty text.
    return PageScripts::readingsJson ({ level (meters.getInputRMS()), level (meters.getOutputRMS()),
                                        level (meters.getInputPeak()), level (meters.getOutputPeak()) },
                                      bands ? &*bands : nullptr,
                                      { processor.acVoltage.load (std::memory_order_relaxed),
                                        processor.plateVoltage.load (std::memory_order_relaxed),
                                        processor.biasCurrent.load (std::memory_order_relaxed) },
                                      processor.getAutogain().getStatus(),
                                      tuner.isOpen() ? PageScripts::tunerJson (atRest ? TunerReading {} : tuner.getReading(), tuner.getReference())
                                                     : juce::String(),
                                      AudioStatus::noAudioReason());
}

juce::WebBrowserComponent::Resource resource (const TorVexelAudioProcessor& processor, Flow* flow)
{
    const auto atRest = flow != nullptr && flow->atRest (processor.getProcessedBlockCount(), juce::Time::getMillisecondCounterHiRes());
    const auto text = json (processor, atRest);
    // Points into text's own storage, so text must live until the vector has copied the bytes.
    const auto* bytes = reinterpret_cast<const std::byte*> (text.toRawUTF8());
    return { std::vector<std::byte> (bytes, bytes + text.getNumBytesAsUTF8()), "application/json" };
}
} // namespace LiveReadings
