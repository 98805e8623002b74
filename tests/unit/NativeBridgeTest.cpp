/*
 * Exercises the bridge between the editor's web page and the audio processor by calling its
 * functions by name with loosely typed arguments, as the page would. A fixture joins a real
 * processor, working in a temporary preset folder, to a recording host. A call may answer at once,
 * change the processor, ask something of the host, or open a dialog; in the last case the test
 * plays the user by handing a file to the stored callback, and the result goes to the page as a
 * script. Checks therefore compare the answer, the processor's state before and after, and the
 * exact scripts and host calls recorded.
 */
#include "tests/unit/TestSupport.h"

#include "editor/NativeBridge.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace testing_support;

// Defined in PageScriptsTest.cpp.
namespace script_literal_testing
{
// Declared by hand rather than through a header, so the namespace and parameter lists must match
// the definitions; a mismatch shows up when linking, not when compiling.
std::optional<juce::String> decodeJsStringLiteral (const juce::String& text, juce::juce_wchar quote);
// The tests compare its result with the plain, unescaped name, so they check what the page would
// read and not one particular way of escaping. An empty optional fails such a comparison.
std::optional<juce::String> literalBetween (const juce::String& script, const juce::String& prefix,
                                            const juce::String& suffix, juce::juce_wchar quote);
} // namespace script_literal_testing

namespace
{
using script_literal_testing::literalBetween;
using Args = juce::Array<juce::var>;

// Stands in for the editor: records what the bridge asks of it, and lets a test answer a file
// dialog by calling back with a file of its choice.
class FakeHost final : public TorVexelNativeBridge::Host
{
public:
    // Scripts are kept apart from the other host calls, so a test can require that nothing was
    // sent to the page while still expecting a host call, or the other way round.
    void evaluateScript (const juce::String& script) override { scripts.add (script); }
    void requestWindowResize (int width, int height) override { calls.add ("requestWindowResize " + size (width, height)); }
    void setZoom (int percent) override { calls.add ("setZoom " + juce::String (percent)); }
    void setWindowSize (int width, int height) override { calls.add ("setWindowSize " + size (width, height)); }
    // The canned text goes back through the bridge unchanged, which lets a test compare the whole
    // answer.
    juce::String getWindowSizeJson() override
    {
        calls.add ("getWindowSize");
        return windowSizeJson;
    }
    void repaintEditor() override { calls.add ("repaintEditor"); }
    void hideLoadingOverlay() override { calls.add ("hideLoadingOverlay"); }
    void releaseFocus() override { calls.add ("releaseFocus"); }
    // Returns without calling onChosen, so the bridge's call is finished while the dialog still
    // counts as open. The callback waits here until choose(); opening another dialog first would
    // replace it.
    void launchDialog (const TorVexelNativeBridge::DialogSpec& dialog, std::function<void (const juce::File&)> onChosen) override
    {
        dialogs.push_back (dialog);
        pendingChoice = std::move (onChosen);
    }

    // The user picks a file (an empty File: the dialog was cancelled).
    void choose (const juce::File& file)
    {
        // A failed ASSERT returns from this method and not from the calling test, and it needs a
        // void return type. Without it, calling an empty std::function would throw.
        ASSERT_TRUE (pendingChoice != nullptr) << "no dialog is open";
        // The stored callback is taken out before it runs, so a second choose() without a new
        // dialog fails the check above, and a callback that opened another dialog would not have
        // its new entry wiped.
        auto onChosen = std::exchange (pendingChoice, nullptr);
        onChosen (file);
    }

    juce::StringArray scripts, calls;
    // Entries stay after the choice has been made, so this is the history of opened dialogs and
    // not a list of those still open.
    std::vector<TorVexelNativeBridge::DialogSpec> dialogs;
    std::function<void (const juce::File&)> pendingChoice;
    juce::String windowSizeJson { R"({"width":483,"height":578,"peerW":483,"peerH":578,"topW":483,"topH":578})" };

private:
    static juce::String size (int width, int height) { return juce::String (width) + "x" + juce::String (height); }
};

// Given to the bridge by the fixture and expected back from getPluginInfo.
const juce::String website = "https://quarnaudio.example/torvexel";

struct BridgeFixture
{
    BridgeFixture()
    {
        // The preset folder sits one level below the temporary folder. Tests can thus place files
        // that are inside the temporary area but outside the preset folder.
        p->setPresetsFolderOverride (folder.get().getChildFile ("Presets"));
        // Loads switch autogain on; starting with it off makes any load visible.
        setParam (*p, "autogain", 0.0f);
    }

    // Asks the processor instead of rebuilding the path, so tests read and write where the
    // processor itself looks.
    juce::File presets() const { return p->getPresetsFolder(); }

    juce::File writePreset (const juce::String& fileName, const juce::String& text) const
    {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failed write the test goes on with the returned file.
        const auto file = presets().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // Everything a preset load or a native function could change, as one text.
    juce::String state() const
    {
        juce::String text = p->createPresetText();
        // A factory load starts a fade, so the flag gives away a load even if the loaded values
        // equal the current ones. The cabinet's status is added alongside the preset text, so that
        // installing or clearing a response shows as well.
        text << "|fade=" << (p->isPresetFadeActive() ? 1 : 0) << "|ir=" << (p->getCabinet().isLoaded() ? 1 : 0) << p->getCabinet().getFileName();
        return text;
    }

    // The order of these members matters. The bridge is built from the processor and the host, so
    // both must be declared before it, and destruction in reverse order takes the bridge down
    // first and the temporary folder last.
    TempFolder folder;
    std::unique_ptr<TorVexelAudioProcessor> p { makeProcessor() };
    FakeHost host;
    TorVexelNativeBridge bridge { *p, host, website };
};

// A preset that opens the circuit panel, plays into node 3 and sets the bass to 2.
const juce::String goodPresetText = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                    R"(<Parameters><PARAM id="input_dest" value="3.0"/><PARAM id="bass" value="2.0"/>)"
                                    R"(<PanelState leftCollapsed="0" centerCollapsed="0" rightCollapsed="1"/></Parameters>)";
// Left without its closing brace on purpose: the tests append the presetName member and the brace,
// for example ,"presetName":"Good"}.
const juce::String goodPresetHints = R"({"expandCircuitPanel":true,"expandPatchbayPanel":false,"inputDest":3)";

// The expected script for a loaded preset. The hints go in as a bare object expression, while the
// fallback function gets just the name, so quotedName must already carry its quotes, as in 'Good'.
juce::String loadedScript (const juce::String& hintsJson, const juce::String& quotedName)
{
    return "if (typeof window.onUserPresetLoaded === 'function') { window.onUserPresetLoaded(" + hintsJson
         + "); } else if (typeof window.onPresetLoaded === 'function') { window.onPresetLoaded(" + quotedName + "); }";
}

// Puts the type before the value in failure messages, since the text alone hides it: the boolean
// true gives "bool 1" and the number 1 gives "other 1".
std::string describe (const juce::var& v)
{
    return (v.isBool() ? "bool " : v.isString() ? "string " : "other ") + v.toString().toStdString();
}

// The type is checked separately because the cast below would also turn the number 1 into true.
void expectBool (const juce::var& result, bool expected, const juce::String& context = {})
{
    EXPECT_TRUE (result.isBool()) << context << ": " << describe (result);
    EXPECT_EQ ((bool) result, expected) << context << ": " << describe (result);
}

// Same reason as in expectBool: toString() would make matching text out of a number, so the answer
// must be text to begin with.
void expectText (const juce::var& result, const juce::String& expected, const juce::String& context = {})
{
    EXPECT_TRUE (result.isString()) << context << ": " << describe (result);
    EXPECT_EQ (result.toString(), expected) << context;
}
} // namespace

//==============================================================================================
TEST (NativeBridge, EveryFunctionCompletesExactlyOnce)
{
    // One fixture serves the whole loop, so each call runs on whatever state the earlier ones
    // left. That is fine here because the completion count is the sole thing checked.
    BridgeFixture f;
    auto names = TorVexelNativeBridge::functionNames();
    // auto makes a copy, so the added name stays out of the bridge's own list.
    names.add ("setCableEQ");

    // The two lists reach both sides of the argument checks. Three values are enough for
    // setRouting but too few for setCableEQ, which needs seven, so a refused call must complete as
    // well.
    for (const auto& name : names)
        for (const auto& args : { Args {}, Args { 1, 1, true } })
        {
            // Read straight after invoke() returns, so the completion has to arrive during the
            // call. The dialog functions must also complete then, without waiting for a file to be
            // chosen.
            int completions = 0;
            f.bridge.invoke (name, args, [&completions] (const juce::var&) { ++completions; });
            EXPECT_EQ (completions, 1) << name << " with " << args.size() << " arguments";
        }
}

// The page calls the host's functions by name (N.name, or nativeFn ('name')): a name the page
// uses that the table lacks, or one the table holds twice, would leave a control dead without
// any error.
TEST (NativeBridge, EveryFunctionThePageCallsIsInTheTableOnce)
{
    const auto& names = TorVexelNativeBridge::functionNames();
    // indexOf gives the first position of a name. If the same name stood at 3 and 8, the check at
    // 8 would get 3 and fail.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names.indexOf (names[i]), i) << names[i] << " is named more than once";

    const auto page = juce::File (TORVEXEL_PAGE_DIR).getChildFile ("index.html").loadFileAsString();
    // An unreadable page loads as empty text. Stopping here keeps the scan below from running over
    // nothing.
    ASSERT_TRUE (page.contains ("function nativeFn"));

    // The characters that can belong to a JavaScript identifier. They decide whether the N found
    // below stands alone or ends a longer name.
    const auto isNameChar = [] (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '$'; };
    juce::StringArray used;
    // The search resumes two characters on, just past the "N." that was found.
    for (int i = page.indexOf ("N."); i >= 0; i = page.indexOf (i + 2, "N."))
    {
        // Skips an N that is the tail of another name or a member of some object: in "JSON.parse"
        // the character before the N is O. The test on i keeps page[i - 1] from reading before the
        // start.
        if (i > 0 && (isNameChar (page[i - 1]) || page[i - 1] == '.'))
            continue;
        // The name ends at the first other character, so "N.setZoom(100)" yields setZoom.
        const auto name = page.substring (i + 2).initialSectionContainingOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
        used.addIfNotAlreadyThere (name);
    }
    // The search text is 10 characters long, so i + 10 is where the name starts. Calls are found
    // if they pass a single-quoted literal; a name held in a variable does not show up in this
    // scan.
    for (int i = page.indexOf ("nativeFn('"); i >= 0; i = page.indexOf (i + 1, "nativeFn('"))
        used.addIfNotAlreadyThere (page.substring (i + 10).upToFirstOccurrenceOf ("'", false, false));

    // A floor on the number of names found. If the page changed how it writes its calls, the scan
    // could find almost nothing and the loop below would pass without testing anything.
    EXPECT_GE (used.size(), 20) << used.joinIntoString (", ");
    for (const auto& name : used)
        EXPECT_TRUE (names.contains (name)) << "the page calls " << name << ", which the host does not register";
}

TEST (NativeBridge, TooFewArgumentsAnswerFalseOrEmptyObjectAndChangeNothing)
{
    struct Case
    {
        const char* name;
        Args args;
        // Either false or the text "{}", which the preset functions answer so the page still gets
        // something it can parse. The type of this value picks the check below.
        juce::var expected;
    };
    const Case cases[] = {
        { "requestWindowResize", {}, false },
        { "requestWindowResize", { 604 }, false },
        { "setZoom", {}, false },
        { "setWindowSize", {}, false },
        { "setWindowSize", { 604 }, false },
        { "setRouting", {}, false },
        { "setRouting", { 0, 1 }, false },
        { "setInputDest", {}, false },
        { "setPanelState", { false, false }, false },
        { "loadPreset", {}, "{}" },
        { "loadUserPresetByName", {}, "{}" },
    };

    for (const auto& c : cases)
    {
        // A new fixture per case, so a change made by one case cannot become the starting state of
        // the next.
        BridgeFixture f;
        // Starts from settings other than an empty matrix, so a function that treated missing
        // arguments as zeros or reset something would alter the state text.
        f.p->setRouting (3, 4, true);
        f.p->setPanelState (true, true, false);
        const auto before = f.state();

        const auto result = f.bridge.call (c.name, c.args);
        const auto context = juce::String (c.name) + " with " + juce::String (c.args.size()) + " arguments";
        if (c.expected.isBool())
            expectBool (result, (bool) c.expected, context);
        else
            expectText (result, c.expected.toString(), context);

        // The answer alone is not enough: a function might do part of its work before noticing
        // that an argument is missing.
        EXPECT_EQ (f.state(), before) << context;
        EXPECT_TRUE (f.host.calls.isEmpty()) << context;
        EXPECT_TRUE (f.host.scripts.isEmpty()) << context;
    }
}

TEST (NativeBridge, SetRoutingReadsTheConnectedArgument)
{
    struct Case
    {
        Args args;
        bool connected;
    };
    // Text connects when it is exactly "true", so "True", "1" and "yes" all open the cell. Numbers
    // are cut to a whole number and connect if that is not zero: 0.5 and -0.9 become 0 and open
    // it, 1.5 becomes 1 and connects. A fourth argument is ignored.
    const Case cases[] = {
        { { 0, 1, "true" }, true },
        { { 0, 1, "True" }, false },
        { { 0, 1, "false" }, false },
        { { 0, 1, "1" }, false },
        { { 0, 1, "yes" }, false },
        { { 0, 1, "" }, false },
        { { 0, 1, true }, true },
        { { 0, 1, false }, false },
        { { 0, 1, 1 }, true },
        { { 0, 1, 0 }, false },
        { { 0, 1, -2 }, true },
        { { 0, 1, (juce::int64) 7 }, true },
        { { 0, 1, 0.5 }, false },
        { { 0, 1, -0.9 }, false },
        { { 0, 1, 1.5 }, true },
        { { "0", "1", "true" }, true },
        { { 0.9, 1.7, true }, true },   // indices truncated toward zero
        { { 0, 1, "true", "ignored" }, true },
    };

    // Each case runs from both starting states. From one alone, a call that did nothing would look
    // right whenever the wanted state was already there.
    for (const auto& c : cases)
        for (const bool startConnected : { false, true })
        {
            BridgeFixture f;
            f.p->setRouting (0, 1, startConnected);
            // JSON keeps the quotes around text, so a failure message tells the argument "1" from
            // the number 1.
            const auto context = juce::JSON::toString (juce::var (c.args), true) + (startConnected ? " from connected" : " from open");

            // True says that the call was accepted, also when it opened the cell; it does not
            // report the connection.
            expectBool (f.bridge.call ("setRouting", c.args), true, context);
            EXPECT_EQ (f.p->getPatchbay().isConnected (0, 1), c.connected) << context;
            EXPECT_EQ (f.p->getRoutingStateJson(), c.connected ? "[[0,1]]" : "[]") << context;
        }
}

TEST (NativeBridge, SetRoutingOutsideTheMatrixCompletesTrueAndChangesNothing)
{
    // Indices run from 0 to 10, so 11 is the first value past the end, tried here as source and as
    // destination. A cell outside the matrix is no error to the page: the answer is still true.
    const Args cases[] = { { 11, 0, true }, { 0, 11, true }, { -1, 3, true }, { "x", "y", true } };

    for (const auto& args : cases)
    {
        BridgeFixture f;
        // A cable set beforehand makes the comparison catch a lost connection as well as an added
        // one.
        f.p->setRouting (2, 5, true);
        const auto context = juce::JSON::toString (juce::var (args), true);
        expectBool (f.bridge.call ("setRouting", args), true, context);
        // Text that is no number reads as 0: "x","y" is the cell 0 -> 0.
        const auto expected = args[0].isString() ? "[[0,0],[2,5]]" : "[[2,5]]";
        EXPECT_EQ (f.p->getRoutingStateJson(), expected) << context;
    }
}

TEST (NativeBridge, SetInputDestClampsToTheChoiceRangeAndGetInputDestReadsIt)
{
    struct Case
    {
        juce::var argument;
        int index;
    };
    // The choices run from 0 to 11. 12 and 1000 end at 11, -3 at 0; 4.9 is cut to 4, the text "7"
    // is read as a number, and true counts as 1.
    const Case cases[] = {
        { 11, 11 }, { 12, 11 }, { 1000, 11 }, { -3, 0 }, { 0, 0 }, { 5, 5 }, { "7", 7 }, { 4.9, 4 }, { true, 1 },
    };

    for (const auto& c : cases)
    {
        BridgeFixture f;
        // None of the cases expects 6, so a call that left the parameter alone cannot pass.
        setParam (*f.p, "input_dest", 6.0f);
        const auto context = describe (c.argument);

        expectBool (f.bridge.call ("setInputDest", { c.argument }), true, context);
        EXPECT_FLOAT_EQ (getParam (*f.p, "input_dest"), (float) c.index) << context;
        // Reads the value back through the bridge too, so the setter and the getter must agree on
        // the same index and not merely on the parameter.
        const auto answer = f.bridge.call ("getInputDest");
        EXPECT_EQ ((int) answer, c.index) << context;
    }

    BridgeFixture f;
    setParam (*f.p, "input_dest", 9.0f);
    // A missing argument is refused and leaves 9 in place; it is not read as 0 and clamped.
    expectBool (f.bridge.call ("setInputDest"), false, "no argument");
    EXPECT_FLOAT_EQ (getParam (*f.p, "input_dest"), 9.0f);
    EXPECT_EQ ((int) f.bridge.call ("getInputDest"), 9);
}

TEST (NativeBridge, LoadPresetAppliesTheFactoryEntryAndAnswersItsHints)
{
    BridgeFixture f;
    const auto before = f.state();

    // An index with no factory preset answers complete hints with both panels closed and input 0,
    // unlike a missing argument, which answers "{}". One fixture is enough since nothing may
    // change.
    for (const auto& outside : { juce::var (99), juce::var (-1), juce::var (11) })
    {
        expectText (f.bridge.call ("loadPreset", { outside }),
                    R"({"expandCircuitPanel":false,"expandPatchbayPanel":false,"inputDest":0})", describe (outside));
        EXPECT_EQ (f.state(), before) << describe (outside);
    }

    // "Plexi-Like": into node 2, one cable from node 10 to node 2.
    for (const auto& index : { juce::var (6), juce::var ("6"), juce::var (6.7) })
    {
        // A new fixture for each form of the index, because the load switches autogain on and the
        // check needs it off beforehand. 6.7 is cut to 6.
        BridgeFixture g;
        // This cable is not part of the preset, so the exact routing below also shows that a load
        // replaces the old connections instead of adding to them.
        g.p->setRouting (3, 3, true);
        expectText (g.bridge.call ("loadPreset", { index }),
                    R"({"expandCircuitPanel":false,"expandPatchbayPanel":false,"inputDest":2})", describe (index));
        // The matrix counts jacks from 0 while input_dest 2 stands for node 2 itself, so node 10
        // to node 2 reads as [9,1].
        EXPECT_EQ (g.p->getRoutingStateJson(), "[[9,1]]") << describe (index);
        EXPECT_FLOAT_EQ (getParam (*g.p, "input_dest"), 2.0f) << describe (index);
        EXPECT_FLOAT_EQ (getParam (*g.p, "autogain"), 1.0f) << describe (index);
        EXPECT_TRUE (g.p->isPresetFadeActive()) << describe (index);
    }
}

TEST (NativeBridge, ListUserPresetsNamesPresetFilesWhateverTheExtensionCase)
{
    BridgeFixture f;
    expectText (f.bridge.call ("listUserPresets"), "[]");

    f.writePreset ("b.TVpreset", goodPresetText);
    f.writePreset ("A.TVpreset", goodPresetText);
    // Besides its upper-case extension, this preset has neither an input_dest nor a panel state,
    // so its hints must fall back to 0 and closed panels.
    f.writePreset ("X.TVPRESET", R"(<Parameters><PARAM id="bass" value="7.5"/></Parameters>)");
    f.writePreset ("notes.txt", "not a preset");
    // The quotes must come back escaped inside the JSON list. Such a file name needs a file system
    // that allows quotes, which Windows does not.
    f.writePreset ("say \"hi\".TVpreset", goodPresetText);
    // A folder whose name matches the preset pattern must stay out of the list.
    ASSERT_TRUE (f.presets().getChildFile ("Folder.TVpreset").createDirectory());

    // The order ignores case: comparing plain character codes would have put "X" before "b". The
    // text file and the folder are missing from it.
    expectText (f.bridge.call ("listUserPresets"), R"(["A","b","say \"hi\"","X"])");

    // The bare name "X" has to find X.TVPRESET. Where file names are case-sensitive, simply
    // appending ".TVpreset" to the name would miss it.
    expectText (f.bridge.call ("loadUserPresetByName", { "X" }),
                R"({"expandCircuitPanel":false,"expandPatchbayPanel":false,"inputDest":0,"presetName":"X"})");
    EXPECT_FLOAT_EQ (getParam (*f.p, "bass"), 7.5f);
    EXPECT_FLOAT_EQ (getParam (*f.p, "autogain"), 1.0f);
}

TEST (NativeBridge, LoadUserPresetByNameAnswersHintsWithTheEscapedName)
{
    // In JSON a double quote needs a backslash and an apostrophe does not. The script literals
    // sent after a dialog follow the opposite rule, since they are single-quoted.
    const std::pair<const char*, const char*> cases[] = {
        { "Good", R"("Good")" },
        { "a\"b", R"("a\"b")" },
        { "it's", R"("it's")" },
    };

    for (const auto& [name, jsonName] : cases)
    {
        BridgeFixture f;
        f.writePreset (juce::String (name) + ".TVpreset", goodPresetText);
        // Supplies the member and the closing brace that goodPresetHints leaves open.
        expectText (f.bridge.call ("loadUserPresetByName", { name }), goodPresetHints + ",\"presetName\":" + jsonName + "}", name);
        EXPECT_FLOAT_EQ (getParam (*f.p, "bass"), 2.0f) << name;
        EXPECT_FLOAT_EQ (getParam (*f.p, "input_dest"), 3.0f) << name;
    }
}

TEST (NativeBridge, LoadUserPresetByNameRefusesWhatIsNoPresetInTheFolder)
{
    BridgeFixture f;
    // A good preset just outside the preset folder, reachable by a path but not by a name.
    const auto outside = f.folder.get().getChildFile ("x.TVpreset");
    ASSERT_TRUE (outside.replaceWithText (goodPresetText));
    // Two ways of not being a preset: this file is cut off in the middle of its XML, and the next
    // one is well-formed but has the wrong root element.
    f.writePreset ("Bad.TVpreset", "<Parameters><PARAM id=\"bass\" value=\"2.0\"");
    f.writePreset ("Other.TVpreset", "<Settings><PARAM id=\"bass\" value=\"2.0\"/></Settings>");
    ASSERT_TRUE (f.presets().getChildFile ("Folder.TVpreset").createDirectory());
    // The files above hold a bass of 2, so applying any of them would move this 8 and show in the
    // state.
    setParam (*f.p, "bass", 8.0f);
    f.p->setRouting (1, 4, true);
    const auto before = f.state();

    // "../x" and the full path both lead to the good preset outside the folder if they are simply
    // joined to the folder and given the extension. dropLastCharacters (9) takes off ".TVpreset",
    // which the name would get back.
    const juce::String names[] = {
        "Missing", "../x", "..", "", "Bad", "Other", "Folder", outside.getFullPathName().dropLastCharacters (9),
    };
    for (const auto& name : names)
    {
        expectText (f.bridge.call ("loadUserPresetByName", { name }), "{}", name);
        EXPECT_EQ (f.state(), before) << name;
    }
    // Loading by name reports through its answer, so no script is due here even on failure.
    EXPECT_TRUE (f.host.scripts.isEmpty());
}

TEST (NativeBridge, SetPanelStateGoesIntoTheNextSavedPreset)
{
    struct Case
    {
        Args args;
        const char* attributes;
    };
    // The arguments come in the order left, center, right. Setting one or two of the three in turn
    // would show any of them swapped, and the last row shows that the numbers 1 and 0 are taken
    // like booleans.
    const Case cases[] = {
        { { false, true, false }, R"(leftCollapsed="0" centerCollapsed="1" rightCollapsed="0")" },
        { { true, false, true }, R"(leftCollapsed="1" centerCollapsed="0" rightCollapsed="1")" },
        { { 1, 0, 0 }, R"(leftCollapsed="1" centerCollapsed="0" rightCollapsed="0")" },
    };

    for (const auto& c : cases)
    {
        BridgeFixture f;
        expectBool (f.bridge.call ("setPanelState", c.args), true, c.attributes);
        EXPECT_TRUE (f.p->createPresetText().contains (c.attributes)) << c.attributes;
    }
}

TEST (NativeBridge, GetRoutingStateListsConnectionsInRowOrder)
{
    BridgeFixture f;
    expectText (f.bridge.call ("getRoutingState"), "[]");
    // Connected in the opposite order to the expected list, so that list must come from walking
    // the matrix by source and not from the order of the calls.
    f.p->setRouting (1, 10, true);
    f.p->setRouting (0, 1, true);
    expectText (f.bridge.call ("getRoutingState"), "[[0,1],[1,10]]");
}

TEST (NativeBridge, ImpulseResponseStatusAndClearing)
{
    BridgeFixture f;
    // The built-in response arrives with prepareToPlay, so a new processor reports nothing loaded.
    expectText (f.bridge.call ("getIRStatus"), R"({"loaded":false,"fileName":""})", "before the first prepare");

    f.p->prepareToPlay (48000.0, 512);
    expectText (f.bridge.call ("getIRStatus"), R"({"loaded":true,"fileName":"4 x 12 Cabinet"})", "built-in response");

    LogCapture log;
    expectBool (f.bridge.call ("clearIR"), true);
    // The page learns of the clearing from this script, while the call itself just answers true.
    EXPECT_EQ (f.host.scripts, juce::StringArray { "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(false, ''); }" });
    EXPECT_TRUE (log.contains ("clearIR called"));
    // Clearing removes the built-in response too; the cabinet does not fall back to it.
    EXPECT_FALSE (f.p->getCabinet().isLoaded());
    expectText (f.bridge.call ("getIRStatus"), R"({"loaded":false,"fileName":""})", "after clearing");
    f.p->releaseResources();
}

TEST (NativeBridge, PluginInfoNamesTheProductAndTheBuildYear)
{
    BridgeFixture f;
    const auto answer = f.bridge.call ("getPluginInfo");
    ASSERT_TRUE (answer.isString());
    // The answer is text holding JSON, not an object, so it has to be parsed before its members
    // can be read.
    const auto info = juce::JSON::parse (answer.toString());
    ASSERT_TRUE (info.isObject()) << answer.toString();
    EXPECT_EQ (info["name"].toString(), "TorVexel");
    EXPECT_EQ (info["version"].toString(), "1.0.63");
    EXPECT_EQ (info["company"].toString(), "Quarn Audio");
    EXPECT_EQ (info["website"].toString(), website);
    // The year the bridge was compiled in: four digits, not in the future.
    const auto year = info["year"].toString();
    EXPECT_EQ (year.length(), 4) << year;
    EXPECT_TRUE (year.containsOnly ("0123456789")) << year;
    EXPECT_GE (year.getIntValue(), 2024) << year;
    // An upper bound rather than equality, so a build made in an earlier year still passes.
    EXPECT_LE (year.getIntValue(), juce::Time::getCurrentTime().getYear()) << year;
    // Checked on the raw text because a parsed object would not show the order of the members.
    EXPECT_TRUE (answer.toString().startsWith (R"({"name":"TorVexel","version":"1.0.63","company":"Quarn Audio","website":")"));
}

TEST (NativeBridge, LogTimingWritesItsMessageToTheLog)
{
    BridgeFixture f;
    LogCapture log;
    expectBool (f.bridge.call ("logTiming", { "WEBVIEW_TIMING: page ready in 12.3ms" }), true);
    // Without a message the call still answers true but adds no line, which the exact comparison
    // below confirms.
    expectBool (f.bridge.call ("logTiming"), true);
    EXPECT_EQ (log.lines, juce::StringArray { "WEBVIEW_TIMING: page ready in 12.3ms" });
}

TEST (NativeBridge, WindowAndSplashFunctionsReachTheHostWithIntegerValues)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        Args args;
        // true for the functions that merely act; for getWindowSize, the JSON text of the fake
        // host passed on unchanged.
        juce::var expected;
        const char* hostCall;   // nullptr: none
    };
    // Numbers are cut toward zero, so 604.9 becomes 604 and -604.9 becomes -604; NaN and infinity
    // become 0. The bridge does not limit the range: -604 reaches the host as it is.
    // finalizeResize ends up as the host's repaintEditor.
    const Case cases[] = {
        { "requestWindowResize", { 604, 722 }, true, "requestWindowResize 604x722" },
        { "requestWindowResize", { "604", "722" }, true, "requestWindowResize 604x722" },
        { "requestWindowResize", { 604.9, 722.2 }, true, "requestWindowResize 604x722" },
        { "requestWindowResize", { 726, 722, 0 }, true, "requestWindowResize 726x722" },
        { "requestWindowResize", { nan, 722 }, true, "requestWindowResize 0x722" },
        { "requestWindowResize", { -604.9, (juce::int64) 722 }, true, "requestWindowResize -604x722" },
        { "setZoom", { 100 }, true, "setZoom 100" },
        { "setZoom", { "125" }, true, "setZoom 125" },
        { "setZoom", { 99.99 }, true, "setZoom 99" },
        { "setZoom", { inf }, true, "setZoom 0" },
        { "setWindowSize", { 2000, 1000 }, true, "setWindowSize 2000x1000" },
        { "setWindowSize", { 604.9, nan }, true, "setWindowSize 604x0" },
        { "setWindowSize", { "963", 722.5, "ignored" }, true, "setWindowSize 963x722" },
        { "finalizeResize", {}, true, "repaintEditor" },
        { "hideLoadingOverlay", {}, true, "hideLoadingOverlay" },
        { "releaseFocus", {}, true, "releaseFocus" },
        { "getWindowSize", {}, R"({"width":483,"height":578,"peerW":483,"peerH":578,"topW":483,"topH":578})", "getWindowSize" },
    };

    for (const auto& c : cases)
    {
        BridgeFixture f;
        const auto context = juce::String (c.name) + " " + juce::JSON::toString (juce::var (c.args), true);
        const auto result = f.bridge.call (c.name, c.args);
        if (c.expected.isBool())
            expectBool (result, (bool) c.expected, context);
        else
            expectText (result, c.expected.toString(), context);

        // Comparing the whole list also catches a second call to the host, not just a wrong one.
        EXPECT_EQ (f.host.calls, juce::StringArray { c.hostCall }) << context;
        EXPECT_TRUE (f.host.scripts.isEmpty()) << context;
    }

    // Every call reaches the host again, also after the splash has ended.
    BridgeFixture f;
    f.bridge.call ("hideLoadingOverlay");
    f.bridge.call ("hideLoadingOverlay");
    EXPECT_EQ (f.host.calls, juce::StringArray ({ "hideLoadingOverlay", "hideLoadingOverlay" }));
}

TEST (NativeBridge, UnknownNamesCompleteFalseAndDoNothing)
{
    // Names must match exactly: a different case, a trailing space or an empty name is unknown.
    for (const auto* name : { "setCableEq", "", "SetRouting", "requestwindowresize", "loadPreset ", "eval" })
    {
        BridgeFixture f;
        const auto before = f.state();
        // These arguments would have an effect if a near match were accepted: setRouting would
        // connect 0 to 1, and loadPreset would take the 0 as its index.
        expectBool (f.bridge.call (name, { 0, 1, true }), false, name);
        EXPECT_EQ (f.state(), before) << name;
        EXPECT_TRUE (f.host.calls.isEmpty()) << name;
        EXPECT_TRUE (f.host.scripts.isEmpty()) << name;
        EXPECT_TRUE (f.host.dialogs.empty()) << name;
    }
}

//==============================================================================================
TEST (NativeBridge, DialogsOpenWithTheirTitlesFoldersPatternsAndModes)
{
    using FBC = juce::FileBrowserComponent;
    struct Case
    {
        const char* function;
        const char* title;
        // true: the dialog starts in the preset folder; false: in the user's documents folder.
        bool presetFolder;
        const char* patterns;
        int flags;
        const char* logLine;
    };
    const Case cases[] = {
        { "showSavePresetDialog", "Save Preset", true, "*.TVpreset", FBC::saveMode | FBC::canSelectFiles, "showSavePresetDialog called" },
        { "showLoadPresetDialog", "Load Preset", true, "*.TVpreset", FBC::openMode | FBC::canSelectFiles, "showLoadPresetDialog called" },
        { "showLoadIRDialog", "Load Impulse Response", false, "*.wav;*.aiff;*.aif", FBC::openMode | FBC::canSelectFiles, "showLoadIRDialog called" },
    };

    for (const auto& c : cases)
    {
        BridgeFixture f;
        LogCapture log;
        // True means that the dialog was opened. What the user chooses later is reported to the
        // page by script.
        expectBool (f.bridge.call (c.function), true, c.function);
        // ASSERT because front() on an empty vector is undefined behaviour.
        ASSERT_EQ (f.host.dialogs.size(), 1u) << c.function;

        const auto& dialog = f.host.dialogs.front();
        EXPECT_EQ (dialog.title, c.title);
        EXPECT_EQ (dialog.startFolder, c.presetFolder ? f.presets() : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory))
            << c.function;
        EXPECT_EQ (dialog.patterns, c.patterns);
        EXPECT_EQ (dialog.flags, c.flags) << c.function;
        // The chooser is not asked to warn about an existing file; choosing one replaces it, as
        // SavingOverAnExistingPresetReplacesIt shows.
        EXPECT_EQ (dialog.flags & FBC::warnAboutOverwriting, 0) << c.function;
        EXPECT_TRUE (log.contains (c.logLine)) << c.function;
        // Nothing reaches the page before the user has chosen.
        EXPECT_TRUE (f.host.scripts.isEmpty()) << c.function;
    }
}

TEST (NativeBridge, CancelledOrMissingChoicesSendNothing)
{
    // Both load dialogs are also given a file that does not exist. The save dialog is not, since a
    // name that does not exist yet is its normal case.
    const std::pair<const char*, juce::File> cases[] = {
        { "showSavePresetDialog", juce::File() },
        { "showLoadPresetDialog", juce::File() },
        { "showLoadIRDialog", juce::File() },
        { "showLoadPresetDialog", juce::File ("/nonexistent/torvexel/choice.TVpreset") },
        { "showLoadIRDialog", juce::File ("/nonexistent/torvexel/choice.wav") },
    };

    for (const auto& [function, choice] : cases)
    {
        BridgeFixture f;
        const auto before = f.state();
        const auto context = juce::String (function) + " -> '" + choice.getFullPathName() + "'";
        expectBool (f.bridge.call (function), true, context);
        f.host.choose (choice);
        EXPECT_TRUE (f.host.scripts.isEmpty()) << context;
        EXPECT_EQ (f.state(), before) << context;
        // Hidden files are counted as well, so even a leftover temporary file from a cancelled
        // save would fail this.
        EXPECT_EQ (f.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << context;
    }
}

TEST (NativeBridge, SavingWritesThePresetFileAndTellsThePage)
{
    struct Case
    {
        const char* chosen;
        const char* written;
        const char* pageName;
    };
    // A name without an extension gets one, and the preset extension is kept in whatever case it
    // was typed. Anything after the last dot counts as an extension, so "Lead.v2" loses ".v2" and
    // becomes "Lead.TVpreset". The page gets the name without its extension.
    const Case cases[] = {
        { "My Lead", "My Lead.TVpreset", "My Lead" },
        { "Crunch.TVpreset", "Crunch.TVpreset", "Crunch" },
        { "Loud.tvpreset", "Loud.tvpreset", "Loud" },
        { "Lead.v2", "Lead.TVpreset", "Lead" },
    };

    for (const auto& c : cases)
    {
        BridgeFixture f;
        setParam (*f.p, "bass", 3.5f);
        LogCapture log;
        f.bridge.call ("showSavePresetDialog");
        f.host.choose (f.presets().getChildFile (c.chosen));

        const auto written = f.presets().getChildFile (c.written);
        // ASSERT, because the rest of the case reads this file.
        ASSERT_TRUE (written.existsAsFile()) << c.chosen;
        const auto xml = juce::parseXML (written);
        ASSERT_NE (xml, nullptr) << c.chosen;
        EXPECT_TRUE (xml->hasTagName ("Parameters")) << c.chosen;
        EXPECT_EQ (f.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
            << c.chosen;

        EXPECT_EQ (f.host.scripts, juce::StringArray { "if (typeof window.onPresetSaved === 'function') { window.onPresetSaved('"
                                                       + juce::String (c.pageName) + "'); }" })
            << c.chosen;
        EXPECT_TRUE (log.contains ("User preset saved: " + written.getFullPathName())) << c.chosen;

        // What was saved loads back.
        auto other = makeProcessor();
        // Loaded into a second processor, so the 3.5 must come from the file and cannot be left
        // over from the first one.
        EXPECT_TRUE (other->loadUserPresetFile (written).applied) << c.chosen;
        EXPECT_FLOAT_EQ (getParam (*other, "bass"), 3.5f) << c.chosen;
    }
}

TEST (NativeBridge, SavingOverAnExistingPresetReplacesIt)
{
    BridgeFixture f;
    // The old contents are not a preset, which must not matter to a save: they are replaced
    // without being read as one.
    const auto existing = f.writePreset ("My Lead.TVpreset", "old contents");
    setParam (*f.p, "treble", 9.0f);

    f.bridge.call ("showSavePresetDialog");
    f.host.choose (existing);

    const auto text = existing.loadFileAsString();
    EXPECT_FALSE (text.contains ("old contents"));
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // Presets are written with CRLF line ends.
    EXPECT_TRUE (text.contains ("\r\n"));
    // The temporary file took the target's place: nothing else is left in the folder.
    EXPECT_EQ (f.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    EXPECT_EQ (f.host.scripts.size(), 1);
    EXPECT_TRUE (f.host.scripts[0].contains ("window.onPresetSaved('My Lead')"));
}

TEST (NativeBridge, AFailedSaveIsLoggedAndNotSentToThePage)
{
    BridgeFixture f;
    ASSERT_TRUE (f.presets().getChildFile ("Folder.TVpreset").createDirectory());
    const juce::File targets[] = {
        f.presets().getChildFile ("Folder"),                            // the preset file would be a folder
        f.folder.get().getChildFile ("no such folder").getChildFile ("x"),  // its folder does not exist
        juce::File ("/proc/torvexel-cannot-write-here"),                   // a folder nobody can write to
    };

    for (const auto& target : targets)
    {
        // A new capture for each target, so a failure line from the previous one cannot satisfy
        // the check.
        LogCapture log;
        f.host.scripts.clear();
        f.bridge.call ("showSavePresetDialog");
        f.host.choose (target);

        EXPECT_TRUE (log.contains ("Failed to save user preset")) << target.getFullPathName();
        EXPECT_EQ (log.countStartingWith ("User preset saved: "), 0) << target.getFullPathName();
        EXPECT_TRUE (f.host.scripts.isEmpty()) << target.getFullPathName();
    }
    // A failed save leaves its surroundings alone: the folder in the way is still a folder, and
    // the missing parent was not created.
    EXPECT_TRUE (f.presets().getChildFile ("Folder.TVpreset").isDirectory());
    EXPECT_FALSE (f.folder.get().getChildFile ("no such folder").exists());
}

TEST (NativeBridge, LoadingThroughTheDialogSendsTheHintsOnlyForAPreset)
{
    BridgeFixture f;
    setParam (*f.p, "bass", 8.0f);
    f.p->setRouting (1, 4, true);
    const auto before = f.state();

    const auto malformed = f.writePreset ("Broken.TVpreset", "<Parameters><PARAM id=\"bass\"");
    const auto wrongRoot = f.writePreset ("Wrong.TVpreset", "<Settings><PARAM id=\"bass\" value=\"2.0\"/></Settings>");
    const auto folder = f.presets().getChildFile ("Folder.TVpreset");
    ASSERT_TRUE (folder.createDirectory());

    // A refused preset sends nothing to the page, whereas a refused impulse response does send its
    // status.
    for (const auto& file : { malformed, wrongRoot, folder })
    {
        f.bridge.call ("showLoadPresetDialog");
        f.host.choose (file);
        EXPECT_TRUE (f.host.scripts.isEmpty()) << file.getFullPathName();
        EXPECT_EQ (f.state(), before) << file.getFullPathName();
    }

    const auto good = f.writePreset ("Good.TVpreset", goodPresetText);
    LogCapture log;
    f.bridge.call ("showLoadPresetDialog");
    f.host.choose (good);
    // The same hints that loading by name returns as its answer travel inside the script here,
    // with the plain name as argument for the fallback function.
    EXPECT_EQ (f.host.scripts, juce::StringArray { loadedScript (goodPresetHints + R"(,"presetName":"Good"})", "'Good'") });
    EXPECT_TRUE (log.contains ("User preset loaded: " + good.getFullPathName()));
    EXPECT_FLOAT_EQ (getParam (*f.p, "bass"), 2.0f);
    EXPECT_FLOAT_EQ (getParam (*f.p, "input_dest"), 3.0f);
}

TEST (NativeBridge, ImpulseResponseDialogReportsTheLoadedFile)
{
    // The script uses a single-quoted literal, so the apostrophe needs a backslash. Unlike preset
    // names, response names keep their extension.
    const std::pair<const char*, const char*> cases[] = {
        { "My Cab.wav", "'My Cab.wav'" },
        { "it's.wav", "'it\\'s.wav'" },
    };

    for (const auto& [fileName, literal] : cases)
    {
        BridgeFixture f;
        const auto file = f.folder.get().getChildFile (fileName);
        writeImpulseWav (file, 48000.0, 64);
        LogCapture log;

        expectBool (f.bridge.call ("showLoadIRDialog"), true);
        f.host.choose (file);
        EXPECT_EQ (f.host.scripts, juce::StringArray { "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(true, "
                                                       + juce::String (literal) + "); }" })
            << fileName;
        EXPECT_TRUE (log.contains ("IR file loaded: " + file.getFullPathName())) << fileName;
        // Holds without any prepareToPlay: a chosen file loads into a processor that has not been
        // prepared yet.
        EXPECT_TRUE (f.p->getCabinet().isLoaded()) << fileName;

        // Parsed first, so the comparison is with the plain file name and does not depend on how
        // the JSON escapes it.
        const auto status = juce::JSON::parse (f.bridge.call ("getIRStatus").toString());
        EXPECT_TRUE ((bool) status["loaded"]) << fileName;
        EXPECT_EQ (status["fileName"].toString(), fileName);
    }

    BridgeFixture f;
    f.bridge.call ("showLoadIRDialog");
    f.host.choose (f.folder.get());   // a folder is no file
    EXPECT_TRUE (f.host.scripts.isEmpty());
    EXPECT_FALSE (f.p->getCabinet().isLoaded());
}

TEST (NativeBridge, AResponseTheCabinetRefusesIsNotInstalledAndThePageHearsSo)
{
    BridgeFixture f;
    const auto silent = f.folder.get().getChildFile ("silent.wav");
    {
        juce::AudioBuffer<float> zeros (1, 256);
        // AudioBuffer does not clear its memory on construction, so without this the samples would
        // be undefined instead of silent.
        zeros.clear();
        // The enclosing block matters: the writer owns the stream, and its destruction finishes
        // the WAV header and closes the file before the dialog loads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (silent), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (zeros, 0, 256));
    }
    const juce::String refusedScript = "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(false, ''); }";

    // With no response of the player's playing: loaded false.
    f.p->prepareToPlay (48000.0, 512);
    f.bridge.call ("showLoadIRDialog");
    f.host.choose (silent);
    EXPECT_EQ (f.host.scripts, juce::StringArray { refusedScript });
    // The path stays empty, so the refused file was not taken as the player's response.
    EXPECT_EQ (f.p->getCabinet().getFilePath(), juce::String());

    // With one playing, it keeps playing and the page keeps showing it.
    const auto good = f.folder.get().getChildFile ("Good Cab.wav");
    writeImpulseWav (good, 48000.0, 64);
    f.bridge.call ("showLoadIRDialog");
    f.host.choose (good);
    // Drops the script from the successful load, so the comparison below sees just the answer to
    // the refused file.
    f.host.scripts.clear();
    f.bridge.call ("showLoadIRDialog");
    f.host.choose (silent);
    // A refusal reports what is in place now. The page therefore gets loaded true with the earlier
    // name, not false for the file that was turned down.
    EXPECT_EQ (f.host.scripts, juce::StringArray { "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(true, 'Good Cab.wav'); }" });
    EXPECT_EQ (f.p->getCabinet().getFilePath(), good.getFullPathName());
}

TEST (NativeBridge, AHostileNameRoundTripsThroughSaveListAndLoad)
{
    // Characters that mean something to JavaScript or JSON: quotes, backslashes, a newline, text
    // that would close the call, and the separators U+2028 and U+2029, which JSON allows in
    // strings but older JavaScript does not. A final backslash would swallow the closing quote.
    // None of the names holds a dot or a slash, which would change the file name on saving.
    const juce::String names[] = {
        "it's \"lead\" \\ take\nline2",
        "'); alert(1); ('",
        "<script>" + juce::String::charToString (0x2028) + "\t" + juce::String::charToString (0x2029) + "\\",
    };

    for (const auto& name : names)
    {
        BridgeFixture f;
        const auto context = juce::JSON::toString (name);
        f.bridge.call ("showSavePresetDialog");
        f.host.choose (f.presets().getChildFile (name));
        ASSERT_EQ (f.host.scripts.size(), 1) << context;
        // Decoding the literal must give back the very name that was chosen, however the bridge
        // escapes it.
        EXPECT_EQ (literalBetween (f.host.scripts[0], "if (typeof window.onPresetSaved === 'function') { window.onPresetSaved(", "); }", '\''),
                   std::optional<juce::String> (name))
            << f.host.scripts[0];

        const auto list = juce::JSON::parse (f.bridge.call ("listUserPresets").toString());
        ASSERT_TRUE (list.isArray()) << context;
        ASSERT_EQ (list.size(), 1) << context;
        EXPECT_EQ (list[0].toString(), name);

        f.host.scripts.clear();
        f.bridge.call ("showLoadPresetDialog");
        f.host.choose (f.presets().getChildFile (name + ".TVpreset"));
        ASSERT_EQ (f.host.scripts.size(), 1) << context;
        const auto script = f.host.scripts[0];
        const juce::String prefix = "if (typeof window.onUserPresetLoaded === 'function') { window.onUserPresetLoaded(";
        const juce::String middle = "); } else if (typeof window.onPresetLoaded === 'function') { window.onPresetLoaded(";
        ASSERT_TRUE (script.startsWith (prefix)) << script;
        // Splits the script at the fallback call: what lies before it is the hints object, and
        // what follows is the quoted name. Both copies of the name are then decoded on their own,
        // as JSON and as a JavaScript literal.
        const auto middleAt = script.indexOf (prefix.length(), middle);
        ASSERT_GT (middleAt, 0) << script;
        const auto hints = juce::JSON::parse (script.substring (prefix.length(), middleAt));
        ASSERT_TRUE (hints.isObject()) << script;
        EXPECT_EQ (hints["presetName"].toString(), name);
        EXPECT_EQ (literalBetween (script.substring (middleAt), middle, "); }", '\''), std::optional<juce::String> (name)) << script;
    }
}

//==============================================================================================
TEST (NativeBridge, SetCableEQClampsOrRefusesAndGetCableEQReportsWhatTheHostHolds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        // In order: source, destination, low, mid, high, mix, phase. A source of -1 means the
        // guitar's own cable, whose settings are reported under "input"; its destination must
        // still be a jack.
        Args args;
        bool answer;
        juce::String json;   // getCableEQ afterwards
    };
    // Ends inside the cables array, so each case appends its entries, if any, and the closing
    // "]}".
    const juce::String flatInput = "{\"input\":{\"low\":0,\"mid\":0,\"high\":0,\"mix\":100,\"phase\":0},\"cables\":[";
    // In the "clamped and rounded" row the source 2.9 is cut to 2, but settings are rounded: 1.6
    // becomes 2 and 0.7 a phase of 1. Gains stop at -12 and 12 and the mix at 100, so 30, -40.2
    // and 250 give 12, -12 and 100. Text such as "3" is refused here, although other functions
    // read it as a number.
    const Case cases[] = {
        { "a cable", { 2, 5, 3, -4, 12, 60, 1 }, true, flatInput + "{\"src\":2,\"dst\":5,\"low\":3,\"mid\":-4,\"high\":12,\"mix\":60,\"phase\":1}]}" },
        { "clamped and rounded", { 2.9, 5, 30, -40.2, 1.6, 250, 0.7 }, true, flatInput + "{\"src\":2,\"dst\":5,\"low\":12,\"mid\":-12,\"high\":2,\"mix\":100,\"phase\":1}]}" },
        { "booleans and 64-bit numbers", { 10, 10, (juce::int64) -3, false, true, (juce::int64) 0, true }, true,
          flatInput + "{\"src\":10,\"dst\":10,\"low\":-3,\"mid\":0,\"high\":1,\"mix\":0,\"phase\":1}]}" },
        { "the guitar cable", { -1, 4, -6, 0, 0, 100, 0 }, true,
          "{\"input\":{\"low\":-6,\"mid\":0,\"high\":0,\"mix\":100,\"phase\":0},\"cables\":[]}" },
        { "defaults", { 2, 5, 0, 0, 0, 100, 0 }, true, flatInput + "]}" },
        { "not finite", { 2, 5, nan, 0, 0, 100, 0 }, false, flatInput + "]}" },
        { "infinite mix", { 2, 5, 0, 0, 0, inf, 0 }, false, flatInput + "]}" },
        { "text", { 2, 5, "3", 0, 0, 100, 0 }, false, flatInput + "]}" },
        { "too few", { 2, 5, 3, 0, 0, 100 }, false, flatInput + "]}" },
        { "not a jack", { 11, 5, 3, 0, 0, 100, 0 }, false, flatInput + "]}" },
        { "below the guitar", { -2, 5, 3, 0, 0, 100, 0 }, false, flatInput + "]}" },
        { "guitar into no jack", { -1, 11, 3, 0, 0, 100, 0 }, false, flatInput + "]}" },
    };

    for (const auto& c : cases)
    {
        BridgeFixture f;
        expectBool (f.bridge.call ("setCableEQ", c.args), c.answer, c.name);
        // A cable at its default settings is not listed, so an accepted "defaults" call and a
        // refused one leave the same text.
        EXPECT_EQ (f.bridge.call ("getCableEQ").toString(), c.json) << c.name;
    }

    // Two cables of one pair are one connection: a second call replaces the first's settings.
    BridgeFixture f;
    f.bridge.call ("setCableEQ", { 3, 7, 5, 0, 0, 100, 0 });
    f.bridge.call ("setCableEQ", { 3, 7, 0, 2, 0, 100, 0 });
    EXPECT_EQ (f.p->getPatchbay().getSettings (3, 7), (CableSettings { 0, 2, 0, 100, false }));
}

//==============================================================================================
TEST (NativeBridge, MidiFunctionsLearnForgetAndSetTheMidiSettings)
{
    BridgeFixture f;
    auto& map = f.p->getMidiMap();
    // Asks the bridge afresh on every use, so each check sees the state as the page would get it
    // at that moment.
    const auto state = [&f] { return juce::JSON::parse (f.bridge.call ("getMidiState").toString()); };

    // Learn: a target the amplifier has, or false.
    struct Learn
    {
        Args args;
        bool answer;
        const char* learning;   // the target waiting afterwards, or nullptr
    };
    // A target is a parameter, a cable given as source and destination jack, or a command such as
    // the tuner. Jack 11 is past the last one, and a number is not taken as a target id.
    const Learn learns[] = {
        { { "gate_threshold" }, true, "gate_threshold" }, { { "cable:2:7" }, true, "cable:2:7" },
        { { "tuner" }, true, "tuner" },                    { { "next_preset" }, true, "next_preset" },
        { { "nothing" }, false, nullptr },                { { "cable:11:1" }, false, nullptr },
        { { 5 }, false, nullptr },                         { {}, false, nullptr },
    };
    for (const auto& l : learns)
    {
        // Without this, a refused case would still show the target accepted by the case before it.
        map.cancelLearn();
        EXPECT_EQ ((bool) f.bridge.call ("midiLearn", l.args), l.answer) << describe (l.args.isEmpty() ? juce::var() : l.args[0]);
        const auto learning = state()["learning"];
        if (l.learning == nullptr)
            EXPECT_TRUE (learning.isVoid() || learning.toString().isEmpty());
        else
            EXPECT_EQ (learning.toString(), l.learning);
    }
    // Answers true with nothing waiting too, as is the case here: the last targets above were
    // refused after a cancel.
    EXPECT_TRUE ((bool) f.bridge.call ("midiCancelLearn"));
    EXPECT_EQ (map.getLearnTarget().kind, MidiTarget::Kind::none);

    // The first number is the channel and the second the controller, which the page sees as "CC 20
    // · ch 1". The first two bindings share one target on different channels, so that forgetting
    // the target has two to remove.
    map.addBinding ({ 1, 20, MidiTarget::fromId ("gate_threshold"), MidiMode::continuous });
    map.addBinding ({ 2, 20, MidiTarget::fromId ("gate_threshold"), MidiMode::latch });
    map.addBinding ({ 0, 64, MidiTarget::fromId ("cable:9:10"), MidiMode::toggle });
    const auto listed = state()["bindings"];
    ASSERT_EQ (listed.size(), 3);
    EXPECT_EQ (listed[0]["text"].toString(), juce::String::fromUTF8 ("CC 20 \xc2\xb7 ch 1"));
    EXPECT_EQ (listed[0]["name"].toString(), "Noise Gate");
    // Jacks count from 0 but are shown by name: 9 is Node10 and 10 is the Cabinet.
    EXPECT_EQ (listed[2]["name"].toString(), "Cable Node10 > Cabinet");
    EXPECT_EQ (listed[2]["mode"].toString(), "toggle");
    EXPECT_EQ ((int) listed[2]["channel"], 0);

    // Removing by place: out of range or not a number changes nothing.
    for (const auto& bad : { juce::var (-1), juce::var (3), juce::var (1.0e12), juce::var ("x"), juce::var (std::nan ("")) })
        EXPECT_FALSE ((bool) f.bridge.call ("midiRemoveBinding", { bad })) << describe (bad);
    // Takes away the cable's binding, the last in the list, and leaves the two of the gate.
    EXPECT_TRUE ((bool) f.bridge.call ("midiRemoveBinding", { 2 }));
    // The answer is the number of bindings removed, hence 2 and then 0; a target that does not
    // exist also gives 0 rather than an error.
    EXPECT_EQ ((int) f.bridge.call ("midiForget", { "gate_threshold" }), 2);
    EXPECT_EQ ((int) f.bridge.call ("midiForget", { "gate_threshold" }), 0);
    EXPECT_EQ ((int) f.bridge.call ("midiForget", { "cable:99:1" }), 0);
    EXPECT_EQ (state()["bindings"].size(), 0);

    // Settings: the switch and the channel, clamped; a value that is no number leaves its setting.
    struct Settings
    {
        Args args;
        bool programChanges;
        int channel;
    };
    // The rows build on one another because they share a fixture. "yes" leaves the switch at the
    // false of the row before, while 7.9 is cut to 7; "x" and NaN then leave that 7 in place. The
    // channel is held between 0 and 16.
    const Settings settings[] = {
        { Args { false, 5 }, false, 5 },         { Args { true, 99 }, true, 16 },
        { Args { 0, -4 }, false, 0 },            { Args { juce::var ("yes"), juce::var (7.9) }, false, 7 },
        { Args { 1, juce::var ("x") }, true, 7 }, { Args { 1, juce::var (std::nan ("")) }, true, 7 },
    };
    for (const auto& s : settings)
    {
        EXPECT_TRUE ((bool) f.bridge.call ("setMidiSettings", s.args));
        EXPECT_EQ ((bool) state()["programChanges"], s.programChanges);
        EXPECT_EQ ((int) state()["channel"], s.channel);
    }
    // With one argument the call is refused as a whole instead of setting just the switch.
    EXPECT_FALSE ((bool) f.bridge.call ("setMidiSettings", { true }));
}

namespace
{
// Ignores what the bridge asks of it. The tuner test reads its results from the answers and the
// processor, so it needs no record of host calls.
struct QuietHost : TorVexelNativeBridge::Host
{
    void evaluateScript (const juce::String&) override {}
    void requestWindowResize (int, int) override {}
    void setZoom (int) override {}
    void setWindowSize (int, int) override {}
    juce::String getWindowSizeJson() override { return "{}"; }
    void repaintEditor() override {}
    void hideLoadingOverlay() override {}
    void releaseFocus() override {}
    void launchDialog (const TorVexelNativeBridge::DialogSpec&, std::function<void (const juce::File&)>) override {}
};
} // namespace

// The page's two tuner functions: setTunerOpen opens and closes the processor's tuner (false
// without an argument), setTunerReference answers with the reference the tuner kept.
TEST (NativeBridge, SetTunerOpenOpensTheTunerAndSetTunerReferenceAnswersTheKeptReference)
{
    TorVexelAudioProcessor p;
    QuietHost host;
    TorVexelNativeBridge bridge (p, host, {});

    EXPECT_FALSE ((bool) bridge.call ("setTunerOpen"));
    // True means the call was accepted, for closing as much as for opening; the tuner itself is
    // asked for its state.
    EXPECT_TRUE ((bool) bridge.call ("setTunerOpen", { true }));
    EXPECT_TRUE (p.getTuner().isOpen());
    EXPECT_TRUE ((bool) bridge.call ("setTunerOpen", { false }));
    EXPECT_FALSE (p.getTuner().isOpen());
    EXPECT_TRUE ((bool) bridge.call ("setTunerOpen", { 1 }));
    EXPECT_TRUE (p.getTuner().isOpen());

    struct Case
    {
        juce::var argument;
        double kept;
    };
    // The reference is held between 430 and 450, so 400 gives 430 and 1e9 gives 450. The answer is
    // the kept value, which tells the page what its request became. 445.5 is exact as a float, so
    // the plain comparison holds.
    for (const auto& c : { Case { 432, 432.0 }, Case { "445.5", 445.5 }, Case { 400, 430.0 }, Case { 1.0e9, 450.0 } })
        EXPECT_EQ ((double) bridge.call ("setTunerReference", { c.argument }), c.kept) << c.argument.toString();
    EXPECT_FALSE ((bool) bridge.call ("setTunerReference"));
    // NaN is refused and not clamped, so the 450 kept by the last case above is still there.
    EXPECT_FALSE ((bool) bridge.call ("setTunerReference", { std::numeric_limits<double>::quiet_NaN() }));
    EXPECT_EQ (p.getTuner().getReference(), 450.0f);

    // Text is read without the framework's number parser, whose exponent overflows on a long run
    // of digits: far too large is no reference, far too small is the lowest.
    EXPECT_FALSE ((bool) bridge.call ("setTunerReference", { "333333333e3333333333333333.3" }));
    EXPECT_FALSE ((bool) bridge.call ("setTunerReference", { "nan" }));
    EXPECT_EQ (p.getTuner().getReference(), 450.0f);
    // Spaces around the number are ignored.
    EXPECT_EQ ((double) bridge.call ("setTunerReference", { " 441 " }), 441.0);
    EXPECT_EQ ((double) bridge.call ("setTunerReference", { "4e-3333333333333333" }), 430.0);
}
