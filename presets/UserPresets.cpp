/*
 * Writes the plugin's stored state to preset XML files and applies such files back to the running
 * plugin. The loading routes and the check all go through readDocument, so parameters and cables
 * stay untouched unless a file has been read, parsed and found to have the right root tag. load
 * and apply share applyDocument for the actual change; load also collects hints from the document
 * and the updated parameters. Names listed by getNames find their way back to files through
 * resolveName.
 */
#include "io/RegularFile.h"
#include "io/SafeFileWrite.h"
#include "engine/Autogain.h"
#include "engine/Patchbay.h"
#include "engine/PresetFade.h"
#include "engine/TorVexelParameters.h"
#include "presets/PlainXml.h"
#include "presets/PluginState.h"
#include "presets/UserPresets.h"

// User presets: ".TVpreset" XML files in the user preset folder.

namespace
{
constexpr const char* presetExtension = ".TVpreset";
}

juce::File UserPresets::getFolder (const UserPresetSettings& settings)
{
    // A default-constructed File as the override means that none is set.
    auto folder = settings.folderOverride != juce::File()
                      ? settings.folderOverride
                      : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("TorVexel")
                            .getChildFile ("Presets");

    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::StringArray UserPresets::getNames (const UserPresetSettings& settings)
{
    juce::StringArray names;
    const auto folder = getFolder (settings);

    // Creating the folder may have failed, and getFolder returns the path regardless, so it is
    // tested again here.
    if (! folder.isDirectory())
        return names;

    // The extension in any letter case: a preset saved as "X.TVPRESET" is a preset too.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.hasFileExtension (presetExtension))
            names.add (file.getFileNameWithoutExtension());

    // Sorting ignores case: "amber" comes before "Bass".
    names.sort (true);
    return names;
}

juce::String UserPresets::createText (const StoredParts& parts)
{
    auto xml = PluginState::createDocument (parts, { "Routing", "PanelState" });
    const auto& settings = parts.userPresets;

    auto* panel = xml->createNewChildElement ("PanelState");
    // Flags are stored as "1" or "0" because load reads them back as integers.
    panel->setAttribute ("leftCollapsed", settings.leftCollapsed ? "1" : "0");
    panel->setAttribute ("centerCollapsed", settings.centerCollapsed ? "1" : "0");
    panel->setAttribute ("rightCollapsed", settings.rightCollapsed ? "1" : "0");

    xml->setAttribute ("presetVersion", "1.0");
    xml->setAttribute ("pluginVersion", "4.3.0");

    return xml->toString();
}

juce::File UserPresets::withExtension (const juce::File& file)
{
    // The test ignores case, so "X.TVPRESET" keeps its name, while another extension is replaced:
    // "Tone.xml" becomes "Tone.TVpreset".
    return file.hasFileExtension (presetExtension) ? file : file.withFileExtension (presetExtension);
}

bool UserPresets::save (const StoredParts& parts, const juce::File& file)
{
    if (file == juce::File() || file.getFullPathName().isEmpty())
        return false;

    return replaceFileText (withExtension (file), createText (parts));
}

std::unique_ptr<juce::XmlElement> UserPresets::readDocument (const juce::File& file, juce::String* reason)
{
    if (file == juce::File())
        return {};

    // Read whole from a regular file of bounded size, then parsed from memory as plain data.
    juce::MemoryBlock bytes;
    juce::String problem;
    std::unique_ptr<juce::XmlElement> xml;
    if (RegularFile::readWhole (file, plainXmlMaxBytes, bytes, problem))
        xml = parsePlainXml (bytes.getData(), bytes.getSize(), problem);

    if (xml == nullptr || ! xml->hasTagName ("Parameters"))
    {
        // A reason given by the reader or parser is kept. A document that parses but has another
        // root tag brings none, so it gets this one.
        if (problem.isEmpty())
            problem = "is not a TorVexel preset";
        // A caller that passes a string gets the reason there and nothing is logged; without one,
        // a missing file fails silently.
        if (reason != nullptr)
            *reason = problem;
        else if (file.exists())
            juce::Logger::writeToLog ("Preset file refused: " + file.getFullPathName() + " " + problem);
        return {};
    }

    return xml;
}

juce::String UserPresets::check (const juce::File& file)
{
    juce::String problem;
    return readDocument (file, &problem) != nullptr ? juce::String() : problem;
}

void UserPresets::applyDocument (const StoredParts& parts, const juce::XmlElement& xml)
{
    // The fade starts before the first parameter or cable changes.
    parts.fade.start();

    PluginState::replaceParameters (parts.parameters, xml);

    // This comes after the parameters are replaced, so autogain ends up at the top of its range
    // whatever the preset stored.
    if (auto* autogain = parts.parameters.getParameter (ParamIDs::autogain))
        autogain->setValueNotifyingHost (1.0f);
    parts.autogain.requestCalibration();

    // A document with no Routing element skips this step, leaving the cables alone.
    if (const auto* routing = xml.getChildByName ("Routing"))
        PluginState::applyRouting (parts.patchbay, *routing);
}

PresetLoadHints UserPresets::load (const StoredParts& parts, const juce::File& file)
{
    PresetLoadHints hints;

    const auto xml = readDocument (file);
    if (xml == nullptr)
        return hints;

    applyDocument (parts, *xml);

    if (const auto* panel = xml->getChildByName ("PanelState"))
    {
        // A missing attribute counts as 1, collapsed, so only a stored 0 asks for the panel to
        // open.
        hints.expandCircuitPanel = panel->getIntAttribute ("centerCollapsed", 1) == 0;
        hints.expandPatchbayPanel = panel->getIntAttribute ("rightCollapsed", 1) == 0;
    }

    // A stored cable opens the patchbay even when rightCollapsed is "1".
    if (const auto* routing = xml->getChildByName ("Routing"))
        if (routing->getChildByName ("Connection") != nullptr)
            hints.expandPatchbayPanel = true;

    // Read after applyDocument, so the hint reflects the preset just loaded.
    hints.inputDest = TorVexelParameters::choiceIndex (TorVexelParameters::readRaw (parts.parameters.getRawParameterValue (ParamIDs::inputDest), 0.0f), 12);
    hints.applied = true;
    return hints;
}

bool UserPresets::apply (const StoredParts& parts, const juce::File& file)
{
    const auto xml = readDocument (file);
    if (xml == nullptr)
        return false;

    applyDocument (parts, *xml);
    return true;
}

juce::File UserPresets::resolveName (const juce::File& folder, const juce::String& name)
{
    // A name from the page picks a file in the preset folder and nothing else.
    if (name.isEmpty() || name.containsAnyOf ("/\\") || name.contains ("..") || juce::File::isAbsolutePath (name)
        || name.containsChar (0))
        return {};

    // The extension is appended, not swapped in, so a dotted name survives: "Lead.v2" gives
    // "Lead.v2.TVpreset".
    auto file = folder.getChildFile (name + presetExtension);
    if (file.getParentDirectory() != folder || ! file.isAChildOf (folder))
        return {};

    // Listed names come from files whose extension may differ in letter case.
    if (! file.existsAsFile())
        for (const auto& candidate : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (candidate.hasFileExtension (presetExtension) && candidate.getFileNameWithoutExtension() == name)
                return candidate;

    // Without a match the expected path is still returned, so callers must check that the file
    // exists, as loadByName does.
    return file;
}

PresetLoadHints UserPresets::loadByName (const StoredParts& parts, const juce::String& name)
{
    const auto file = resolveName (getFolder (parts.userPresets), name);
    if (file == juce::File() || ! file.existsAsFile())
        return {};

    return load (parts, file);
}
