/*
 * Holds the built-in presets as a table and applies one of them to the parts it is given. build
 * turns each row into a FactoryPreset through makePreset; apply looks one up by its index in that
 * list, starts the fade, sets the parameters, requests a calibration and replaces the patchbay's
 * cells, in that order. The hints it returns carry the preset's input destination.
 */
#include "presets/FactoryPresets.h"

#include "engine/Autogain.h"
#include "engine/Patchbay.h"
#include "engine/PresetFade.h"
#include "engine/TorVexelParameters.h"

// The eleven built-in presets, in menu order.

namespace
{
// One cell to switch on in a preset's grid: source is the first index, destination the second, the
// same order in which apply hands the pair to the patchbay.
struct Cable
{
    int source, destination;
};

// The knobs are matched by position alone, so a row must keep to this order. The trailing
// arguments default to off and zero, and a row gives them only when it needs another value.
FactoryPreset makePreset (const char* name,
                          std::array<float, 6> knobs, // preamp_gain, bass, middle, treble, presence, master (0..1)
                          float bias, int variac, int inputDest,
                          std::initializer_list<Cable> cables,
                          bool plexiMid = false, bool beef = false, bool tightBass = false, int gainBoost = 0)
{
    FactoryPreset p;
    p.name = name;
    p.preampGain = knobs[0];
    p.bass = knobs[1];
    p.middle = knobs[2];
    p.treble = knobs[3];
    p.presence = knobs[4];
    p.masterVolume = knobs[5];
    p.biasAdjust = bias;
    p.variacIndex = variac;
    p.inputDest = inputDest;
    p.plexiMid = plexiMid;
    p.beef = beef;
    p.tightBass = tightBass;
    p.gainBoost = gainBoost;

    // Both numbers index the grid directly, so each must lie between 0 and Patchbay::numJacks - 1,
    // the range apply scans.
    for (const auto& cable : cables)
        p.cells[cable.source][cable.destination] = true;

    return p;
}
} // namespace

std::vector<FactoryPreset> FactoryPresets::build()
{
    std::vector<FactoryPreset> factoryPresets;

    //                          name               gain    bass   mid   treble pres  master  bias variac input  cables
    factoryPresets.push_back (makePreset ("Factory Init",   { 0.5f,   0.5f,  0.5f,  0.5f,  0.5f, 0.5f   }, 50.0f,  4, 0, {}));
    factoryPresets.push_back (makePreset ("Crunch Classic", { 0.6f,   0.4f,  0.7f,  0.6f,  0.5f, 0.4f   }, 50.0f,  4, 0, {}));
    factoryPresets.push_back (makePreset ("High Gain Lead", { 0.85f,  0.45f, 0.55f, 0.65f, 0.7f, 0.35f  }, 55.0f,  4, 0, {}));
    factoryPresets.push_back (makePreset ("Brown Sound",    { 0.75f,  0.5f,  0.35f, 0.7f,  0.6f, 0.6f   }, 45.0f,  2, 0, {}));
    factoryPresets.push_back (makePreset ("Angry",          { 0.55f,  0.5f,  0.6f,  0.55f, 0.5f, 0.4f   }, 50.0f,  4, 0, { { 9, 5 } }));
    factoryPresets.push_back (makePreset ("Node Chaos",     { 0.5f,   0.5f,  0.5f,  0.5f,  0.5f, 0.35f  }, 50.0f,  4, 0, { { 2, 5 }, { 4, 7 } }));
    // The second line of a row holds plexiMid, beef, tightBass and gainBoost. This one switches on
    // plexiMid and tightBass, sends the input to destination 2 and has one cable, from 9 to 1.
    factoryPresets.push_back (makePreset ("Plexi-Like",     { 0.0f,   0.22f, 1.0f,  1.0f,  1.0f, 0.945f }, 100.0f, 4, 2, { { 9, 1 } },
                                          true, false, true, 0));
    factoryPresets.push_back (makePreset ("Insane",         { 1.0f,   0.08f, 1.0f,  1.0f,  1.0f, 0.78f  }, 100.0f, 2, 0, { { 6, 5 }, { 9, 2 } },
                                          false, false, true, 2));
    factoryPresets.push_back (makePreset ("Lead Feedback",  { 0.855f, 0.45f, 1.0f,  1.0f,  1.0f, 0.355f }, 100.0f, 4, 0, { { 6, 9 } },
                                          false, false, true, 1));
    factoryPresets.push_back (makePreset ("Sludge Vacuum",  { 0.69f,  0.5f,  1.0f,  1.0f,  1.0f, 1.0f   }, 100.0f, 3, 0, { { 2, 7 } },
                                          false, true, false, 1));
    factoryPresets.push_back (makePreset ("Spitty",         { 0.555f, 0.5f,  0.6f,  0.55f, 0.5f, 0.4f   }, 50.0f,  4, 1, { { 8, 3 }, { 9, 5 } }));

    return factoryPresets;
}

PresetLoadHints FactoryPresets::apply (const StoredParts& parts, int index)
{
    const auto& factoryPresets = parts.factoryPresets;
    // An index outside the list changes nothing: the fade is not started and default hints go
    // back.
    if (index < 0 || index >= (int) factoryPresets.size())
        return {};

    const auto& preset = factoryPresets[(size_t) index];
    // Started after the index check and before the first parameter or cable changes.
    parts.fade.start();

    // Knobs are stored as positions (0-1); everything else in the parameter's own value, taken
    // through the parameter's range.
    const auto setNormalised = [&parts] (const char* id, float value)
    {
        // An id that has no parameter is skipped, and the rest of the preset still applies.
        if (auto* parameter = parts.parameters.getParameter (id))
            parameter->setValueNotifyingHost (value);
    };
    const auto setPlain = [&parts] (const char* id, float value)
    {
        // setValueNotifyingHost expects 0 to 1, so a variac index of 4 or a bias of 55 has to be
        // converted first.
        if (auto* parameter = parts.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    setNormalised (ParamIDs::preampGain, preset.preampGain);
    setNormalised (ParamIDs::bass, preset.bass);
    setNormalised (ParamIDs::middle, preset.middle);
    setNormalised (ParamIDs::treble, preset.treble);
    setNormalised (ParamIDs::presence, preset.presence);
    setNormalised (ParamIDs::masterVolume, preset.masterVolume);
    setPlain (ParamIDs::biasAdjust, preset.biasAdjust);
    setPlain (ParamIDs::variacVoltage, (float) preset.variacIndex);
    setPlain (ParamIDs::inputDest, (float) preset.inputDest);
    setPlain (ParamIDs::modPlexiMid, preset.plexiMid ? 1.0f : 0.0f);
    setPlain (ParamIDs::modBeef, preset.beef ? 1.0f : 0.0f);
    setPlain (ParamIDs::modTightBass, preset.tightBass ? 1.0f : 0.0f);
    setPlain (ParamIDs::modGainBoost, (float) preset.gainBoost);
    // These two are not part of a preset. Setting them to the same values for each one keeps an
    // earlier setting from carrying over.
    setPlain (ParamIDs::modInputWarmth, 0.0f);
    setPlain (ParamIDs::autogain, 1.0f);

    // Requested once the parameters hold the preset's values, autogain's own included, and before
    // the cables change.
    parts.autogain.requestCalibration();

    // The grid becomes a list of pairs ordered by source, then destination: "Insane" gives (6, 5)
    // and (9, 2). A preset without cables still makes the call below, with an empty list.
    std::vector<std::pair<int, int>> cells;
    for (int s = 0; s < Patchbay::numJacks; ++s)
        for (int d = 0; d < Patchbay::numJacks; ++d)
            if (preset.cells[s][d])
                cells.emplace_back (s, d);
    parts.patchbay.replace (cells);

    // A built-in preset leaves the panels as they are.
    return { false, false, preset.inputDest, true };
}
