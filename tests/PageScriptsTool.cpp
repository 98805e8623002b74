// Prints one of the scripts the editor evaluates in the page, exactly as the editor builds it, so
// the page's browser tests run the host's real texts:
//   torvexel-page-scripts meters IN_RMS OUT_RMS IN_PEAK OUT_PEAK
//   torvexel-page-scripts spectrum V1 ... V31          (missing bands are -60)
//   torvexel-page-scripts voltage AC PLATE BIAS
//   torvexel-page-scripts autogain STATUS
//   torvexel-page-scripts ir-status true|false NAME
//   torvexel-page-scripts ir-cleared
//   torvexel-page-scripts preset-saved NAME
//   torvexel-page-scripts user-preset-loaded NAME EXPAND_CIRCUIT EXPAND_PATCHBAY INPUT_DEST
// and the lists the page's tests stand in for the host with:
//   torvexel-page-scripts native-functions             (a JSON array of the names, in registration order)

#include "editor/NativeBridge.h"
#include "editor/PageScripts.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: torvexel-page-scripts KIND ARGS... (see the source for the kinds)\n";
    return 2;
}

float number (const juce::String& text)
{
    if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<float>::infinity();
    if (text == "-inf") return -std::numeric_limits<float>::infinity();
    return text.getFloatValue();
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return usage();

    const auto kind = args[0];
    const auto count = args.size() - 1;
    juce::String script;

    if (kind == "meters" && count == 4)
        script = PageScripts::metersScript (number (args[1]), number (args[2]), number (args[3]), number (args[4]));
    else if (kind == "spectrum" && count <= TorVexelAudioProcessor::numSpectrumBands)
    {
        std::array<float, TorVexelAudioProcessor::numSpectrumBands> bands;
        bands.fill (-60.0f);
        for (int i = 0; i < count; ++i)
            bands[(size_t) i] = number (args[i + 1]);
        script = PageScripts::spectrumScript (bands);
    }
    else if (kind == "voltage" && count == 3)
        script = PageScripts::voltageScript (args[1].getIntValue(), args[2].getIntValue(), args[3].getIntValue());
    else if (kind == "autogain" && count == 1)
        script = PageScripts::autogainStatusScript (args[1].getIntValue());
    else if (kind == "ir-status" && count == 2)
        script = PageScripts::irStatusScript (args[1] == "true", args[2]);
    else if (kind == "ir-cleared" && count == 0)
        script = PageScripts::irClearedScript();
    else if (kind == "preset-saved" && count == 1)
        script = PageScripts::presetSavedScript (args[1]);
    else if (kind == "user-preset-loaded" && count == 4)
    {
        PresetLoadHints hints;
        hints.expandCircuitPanel = args[2] == "true";
        hints.expandPatchbayPanel = args[3] == "true";
        hints.inputDest = args[4].getIntValue();
        hints.applied = true;
        script = PageScripts::userPresetLoadedScript (hints, args[1]);
    }
    else if (kind == "native-functions" && count == 0)
        script = PageScripts::stringArrayJson (TorVexelNativeBridge::functionNames());
    else
        return usage();

    std::cout << script.toStdString() << std::flush;
    return 0;
}
