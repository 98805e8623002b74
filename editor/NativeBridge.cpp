#include "editor/NativeBridge.h"

#include "editor/PageScripts.h"
#include "io/NumberText.h"

#include <cmath>
#include <limits>

namespace
{
const juce::var jsonEmptyObject { "{}" };
}

TorVexelNativeBridge::TorVexelNativeBridge (TorVexelAudioProcessor& p, Host& h, juce::String site)
    : processor (p), host (h), website (std::move (site))
{
}

// The native functions, in registration order: each row names a function once and gives its
// handler. Registration (the editor), dispatch (invoke) and the list the page's tests use
// (torvexel-page-scripts native-functions) all read this table.
const std::vector<TorVexelNativeBridge::NativeFunction>& TorVexelNativeBridge::nativeFunctions()
{
    using B = TorVexelNativeBridge;
    static const std::vector<NativeFunction> table {
        { "requestWindowResize", &B::requestWindowResize },
        { "setZoom", &B::setZoom },
        { "getWindowSize", &B::getWindowSize },
        { "setWindowSize", &B::setWindowSize },
        { "finalizeResize", &B::finalizeResize },
        { "setRouting", &B::setRouting },
        { "setInputDest", &B::setInputDest },
        { "loadPreset", &B::loadPreset },
        { "showSavePresetDialog", &B::showSavePresetDialog },
        { "setPanelState", &B::setPanelState },
        { "showLoadPresetDialog", &B::showLoadPresetDialog },
        { "getRoutingState", &B::getRoutingState },
        { "showLoadIRDialog", &B::showLoadIRDialog },
        { "clearIR", &B::clearIR },
        { "getIRStatus", &B::getIRStatus },
        { "getPluginInfo", &B::getPluginInfo },
        { "listUserPresets", &B::listUserPresets },
        { "loadUserPresetByName", &B::loadUserPresetByName },
        { "logTiming", &B::logTiming },
        { "hideLoadingOverlay", &B::hideLoadingOverlay },
        { "releaseFocus", &B::releaseFocus },
        // The input destination the processor plays, so the page can draw a restored guitar cable.
        { "getInputDest", &B::getInputDest },
        // The tuner: open (muting the output) or closed, and its reference pitch.
        { "setTunerOpen", &B::setTunerOpen },
        { "setTunerReference", &B::setTunerReference },
        // A cable's equaliser, and every connection's equaliser settings for the page.
        { "setCableEQ", &B::setCableEQ },
        { "getCableEQ", &B::getCableEQ },
        // MIDI: learn a control's binding (or stop waiting), forget a control's bindings, remove
        // one binding of the list, the program-change switch and the receive channel, and the
        // whole MIDI state for the panel.
        { "midiLearn", &B::midiLearn },
        { "midiCancelLearn", &B::midiCancelLearn },
        { "midiForget", &B::midiForget },
        { "midiRemoveBinding", &B::midiRemoveBinding },
        { "setMidiSettings", &B::setMidiSettings },
        { "getMidiState", &B::getMidiState },
    };
    return table;
}

const juce::StringArray& TorVexelNativeBridge::functionNames()
{
    static const juce::StringArray names = []
    {
        juce::StringArray list;
        for (const auto& function : nativeFunctions())
            list.add (function.name);
        return list;
    }();
    return names;
}

int TorVexelNativeBridge::intArg (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = (double) value;
        if (! std::isfinite (d))
            return 0;
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), std::trunc (d));
    }

    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), (juce::int64) value);

    if (value.isInt() || value.isBool())
        return (int) value;

    if (value.isString())
        return value.toString().getIntValue();

    return 0;
}

juce::String TorVexelNativeBridge::textArg (const juce::var& value)
{
    // A number that is not finite has no text of the framework's own: it is written as script
    // writes it.
    if (value.isDouble())
        if (const auto d = (double) value; ! std::isfinite (d))
            return std::isnan (d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");

    return value.toString();
}

bool TorVexelNativeBridge::connectedArg (const juce::var& value)
{
    if (value.isBool())
        return (bool) value;

    if (value.isInt() || value.isInt64() || value.isDouble())
        return intArg (value) != 0;

    return textArg (value) == "true";
}

juce::var TorVexelNativeBridge::call (const juce::String& name, const juce::Array<juce::var>& args)
{
    juce::var result;
    invoke (name, args, [&result] (const juce::var& v) { result = v; });
    return result;
}

void TorVexelNativeBridge::invoke (const juce::String& name, const juce::Array<juce::var>& args, const Completion& complete)
{
    for (const auto& function : nativeFunctions())
        if (name == function.name)
            return complete ((this->*function.handler) (args));

    complete (false);
}

//==============================================================================================
juce::var TorVexelNativeBridge::requestWindowResize (const juce::Array<juce::var>& args)
{
    if (args.size() < 2)
        return false;

    host.requestWindowResize (intArg (args[0]), intArg (args[1]));
    return true;
}

juce::var TorVexelNativeBridge::setZoom (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;

    host.setZoom (intArg (args[0]));
    return true;
}

juce::var TorVexelNativeBridge::getWindowSize (const juce::Array<juce::var>&)
{
    return host.getWindowSizeJson();
}

juce::var TorVexelNativeBridge::setWindowSize (const juce::Array<juce::var>& args)
{
    if (args.size() < 2)
        return false;

    host.setWindowSize (intArg (args[0]), intArg (args[1]));
    return true;
}

juce::var TorVexelNativeBridge::finalizeResize (const juce::Array<juce::var>&)
{
    host.repaintEditor();
    return true;
}

juce::var TorVexelNativeBridge::setRouting (const juce::Array<juce::var>& args)
{
    if (args.size() < 3)
        return false;

    processor.setRouting (intArg (args[0]), intArg (args[1]), connectedArg (args[2]));
    return true;
}

bool TorVexelNativeBridge::finiteNumberArg (const juce::var& value, double& result)
{
    if (! (value.isDouble() || value.isInt() || value.isInt64() || value.isBool()))
        return false;

    result = (double) value;
    return std::isfinite (result);
}

// source, destination (the guitar's cable: source -1, as the page numbers the guitar jack), low,
// mid, high (whole dB, -12 to 12), mix (0-100), phase (0 or 1). Values out of range are clamped,
// fractions rounded; a value that is not a finite number, too few arguments or a pair that is not
// a connection change nothing and answer false.
juce::var TorVexelNativeBridge::setCableEQ (const juce::Array<juce::var>& args)
{
    if (args.size() < 7)
        return false;

    double values[5] {};
    for (int i = 0; i < 5; ++i)
        if (! finiteNumberArg (args[2 + i], values[i]))
            return false;

    const auto whole = [] (double v, int lowest, int highest) { return (int) std::lround (juce::jlimit ((double) lowest, (double) highest, v)); };
    return processor.setCableEQ (intArg (args[0]), intArg (args[1]),
                                 whole (values[0], CableSettings::minGainDb, CableSettings::maxGainDb),
                                 whole (values[1], CableSettings::minGainDb, CableSettings::maxGainDb),
                                 whole (values[2], CableSettings::minGainDb, CableSettings::maxGainDb),
                                 whole (values[3], CableSettings::minMix, CableSettings::maxMix),
                                 whole (values[4], 0, 1) != 0);
}

juce::var TorVexelNativeBridge::getCableEQ (const juce::Array<juce::var>&)
{
    return processor.getCableEQJson();
}

// A target's name (MidiTarget::toId): a parameter ID, "tuner", "next_preset", "previous_preset"
// or "cable:S:D". Answers true when the next control change will bind to it.
juce::var TorVexelNativeBridge::midiLearn (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;
    return processor.getMidiMap().learn (MidiTarget::fromId (textArg (args[0])));
}

juce::var TorVexelNativeBridge::midiCancelLearn (const juce::Array<juce::var>&)
{
    processor.getMidiMap().cancelLearn();
    return true;
}

// Removes every binding of the target; answers how many there were.
juce::var TorVexelNativeBridge::midiForget (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return 0;
    const auto target = MidiTarget::fromId (textArg (args[0]));
    return target.isValid() ? processor.getMidiMap().removeBindingsFor (target) : 0;
}

// The binding at this place of getMidiState's list.
juce::var TorVexelNativeBridge::midiRemoveBinding (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;
    double position = 0.0;
    if (! finiteNumberArg (args[0], position) || position < 0.0 || position >= (double) MidiMap::maxBindings)
        return false;
    return processor.getMidiMap().removeBinding ((int) position);
}

// programChanges (a switch), channel (0 omni, 1-16; others clamped). A value that is not a
// number or a switch leaves its setting as it is.
juce::var TorVexelNativeBridge::setMidiSettings (const juce::Array<juce::var>& args)
{
    if (args.size() < 2)
        return false;
    auto& map = processor.getMidiMap();
    double channel = 0.0;
    if (args[0].isBool() || args[0].isInt() || args[0].isInt64() || args[0].isDouble())
        map.setProgramChangesOn (connectedArg (args[0]));
    if (finiteNumberArg (args[1], channel))
        map.setReceiveChannel ((int) juce::jlimit (0.0, 16.0, channel));
    return true;
}

juce::var TorVexelNativeBridge::getMidiState (const juce::Array<juce::var>&)
{
    return PageScripts::midiStateJson (processor.getMidiMap());
}

juce::var TorVexelNativeBridge::getInputDest (const juce::Array<juce::var>&)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (ParamIDs::inputDest));
    return choice != nullptr ? choice->getIndex() : 0;
}

juce::var TorVexelNativeBridge::loadPreset (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return jsonEmptyObject;

    const auto index = intArg (args[0]);
    juce::Logger::writeToLog ("loadPreset called with index: " + juce::String (index));
    const auto hints = processor.applyFactoryPreset (index);
    if (hints.applied)
        processor.setCurrentPresetProgram (index);
    return PageScripts::hintsJson (hints);
}

juce::var TorVexelNativeBridge::listUserPresets (const juce::Array<juce::var>&)
{
    return PageScripts::stringArrayJson (processor.getUserPresetNames());
}

juce::var TorVexelNativeBridge::setPanelState (const juce::Array<juce::var>& args)
{
    if (args.size() < 3)
        return false;

    processor.setPanelState ((bool) args[0], (bool) args[1], (bool) args[2]);
    return true;
}

juce::var TorVexelNativeBridge::showSavePresetDialog (const juce::Array<juce::var>&)
{
    juce::Logger::writeToLog ("showSavePresetDialog called");
    host.launchDialog (saveDialogSpec (processor.getPresetsFolder()), [this] (const juce::File& f) { savePresetChosen (f); });
    return true;
}

juce::var TorVexelNativeBridge::showLoadPresetDialog (const juce::Array<juce::var>&)
{
    juce::Logger::writeToLog ("showLoadPresetDialog called");
    host.launchDialog (loadPresetDialogSpec (processor.getPresetsFolder()), [this] (const juce::File& f) { loadPresetChosen (f); });
    return true;
}

juce::var TorVexelNativeBridge::getRoutingState (const juce::Array<juce::var>&)
{
    return processor.getRoutingStateJson();
}

juce::var TorVexelNativeBridge::showLoadIRDialog (const juce::Array<juce::var>&)
{
    juce::Logger::writeToLog ("showLoadIRDialog called");
    host.launchDialog (loadIRDialogSpec(), [this] (const juce::File& f) { impulseResponseChosen (f); });
    return true;
}

juce::var TorVexelNativeBridge::clearIR (const juce::Array<juce::var>&)
{
    juce::Logger::writeToLog ("clearIR called");
    processor.clearImpulseResponse();
    host.evaluateScript (PageScripts::irClearedScript());
    return true;
}

juce::var TorVexelNativeBridge::getIRStatus (const juce::Array<juce::var>&)
{
    return PageScripts::irStatusJson (processor.getCabinet().isLoaded(), processor.getCabinet().getFileName());
}

juce::var TorVexelNativeBridge::getPluginInfo (const juce::Array<juce::var>&)
{
    return PageScripts::pluginInfoJson (website, __DATE__);
}

juce::var TorVexelNativeBridge::logTiming (const juce::Array<juce::var>& args)
{
    if (! args.isEmpty())
        juce::Logger::writeToLog (textArg (args[0]));
    return true;
}

juce::var TorVexelNativeBridge::hideLoadingOverlay (const juce::Array<juce::var>&)
{
    host.hideLoadingOverlay();
    return true;
}

juce::var TorVexelNativeBridge::releaseFocus (const juce::Array<juce::var>&)
{
    host.releaseFocus();
    return true;
}

juce::var TorVexelNativeBridge::setTunerOpen (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;
    processor.getTuner().setOpen (connectedArg (args[0]));
    return true;
}

juce::var TorVexelNativeBridge::setTunerReference (const juce::Array<juce::var>& args)
{
    // Answers with the reference the tuner took (clamped to 430-450 Hz), or false.
    if (args.isEmpty())
        return false;
    const double hz = args[0].isString() ? leadingNumber (args[0].toString().trim()) : (double) args[0];
    if (! std::isfinite (hz))
        return false;
    processor.getTuner().setReference ((float) hz);
    return (double) processor.getTuner().getReference();
}

juce::var TorVexelNativeBridge::setInputDest (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;

    const auto index = intArg (args[0]);
    juce::Logger::writeToLog ("setInputDest called with destNode: " + juce::String (index));

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (ParamIDs::inputDest));
    if (choice == nullptr)
    {
        juce::Logger::writeToLog ("  ERROR: input_dest parameter not found or not a choice!");
        return false;
    }

    const auto clamped = juce::jlimit (0, 11, index);
    *choice = clamped;
    juce::Logger::writeToLog ("  Set input_dest index to " + juce::String (clamped));
    return true;
}

juce::var TorVexelNativeBridge::loadUserPresetByName (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return jsonEmptyObject;

    const auto name = textArg (args[0]);
    const auto hints = processor.loadUserPresetByName (name);

    // A name that leads to no preset file, or a file that is not a preset, changes nothing.
    if (! hints.applied)
        return jsonEmptyObject;

    // Next and previous preset step on from here.
    const int position = processor.getUserPresetNames().indexOf (name);
    processor.setCurrentPresetProgram (position >= 0 ? (int) processor.getFactoryPresets().size() + position : -1);

    return PageScripts::hintsJson (hints, name);
}

//==============================================================================================
TorVexelNativeBridge::DialogSpec TorVexelNativeBridge::saveDialogSpec (const juce::File& presetsFolder)
{
    return { "Save Preset", presetsFolder, "*.TVpreset",
             juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles };
}

TorVexelNativeBridge::DialogSpec TorVexelNativeBridge::loadPresetDialogSpec (const juce::File& presetsFolder)
{
    return { "Load Preset", presetsFolder, "*.TVpreset",
             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles };
}

TorVexelNativeBridge::DialogSpec TorVexelNativeBridge::loadIRDialogSpec()
{
    return { "Load Impulse Response", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
             "*.wav;*.aiff;*.aif",
             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles };
}

void TorVexelNativeBridge::savePresetChosen (const juce::File& chosen)
{
    if (chosen == juce::File() || chosen.getFullPathName().isEmpty())
        return;

    const auto file = UserPresets::withExtension (chosen);

    if (! processor.saveUserPresetFile (file))
    {
        juce::Logger::writeToLog ("Failed to save user preset");
        return;
    }

    juce::Logger::writeToLog ("User preset saved: " + file.getFullPathName());
    host.evaluateScript (PageScripts::presetSavedScript (file.getFileNameWithoutExtension()));
}

void TorVexelNativeBridge::loadPresetChosen (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return;

    const auto hints = processor.loadUserPresetFile (file);

    // A file that is not a preset left the sound as it was: the page keeps its menu and cables.
    if (! hints.applied)
    {
        juce::Logger::writeToLog ("Failed to load user preset: " + file.getFullPathName());
        return;
    }

    juce::Logger::writeToLog ("User preset loaded: " + file.getFullPathName());
    const int position = processor.getUserPresetNames().indexOf (file.getFileNameWithoutExtension());
    processor.setCurrentPresetProgram (position >= 0 && file.getParentDirectory() == processor.getPresetsFolder()
                                           ? (int) processor.getFactoryPresets().size() + position : -1);

    host.evaluateScript (PageScripts::userPresetLoadedScript (hints, file.getFileNameWithoutExtension()));
}

void TorVexelNativeBridge::impulseResponseChosen (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return;

    if (processor.loadImpulseResponseFile (file.getFullPathName()))
    {
        host.evaluateScript (PageScripts::irStatusScript (processor.getCabinet().isLoaded(), processor.getCabinet().getFileName()));
        juce::Logger::writeToLog ("IR file loaded: " + file.getFullPathName());
        return;
    }

    // Refused (the processor logged why): the page hears that no file of the player's is loaded,
    // unless an earlier one still plays, which it keeps showing.
    const bool userFilePlays = processor.getCabinet().isLoaded() && processor.getCabinet().getFilePath().isNotEmpty();
    host.evaluateScript (PageScripts::irStatusScript (userFilePlays, userFilePlays ? processor.getCabinet().getFileName() : juce::String()));
}
