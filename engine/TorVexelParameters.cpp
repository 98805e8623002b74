/*
 * Turns the rows of the constant parameter table into live framework parameters, then finds their
 * values again for fast reading. createParameterLayout walks the table and hands each row to the
 * factory for its kind, which builds the parameter with its range, default and text conversion.
 * Once a value tree has been built from that layout, RawValues looks up each row's atomic by ID
 * and keeps the pointers in table order. A row's position therefore serves as its index, both in
 * the table and in RawValues.
 */
#include "engine/TorVexelParameters.h"

#include <stdexcept>
#include "io/NumberText.h"

#include <cmath>

namespace TorVexelParameters
{
namespace
{
using APF = juce::AudioParameterFloat;
using APC = juce::AudioParameterChoice;
using APB = juce::AudioParameterBool;

// A linear range whose step snapping is done in double precision, so that a stored normalised
// value lands on the step a person would expect (0.35 of 0..11 is 3.8, 0.75 is 8.2); the same
// arithmetic in single precision rounds such halfway values up.
juce::NormalisableRange<float> steppedRange (float lo, float hi, float step)
{
    juce::NormalisableRange<float> range (
        lo, hi,
        [] (float start, float end, float proportion)
        { return (float) ((double) start + ((double) end - (double) start) * (double) juce::jlimit (0.0f, 1.0f, proportion)); },
        [] (float start, float end, float value)
        { return (float) juce::jlimit (0.0, 1.0, ((double) value - (double) start) / ((double) end - (double) start)); },
        [step] (float start, float end, float value)
        {
            // Steps are counted from start, not from zero, and a half rounds up. For -12..12 in
            // steps of 0.1, -11.93 lies 0.7 steps in, so floor (1.2) gives step 1, which is -11.9.
            const auto steps = std::floor (((double) value - (double) start) / (double) step + 0.5);
            // Multiplying back in single precision can land a hair past end, so the result is
            // clamped.
            return juce::jlimit (start, end, start + (float) steps * step);
        });
    // The constructor that takes functions leaves interval at zero. The framework's default value
    // text picks its number of decimals from it.
    range.interval = step;
    return range;
}

std::unique_ptr<APF> makeFloat (const juce::String& id, const juce::String& name, float lo, float hi, float step,
                                float def, const juce::String& label, const juce::String& minimumText)
{
    // A host's text box reads a number without the framework's parser (see leadingNumber): text
    // that is not a number in range plays the nearest value, never a NaN. A number whose minimum
    // means "off" takes that word back too.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withValueFromStringFunction ([lo, hi, minimumText] (const juce::String& text)
                                                        {
                                                            const auto trimmed = text.trim();
                                                            if (minimumText.isNotEmpty() && trimmed.equalsIgnoreCase (minimumText))
                                                                return lo;
                                                            const auto number = leadingNumber (trimmed);
                                                            // NaN has to be caught before the clamp, which
                                                            // cannot order it. On a 0..11 range, 14 becomes 11.
                                                            // The result is not snapped here; that is the
                                                            // range's work.
                                                            return std::isnan (number) ? lo : (float) juce::jlimit ((double) lo, (double) hi, number);
                                                        });

    // ... and shows that word there.
    if (minimumText.isNotEmpty())
    {
        // Steps finer than 0.1 would still show a single decimal.
        const int decimals = step >= 1.0f ? 0 : 1;
        // The captures are copies because the parameter keeps this function long after makeFloat
        // has returned.
        attributes = attributes.withStringFromValueFunction ([lo, decimals, minimumText] (float value, int maximumLength)
                                                             {
                                                                 const auto text = value <= lo ? minimumText : juce::String (value, decimals);
                                                                 // A maximum length of zero or less means no limit.
                                                                 return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                                                             });
    }

    return std::make_unique<APF> (juce::ParameterID { id, 1 }, name, steppedRange (lo, hi, step), def, attributes);
}

std::unique_ptr<APC> makeChoice (const juce::String& id, const juce::String& name, juce::StringArray items, int def)
{
    return std::make_unique<APC> (juce::ParameterID { id, 1 }, name, std::move (items), def);
}

std::unique_ptr<APB> makeBool (const juce::String& id, const juce::String& name, bool def)
{
    return std::make_unique<APB> (juce::ParameterID { id, 1 }, name, def);
}
} // namespace

// The order of the texts fixes the index each one is stored under: "Off|Moderate|Insane" gives 0,
// 1 and 2. RawValues::choice takes the item count from the row's maximum plus one, so maximum must
// stay one less than the number of texts.
juce::StringArray choiceTexts (const ParameterRow& entry)
{
    juce::StringArray texts;
    texts.addTokens (juce::String (entry.choices.data(), entry.choices.size()), "|", "");
    return texts;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& entry : table)
    {
        const juce::String id (entry.id.data(), entry.id.size());
        const juce::String name (entry.name.data(), entry.name.size());

        // A kind without a case here would add no parameter, and RawValues would then throw for
        // its row.
        switch (entry.kind)
        {
            case Kind::toggle:
                layout.add (makeBool (id, name, entry.defaultValue > 0.5f));
                break;
            case Kind::choice:
                layout.add (makeChoice (id, name, choiceTexts (entry), (int) entry.defaultValue));
                break;
            case Kind::number:
                layout.add (makeFloat (id, name, entry.minimum, entry.maximum, entry.step, entry.defaultValue,
                                       juce::String (entry.label.data(), entry.label.size()),
                                       juce::String (entry.minimumText.data(), entry.minimumText.size())));
                break;
        }
    }

    return layout;
}

// The pointers belong to the tree's parameters, so state must outlive this object. get
// dereferences them unchecked, which is why a missing row throws here.
RawValues::RawValues (const juce::AudioProcessorValueTreeState& state)
{
    for (std::size_t row = 0; row < numParameters; ++row)
    {
        values[row] = state.getRawParameterValue (juce::String (table[row].id.data(), table[row].id.size()));
        // Only a tree made from another table could lack a row.
        if (values[row] == nullptr)
            throw std::logic_error ("the parameter tree lacks a row of the parameter table");
    }
}
} // namespace TorVexelParameters
