#include "presets/PluginState.h"

#include "engine/Autogain.h"
#include "engine/Cabinet.h"
#include "engine/Tuner.h"
#include "presets/PlainXml.h"
#include "io/NumberText.h"

#include <cmath>
#include <cstring>
#include <set>

// The plugin state: the parameter tree, the patch cables and a user impulse-response file, in
// JUCE's XML block format.

namespace
{
void addRoutingTo (juce::XmlElement& root, const Patchbay& patchbay)
{
    auto* routing = root.createNewChildElement ("Routing");

    for (const auto& [s, d] : patchbay.getConnections())
    {
        auto* connection = routing->createNewChildElement ("Connection");
        connection->setAttribute ("src", s);
        connection->setAttribute ("dst", d);
        connection->setAttribute ("enabled", "1");
        PluginState::writeCableSettings (*connection, patchbay.getSettings (s, d));
    }

    // The guitar's cable into the circuit, when it is not flat.
    if (const auto input = patchbay.getInputSettings(); ! input.isDefault())
        PluginState::writeCableSettings (*routing->createNewChildElement ("GuitarCable"), input);

    routing->setAttribute ("isValid", patchbay.isValid() ? "1" : "0");
    routing->setAttribute ("hasFeedback", patchbay.hasFeedback() ? "1" : "0");
}
} // namespace

std::vector<std::pair<int, int>> PluginState::readConnections (const juce::XmlElement& routing)
{
    std::vector<std::pair<int, int>> cells;

    for (const auto* connection : routing.getChildWithTagNameIterator ("Connection"))
    {
        const int src = connection->getIntAttribute ("src", -1);
        const int dst = connection->getIntAttribute ("dst", -1);
        const int enabled = connection->getIntAttribute ("enabled", 0);

        if (src >= 0 && src < Patchbay::numJacks && dst >= 0 && dst < Patchbay::numJacks && enabled != 0)
            cells.emplace_back (src, dst);
    }

    return cells;
}

namespace
{
// A stored whole number: the attribute's text must be a finite decimal number and nothing else
// (surrounding spaces aside); it is rounded and clamped. Anything else gives the fallback.
int storedWholeNumber (const juce::XmlElement& element, const char* name, int fallback, int lowest, int highest)
{
    if (! element.hasAttribute (name))
        return fallback;

    const auto number = wholeNumberText (element.getStringAttribute (name));
    if (! number)
        return fallback;

    return (int) std::lround (juce::jlimit ((double) lowest, (double) highest, *number));
}
} // namespace

CableSettings PluginState::readCableSettings (const juce::XmlElement& element)
{
    CableSettings s;
    s.low = storedWholeNumber (element, "low", 0, CableSettings::minGainDb, CableSettings::maxGainDb);
    s.mid = storedWholeNumber (element, "mid", 0, CableSettings::minGainDb, CableSettings::maxGainDb);
    s.high = storedWholeNumber (element, "high", 0, CableSettings::minGainDb, CableSettings::maxGainDb);
    s.mix = storedWholeNumber (element, "mix", CableSettings::maxMix, CableSettings::minMix, CableSettings::maxMix);
    s.phase = storedWholeNumber (element, "phase", 0, 0, 1) != 0;
    return s;
}

void PluginState::writeCableSettings (juce::XmlElement& element, const CableSettings& settings)
{
    const CableSettings flat;
    if (settings.low != flat.low)
        element.setAttribute ("low", settings.low);
    if (settings.mid != flat.mid)
        element.setAttribute ("mid", settings.mid);
    if (settings.high != flat.high)
        element.setAttribute ("high", settings.high);
    if (settings.mix != flat.mix)
        element.setAttribute ("mix", settings.mix);
    if (settings.phase != flat.phase)
        element.setAttribute ("phase", settings.phase ? 1 : 0);
}

PluginState::StoredRouting PluginState::readRouting (const juce::XmlElement& routing)
{
    StoredRouting stored;
    stored.connections = readConnections (routing);

    for (const auto* connection : routing.getChildWithTagNameIterator ("Connection"))
    {
        const int src = connection->getIntAttribute ("src", -1);
        const int dst = connection->getIntAttribute ("dst", -1);
        if (Patchbay::isJack (src) && Patchbay::isJack (dst) && connection->getIntAttribute ("enabled", 0) != 0)
            if (const auto settings = readCableSettings (*connection); ! settings.isDefault())
                stored.settings.push_back ({ src, dst, settings });
    }

    if (const auto* guitar = routing.getChildByName ("GuitarCable"))
        stored.input = readCableSettings (*guitar);

    return stored;
}

void PluginState::applyRouting (Patchbay& patchbay, const juce::XmlElement& routing)
{
    const auto stored = readRouting (routing);
    patchbay.replace (stored.connections, stored.settings, stored.input);
}

std::unique_ptr<juce::XmlElement> PluginState::createDocument (const StoredParts& parts, const juce::StringArray& staleChildren)
{
    auto& parameters = parts.parameters;
    // Each parameter is written once, with the value it has now. A tree replaced by a stored
    // document holds that document's PARAM elements as they were: values out of range (the
    // parameter plays the clamped one), repeated or unknown ids, elements without an id, missing
    // parameters. Written as they are, the state would not be what plays, and restoring it would
    // report a different state again.
    auto tree = parameters.copyState();
    std::set<juce::String> written;
    for (int i = 0; i < tree.getNumChildren();)
    {
        auto child = tree.getChild (i);
        if (child.hasType ("PARAM"))
        {
            const auto id = child.getProperty ("id").toString();
            const auto* value = parameters.getRawParameterValue (id);
            if (value == nullptr || ! written.insert (id).second)
            {
                tree.removeChild (i, nullptr);
                continue;
            }
            child.setProperty ("value", value->load(), nullptr);
        }
        ++i;
    }
    for (auto* parameter : parameters.processor.getParameters())
        if (const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (const auto id = ranged->getParameterID(); written.count (id) == 0)
                if (const auto* value = parameters.getRawParameterValue (id))
                    tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value->load() } }), nullptr);

    auto xml = tree.createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("Parameters");

    // A tree replaced by an earlier restore or preset load may still hold elements of a stored
    // document; what is written carries only the current ones.
    for (const auto& tag : staleChildren)
        xml->deleteAllChildElementsWithTagName (tag);
    // The MIDI settings belong to the session, never to a preset: only the state adds them.
    xml->deleteAllChildElementsWithTagName ("MidiMap");

    addRoutingTo (*xml, parts.patchbay);
    return xml;
}

namespace
{
// A stored element may repeat an attribute. The tree then holds the name twice: lookups see the
// first value, but writing the tree out again keeps the last. Every node keeps only the first.
void keepFirstOfRepeatedProperties (juce::ValueTree node)
{
    for (int i = node.getNumProperties(); --i >= 1;)
    {
        const auto name = node.getPropertyName (i);
        for (int j = 0; j < i; ++j)
            if (node.getPropertyName (j) == name)
            {
                const auto first = node.getProperty (name);
                while (node.hasProperty (name))
                    node.removeProperty (name, nullptr);
                node.setProperty (name, first, nullptr);
                i = node.getNumProperties();
                break;
            }
    }

    for (auto child : node)
        keepFirstOfRepeatedProperties (child);
}
} // namespace

void PluginState::replaceParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root)
{
    // The tree keeps its own type whatever letter case the stored root used.
    juce::ValueTree restored (parameters.state.getType());
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (root), nullptr);
    keepFirstOfRepeatedProperties (restored);

    // The framework finds a parameter's element by its id, whatever the element is called: an
    // element of another name carrying an id would stand in for the parameter when the saved
    // document is loaded again, so it would not load back to itself. Only PARAM elements keep one.
    for (int i = restored.getNumChildren(); --i >= 0;)
        if (const auto child = restored.getChild (i); ! child.hasType ("PARAM") && child.hasProperty ("id"))
            restored.removeChild (i, nullptr);

    // A stored value that is not a finite number ("nan", "inf", 1e999) is bad data: that
    // parameter takes its default and the rest of the document still applies. Out-of-range
    // numbers are clamped to the range by the parameter itself.
    for (auto child : restored)
    {
        if (! child.hasProperty ("id") || ! child.hasProperty ("value"))
            continue;

        auto* parameter = parameters.getParameter (child.getProperty ("id").toString());
        if (parameter == nullptr)
            continue;

        const auto value = child.getProperty ("value").toString().trim();
        const double number = leadingNumber (value);
        const bool finite = std::isfinite (number) && ! value.containsIgnoreCase ("nan") && ! value.containsIgnoreCase ("inf");

        // The parameter tree gets the number itself, so the framework never parses the text.
        child.setProperty ("value", finite ? number : (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    parameters.replaceState (restored);
}

namespace
{
// A4 for the tuner: a state without it (saved before the tuner existed) or with a value that is
// not a number gives 440 Hz, others are clamped to 430-450 Hz. The element leaves the parameter
// tree again, so no preset saved later carries it.
void restoreTunerReference (const StoredParts& parts, const juce::XmlElement& root)
{
    auto& tuner = parts.tuner;
    tuner.setReference (Tuner::defaultReference);
    // The element's name in any case (compared here: the framework's own lookup asserts on a
    // name that differs only in case); only a value that starts as a number counts.
    for (const auto* element : root.getChildIterator())
    {
        if (! element->getTagName().equalsIgnoreCase ("Tuner"))
            continue;
        const auto text = element->getStringAttribute ("reference").trim();
        if (text.isEmpty() || ! juce::String ("+-.0123456789").containsChar (text[0]))
            break;
        if (const double hz = leadingNumber (text); std::isfinite (hz))
            tuner.setReference ((float) hz);
        break;
    }

    auto& tree = parts.parameters.state;
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).getType().toString().equalsIgnoreCase ("Tuner"))
            tree.removeChild (i, nullptr);
}
} // namespace

void PluginState::writeMidiMap (juce::XmlElement& root, const MidiMap& map)
{
    auto* element = root.createNewChildElement ("MidiMap");
    element->setAttribute ("programChanges", map.areProgramChangesOn() ? 1 : 0);
    element->setAttribute ("channel", map.getReceiveChannel());

    for (const auto& binding : map.getBindings())
    {
        auto* child = element->createNewChildElement ("Binding");
        child->setAttribute ("channel", binding.channel);
        child->setAttribute ("cc", binding.controller);
        child->setAttribute ("target", binding.target.toId());
        child->setAttribute ("mode", midiModeName (binding.mode));
    }
}

void PluginState::readMidiMap (MidiMap& map, const juce::XmlElement* element)
{
    map.resetToDefaults();
    if (element == nullptr)
        return;

    map.setProgramChangesOn (storedWholeNumber (*element, "programChanges", 1, 0, 1) != 0);
    map.setReceiveChannel (storedWholeNumber (*element, "channel", MidiMap::omni, 0, 16));

    constexpr int missing = -1000;
    for (const auto* child : element->getChildWithTagNameIterator ("Binding"))
    {
        MidiBinding binding;
        // Out of range is no binding at all: clamped, it would answer another controller.
        binding.channel = storedWholeNumber (*child, "channel", missing, missing, 1000);
        binding.controller = storedWholeNumber (*child, "cc", missing, missing, 1000);
        binding.target = MidiTarget::fromId (child->getStringAttribute ("target"));
        binding.mode = midiModeFromName (child->getStringAttribute ("mode")).value_or (defaultMidiMode (binding.target));
        if (binding.isValid())
            map.addBinding (binding);
    }
}

void PluginState::write (const StoredParts& parts, juce::MemoryBlock& destData)
{
    auto xml = createDocument (parts, { "Routing", "IRLoader" });
    const auto& cabinet = parts.cabinet;

    if (const auto path = cabinet.getFilePath(); cabinet.isLoaded() && path.isNotEmpty())
    {
        auto* loader = xml->createNewChildElement ("IRLoader");
        loader->setAttribute ("filePath", path);
        loader->setAttribute ("fileName", cabinet.getFileName());
    }

    // The tuner's reference pitch belongs to the session, like the cables.
    xml->deleteAllChildElementsWithTagName ("Tuner");
    xml->createNewChildElement ("Tuner")->setAttribute ("reference", (double) parts.tuner.getReference());

    // The footswitch setup belongs to the session as well.
    writeMidiMap (*xml, parts.midiMap);

    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void PluginState::restore (const StoredParts& parts, const void* data, int sizeInBytes)
{
    // The framework's XML block: a magic number, the text's length, the UTF-8 text. The text is
    // parsed as plain data only (see PlainXml).
    constexpr juce::uint32 xmlBlockMagic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlBlockMagic)
        return;

    // The stored length is a signed 32-bit count, as the framework writes and reads it; none or a
    // negative one means no text.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (storedLength <= 0)
    {
        juce::Logger::writeToLog ("Plugin state refused: it holds no text");
        return;
    }
    const auto textLength = strnlen (text, (size_t) juce::jmin (storedLength, sizeInBytes - 8));

    juce::String problem;
    const auto xml = parsePlainXml (text, textLength, problem);
    if (xml == nullptr || ! xml->hasTagName ("Parameters"))
    {
        juce::Logger::writeToLog ("Plugin state refused: it " + (problem.isNotEmpty() ? problem : juce::String ("is not a TorVexel state")));
        return;
    }

    replaceParameters (parts.parameters, *xml);
    parts.autogain.requestJump();
    restoreTunerReference (parts, *xml);

    // A state without MIDI settings (saved before there were any) gives the defaults. The
    // element leaves the parameter tree, as the tuner's does.
    readMidiMap (parts.midiMap, xml->getChildByName ("MidiMap"));
    auto& tree = parts.parameters.state;
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType ("MidiMap"))
            tree.removeChild (i, nullptr);

    if (const auto* routing = xml->getChildByName ("Routing"))
        applyRouting (parts.patchbay, *routing);
    else
        parts.patchbay.replace ({});

    auto& cabinet = parts.cabinet;

    if (const auto* loader = xml->getChildByName ("IRLoader"))
    {
        const auto path = loader->getStringAttribute ("filePath");
        if (path.isEmpty())
            return;

        // A file that is missing or that the cabinet refuses leaves no response, as before the
        // state named one.
        if (! (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile() && cabinet.loadFile (path)))
            cabinet.restoreWithoutResponse();
    }
    else
    {
        cabinet.restoreWithoutResponse();
    }
}
