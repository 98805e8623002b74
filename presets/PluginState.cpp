#include "engine/TorVexelAudioProcessor.h"

// The plugin state: the parameter tree, the patch cables and a user impulse-response file, in
// JUCE's XML block format.

void TorVexelAudioProcessor::addRoutingTo (juce::XmlElement& root) const
{
    auto* routing = root.createNewChildElement ("Routing");

    for (int s = 0; s < numRoutingIndices; ++s)
        for (int d = 0; d < numRoutingIndices; ++d)
            if (connectionMatrix[s][d].load (std::memory_order_relaxed))
            {
                auto* connection = routing->createNewChildElement ("Connection");
                connection->setAttribute ("src", s);
                connection->setAttribute ("dst", d);
                connection->setAttribute ("enabled", "1");
            }

    routing->setAttribute ("isValid", isValid.load() ? "1" : "0");
    routing->setAttribute ("hasFeedback", hasFeedback.load() ? "1" : "0");
}

std::vector<std::pair<int, int>> TorVexelAudioProcessor::readConnections (const juce::XmlElement& routing)
{
    std::vector<std::pair<int, int>> cells;

    for (const auto* connection : routing.getChildWithTagNameIterator ("Connection"))
    {
        const int src = connection->getIntAttribute ("src", -1);
        const int dst = connection->getIntAttribute ("dst", -1);
        const int enabled = connection->getIntAttribute ("enabled", 0);

        if (src >= 0 && src < numRoutingIndices && dst >= 0 && dst < numRoutingIndices && enabled != 0)
            cells.emplace_back (src, dst);
    }

    return cells;
}

std::unique_ptr<juce::XmlElement> TorVexelAudioProcessor::createStateDocument (const juce::StringArray& staleChildren)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("Parameters");

    // A tree replaced by an earlier restore or preset load may still hold elements of a stored
    // document; what is written carries only the current ones.
    for (const auto& tag : staleChildren)
        xml->deleteAllChildElementsWithTagName (tag);

    addRoutingTo (*xml);
    return xml;
}

void TorVexelAudioProcessor::replaceParameterState (const juce::XmlElement& root)
{
    // The tree keeps its own type whatever letter case the stored root used.
    juce::ValueTree restored (parameters.state.getType());
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (root), nullptr);
    parameters.replaceState (restored);
}

void TorVexelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = createStateDocument ({ "Routing", "IRLoader" });

    if (isIRLoaded() && irFilePath.isNotEmpty())
    {
        auto* loader = xml->createNewChildElement ("IRLoader");
        loader->setAttribute ("filePath", irFilePath);
        loader->setAttribute ("fileName", irFileName);
    }

    copyXmlToBinary (*xml, destData);
}

void TorVexelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName ("Parameters"))
        return;

    replaceParameterState (*xml);

    if (const auto* routing = xml->getChildByName ("Routing"))
        replaceRouting (readConnections (*routing));
    else
        replaceRouting ({});

    if (const auto* loader = xml->getChildByName ("IRLoader"))
    {
        const auto path = loader->getStringAttribute ("filePath");
        if (path.isEmpty())
            return;

        if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            loadImpulseResponseFile (path);
        else
            clearImpulseResponse();
    }
    else
    {
        clearImpulseResponse();
    }
}
