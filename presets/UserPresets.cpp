#include "engine/RegularFile.h"
#include "engine/SafeFileWrite.h"
#include "engine/TorVexelAudioProcessor.h"
#include "presets/PlainXml.h"

// User presets: ".TVpreset" XML files in the user preset folder.

namespace
{
constexpr const char* presetExtension = ".TVpreset";
}

juce::File TorVexelAudioProcessor::getPresetsFolder() const
{
    auto folder = presetsFolderOverride != juce::File()
                      ? presetsFolderOverride
                      : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("TorVexel")
                            .getChildFile ("Presets");

    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::StringArray TorVexelAudioProcessor::getUserPresetNames() const
{
    juce::StringArray names;
    const auto folder = getPresetsFolder();

    if (! folder.isDirectory())
        return names;

    // The extension in any letter case: a preset saved as "X.TVPRESET" is a preset too.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.hasFileExtension (presetExtension))
            names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

void TorVexelAudioProcessor::setPanelState (bool left, bool center, bool right)
{
    leftCollapsed = left;
    centerCollapsed = center;
    rightCollapsed = right;
}

juce::String TorVexelAudioProcessor::createPresetText()
{
    auto xml = createStateDocument ({ "Routing", "PanelState" });

    auto* panel = xml->createNewChildElement ("PanelState");
    panel->setAttribute ("leftCollapsed", leftCollapsed ? "1" : "0");
    panel->setAttribute ("centerCollapsed", centerCollapsed ? "1" : "0");
    panel->setAttribute ("rightCollapsed", rightCollapsed ? "1" : "0");

    xml->setAttribute ("presetVersion", "1.0");
    xml->setAttribute ("pluginVersion", "4.3.0");

    return xml->toString();
}

juce::File TorVexelAudioProcessor::withPresetExtension (const juce::File& file)
{
    return file.hasFileExtension (presetExtension) ? file : file.withFileExtension (presetExtension);
}

bool TorVexelAudioProcessor::saveUserPresetFile (const juce::File& file)
{
    if (file == juce::File() || file.getFullPathName().isEmpty())
        return false;

    return replaceFileText (withPresetExtension (file), createPresetText());
}

std::unique_ptr<juce::XmlElement> TorVexelAudioProcessor::readPresetDocument (const juce::File& file, juce::String* reason)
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
        if (problem.isEmpty())
            problem = "is not a TorVexel preset";
        if (reason != nullptr)
            *reason = problem;
        else if (file.exists())
            juce::Logger::writeToLog ("Preset file refused: " + file.getFullPathName() + " " + problem);
        return {};
    }

    return xml;
}

juce::String TorVexelAudioProcessor::checkPresetFile (const juce::File& file)
{
    juce::String problem;
    return readPresetDocument (file, &problem) != nullptr ? juce::String() : problem;
}

void TorVexelAudioProcessor::applyPresetDocument (const juce::XmlElement& xml)
{
    startPresetFade();

    replaceParameterState (xml);

    if (auto* autogain = parameters.getParameter (ParamIDs::autogain))
        autogain->setValueNotifyingHost (1.0f);
    requestAutogainCalibration();

    if (const auto* routing = xml.getChildByName ("Routing"))
        replaceRouting (readConnections (*routing));
}

PresetLoadHints TorVexelAudioProcessor::loadUserPresetFile (const juce::File& file)
{
    PresetLoadHints hints;

    const auto xml = readPresetDocument (file);
    if (xml == nullptr)
        return hints;

    applyPresetDocument (*xml);

    if (const auto* panel = xml->getChildByName ("PanelState"))
    {
        hints.expandCircuitPanel = panel->getIntAttribute ("centerCollapsed", 1) == 0;
        hints.expandPatchbayPanel = panel->getIntAttribute ("rightCollapsed", 1) == 0;
    }

    if (const auto* routing = xml->getChildByName ("Routing"))
        if (routing->getChildByName ("Connection") != nullptr)
            hints.expandPatchbayPanel = true;

    hints.inputDest = TorVexelParameters::choiceIndex (TorVexelParameters::readRaw (rawValues[TorVexelParameters::index (ParamIDs::inputDest)], 0.0f), 12);
    hints.applied = true;
    return hints;
}

bool TorVexelAudioProcessor::applyUserPresetFile (const juce::File& file)
{
    const auto xml = readPresetDocument (file);
    if (xml == nullptr)
        return false;

    applyPresetDocument (*xml);
    return true;
}

juce::File TorVexelAudioProcessor::resolveUserPresetName (const juce::File& folder, const juce::String& name)
{
    // A name from the page picks a file in the preset folder and nothing else.
    if (name.isEmpty() || name.containsAnyOf ("/\\") || name.contains ("..") || juce::File::isAbsolutePath (name)
        || name.containsChar (0))
        return {};

    auto file = folder.getChildFile (name + presetExtension);
    if (file.getParentDirectory() != folder || ! file.isAChildOf (folder))
        return {};

    // Listed names come from files whose extension may differ in letter case.
    if (! file.existsAsFile())
        for (const auto& candidate : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (candidate.hasFileExtension (presetExtension) && candidate.getFileNameWithoutExtension() == name)
                return candidate;

    return file;
}

PresetLoadHints TorVexelAudioProcessor::loadUserPresetByName (const juce::String& name)
{
    const auto file = resolveUserPresetName (getPresetsFolder(), name);
    if (file == juce::File() || ! file.existsAsFile())
        return {};

    return loadUserPresetFile (file);
}
