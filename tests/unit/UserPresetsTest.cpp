/*
 * Checks saving, loading, listing and naming of user presets by driving a processor against a
 * temporary folder on disk. Each test builds its own fixture, then either saves a preset through
 * the processor or places hand-written XML in the folder and loads it. Results are read back from
 * the processor, from the returned panel hints or from the files themselves. Where a saved setting
 * has to survive a round trip, a second processor does the loading, so the value cannot be left
 * over from the one that saved it.
 */
#include "tests/unit/TestSupport.h"

#include <csignal>
#include <sys/resource.h>

using namespace testing_support;

namespace
{
struct PresetFixture
{
    PresetFixture()
        : p (makeProcessor())
    {
        // A subfolder rather than the temporary folder itself, so that tests can also place files
        // just outside the preset folder.
        p->setPresetsFolderOverride (folder.get().getChildFile ("Presets"));
    }

    // A failed write is reported but does not stop the test; the path is returned either way.
    juce::File writeFile (const juce::String& name, const juce::String& text) const
    {
        auto file = p->getPresetsFolder().getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // Declared before the processor: members are destroyed in reverse order, so the processor goes
    // first and its folder after it.
    TempFolder folder;
    std::unique_ptr<TorVexelAudioProcessor> p;
};
} // namespace

TEST (UserPresets, SavedPresetLoadsBackEverySettingWithAutogainOn)
{
    PresetFixture f;
    auto& p = *f.p;
    const std::pair<const char*, float> settings[] = {
        { "preamp_gain", 9.1f }, { "bass", 3.3f }, { "middle", 7.0f }, { "treble", 1.2f }, { "presence", 8.8f },
        { "master_volume", 10.9f }, { "variac_voltage", 2.0f }, { "bias_adjust", 12.0f }, { "mod_gain_boost", 1.0f },
        { "mod_plexi_mid", 1.0f }, { "mod_input_warmth", 2.0f }, { "mod_beef", 1.0f }, { "mod_tight_bass", 1.0f },
        { "input_dest", 4.0f }, { "oversampling", 2.0f }, { "input_trim", 3.4f }, { "output_trim", -2.2f },
        { "spectrum_viz", 0.0f }, { "bypass", 1.0f },
    };
    for (const auto& [id, value] : settings)
        setParam (p, id, value);
    // Kept out of the table because it does not round-trip: it is 0 when saved, yet loading turns
    // it on and starts calibration.
    setParam (p, "autogain", 0.0f);
    p.setRouting (2, 5, true);
    p.setRouting (9, 9, true);
    p.setPanelState (false, false, true);

    const auto file = p.getPresetsFolder().getChildFile ("Tone");
    ASSERT_TRUE (p.saveUserPresetFile (file));
    const auto written = p.getPresetsFolder().getChildFile ("Tone.TVpreset");
    ASSERT_TRUE (written.existsAsFile());

    auto other = makeProcessor();
    // This cable must be gone after loading, since the preset brings its own routing.
    other->setRouting (1, 1, true);
    const auto hints = other->loadUserPresetFile (written);
    for (const auto& [id, value] : settings)
        EXPECT_FLOAT_EQ (getParam (*other, id), value) << id;
    EXPECT_FLOAT_EQ (getParam (*other, "autogain"), 1.0f);
    EXPECT_EQ (other->getAutogain().getState(), AutogainState::Calibrate);
    EXPECT_TRUE (other->isPresetFadeActive());
    EXPECT_EQ (other->getRoutingStateJson(), "[[2,5],[9,9]]");
    EXPECT_TRUE (hints.expandCircuitPanel);
    EXPECT_TRUE (hints.expandPatchbayPanel);   // there are cables
    EXPECT_EQ (hints.inputDest, 4);
}

TEST (UserPresets, PanelHintsComeFromPanelStateAndCables)
{
    struct Case
    {
        const char* body;
        bool circuit, patchbay;
    };
    // The circuit panel follows centerCollapsed and the patchbay follows rightCollapsed; a missing
    // attribute counts as collapsed. A cable in the preset opens the patchbay even against
    // rightCollapsed="1", and even when it is marked enabled="0", as the third row shows. An empty
    // Routing element opens nothing.
    const Case cases[] = {
        { "<PanelState leftCollapsed=\"0\" centerCollapsed=\"0\" rightCollapsed=\"1\"/>", true, false },
        { "<PanelState leftCollapsed=\"1\" centerCollapsed=\"1\" rightCollapsed=\"0\"/>", false, true },
        { "<PanelState centerCollapsed=\"1\" rightCollapsed=\"1\"/><Routing><Connection src=\"1\" dst=\"2\" enabled=\"0\"/></Routing>", false, true },
        { "<PanelState/>", false, false },
        { "", false, false },
        { "<Routing/>", false, false },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each row, because a preset without a Routing element keeps the
        // cables already there.
        PresetFixture f;
        const auto file = f.writeFile ("hints.TVpreset", juce::String ("<?xml version=\"1.0\"?><Parameters>")
                                                             + "<PARAM id=\"input_dest\" value=\"3.0\"/>" + c.body + "</Parameters>");
        const auto hints = f.p->loadUserPresetFile (file);
        EXPECT_EQ (hints.expandCircuitPanel, c.circuit) << c.body;
        EXPECT_EQ (hints.expandPatchbayPanel, c.patchbay) << c.body;
        EXPECT_EQ (hints.inputDest, 3) << c.body;
    }
}

// A missing Routing element means "leave the cables alone", while an empty one means "no cables".
// Parameters have no such distinction: one that the file leaves out goes back to its default.
TEST (UserPresets, RoutingIsKeptWithoutARoutingElementAndClearedByAnEmptyOne)
{
    PresetFixture f;
    auto& p = *f.p;
    p.setRouting (3, 7, true);

    EXPECT_TRUE (p.applyUserPresetFile (f.writeFile ("a.TVpreset", "<Parameters><PARAM id=\"bass\" value=\"2.0\"/></Parameters>")));
    EXPECT_EQ (p.getRoutingStateJson(), "[[3,7]]");
    EXPECT_FLOAT_EQ (getParam (p, "bass"), 2.0f);
    EXPECT_FLOAT_EQ (getParam (p, "treble"), 5.0f);   // not in the file: default

    // Moved off its default of 5 so that the next load has something to reset; bass is still at 2
    // from the first file.
    setParam (p, "treble", 9.0f);
    EXPECT_TRUE (p.applyUserPresetFile (f.writeFile ("b.TVpreset", "<Parameters><Routing/></Parameters>")));
    EXPECT_EQ (p.getRoutingStateJson(), "[]");
    EXPECT_FLOAT_EQ (getParam (p, "treble"), 5.0f);
    EXPECT_FLOAT_EQ (getParam (p, "bass"), 5.0f);
}

TEST (UserPresets, BadFilesChangeNothing)
{
    PresetFixture f;
    auto& p = *f.p;
    // These values differ from what a load would leave behind: bass would fall back to 5 and
    // autogain would switch on, so even a partly applied file shows.
    setParam (p, "bass", 8.0f);
    setParam (p, "autogain", 0.0f);
    p.setRouting (1, 4, true);

    // In order: no path, a missing file, a folder, text that is not XML, well-formed XML with the
    // wrong root tag, and an empty file. The wrong-root file carries bass 1.0, which would show if
    // only the PARAM elements were looked at.
    const juce::File files[] = {
        juce::File(),
        f.folder.get().getChildFile ("missing.TVpreset"),
        f.folder.get(),
        f.writeFile ("notxml.TVpreset", "this is not xml"),
        f.writeFile ("other.TVpreset", "<Preset><PARAM id=\"bass\" value=\"1.0\"/></Preset>"),
        f.writeFile ("empty.TVpreset", ""),
    };

    for (const auto& file : files)
    {
        const auto hints = p.loadUserPresetFile (file);
        EXPECT_FALSE (hints.expandCircuitPanel);
        EXPECT_FALSE (hints.expandPatchbayPanel);
        EXPECT_EQ (hints.inputDest, 0);
        EXPECT_FLOAT_EQ (getParam (p, "bass"), 8.0f) << file.getFullPathName();
        EXPECT_FLOAT_EQ (getParam (p, "autogain"), 0.0f);
        EXPECT_FALSE (p.isPresetFadeActive());
        EXPECT_EQ (p.getRoutingStateJson(), "[[1,4]]");
    }
}

// Only regular files with the preset extension are listed: the text file and the folder named like
// a preset are left out. Just the last extension is removed, so "My.Best" keeps its inner dot.
TEST (UserPresets, ListingShowsPresetFilesSortedWithoutRegardToCase)
{
    PresetFixture f;
    const auto folder = f.p->getPresetsFolder();
    EXPECT_TRUE (folder.isDirectory());   // created on demand
    EXPECT_TRUE (f.p->getUserPresetNames().isEmpty());

    for (const auto* name : { "b.TVpreset", "A.TVpreset", "c.txt", "My.Best.TVpreset" })
        folder.getChildFile (name).replaceWithText ("<Parameters/>");
    folder.getChildFile ("x.TVpreset").createDirectory();

    // A case-sensitive sort would put "My.Best" before "b", since capitals come first.
    EXPECT_EQ (f.p->getUserPresetNames(), (juce::StringArray { "A", "b", "My.Best" }));
}

TEST (UserPresets, SavingForcesThePresetExtension)
{
    struct Case
    {
        const char* given;
        const char* written;
    };
    // A missing extension is added and a foreign one is replaced. One that differs only in case is
    // accepted and keeps its spelling.
    for (const auto& c : { Case { "My Tone", "My Tone.TVpreset" }, Case { "My Tone.xml", "My Tone.TVpreset" },
                           Case { "Loud.TVPRESET", "Loud.TVPRESET" }, Case { "Plain.TVpreset", "Plain.TVpreset" } })
    {
        PresetFixture f;
        const auto folder = f.p->getPresetsFolder();
        ASSERT_TRUE (f.p->saveUserPresetFile (folder.getChildFile (c.given)));
        // Exactly one file: nothing is left under the name as given, nor any temporary file.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1) << c.given;
        EXPECT_TRUE (folder.getChildFile (c.written).existsAsFile()) << c.given;
        EXPECT_EQ (UserPresets::withExtension (folder.getChildFile (c.given)).getFileName(), c.written);
    }

    PresetFixture f;
    EXPECT_FALSE (f.p->saveUserPresetFile (juce::File()));

    // Saving twice to one name overwrites.
    const auto file = f.p->getPresetsFolder().getChildFile ("Twice.TVpreset");
    setParam (*f.p, "bass", 1.0f);
    ASSERT_TRUE (f.p->saveUserPresetFile (file));
    setParam (*f.p, "bass", 9.0f);
    ASSERT_TRUE (f.p->saveUserPresetFile (file));
    auto other = makeProcessor();
    other->applyUserPresetFile (file);
    EXPECT_FLOAT_EQ (getParam (*other, "bass"), 9.0f);
}

TEST (UserPresets, WrittenTextMatchesTheKnownFileForAKnownState)
{
    PresetFixture f;
    auto& p = *f.p;
    setParam (p, "preamp_gain", 7.5f);
    setParam (p, "mod_beef", 1.0f);
    setParam (p, "variac_voltage", 1.0f);
    p.setRouting (0, 5, true);
    p.setRouting (5, 0, true);
    p.setPanelState (true, false, true);

    const auto file = p.getPresetsFolder().getChildFile ("Known");
    ASSERT_TRUE (p.saveUserPresetFile (file));

    juce::MemoryBlock actual, expected;
    ASSERT_TRUE (p.getPresetsFolder().getChildFile ("Known.TVpreset").loadFileAsData (actual));
    ASSERT_TRUE (juce::File (TORVEXEL_TEST_DATA_DIR).getChildFile ("known.TVpreset").loadFileAsData (expected));
    // Compared as text first for a readable failure message; the next check then demands identical
    // bytes.
    EXPECT_EQ (actual.toString(), expected.toString());
    EXPECT_EQ (actual, expected);
}

// Loads a preset that already holds routing and panel elements, then checks that newly created
// text has one of each, built from the current state instead of added to the old ones.
TEST (UserPresets, PresetTextReplacesEarlierRoutingAndPanelElements)
{
    PresetFixture f;
    auto& p = *f.p;
    p.applyUserPresetFile (f.writeFile ("old.TVpreset", "<Parameters><Routing><Connection src=\"1\" dst=\"1\" enabled=\"1\"/></Routing>"
                                                        "<routing/><PanelState centerCollapsed=\"0\"/></Parameters>"));
    // Swaps the loaded cable for another, so a first connection with src 2 can only come from the
    // live routing.
    p.setRouting (1, 1, false);
    p.setRouting (2, 2, true);

    const auto xml = juce::parseXML (p.createPresetText());
    ASSERT_NE (xml, nullptr);
    int routings = 0, panels = 0;
    for (auto* child : xml->getChildIterator())
    {
        // JUCE's hasTagName ignores case, so a leftover lower-case "routing" element would also be
        // counted and make this 2.
        routings += child->hasTagName ("Routing") ? 1 : 0;
        panels += child->hasTagName ("PanelState") ? 1 : 0;
    }
    EXPECT_EQ (routings, 1);
    EXPECT_EQ (panels, 1);
    EXPECT_EQ (xml->getChildByName ("Routing")->getChildElement (0)->getIntAttribute ("src"), 2);
    EXPECT_EQ (xml->getStringAttribute ("presetVersion"), "1.0");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "4.3.0");
}

TEST (UserPresets, AFailedSaveLeavesTheExistingPresetIntact)
{
    PresetFixture f;
    const auto file = f.p->getPresetsFolder().getChildFile ("Keep.TVpreset");
    ASSERT_TRUE (f.p->saveUserPresetFile (file));
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    // Writes beyond 200 bytes fail (even for root): the new text cannot be written whole.
    setParam (*f.p, "bass", 1.0f);
    // By default this signal ends the process when a write passes the limit; ignored, the write
    // fails with an error that the save can report.
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = old;
    small.rlim_cur = 200;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the handler are restored, so the
    // test's own output is not cut short as well.
    const bool saved = f.p->saveUserPresetFile (file);
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (saved);
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, before);
    // The preset is still the only visible entry, so no partial file lies beside it.
    EXPECT_EQ (f.p->getPresetsFolder().findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(), 1);
}

TEST (UserPresets, NamesFromOutsideNeverLeaveThePresetFolder)
{
    PresetFixture f;
    auto& p = *f.p;
    const auto folder = p.getPresetsFolder();
    folder.getChildFile ("Good One.TVpreset").replaceWithText ("<Parameters><PARAM id=\"bass\" value=\"1.0\"/></Parameters>");

    // A preset just outside the folder, reachable by a crafted name.
    f.folder.get().getChildFile ("x.TVpreset").replaceWithText ("<Parameters><PARAM id=\"bass\" value=\"9.0\"/></Parameters>");
    folder.getChildFile ("a").createDirectory();
    folder.getChildFile ("a").getChildFile ("b.TVpreset").replaceWithText ("<Parameters><PARAM id=\"bass\" value=\"9.0\"/></Parameters>");

    // Distinct from the default 5, from 9 in the two presets out of reach and from 1 in the good
    // one, so the value tells which file, if any, was applied.
    setParam (p, "bass", 4.0f);
    // A parent path, both kinds of separator, an absolute path, the parent folder alone and an
    // empty name. A refused name resolves to an empty File.
    for (const auto& name : { juce::String ("../x"), juce::String ("a/b"), juce::String ("a\\b"),
                              f.folder.get().getChildFile ("x").getFullPathName(), juce::String ("..") , juce::String() })
    {
        const auto hints = p.loadUserPresetByName (name);
        EXPECT_EQ (hints.inputDest, 0) << name;
        EXPECT_FLOAT_EQ (getParam (p, "bass"), 4.0f) << name;
        EXPECT_EQ (UserPresets::resolveName (folder, name), juce::File()) << name;
    }

    // An ordinary name with a space still loads, so the refusals above do not come from rejecting
    // everything.
    p.loadUserPresetByName ("Good One");
    EXPECT_FLOAT_EQ (getParam (p, "bass"), 1.0f);
}
