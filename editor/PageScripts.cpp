/*
 * Builds, by plain concatenation, the JSON and JavaScript texts that the editor and its page
 * exchange. The functions keep no state between calls: the JSON builders produce values, and the
 * script builders put values into a guarded call of one page function. Free text goes through
 * quoted, with single quotes where it is a bare script argument, and levels go through finiteLevel
 * before they become digits. A few builders rest on others, such as hintsJson inside
 * userPresetLoadedScript and midiStateJson inside midiStateScript, so a change of key or layout
 * there shows up in both.
 */
#include "editor/PageScripts.h"

#include <cmath>

namespace PageScripts
{
namespace
{
// Returns a char pointer, which + cannot join to a string literal; that is why several builders
// wrap their first piece in juce::String.
const char* boolText (bool value) { return value ? "true" : "false"; }

// A level in dB that a script can hold: NaN reads as the meter floor, an infinite level as the
// floor or a level far above the top of every scale.
double finiteLevel (float value)
{
    if (std::isnan (value))
        return -60.0;
    if (std::isinf (value))
        return value > 0.0f ? 1000.0 : -60.0;
    // Finite levels are not clamped: -90 dB stays -90, below the floor that stands in for NaN.
    return (double) value;
}
} // namespace

juce::String hintsJson (const PresetLoadHints& hints)
{
    return juce::String ("{\"expandCircuitPanel\":") + boolText (hints.expandCircuitPanel)
         + ",\"expandPatchbayPanel\":" + boolText (hints.expandPatchbayPanel)
         + ",\"inputDest\":" + juce::String (hints.inputDest) + "}";
}

juce::String hintsJson (const PresetLoadHints& hints, const juce::String& presetName)
{
    // Reopens the object by cutting its last character, so the overload above must end in exactly
    // one brace: ...,"inputDest":3} becomes ...,"inputDest":3,"presetName":"Lead"}.
    return hintsJson (hints).dropLastCharacters (1) + ",\"presetName\":" + quoted (presetName) + "}";
}

juce::String stringArrayJson (const juce::StringArray& names)
{
    juce::StringArray items;
    for (const auto& name : names)
        items.add (quoted (name));
    // Joining puts commas only between items, and an empty list gives [].
    return "[" + items.joinIntoString (",") + "]";
}

juce::String irStatusJson (bool loaded, const juce::String& fileName)
{
    return juce::String ("{\"loaded\":") + boolText (loaded) + ",\"fileName\":" + quoted (fileName) + "}";
}

juce::String pluginInfoJson (const juce::String& website, const juce::String& buildDate)
{
    // The year is the last four characters of buildDate, so that text must end in the year, as the
    // compiler's __DATE__ does.
    return "{\"name\":" + quoted (JucePlugin_Name)
         + ",\"version\":" + quoted (JucePlugin_VersionString)
         + ",\"company\":" + quoted (JucePlugin_Manufacturer)
         + ",\"website\":" + quoted (website)
         + ",\"year\":" + quoted (buildDate.getLastCharacters (4)) + "}";
}

// getWindowSizeJson passes the editor, its native window and its top-level component; while there
// is no native window, the second pair repeats the editor's size.
juce::String windowSizeJson (int width, int height, int peerWidth, int peerHeight, int topWidth, int topHeight)
{
    return "{\"width\":" + juce::String (width) + ",\"height\":" + juce::String (height)
         + ",\"peerW\":" + juce::String (peerWidth) + ",\"peerH\":" + juce::String (peerHeight)
         + ",\"topW\":" + juce::String (topWidth) + ",\"topH\":" + juce::String (topHeight) + "}";
}

juce::String presetSavedScript (const juce::String& name)
{
    return "if (typeof window.onPresetSaved === 'function') { window.onPresetSaved(" + quoted (name, '\'') + "); }";
}

juce::String userPresetLoadedScript (const PresetLoadHints& hints, const juce::String& name)
{
    // The hints go in unquoted, so the page function receives an object, not a string. The
    // fallback function gets only the name, and the hints are lost to it.
    return "if (typeof window.onUserPresetLoaded === 'function') { window.onUserPresetLoaded("
         + hintsJson (hints, name)
         + "); } else if (typeof window.onPresetLoaded === 'function') { window.onPresetLoaded("
         + quoted (name, '\'') + "); }";
}

juce::String irStatusScript (bool loaded, const juce::String& fileName)
{
    // Passes two separate arguments, whereas irStatusJson puts the same two values in one object.
    return juce::String ("if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(")
         + boolText (loaded) + ", " + quoted (fileName, '\'') + "); }";
}

juce::String irClearedScript()
{
    return "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(false, ''); }";
}

juce::String metersScript (float inputRMS, float outputRMS, float inputPeak, float outputPeak)
{
    // %f expects a double, which finiteLevel returns, and writes six decimals: -12.5 becomes
    // -12.500000.
    return juce::String::formatted ("if (typeof window.updateMeters === 'function') { window.updateMeters(%f, %f, %f, %f); }",
                                    finiteLevel (inputRMS), finiteLevel (outputRMS),
                                    finiteLevel (inputPeak), finiteLevel (outputPeak));
}

juce::String spectrumScript (const std::array<float, MetersAndSpectrum::numBands>& bands)
{
    juce::String script ("if (typeof window.updateSpectrum === 'function') { window.updateSpectrum([");
    // Only an estimate to save regrowth while appending: a band such as "-12.3456," takes nine
    // characters, and a longer text still fits because the string grows.
    script.preallocateBytes (64 + bands.size() * 12);

    for (size_t i = 0; i < bands.size(); ++i)
    {
        script << defaultNumber (finiteLevel (bands[i]));
        if (i + 1 < bands.size())
            script << ",";
    }

    return script + "]); }";
}

juce::String voltageScript (int acVoltage, int plateVoltage, int biasCurrent)
{
    return juce::String::formatted ("if (typeof window.updateVoltageMeters === 'function') { window.updateVoltageMeters(%d, %d, %d); }",
                                    acVoltage, plateVoltage, biasCurrent);
}

juce::String autogainStatusScript (int status)
{
    return juce::String::formatted ("if (typeof window.updateAutogainStatus === 'function') { window.updateAutogainStatus(%d); }",
                                    status);
}

// Puts the pieces in a fixed order; the optional ones come last, each bringing its own leading
// comma.
juce::String readingsJson (const std::array<float, 4>& meters,
                           const std::array<float, MetersAndSpectrum::numBands>* spectrum,
                           const std::array<int, 3>& voltages, int autogainStatus,
                           const juce::String& tuner, const juce::String& noAudio)
{
    juce::String out;
    out.preallocateBytes (96 + (spectrum != nullptr ? spectrum->size() * 12 : 0));

    // Writes any indexable container as a JSON array, with text turning one element into its
    // digits, so the float levels and the int voltages share one loop.
    const auto list = [&out] (const auto& values, auto&& text)
    {
        out << "[";
        for (size_t i = 0; i < values.size(); ++i)
            out << (i > 0 ? "," : "") << text (values[i]);
        out << "]";
    };
    const auto level = [] (float value) { return defaultNumber (finiteLevel (value)); };

    out << "{\"meters\":";
    list (meters, level);
    out << ",\"spectrum\":";
    // Without a spectrum the key stays and its value is null.
    if (spectrum != nullptr)
        list (*spectrum, level);
    else
        out << "null";
    out << ",\"voltages\":";
    list (voltages, [] (int value) { return juce::String (value); });
    out << ",\"autogain\":" << juce::String (autogainStatus);
    // The tuner text is inserted as it is, so it must already be JSON, as tunerJson returns;
    // noAudio is plain text and gets quoted. An empty text leaves its key out.
    if (tuner.isNotEmpty())
        out << ",\"tuner\":" << tuner;
    if (noAudio.isNotEmpty())
        out << ",\"noAudio\":" << quoted (noAudio);
    out << "}";
    return out;
}

juce::String tunerJson (const TunerReading& reading, float reference)
{
    juce::String out;
    out << "{\"reference\":" << defaultNumber (std::isfinite (reference) ? reference : Tuner::defaultReference);
    // A reading marked valid still counts as no pitch if its frequency or cents is not finite,
    // since neither could be written as a JSON number.
    if (reading.valid && std::isfinite (reading.frequency) && std::isfinite (reading.cents))
        out << ",\"note\":\"" << TunerReading::noteName (reading.note) << "\",\"octave\":" << reading.octave
            << ",\"cents\":" << juce::String (reading.cents, 1) << ",\"frequency\":" << juce::String (reading.frequency, 2);
    else
        out << ",\"note\":null";
    return out << "}";
}

juce::String midiTargetName (const MidiTarget& target)
{
    // Jack indexes start at 0 but the names at 1: index 2 reads Node3. The cabinet's index is
    // tested first, or it would get a node number.
    const auto jack = [] (int index) { return index == Patchbay::cabinetJack ? juce::String ("Cabinet") : "Node" + juce::String (index + 1); };
    switch (target.kind)
    {
        case MidiTarget::Kind::parameter:
            // The check must come before the table lookup, which uses the parameter as an index;
            // an invalid target ends with the empty name below.
            if (target.isValid())
            {
                const auto& row = TorVexelParameters::table[(size_t) target.parameter];
                return juce::String (row.name.data(), row.name.size());
            }
            break;
        case MidiTarget::Kind::tuner: return "Tuner";
        case MidiTarget::Kind::nextPreset: return "Next preset";
        case MidiTarget::Kind::previousPreset: return "Previous preset";
        case MidiTarget::Kind::cable: return "Cable " + jack (target.source) + " > " + jack (target.destination);
        case MidiTarget::Kind::none: break;
    }
    return {};
}

juce::String midiStateJson (const MidiMap& map)
{
    juce::String out;
    // Held as one copy, so the validity test and the id written below describe the same target.
    const auto learning = map.getLearnTarget();
    out << "{\"programChanges\":" << boolText (map.areProgramChangesOn()) << ",\"channel\":" << map.getReceiveChannel()
        << ",\"learning\":" << (learning.isValid() ? quoted (learning.toId()) : juce::String ("null"))
        << ",\"activity\":" << (juce::int64) map.getActivityCount() << ",\"dropped\":" << (juce::int64) map.getDroppedCount()
        << ",\"bindings\":[";
    // The loop runs over this local copy, so its size and entries stay consistent.
    const auto bindings = map.getBindings();
    for (size_t i = 0; i < bindings.size(); ++i)
    {
        const auto& b = bindings[i];
        out << (i > 0 ? "," : "") << "{\"channel\":" << b.channel << ",\"cc\":" << b.controller
            << ",\"target\":" << quoted (b.target.toId()) << ",\"mode\":" << quoted (midiModeName (b.mode))
            << ",\"name\":" << quoted (midiTargetName (b.target)) << ",\"text\":" << quoted (b.describe()) << "}";
    }
    // Plain ASCII: the binding's text has a middle dot, which the application's web view lost
    // on its way to the page; as an escape it arrives.
    return (out << "]}").replace (juce::String::fromUTF8 ("\xc2\xb7"), "\\u00b7");
}

juce::String midiStateScript (const MidiMap& map)
{
    return "if (typeof window.onMidiState === 'function') { window.onMidiState(" + midiStateJson (map) + "); }";
}

juce::String midiTunerScript (bool open)
{
    return juce::String ("if (typeof window.onMidiTuner === 'function') { window.onMidiTuner(") + boolText (open) + "); }";
}

juce::String midiRoutingScript()
{
    // Carries no arguments: midiCableChanged drops the jacks it is told about, so the page learns
    // only that some cable changed.
    return "if (typeof window.syncPatchbayFromRouting === 'function') { window.syncPatchbayFromRouting(); }";
}

juce::String midiActivityScript()
{
    // The editor's timer sends this at most once per tick, however many messages raised the
    // activity count.
    return "if (typeof window.onMidiActivity === 'function') { window.onMidiActivity(); }";
}

juce::String defaultNumber (double value)
{
    // Does not check for NaN or infinity, so callers must pass a finite value. For example,
    // -12.345678 becomes -12.3457 and 440.0 becomes 440.
    return juce::String (value);
}
} // namespace PageScripts
