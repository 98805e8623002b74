// The page's native functions: any name with any arguments, as a page (or a script injected into
// it) could call them, and the file dialogs answered with the user's possible choices.
//
// Input: a sequence of calls. Per call: a byte picking the name (a registered one, an unknown
// one, or one spelt out by the input), a byte for the number of arguments, then each argument
// (void, undefined, booleans, 32- and 64-bit integers, doubles from raw bits or a table of edge
// values, text from the input or a table of paths, arrays, objects, binary data), then, when the
// call opened a dialog, a byte choosing the answer.
// After any input: an unknown name answers false; answers meant as JSON parse as JSON; every
// parameter is within its range; the output is finite; nothing outside the preset folder changed.

#include "fuzz/FuzzSupport.h"

#include "editor/NativeBridge.h"
#include "editor/WindowSizing.h"

#include <cmath>
#include <limits>

namespace
{
constexpr const char* target = "native_functions";
using fuzz_support::InputReader;

const juce::StringArray& textTable()
{
    static const juce::StringArray table {
        "", "..", "../", "../../sentinel/keep", "../outside", "/", "/etc/passwd", "/tmp", "keep", "known",
        "a/b", "a\\b", "C:\\x", ".TVpreset", "x.TVpreset", "true", "false", "1", "-1", "2147483648",
        "nan", "inf", "1e309", "0x10", " 5", "\xe2\x80\xa8", "\"'\\", "<b>", "\xf0\x9f\x8e\xb8", "CON"
    };
    return table;
}

double edgeDouble (int index)
{
    const double table[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 0.0, -0.0, 0.5, -0.5, 1.0, 10.999, 11.0, 12.0, -1.0,
        2147483647.0, 2147483648.0, -2147483649.0, 1e300, -1e300, std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(), 4294967296.0
    };
    return table[(size_t) index % std::size (table)];
}

juce::var readValue (InputReader& in, int depth)
{
    // What the page can send: the framework's relays carry JSON, so there are no binary values.
    switch (in.pick (12))
    {
        case 0:  return {};
        case 1:  return juce::var::undefined();
        case 2:  return in.boolean();
        case 3:  return (int) in.u32();
        case 4:  return (juce::int64) in.u64();
        case 5:  return in.rawDouble();
        case 6:  return edgeDouble (in.byte());
        case 7:  return in.text (48);
        case 8:  return textTable()[in.pick (textTable().size())];
        case 9:  return (int) (in.byte() % 16) - 2;
        case 10:
        {
            juce::Array<juce::var> items;
            const auto count = depth < 3 ? in.pick (4) : 0;
            for (int i = 0; i < count; ++i)
                items.add (readValue (in, depth + 1));
            return items;
        }
        case 11:
        {
            auto* object = new juce::DynamicObject();
            const auto count = depth < 3 ? in.pick (4) : 0;
            for (int i = 0; i < count; ++i)
            {
                auto name = in.text (8);
                if (name.isEmpty())
                    name = "k";
                object->setProperty (juce::Identifier (name), readValue (in, depth + 1));
            }
            return juce::var (object);
        }
        default: return in.text (16);
    }
}

// The editor around the bridge: window requests go to the real sizing rules, dialogs wait for
// an answer, scripts are collected.
class FuzzHost final : public TorVexelNativeBridge::Host
{
public:
    explicit FuzzHost (const juce::File& sizeFile) : sizer (editor, constrainer, sizeFile)
    {
        editor.setSize (WindowSizing::defaultWidth, WindowSizing::defaultHeight);
        sizer.applyStartupLimits (editor.getLocalBounds());
    }

    void evaluateScript (const juce::String& script) override { scripts.add (script); }
    void requestWindowResize (int width, int height) override { sizer.requestWindowResize (width, height); }
    void setZoom (int percent) override { sizer.setZoom (percent); }
    void setWindowSize (int width, int height) override { sizer.setWindowSize (width, height); }
    juce::String getWindowSizeJson() override
    {
        return "{\"width\":" + juce::String (editor.getWidth()) + ",\"height\":" + juce::String (editor.getHeight()) + "}";
    }
    void repaintEditor() override {}
    void hideLoadingOverlay() override {}
    void releaseFocus() override {}
    void launchDialog (const TorVexelNativeBridge::DialogSpec& spec, std::function<void (const juce::File&)> onChosen) override
    {
        dialog = spec;
        pending = std::move (onChosen);
    }

    juce::Component editor;
    DynamicAspectConstrainer constrainer;
    WindowSizing::Sizer sizer;
    juce::StringArray scripts;
    TorVexelNativeBridge::DialogSpec dialog;
    std::function<void (const juce::File&)> pending;
};

bool answersJson (const juce::String& name)
{
    static const juce::StringArray names { "getWindowSize", "loadPreset", "getRoutingState", "getIRStatus",
                                           "getPluginInfo", "listUserPresets", "loadUserPresetByName" };
    return names.contains (name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    static ProcessorRun run;
    auto& processor = run.processor;
    const auto& watched = run.watched;
    auto& workspace = Workspace::get();

    run.restore();

    // The preset folder holds one preset the processor saved, one damaged file, and a response.
    static const auto savedPreset = [&] { return processor->createPresetText(); }();
    workspace.presets.getChildFile ("known.TVpreset").replaceWithText (savedPreset);
    workspace.presets.getChildFile ("Damaged.TVPRESET").replaceWithText ("<Parameters><PARAM id=\"bass\" value=");
    const auto response = workspace.input.getChildFile ("cabinet.wav");
    const auto builtIn = TorVexelAudioProcessor::getBuiltInImpulseResponseData();
    writeFile (target, response, builtIn.getData(), builtIn.getSize());

    FuzzHost host (workspace.presets.getChildFile ("TorVexel_windowsize.txt"));
    TorVexelNativeBridge bridge (*processor, host, "https://quarnaudio.example/torvexel");
    const auto& names = TorVexelNativeBridge::functionNames();

    InputReader in (data, size);
    for (int call = 0; call < 8 && ! in.empty(); ++call)
    {
        const auto choice = in.pick (names.size() + 2);
        const auto name = choice < names.size() ? names[choice] : choice == names.size() ? in.text (24) : juce::String ("SetRouting");

        juce::Array<juce::var> args;
        const auto count = in.pick (6);
        for (int i = 0; i < count; ++i)
            args.add (readValue (in, 0));

        const auto answer = bridge.call (name, args);

        if (! names.contains (name))
            FUZZ_CHECK (target, answer.isBool() && ! (bool) answer, "the unknown function '" + name + "' answered " + answer.toString());

        if (answersJson (name) && answer.isString())
        {
            juce::var parsed;
            FUZZ_CHECK (target, juce::JSON::parse (answer.toString(), parsed).wasOk(), name + " answered " + answer.toString());
        }

        // The user answers an open dialog: cancels, picks a file the folder offers, or types a name.
        if (host.pending != nullptr)
        {
            auto onChosen = std::exchange (host.pending, nullptr);
            juce::File chosen;
            switch (in.pick (4))
            {
                case 0:  break;
                case 1:  chosen = workspace.presets.getChildFile ("known.TVpreset"); break;
                case 2:  chosen = response; break;
                default: chosen = host.dialog.startFolder.getChildFile (juce::File::createLegalFileName (in.text (24))); break;
            }
            // A dialog offers only files in the folders the user can reach: here, the free ones.
            if (! (chosen == juce::File() || chosen.isAChildOf (workspace.presets) || chosen.isAChildOf (workspace.input)))
                chosen = juce::File();
            onChosen (chosen);
        }

        checkParameters (target, *processor);
    }

    checkOutputFinite (target, *processor);
    // Names reach the page inside string literals, line terminators escaped.
    static const auto lineTerminators = juce::String ("\r\n") + juce::String::charToString (0x2028) + juce::String::charToString (0x2029);
    for (const auto& script : host.scripts)
        FUZZ_CHECK (target, ! script.containsAnyOf (lineTerminators), "a script with a raw line terminator: " + script);

    workspace.checkUnchanged (target, watched);
    workspace.clearFreeFolders();
    return 0;
}
