#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/TorVexelAudioProcessor.h"

#include <functional>
#include <vector>

// The native functions the page calls: routing, input destination, presets, the cabinet response,
// product information, window size, timing messages, the end of the splash and focus. Every
// handler runs on the message thread and completes exactly once before it returns. The bridge
// knows nothing of the web view: the editor registers these handlers with it, and tests call
// them directly.
class TorVexelNativeBridge
{
public:
    using Completion = std::function<void (const juce::var&)>;

    struct DialogSpec
    {
        juce::String title;
        juce::File startFolder;
        juce::String patterns;
        int flags = 0;
    };

    // What the bridge needs of the editor around it.
    struct Host
    {
        virtual ~Host() = default;
        virtual void evaluateScript (const juce::String& script) = 0;
        virtual void requestWindowResize (int width, int height) = 0;
        virtual void setZoom (int percent) = 0;
        virtual void setWindowSize (int width, int height) = 0;
        virtual juce::String getWindowSizeJson() = 0;
        virtual void repaintEditor() = 0;
        virtual void hideLoadingOverlay() = 0;
        virtual void releaseFocus() = 0;
        // Opens a file dialog; onChosen runs on the message thread with the chosen file, or with
        // an empty File when the dialog was cancelled.
        virtual void launchDialog (const DialogSpec& spec, std::function<void (const juce::File&)> onChosen) = 0;
    };

    TorVexelNativeBridge (TorVexelAudioProcessor& processor, Host& host, juce::String website);

    // A native function: its name on the page and its handler, which answers with the value the
    // page's call completes with.
    using Handler = juce::var (TorVexelNativeBridge::*) (const juce::Array<juce::var>&);
    struct NativeFunction
    {
        const char* name;
        Handler handler;
    };

    // Every native function, in registration order (the one table of them).
    static const std::vector<NativeFunction>& nativeFunctions();

    // The registered names, in registration order.
    static const juce::StringArray& functionNames();

    // Runs the named handler; an unknown name completes with false.
    void invoke (const juce::String& name, const juce::Array<juce::var>& args, const Completion& completion);

    // The synchronous form, for callers that want the completion value.
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {});

    // The dialogs and what happens when the user has chosen.
    static DialogSpec saveDialogSpec (const juce::File& presetsFolder);
    static DialogSpec loadPresetDialogSpec (const juce::File& presetsFolder);
    static DialogSpec loadIRDialogSpec();
    void savePresetChosen (const juce::File& file);
    void loadPresetChosen (const juce::File& file);
    void impulseResponseChosen (const juce::File& file);

    // The integer value of an argument: numbers truncated toward zero (non-finite ones give 0,
    // others saturate at the int range), booleans 0 or 1, text parsed as an integer.
    static int intArg (const juce::var& value);
    // The "connected" argument of setRouting: a boolean as it is, a number when its integer value
    // is not 0, anything else when its text is "true".
    static bool connectedArg (const juce::var& value);
    // A numeric argument (a number or a boolean) that is finite; false for anything else.
    static bool finiteNumberArg (const juce::var& value, double& result);
    // A text argument; numbers that are not finite become "NaN", "Infinity" or "-Infinity".
    static juce::String textArg (const juce::var& value);

private:
    // The handlers, one per native function.
    juce::var requestWindowResize (const juce::Array<juce::var>& args);
    juce::var setZoom (const juce::Array<juce::var>& args);
    juce::var getWindowSize (const juce::Array<juce::var>& args);
    juce::var setWindowSize (const juce::Array<juce::var>& args);
    juce::var finalizeResize (const juce::Array<juce::var>& args);
    juce::var setRouting (const juce::Array<juce::var>& args);
    juce::var setInputDest (const juce::Array<juce::var>& args);
    juce::var getInputDest (const juce::Array<juce::var>& args);
    juce::var loadPreset (const juce::Array<juce::var>& args);
    juce::var showSavePresetDialog (const juce::Array<juce::var>& args);
    juce::var setPanelState (const juce::Array<juce::var>& args);
    juce::var showLoadPresetDialog (const juce::Array<juce::var>& args);
    juce::var getRoutingState (const juce::Array<juce::var>& args);
    juce::var showLoadIRDialog (const juce::Array<juce::var>& args);
    juce::var clearIR (const juce::Array<juce::var>& args);
    juce::var getIRStatus (const juce::Array<juce::var>& args);
    juce::var getPluginInfo (const juce::Array<juce::var>& args);
    juce::var listUserPresets (const juce::Array<juce::var>& args);
    juce::var loadUserPresetByName (const juce::Array<juce::var>& args);
    juce::var logTiming (const juce::Array<juce::var>& args);
    juce::var hideLoadingOverlay (const juce::Array<juce::var>& args);
    juce::var releaseFocus (const juce::Array<juce::var>& args);
    juce::var setTunerOpen (const juce::Array<juce::var>& args);
    juce::var setTunerReference (const juce::Array<juce::var>& args);
    juce::var setCableEQ (const juce::Array<juce::var>& args);
    juce::var getCableEQ (const juce::Array<juce::var>& args);
    juce::var midiLearn (const juce::Array<juce::var>& args);
    juce::var midiCancelLearn (const juce::Array<juce::var>& args);
    juce::var midiForget (const juce::Array<juce::var>& args);
    juce::var midiRemoveBinding (const juce::Array<juce::var>& args);
    juce::var setMidiSettings (const juce::Array<juce::var>& args);
    juce::var getMidiState (const juce::Array<juce::var>& args);

    TorVexelAudioProcessor& processor;
    Host& host;
    juce::String website;
};
