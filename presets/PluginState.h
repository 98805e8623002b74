#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/MidiMap.h"
#include "engine/Patchbay.h"
#include "presets/StoredParts.h"

#include <memory>
#include <utility>
#include <vector>


// The plugin state: the parameter tree, the patch cables and a user impulse-response file, in the
// framework's XML block format. Presets are the same document with their own extra elements.
namespace PluginState
{
// The parameter tree (each parameter once, with the value it plays) and the cables, without the
// elements named in staleChildren that an earlier restore may have left in the tree.
std::unique_ptr<juce::XmlElement> createDocument (const StoredParts& parts, const juce::StringArray& staleChildren);
// The tree from a stored document: bad values take their parameter's default, unknown elements
// lose their ids.
void replaceParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root);
// The enabled connections between jacks of a stored Routing element.
std::vector<std::pair<int, int>> readConnections (const juce::XmlElement& routing);

// What a stored Routing element holds: the cables, the equaliser settings of those that have
// them, and the guitar cable's settings (its "GuitarCable" child).
struct StoredRouting
{
    std::vector<std::pair<int, int>> connections;
    std::vector<Patchbay::ConnectionSettings> settings;
    CableSettings input;
};
StoredRouting readRouting (const juce::XmlElement& routing);
// A cable's settings from the attributes "low", "mid", "high", "mix", "phase" of an element: a
// missing attribute, or one that is not a finite number, takes its default; others are rounded to
// whole numbers and clamped into range.
CableSettings readCableSettings (const juce::XmlElement& element);
// Writes those attributes that are not at their defaults.
void writeCableSettings (juce::XmlElement& element, const CableSettings& settings);
// Replaces the processor's cables and their settings with a stored Routing element's.
void applyRouting (Patchbay& patchbay, const juce::XmlElement& routing);

// The MIDI input's settings as a "MidiMap" element: attributes "programChanges" (1 or 0) and
// "channel" (0 omni, 1-16), a "Binding" child for each binding with "channel", "cc", "target"
// (MidiTarget::toId) and "mode" (midiModeName).
void writeMidiMap (juce::XmlElement& root, const MidiMap& map);
// Replaces the map's settings with a stored element's; null gives the defaults (no bindings,
// program changes on, omni). A binding whose channel, controller or target is not one is
// skipped; an unknown mode takes the target's default; a bad switch or channel its default.
void readMidiMap (MidiMap& map, const juce::XmlElement* element);

void write (const StoredParts& parts, juce::MemoryBlock& destData);
// A block that is not a TorVexel state changes nothing.
void restore (const StoredParts& parts, const void* data, int sizeInBytes);
} // namespace PluginState
