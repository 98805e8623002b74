// The page's native functions: any name with any arguments, as a page (or a script injected into
// it) could call them, and the file dialogs answered with the user's possible choices.
//
// Input: a sequence of calls. Per call: a byte picking the name (a registered one, an unknown
// one, or one spelt out by the input), a byte for the number of arguments, then each argument
// (void, undefined, booleans, 32- and 64-bit integers, doubles from raw bits or a table of edge
// values, text from the input or a table of paths, arrays, objects, binary data), then, when the
// call opened a dialog, a byte choosing the answer.
// After every input: an unknown name answers false; answers meant as JSON parse as JSON; every
// parameter is within its range after every call; names reach the page's scripts with their
// line terminators escaped; when the calls changed the processor, two blocks of its output are
// finite; nothing outside the preset folder changed (the kernel's watch).
// A full input also: the reset gives the start state and preset again, the output is finite
// until the processor has settled, and every watched file's record is compared.

#include "fuzz/FuzzSupport.h"

#include "editor/NativeBridge.h"
#include "editor/WindowSizing.h"

#include <cmath>
#include <limits>

namespace
{
constexpr const char* target = "native_functions";
constexpr int fullEvery = 64;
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
    static ProcessorRun run (target);
    auto& processor = run.processor();
    auto& workspace = Workspace::get();
    const bool full = isFullInput (data, size, fullEvery);

    // The panels are not part of what the fingerprint sees: they are always put back.
    run.reset (full, true);

    // The preset folder holds one preset the processor saved and one damaged file, the input
    // folder a response: written again only when an input changed them.
    static const auto textFile = [] (const juce::File& file, const juce::String& text)
    {
        // With the line ends a text file written by the framework has.
        const auto lines = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
        return FixtureFile (file, juce::MemoryBlock (lines.toRawUTF8(), lines.getNumBytesAsUTF8()));
    };
    static FixtureFile fixtures[] = {
        textFile (workspace.presets.getChildFile ("known.TVpreset"), run.initialPresetText()),
        textFile (workspace.presets.getChildFile ("Damaged.TVPRESET"), "<Parameters><PARAM id=\"bass\" value="),
        FixtureFile (workspace.input.getChildFile ("cabinet.wav"), Cabinet::getBuiltInData())
    };
    std::vector<juce::File> kept;
    for (auto& fixture : fixtures)
        kept.push_back (fixture.refresh (target));
    const auto& response = kept[2];

    FuzzHost host (workspace.presets.getChildFile ("TorVexel_windowsize.txt"));
    TorVexelNativeBridge bridge (processor, host, "https://quarnaudio.example/torvexel");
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

        run.checkParameters();
    }

    if (full)
        checkOutputUntilSettled (target, processor);
    else if (! run.isClean())
        checkOutputFinite (target, processor, 2);

    // Names reach the page inside string literals, line terminators escaped.
    static const auto lineTerminators = juce::String ("\r\n") + juce::String::charToString (0x2028) + juce::String::charToString (0x2029);
    for (const auto& script : host.scripts)
        FUZZ_CHECK (target, ! script.containsAnyOf (lineTerminators), "a script with a raw line terminator: " + script);

    finishInput (target, full, kept);
    return 0;
}
