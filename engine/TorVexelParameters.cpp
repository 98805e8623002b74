#include "engine/TorVexelParameters.h"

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
            const auto steps = std::floor (((double) value - (double) start) / (double) step + 0.5);
            return juce::jlimit (start, end, start + (float) steps * step);
        });
    range.interval = step;
    return range;
}

std::unique_ptr<APF> makeFloat (const char* id, const char* name, float lo, float hi, float step,
                                float def, const char* label)
{
    return std::make_unique<APF> (juce::ParameterID { id, 1 }, name, steppedRange (lo, hi, step), def,
                                  juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<APC> makeChoice (const char* id, const char* name, juce::StringArray items, int def)
{
    return std::make_unique<APC> (juce::ParameterID { id, 1 }, name, std::move (items), def);
}

std::unique_ptr<APB> makeBool (const char* id, const char* name, bool def)
{
    return std::make_unique<APB> (juce::ParameterID { id, 1 }, name, def);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeBool (ParamIDs::bypass, "Bypass", false));
    layout.add (makeChoice (ParamIDs::inputDest, "Input Destination",
                            { "Normal", "Node1", "Node2", "Node3", "Node4", "Node5", "Node6",
                              "Node7", "Node8", "Node9", "Node10", "Cabinet" },
                            0));
    layout.add (makeFloat (ParamIDs::preampGain, "Preamp Gain", 0.0f, 11.0f, 0.1f, 5.0f, ""));
    layout.add (makeFloat (ParamIDs::bass, "Bass", 0.0f, 10.0f, 0.1f, 5.0f, ""));
    layout.add (makeFloat (ParamIDs::middle, "Middle", 0.0f, 10.0f, 0.1f, 5.0f, ""));
    layout.add (makeFloat (ParamIDs::treble, "Treble", 0.0f, 10.0f, 0.1f, 5.0f, ""));
    layout.add (makeFloat (ParamIDs::presence, "Presence", 0.0f, 10.0f, 0.1f, 5.0f, ""));
    layout.add (makeFloat (ParamIDs::masterVolume, "Master Volume", 0.0f, 11.0f, 0.1f, 3.0f, ""));
    layout.add (makeChoice (ParamIDs::variacVoltage, "Variac Voltage",
                            { "90V", "100V", "110V", "115V", "120V" }, 4));
    layout.add (makeFloat (ParamIDs::biasAdjust, "Bias Adjust (RV1)", 0.0f, 100.0f, 1.0f, 50.0f, "%"));
    layout.add (makeChoice (ParamIDs::modGainBoost, "Gain Boost Mod", { "Off", "Moderate", "Insane" }, 0));
    layout.add (makeBool (ParamIDs::modPlexiMid, "Plexi Mid Mod", false));
    layout.add (makeChoice (ParamIDs::modInputWarmth, "Input Warmth Mod",
                            { "Stock", "Classic", "Dark", "VeryDark" }, 0));
    layout.add (makeBool (ParamIDs::modBeef, "Beef Mod", false));
    layout.add (makeBool (ParamIDs::modTightBass, "Tight Bass Mod", false));
    layout.add (makeBool (ParamIDs::autogain, "Autogain", true));
    layout.add (makeChoice (ParamIDs::oversampling, "Oversampling", { "1X", "2X", "4X", "8X" }, 0));
    layout.add (makeBool (ParamIDs::spectrumViz, "Spectrum Analyzers", true));
    layout.add (makeFloat (ParamIDs::inputTrim, "Input Trim", -12.0f, 12.0f, 0.1f, 0.0f, "dB"));
    layout.add (makeFloat (ParamIDs::outputTrim, "Output Trim", -12.0f, 12.0f, 0.1f, 0.0f, "dB"));

    return layout;
}

RawValues::RawValues (const juce::AudioProcessorValueTreeState& state)
    : bypass (state.getRawParameterValue (ParamIDs::bypass)),
      inputDest (state.getRawParameterValue (ParamIDs::inputDest)),
      preampGain (state.getRawParameterValue (ParamIDs::preampGain)),
      bass (state.getRawParameterValue (ParamIDs::bass)),
      middle (state.getRawParameterValue (ParamIDs::middle)),
      treble (state.getRawParameterValue (ParamIDs::treble)),
      presence (state.getRawParameterValue (ParamIDs::presence)),
      masterVolume (state.getRawParameterValue (ParamIDs::masterVolume)),
      variacVoltage (state.getRawParameterValue (ParamIDs::variacVoltage)),
      biasAdjust (state.getRawParameterValue (ParamIDs::biasAdjust)),
      modGainBoost (state.getRawParameterValue (ParamIDs::modGainBoost)),
      modPlexiMid (state.getRawParameterValue (ParamIDs::modPlexiMid)),
      modInputWarmth (state.getRawParameterValue (ParamIDs::modInputWarmth)),
      modBeef (state.getRawParameterValue (ParamIDs::modBeef)),
      modTightBass (state.getRawParameterValue (ParamIDs::modTightBass)),
      autogain (state.getRawParameterValue (ParamIDs::autogain)),
      oversampling (state.getRawParameterValue (ParamIDs::oversampling)),
      spectrumViz (state.getRawParameterValue (ParamIDs::spectrumViz)),
      inputTrim (state.getRawParameterValue (ParamIDs::inputTrim)),
      outputTrim (state.getRawParameterValue (ParamIDs::outputTrim))
{
}
} // namespace TorVexelParameters
