/*
 * Pins down what a host and the rest of the program can rely on about the parameters: their order,
 * ranges and defaults, how a raw float becomes a choice or a switch, and how text becomes a
 * number. Tests that need a processor build their own, so a value set in one cannot reach another.
 * Some expectations are literal rows written here, while one test walks TorVexelParameters::table
 * and compares it with the live processor. The text tests call leadingNumber and wholeNumberText
 * directly, and the first also follows text through a parameter's own conversion to a normalised
 * value.
 */
#include "tests/unit/TestSupport.h"

#include "io/NumberText.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace testing_support;

// The rows are spelled out instead of being read from TorVexelParameters::table, so a parameter
// that is moved, renamed or given another default fails here even when the table and the processor
// still agree with each other.
TEST (Parameters, HostSeesTheParametersInOrderWithNamesLabelsAndDefaults)
{
    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        // In the parameter's own units, not the host's 0 to 1; for a choice it is the item index,
        // so 4 for variac_voltage is the fifth item, "120V".
        float defaultPlain;
    };

    const Expected expected[] = {
        { "bypass", "Bypass", "", 0.0f },
        { "input_dest", "Input Destination", "", 0.0f },
        { "preamp_gain", "Preamp Gain", "", 5.0f },
        { "bass", "Bass", "", 5.0f },
        { "middle", "Middle", "", 5.0f },
        { "treble", "Treble", "", 5.0f },
        { "presence", "Presence", "", 5.0f },
        { "master_volume", "Master Volume", "", 3.0f },
        { "variac_voltage", "Variac Voltage", "", 4.0f },
        { "bias_adjust", "Bias Adjust (RV1)", "%", 50.0f },
        { "mod_gain_boost", "Gain Boost Mod", "", 0.0f },
        { "mod_plexi_mid", "Plexi Mid Mod", "", 0.0f },
        { "mod_input_warmth", "Input Warmth Mod", "", 0.0f },
        { "mod_beef", "Beef Mod", "", 0.0f },
        { "mod_tight_bass", "Tight Bass Mod", "", 0.0f },
        { "autogain", "Autogain", "", 1.0f },
        { "oversampling", "Oversampling", "", 0.0f },
        { "spectrum_viz", "Spectrum Analyzers", "", 1.0f },
        { "input_trim", "Input Trim", "dB", 0.0f },
        { "output_trim", "Output Trim", "dB", 0.0f },
        { "gate_threshold", "Noise Gate", "dB", -90.0f },
    };

    TorVexelAudioProcessor p;
    const auto& params = p.getParameters();
    // The loop below walks only the expected rows, so without this count a parameter added at the
    // end would go unnoticed.
    ASSERT_EQ (params.size(), (int) std::size (expected));

    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (expected[i].id);
        EXPECT_EQ (ranged->getParameterID(), expected[i].id);
        EXPECT_EQ (ranged->getParameterIndex(), i);
        // The argument is a maximum length, and 100 is longer than every name here, so nothing is
        // cut off.
        EXPECT_EQ (ranged->getName (100), expected[i].name);
        EXPECT_EQ (ranged->getLabel(), expected[i].label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (getParam (p, expected[i].id), expected[i].defaultPlain);
    }
}

TEST (Parameters, RangesStepsAndChoiceItems)
{
    TorVexelAudioProcessor p;

    struct RangeCase
    {
        const char* id;
        float lo, hi, step;
    };
    for (const auto& c : { RangeCase { "preamp_gain", 0, 11, 0.1f }, RangeCase { "master_volume", 0, 11, 0.1f },
                           RangeCase { "bass", 0, 10, 0.1f }, RangeCase { "presence", 0, 10, 0.1f },
                           RangeCase { "bias_adjust", 0, 100, 1.0f }, RangeCase { "input_trim", -12, 12, 0.1f },
                           RangeCase { "output_trim", -12, 12, 0.1f } })
    {
        SCOPED_TRACE (c.id);
        const auto& range = p.parameters.getParameter (c.id)->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.lo);
        EXPECT_FLOAT_EQ (range.end, c.hi);
        EXPECT_FLOAT_EQ (range.interval, c.step);
        // A skew of 1 makes the range linear: a normalised 0.5 on bias_adjust is 50.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
    }

    // The panel goes to 11 on gain and master, and bias moves in whole steps.
    setParam (p, "preamp_gain", 11.0f);
    EXPECT_FLOAT_EQ (getParam (p, "preamp_gain"), 11.0f);
    // With a step of 1 counted from 0, 33.4 snaps to the nearest whole value, 33.
    setParam (p, "bias_adjust", 33.4f);
    EXPECT_FLOAT_EQ (getParam (p, "bias_adjust"), 33.0f);

    // A choice is held as an index, so the order of its items matters as much as their texts:
    // inserting one in the middle would change what an existing index selects.
    auto* variac = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("variac_voltage"));
    ASSERT_NE (variac, nullptr);
    EXPECT_EQ (variac->choices, (juce::StringArray { "90V", "100V", "110V", "115V", "120V" }));
    auto* dest = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("input_dest"));
    ASSERT_NE (dest, nullptr);
    // Twelve items make 11 the last valid index, and the next check ties that index to "Cabinet".
    EXPECT_EQ (dest->choices.size(), 12);
    EXPECT_EQ (dest->choices[11], "Cabinet");
    auto* warmth = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("mod_input_warmth"));
    ASSERT_NE (warmth, nullptr);
    EXPECT_EQ (warmth->choices, (juce::StringArray { "Stock", "Classic", "Dark", "VeryDark" }));
    auto* os = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("oversampling"));
    ASSERT_NE (os, nullptr);
    EXPECT_EQ (os->choices, (juce::StringArray { "1X", "2X", "4X", "8X" }));

    EXPECT_EQ (p.parameters.state.getType().toString(), "Parameters");
}

TEST (Parameters, ReadingConventionTruncatesAndClampsChoicesAndTestsBooleansAboveHalf)
{
    using TorVexelParameters::choiceIndex;
    using TorVexelParameters::isOn;

    struct Case
    {
        float raw;
        int items;
        int index;
    };
    // The fraction is dropped, not rounded, and the result is then held within 0 to items - 1:
    // 3.99 gives 3, -3 gives 0, and 7 of 5 items gives 4.
    for (const auto& c : { Case { 4.0f, 5, 4 }, Case { 3.99f, 5, 3 }, Case { -0.5f, 5, 0 }, Case { -3.0f, 5, 0 },
                           Case { 7.0f, 5, 4 }, Case { 11.9f, 12, 11 }, Case { 0.0f, 4, 0 } })
        EXPECT_EQ (choiceIndex (c.raw, c.items), c.index) << c.raw;

    // Exactly one half still counts as off; the comparison is strict.
    EXPECT_FALSE (isOn (0.5f));
    EXPECT_TRUE (isOn (0.51f));
    EXPECT_FALSE (isOn (0.0f));
    EXPECT_TRUE (isOn (1.0f));
}

TEST (Parameters, EachTableRowIsTheHostParameterAndTheRawValueAtItsIndex)
{
    TorVexelAudioProcessor p;
    // The raw values are pointers into the processor's parameter state, so the processor is
    // declared first and outlives them.
    const TorVexelParameters::RawValues raw (p.parameters);
    const auto& params = p.getParameters();
    ASSERT_EQ ((size_t) params.size(), TorVexelParameters::numParameters);

    for (size_t row = 0; row < TorVexelParameters::numParameters; ++row)
    {
        const auto& entry = TorVexelParameters::table[row];
        // The id is built from pointer and length, so it does not depend on a terminating zero.
        const juce::String id (entry.id.data(), entry.id.size());
        SCOPED_TRACE (id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) row]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), id);
        // Compares addresses, not numbers: bass and middle both default to 5, so equal values
        // would not reveal two swapped rows.
        EXPECT_EQ (raw.values[row], p.parameters.getRawParameterValue (id));
        // Two null pointers would pass the comparison above, and the next line reads through this
        // one.
        ASSERT_NE (raw.values[row], nullptr);
        EXPECT_EQ (raw.get (row), entry.defaultValue);

        if (entry.kind == TorVexelParameters::Kind::choice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, TorVexelParameters::choiceTexts (entry));
            // For a choice, the table's maximum is the last index, not the item count: five
            // voltages give 4.
            EXPECT_EQ ((float) choice->choices.size() - 1.0f, entry.maximum);
        }
        else
        {
            EXPECT_EQ (ranged->getNormalisableRange().start, entry.minimum);
            EXPECT_EQ (ranged->getNormalisableRange().end, entry.maximum);
        }
    }
}

// Numbers from outside (a host's text box, a stored value, the page) are read without the
// framework's parser, whose exponent overflows an int on a long run of digits (undefined
// behaviour that the sanitizer build stops on). Out of range, a number keeps its sign's infinity
// or reads as zero; a host's text plays the nearest value of the parameter, never a NaN.
TEST (Parameters, NumbersFromOutsideReadWithoutOverflowAndClampToTheRange)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Reading
    {
        const char* text;
        double number;
    };
    // Reading stops at the first character that cannot continue the number, so "-3.25 dB" gives
    // -3.25 and text with no leading number gives 0. Negative zero equals zero in this comparison,
    // so the sign of an underflowed result is not checked.
    for (const auto& r : { Reading { "7.5", 7.5 }, Reading { "+2", 2.0 }, Reading { "-3.25 dB", -3.25 },
                           Reading { "0.=0", 0.0 }, Reading { "dB", 0.0 }, Reading { "", 0.0 },
                           Reading { "1e99999999999999999999999", inf }, Reading { "-1e400", -inf },
                           Reading { "1e-99999999999999999999999", 0.0 }, Reading { "-1e-400", 0.0 },
                           Reading { "333333333e3333333333333333.3", inf }, Reading { "0.0000e-4000000000000", 0.0 } })
        EXPECT_EQ (leadingNumber (r.text), r.number) << r.text;

    // Four hundred digits before the point, or after it, are out of range too.
    EXPECT_EQ (leadingNumber (juce::String::repeatedString ("9", 400)), inf);
    EXPECT_EQ (leadingNumber ("-" + juce::String::repeatedString ("9", 400)), -inf);
    // This is 1e-401, below the smallest double, so it reads as zero.
    EXPECT_EQ (leadingNumber ("0." + juce::String::repeatedString ("0", 400) + "1"), 0.0);
    // NaN is unequal even to itself, so it cannot sit in the table of readings above.
    EXPECT_TRUE (std::isnan (leadingNumber ("nan")));

    TorVexelAudioProcessor p;
    struct HostText
    {
        const char* id;
        const char* text;
        float plain;
    };
    // "loud" reads as 0, which is the bottom of preamp_gain. On gate_threshold a 0 clamps to the
    // top, -20, as the last row shows, so "Off" must be recognised as a word to give -90.
    for (const auto& h : { HostText { "preamp_gain", " 7.5 ", 7.5f }, HostText { "preamp_gain", "1e99999999999999999999999", 11.0f },
                           HostText { "preamp_gain", "-1e99999999999999999999999", 0.0f }, HostText { "preamp_gain", "nan", 0.0f },
                           HostText { "preamp_gain", "inf", 11.0f }, HostText { "preamp_gain", "loud", 0.0f },
                           HostText { "gate_threshold", "Off", -90.0f }, HostText { "gate_threshold", "-45", -45.0f },
                           HostText { "gate_threshold", "-1e99999999999999999999999", -90.0f },
                           HostText { "gate_threshold", "1e-99999999999999999999999", -20.0f } })
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p.parameters.getParameter (h.id));
        ASSERT_NE (parameter, nullptr) << h.id;
        const auto normalised = parameter->getValueForText (h.text);
        // Checked before converting back, so a NaN or infinity is reported with its text instead
        // of passing into the range conversion.
        ASSERT_TRUE (std::isfinite (normalised)) << h.id << " " << h.text;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (normalised), h.plain) << h.id << " " << h.text;
    }
}

// A stored whole number (a cable's equaliser, a MIDI binding) must be one finite number and
// nothing else, read by the same reader as the text above: spaces around it aside, every text that
// is more, less or out of range has no value, and the caller keeps its fallback.
TEST (Parameters, AStoredNumberIsTheWholeTextOrNothing)
{
    struct Reading
    {
        const char* text;
        // An empty optional keeps "no value" distinct from a stored 0.
        std::optional<double> number;
    };
    // Stricter than leadingNumber: "3dB" is refused instead of giving 3, and "1e-999" has no value
    // instead of reading as 0. A missing digit on one side of the point is accepted, as in ".5"
    // and "2.".
    for (const auto& r : { Reading { "7", 7.0 }, Reading { " -2.5\t", -2.5 }, Reading { "+3", 3.0 }, Reading { "1e2", 100.0 },
                           Reading { ".5", 0.5 }, Reading { "2.", 2.0 }, Reading { "-1e300", -1e300 },
                           Reading { "", {} }, Reading { "   ", {} }, Reading { "+", {} }, Reading { "3dB", {} },
                           Reading { "0x1", {} }, Reading { "1 2", {} }, Reading { "abc", {} }, Reading { "nan", {} },
                           Reading { "inf", {} }, Reading { "-Infinity", {} }, Reading { "1e999", {} },
                           Reading { "1e-999", {} } })
        EXPECT_EQ (wholeNumberText (r.text), r.number) << "\"" << r.text << "\"";
    EXPECT_EQ (wholeNumberText (juce::String::repeatedString ("9", 400)), std::nullopt);
    EXPECT_EQ (wholeNumberText ("0." + juce::String::repeatedString ("0", 400) + "1"), std::nullopt);
}
