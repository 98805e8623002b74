/*
 * Applies factory presets to processors and reads the outcome back from the parameters, the
 * routing JSON, the autogain state and the returned hints. The expected values stand in a table
 * matched by position: row i belongs to preset i, so the order of the presets is checked along
 * with their contents. The main test first moves some settings away from what the preset should
 * give, so a value the preset fails to write is noticed. The others cover cables already in place,
 * indices outside the list, and the cabinet file and panel state, which presets leave alone.
 */
#include "tests/unit/TestSupport.h"

using namespace testing_support;

namespace
{
// The rows are filled in by position, so the order of these fields must match the columns of the
// table.
struct Expected
{
    const char* name;
    float gain, bass, middle, treble, presence, master, bias;
    int variac, input;
    bool plexi, beef, tight;
    int boost;
    // The exact text of the routing JSON, so the order of the pairs and the lack of spaces count
    // too.
    const char* cables;
};

// The table as the player sees it: plain values after the parameters snap to their steps.
const Expected table[] = {
    { "Factory Init",   5.5f,  5.0f, 5.0f,  5.0f,  5.0f,  5.5f,  50,  4, 0, false, false, false, 0, "[]" },
    { "Crunch Classic", 6.6f,  4.0f, 7.0f,  6.0f,  5.0f,  4.4f,  50,  4, 0, false, false, false, 0, "[]" },
    { "High Gain Lead", 9.4f,  4.5f, 5.5f,  6.5f,  7.0f,  3.8f,  55,  4, 0, false, false, false, 0, "[]" },
    { "Brown Sound",    8.2f,  5.0f, 3.5f,  7.0f,  6.0f,  6.6f,  45,  2, 0, false, false, false, 0, "[]" },
    { "Angry",          6.1f,  5.0f, 6.0f,  5.5f,  5.0f,  4.4f,  50,  4, 0, false, false, false, 0, "[[9,5]]" },
    { "Node Chaos",     5.5f,  5.0f, 5.0f,  5.0f,  5.0f,  3.8f,  50,  4, 0, false, false, false, 0, "[[2,5],[4,7]]" },
    { "Plexi-Like",     0.0f,  2.2f, 10.0f, 10.0f, 10.0f, 10.4f, 100, 4, 2, true,  false, true,  0, "[[9,1]]" },
    { "Insane",         11.0f, 0.8f, 10.0f, 10.0f, 10.0f, 8.6f,  100, 2, 0, false, false, true,  2, "[[6,5],[9,2]]" },
    { "Lead Feedback",  9.4f,  4.5f, 10.0f, 10.0f, 10.0f, 3.9f,  100, 4, 0, false, false, true,  1, "[[6,9]]" },
    { "Sludge Vacuum",  7.6f,  5.0f, 10.0f, 10.0f, 10.0f, 11.0f, 100, 3, 0, false, true,  false, 1, "[[2,7]]" },
    { "Spitty",         6.1f,  5.0f, 6.0f,  5.5f,  5.0f,  4.4f,  50,  4, 1, false, false, false, 0, "[[8,3],[9,5]]" },
};

// Settings no factory preset may touch.
const std::pair<const char*, float> untouched[] = {
    { "input_trim", -4.4f }, { "output_trim", 6.1f }, { "bypass", 1.0f }, { "oversampling", 2.0f }, { "spectrum_viz", 0.0f },
};
} // namespace

TEST (FactoryPresets, EveryEntryAppliesItsTableValues)
{
    TorVexelAudioProcessor reference;
    // The loop below indexes the list without a bounds check, so a wrong count has to stop the
    // test here.
    ASSERT_EQ (reference.getFactoryPresets().size(), 11u);

    for (int i = 0; i < 11; ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (reference.getFactoryPresets()[(size_t) i].name, e.name);

        // A new processor for each preset, so nothing left by the one before can hide a value that
        // was not written.
        auto p = makeProcessor();
        // These three settings start out wrong on purpose: each preset must turn autogain back on,
        // set the warmth to 0 and replace the cable with its own.
        setParam (*p, "autogain", 0.0f);
        setParam (*p, "mod_input_warmth", 2.0f);
        p->setRouting (0, 1, true);
        for (const auto& [id, value] : untouched)
            setParam (*p, id, value);

        const auto hints = p->applyFactoryPreset (i);

        // The tolerance allows for rounding when a value passes through the parameter's range and
        // steps.
        EXPECT_NEAR (getParam (*p, "preamp_gain"), e.gain, 1e-5f);
        EXPECT_NEAR (getParam (*p, "bass"), e.bass, 1e-5f);
        EXPECT_NEAR (getParam (*p, "middle"), e.middle, 1e-5f);
        EXPECT_NEAR (getParam (*p, "treble"), e.treble, 1e-5f);
        EXPECT_NEAR (getParam (*p, "presence"), e.presence, 1e-5f);
        EXPECT_NEAR (getParam (*p, "master_volume"), e.master, 1e-5f);
        EXPECT_FLOAT_EQ (getParam (*p, "bias_adjust"), e.bias);
        EXPECT_FLOAT_EQ (getParam (*p, "variac_voltage"), (float) e.variac);
        EXPECT_FLOAT_EQ (getParam (*p, "input_dest"), (float) e.input);
        EXPECT_FLOAT_EQ (getParam (*p, "mod_plexi_mid"), e.plexi ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ (getParam (*p, "mod_beef"), e.beef ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ (getParam (*p, "mod_tight_bass"), e.tight ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ (getParam (*p, "mod_gain_boost"), (float) e.boost);
        EXPECT_FLOAT_EQ (getParam (*p, "mod_input_warmth"), 0.0f);
        EXPECT_FLOAT_EQ (getParam (*p, "autogain"), 1.0f);
        EXPECT_EQ (p->getAutogain().getState(), AutogainState::Calibrate);
        EXPECT_TRUE (p->isPresetFadeActive());

        EXPECT_EQ (p->getRoutingStateJson(), e.cables);
        // Every cable adds one opening bracket to the outer one: "[[2,5],[4,7]]" has three, so two
        // cables, and "[]" has one, so none.
        EXPECT_EQ (p->getPatchbay().getActiveCount(), juce::String (e.cables).retainCharacters ("[").length() - 1);

        for (const auto& [id, value] : untouched)
            EXPECT_FLOAT_EQ (getParam (*p, id), value) << id;

        // No preset asks for a panel to be opened, not even those that bring cables or circuit
        // changes.
        EXPECT_FALSE (hints.expandCircuitPanel);
        EXPECT_FALSE (hints.expandPatchbayPanel);
        EXPECT_EQ (hints.inputDest, e.input);
    }
}

TEST (FactoryPresets, AngryReplacesWhateverCablesWereThere)
{
    auto p = makeProcessor();
    p->setRouting (0, 0, true);
    p->setRouting (3, 8, true);
    p->setRouting (10, 2, true);
    // Index 4 is the Angry row, whose single cable must replace all three set above.
    p->applyFactoryPreset (4);
    EXPECT_EQ (p->getRoutingStateJson(), "[[9,5]]");
    EXPECT_EQ (p->getPatchbay().getActiveCount(), 1);
    EXPECT_FALSE (p->getPatchbay().hasFeedback());
}

TEST (FactoryPresets, OutOfRangeIndicesChangeNothing)
{
    // Valid indices run from 0 to 10, so -1 and 11 are the nearest on either side.
    for (const int index : { -1, 11, 1000 })
    {
        auto p = makeProcessor();
        setParam (*p, "autogain", 0.0f);
        p->setRouting (2, 2, true);
        const auto hints = p->applyFactoryPreset (index);
        EXPECT_FALSE (hints.expandCircuitPanel);
        EXPECT_FALSE (hints.expandPatchbayPanel);
        // Zero is also what most presets return here, so the checks that follow are needed to show
        // that none was applied.
        EXPECT_EQ (hints.inputDest, 0);
        EXPECT_FALSE (p->isPresetFadeActive()) << index;
        EXPECT_FLOAT_EQ (getParam (*p, "autogain"), 0.0f);
        // The test never sets this one, so 3.0 is the value a new processor starts with. No row of
        // the table has it as its master value, so an applied preset would show.
        EXPECT_FLOAT_EQ (getParam (*p, "master_volume"), 3.0f);
        EXPECT_EQ (p->getRoutingStateJson(), "[[2,2]]");
    }
}

TEST (FactoryPresets, ImpulseResponseAndPanelFlagsAreUntouched)
{
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("cab.wav");
    writeImpulseWav (cab, 48000.0, 16);

    auto p = makeProcessor();
    p->loadImpulseResponseFile (cab.getFullPathName());
    p->setPanelState (true, false, false);
    // The panel state is compared as the XML a saved preset would carry. The parsed tree is gone
    // after this statement, so its text is taken out within it.
    const auto panelBefore = juce::parseXML (p->createPresetText())->getChildByName ("PanelState")->toString();

    // One processor goes through all the presets in turn, so a change made by any of them would
    // still show at the next check.
    for (int i = 0; i < 11; ++i)
    {
        p->applyFactoryPreset (i);
        EXPECT_EQ (p->getCabinet().getFilePath(), cab.getFullPathName());
        EXPECT_EQ (juce::parseXML (p->createPresetText())->getChildByName ("PanelState")->toString(), panelBefore);
    }
}
