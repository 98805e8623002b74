#include "editor/LiveReadings.h"

#include "editor/PageScripts.h"

namespace LiveReadings
{
juce::String json (const TorVexelAudioProcessor& processor)
{
    std::optional<std::array<float, MetersAndSpectrum::numBands>> bands;

    if (const auto* spectrum = processor.parameters.getRawParameterValue (ParamIDs::spectrumViz);
        spectrum != nullptr && spectrum->load (std::memory_order_relaxed) > 0.5f)
    {
        bands.emplace();
        for (int i = 0; i < MetersAndSpectrum::numBands; ++i)
            (*bands)[(size_t) i] = processor.getMeters().getSpectrumBand (i);
    }

    return PageScripts::readingsJson ({ processor.getMeters().getInputRMS(), processor.getMeters().getOutputRMS(),
                                        processor.getMeters().getInputPeak(), processor.getMeters().getOutputPeak() },
                                      bands ? &*bands : nullptr,
                                      { processor.acVoltage.load (std::memory_order_relaxed),
                                        processor.plateVoltage.load (std::memory_order_relaxed),
                                        processor.biasCurrent.load (std::memory_order_relaxed) },
                                      processor.getAutogain().getStatus(),
                                      processor.getTuner().isOpen()
                                          ? PageScripts::tunerJson (processor.getTuner().getReading(), processor.getTuner().getReference())
                                          : juce::String());
}

juce::WebBrowserComponent::Resource resource (const TorVexelAudioProcessor& processor)
{
    const auto text = json (processor);
    const auto* bytes = reinterpret_cast<const std::byte*> (text.toRawUTF8());
    return { std::vector<std::byte> (bytes, bytes + text.getNumBytesAsUTF8()), "application/json" };
}
} // namespace LiveReadings
