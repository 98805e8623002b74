/*
 * Turns the processor's current readings into page scripts and appends them to the caller's list,
 * leaving entries already there.
 */
#include "editor/UpdatePushes.h"

#include "editor/PageScripts.h"

namespace UpdatePushes
{
void collectTickScripts (const TorVexelAudioProcessor& processor, juce::StringArray& scripts)
{
    scripts.add (PageScripts::metersScript (processor.getInputRMS(), processor.getOutputRMS(),
                                            processor.getInputPeak(), processor.getOutputPeak()));

    // The switch is a parameter stored as a float, so anything above 0.5 counts as on; a missing
    // parameter counts as off.
    if (const auto* spectrum = processor.parameters.getRawParameterValue (ParamIDs::spectrumViz);
        spectrum != nullptr && spectrum->load (std::memory_order_relaxed) > 0.5f)
    {
        std::array<float, TorVexelAudioProcessor::numSpectrumBands> bands {};
        for (int i = 0; i < TorVexelAudioProcessor::numSpectrumBands; ++i)
            bands[(size_t) i] = processor.getSpectrumBand (i);
        scripts.add (PageScripts::spectrumScript (bands));
    }

    // Counts 1, 2, 3 and starts again, so the first slow readings go out on the third call. It is
    // a plain int without a lock, so calls must stay on one thread.
    static int slowReadingCounter = 0;
    if (++slowReadingCounter >= 3)
    {
        slowReadingCounter = 0;
        scripts.add (PageScripts::voltageScript (processor.acVoltage.load (std::memory_order_relaxed),
                                                 processor.plateVoltage.load (std::memory_order_relaxed),
                                                 processor.biasCurrent.load (std::memory_order_relaxed)));
        scripts.add (PageScripts::autogainStatusScript (processor.getAutogainStatus()));
    }
}
} // namespace UpdatePushes
