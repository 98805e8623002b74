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
//   torvexel-page-scripts midi-state [CH:CC:TARGET:MODE]... (onMidiState with those bindings; a
//                                                       first argument "off:CHANNEL" sets program
//                                                       changes off and the receive channel)
//   torvexel-page-scripts midi-state-json [...]        (getMidiState's answer for the same)
//   torvexel-page-scripts midi-tuner true|false
//   torvexel-page-scripts midi-activity
//   torvexel-page-scripts midi-routing
// and the lists the page's tests stand in for the host with:
//   torvexel-page-scripts native-functions             (a JSON array of the names, in registration order)
//   torvexel-page-scripts parameters                   (the parameters the page binds, in the editor's
//                                                       relay order: sliders, toggles, combo boxes)
//   torvexel-page-scripts cable-eq [SRC DST LOW MID HIGH MIX PHASE]...
//                                                      (getCableEQ's answer after those setCableEQ calls)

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

// [{"id":…,"name":…,"kind":"slider"|"toggle"|"combo","start":…,"end":…,"interval":…,"value":…,
//   "choices":[…]}, …] from the parameter table: a slider's range and step (a choice bound to a
// slider runs over its indices), a toggle's value true or false, a combo box's value its index.
juce::String parametersJson()
{
    using TorVexelParameters::PageBinding;
    juce::StringArray rows;
    for (const auto binding : { PageBinding::slider, PageBinding::toggle, PageBinding::comboBox })
        for (const auto& entry : TorVexelParameters::table)
        {
            if (entry.binding != binding)
                continue;

            juce::String row;
            row << "{\"id\":" << PageScripts::quoted (juce::String (entry.id.data(), entry.id.size()))
                << ",\"name\":" << PageScripts::quoted (juce::String (entry.name.data(), entry.name.size()));
            if (binding == PageBinding::slider)
                row << ",\"kind\":\"slider\",\"start\":" << PageScripts::defaultNumber (entry.minimum)
                    << ",\"end\":" << PageScripts::defaultNumber (entry.maximum)
                    << ",\"interval\":" << PageScripts::defaultNumber (entry.step)
                    << ",\"value\":" << PageScripts::defaultNumber (entry.defaultValue);
            else if (binding == PageBinding::toggle)
                row << ",\"kind\":\"toggle\",\"value\":" << (entry.defaultValue > 0.5f ? "true" : "false");
            else
                row << ",\"kind\":\"combo\",\"value\":" << (int) entry.defaultValue
                    << ",\"choices\":" << PageScripts::stringArrayJson (TorVexelParameters::choiceTexts (entry));
            rows.add (row + "}");
        }
    return "[" + rows.joinIntoString (",") + "]";
}

// A MIDI map from "CH:CC:TARGET:MODE" arguments (a target may hold colons: "cable:2:7"); "off:N"
// switches program changes off and sets the receive channel.
void fillMidiMap (MidiMap& map, const juce::StringArray& args)
{
    for (int i = 1; i < args.size(); ++i)
    {
        auto parts = juce::StringArray::fromTokens (args[i], ":", "");
        if (parts[0] == "off" && parts.size() == 2)
        {
            map.setProgramChangesOn (false);
            map.setReceiveChannel (parts[1].getIntValue());
            continue;
        }
        if (parts.size() < 4)
            continue;
        const auto mode = midiModeFromName (parts[parts.size() - 1]).value_or (MidiMode::continuous);
        const auto target = MidiTarget::fromId (juce::StringArray (parts.begin() + 2, parts.size() - 3).joinIntoString (":"));
        map.addBinding ({ parts[0].getIntValue(), parts[1].getIntValue(), target, mode });
    }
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
    else if (kind == "spectrum" && count <= MetersAndSpectrum::numBands)
    {
        std::array<float, MetersAndSpectrum::numBands> bands;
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
    else if (kind == "parameters" && count == 0)
        script = parametersJson();
    else if (kind == "cable-eq" && count % 7 == 0)
    {
        Patchbay bay;
        for (int i = 1; i + 6 <= count; i += 7)
            bay.setSettings (args[i].getIntValue(), args[i + 1].getIntValue(),
                             CableSettings { args[i + 2].getIntValue(), args[i + 3].getIntValue(), args[i + 4].getIntValue(),
                                             args[i + 5].getIntValue(), args[i + 6].getIntValue() != 0 }.clamped());
        script = bay.settingsToJson();
    }
    else if (kind == "midi-state" || kind == "midi-state-json")
    {
        MidiMap map;
        fillMidiMap (map, args);
        script = kind == "midi-state" ? PageScripts::midiStateScript (map) : PageScripts::midiStateJson (map);
    }
    else if (kind == "midi-tuner" && count == 1)
        script = PageScripts::midiTunerScript (args[1] == "true");
    else if (kind == "midi-activity" && count == 0)
        script = PageScripts::midiActivityScript();
    else if (kind == "midi-routing" && count == 0)
        script = PageScripts::midiRoutingScript();
    else if (kind == "native-functions" && count == 0)
        script = PageScripts::stringArrayJson (TorVexelNativeBridge::functionNames());
    else
        return usage();

    std::cout << script.toStdString() << std::flush;
    return 0;
}
