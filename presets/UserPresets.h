#pragma once

#include <juce_core/juce_core.h>

#include "presets/PresetTypes.h"
#include "presets/StoredParts.h"

#include <memory>


// User presets: ".TVpreset" files in the user preset folder, each the plugin state's document
// with the panels' state and version attributes.
namespace UserPresets
{
// The folder (made when missing).
juce::File getFolder (const UserPresetSettings& settings);
// The presets in the folder, sorted, by name without the extension.
juce::StringArray getNames (const UserPresetSettings& settings);
juce::String createText (const StoredParts& parts);
bool save (const StoredParts& parts, const juce::File& file);
// The file a save actually writes: the given one with the ".TVpreset" extension forced.
juce::File withExtension (const juce::File& file);
// The preset's document, or null (with the reason, or logged when none is asked for).
std::unique_ptr<juce::XmlElement> readDocument (const juce::File& file, juce::String* reason = nullptr);
// Why a preset file would not load (empty when it would): not a small regular file, not plain
// XML, or not a TorVexel preset.
juce::String check (const juce::File& file);
void applyDocument (const StoredParts& parts, const juce::XmlElement& xml);
PresetLoadHints load (const StoredParts& parts, const juce::File& file);
bool apply (const StoredParts& parts, const juce::File& file);
// A preset in the folder by its name; refuses names that would leave the folder.
juce::File resolveName (const juce::File& folder, const juce::String& name);
PresetLoadHints loadByName (const StoredParts& parts, const juce::String& name);
} // namespace UserPresets
