/*
 * Checks that a processor's saved state survives being stored and restored, and that malformed or
 * partial states are handled predictably. The tests get a binary state block either from a
 * processor or by wrapping hand-written XML, feed it to a processor, and read the result back
 * through parameters, the routing JSON, the cabinet and a re-saved XML document. Every test builds
 * its own processors, so no state carries over between them. Whether a processor is prepared when
 * the restore arrives matters: it decides if the built-in cabinet appears at once or only at the
 * next prepare.
 */
#include "tests/unit/TestSupport.h"

#include <map>

using namespace testing_support;

namespace
{
// Wraps XML text in the binary form JUCE hosts store: the four bytes "VC2!", a four-byte
// little-endian text length, the text and a terminating zero. Text that does not parse fails the
// test and yields an empty block.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    // EXPECT rather than ASSERT, because a fatal googletest assertion returns without a value and
    // cannot be used in a function that returns one.
    EXPECT_NE (xml, nullptr) << xmlText;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Overwrites the length field in bytes 4 to 7, lowest byte first, and leaves the text alone, so
// the header can contradict what follows it. For example 0x80000000 is stored as 00 00 00 80. The
// block must already hold at least eight bytes.
void setStoredLength (juce::MemoryBlock& block, juce::uint32 length)
{
    for (size_t i = 0; i < 4; ++i)
        block[4 + i] = (char) ((length >> (8 * i)) & 0xff);
}

void restore (TorVexelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Saves and decodes in one step, so tests can look at the stored document itself and not only at
// what a restore makes of it. The result is null when the block is not recognised, hence the null
// check callers make before using it.
std::unique_ptr<juce::XmlElement> saveAsXml (TorVexelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Every parameter away from its default, by plain value.
const std::pair<const char*, float> nonDefaults[] = {
    { "bypass", 1.0f }, { "input_dest", 7.0f }, { "preamp_gain", 8.3f }, { "bass", 2.1f }, { "middle", 9.0f },
    { "treble", 0.4f }, { "presence", 6.6f }, { "master_volume", 10.7f }, { "variac_voltage", 1.0f },
    { "bias_adjust", 71.0f }, { "mod_gain_boost", 2.0f }, { "mod_plexi_mid", 1.0f }, { "mod_input_warmth", 3.0f },
    { "mod_beef", 1.0f }, { "mod_tight_bass", 1.0f }, { "autogain", 0.0f }, { "oversampling", 3.0f },
    { "spectrum_viz", 0.0f }, { "input_trim", -7.5f }, { "output_trim", 11.2f },
};
} // namespace

TEST (PluginState, RoundTripsParametersCablesAndTheUserImpulseResponse)
{
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("Room Cab.wav");
    writeImpulseWav (cab, 48000.0, 32);

    auto source = makeProcessor();
    // With each value off its default, a parameter that the save or the restore dropped would show
    // up in the target as its default.
    for (const auto& [id, value] : nonDefaults)
        setParam (*source, id, value);
    // 0 to 5 and 5 to 0 close a loop, which is what the feedback checks below rely on. Index 10 is
    // accepted here, while a source of 11 is skipped in the connection cases further down.
    source->setRouting (0, 5, true);
    source->setRouting (5, 0, true);
    source->setRouting (10, 10, true);
    source->loadImpulseResponseFile (cab.getFullPathName());

    juce::MemoryBlock block;
    source->getStateInformation (block);

    auto target = makeProcessor();
    restore (*target, block);
    for (const auto& [id, value] : nonDefaults)
        EXPECT_FLOAT_EQ (getParam (*target, id), value) << id;
    EXPECT_EQ (target->getRoutingStateJson(), "[[0,5],[5,0],[10,10]]");
    EXPECT_EQ (target->getPatchbay().getActiveCount(), 3);
    EXPECT_TRUE (target->getPatchbay().hasFeedback());
    EXPECT_TRUE (target->getCabinet().isLoaded());
    EXPECT_EQ (target->getCabinet().getFilePath(), cab.getFullPathName());
    EXPECT_EQ (target->getCabinet().getFileName(), "Room Cab.wav");

    // The source is saved again as XML to pin the stored layout: tag names, attribute names and
    // flags. Flags are compared as text, so writing "true" instead of "1" would fail even if it
    // restored correctly.
    const auto xml = saveAsXml (*source);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));
    const auto* routing = xml->getChildByName ("Routing");
    ASSERT_NE (routing, nullptr);
    EXPECT_EQ (routing->getStringAttribute ("isValid"), "1");
    EXPECT_EQ (routing->getStringAttribute ("hasFeedback"), "1");
    EXPECT_EQ (routing->getNumChildElements(), 3);
    EXPECT_EQ (routing->getChildElement (0)->getStringAttribute ("enabled"), "1");
    const auto* loader = xml->getChildByName ("IRLoader");
    ASSERT_NE (loader, nullptr);
    EXPECT_EQ (loader->getStringAttribute ("fileName"), "Room Cab.wav");
}

TEST (PluginState, BuiltInCabinetIsNotStoredAndReturnsAtOnceWhilePlayingOrAtTheFirstPrepare)
{
    auto source = makeProcessor();
    source->prepareToPlay (48000.0, 256);
    ASSERT_EQ (source->getCabinet().getFileName(), "4 x 12 Cabinet");
    const auto xml = saveAsXml (*source);
    ASSERT_NE (xml, nullptr);
    // Leaving the built-in response out of the document is what makes a restored state without an
    // IRLoader element mean "use the built-in one".
    EXPECT_EQ (xml->getChildByName ("IRLoader"), nullptr);

    juce::MemoryBlock block;
    source->getStateInformation (block);

    // Restored before the first prepare (the application restores before it starts playing):
    // no response until that prepare installs the built-in one.
    auto fresh = makeProcessor();
    restore (*fresh, block);
    EXPECT_FALSE (fresh->getCabinet().isLoaded());
    fresh->prepareToPlay (48000.0, 256);
    EXPECT_EQ (fresh->getCabinet().getFileName(), "4 x 12 Cabinet");

    // Restored while playing (a host restores its session after preparing): a user response in
    // place gives way to the built-in one at once, so no block plays without a cabinet.
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("cab.wav");
    writeImpulseWav (cab, 48000.0, 32);
    auto playing = makeProcessor();
    playing->prepareToPlay (48000.0, 256);
    // Asserted because the checks after the restore would prove nothing if the user response had
    // never replaced the built-in one: its name would be there already.
    ASSERT_TRUE (playing->loadImpulseResponseFile (cab.getFullPathName()));
    restore (*playing, block);
    EXPECT_TRUE (playing->getCabinet().isLoaded());
    EXPECT_EQ (playing->getCabinet().getFileName(), "4 x 12 Cabinet");
    EXPECT_TRUE (playing->getCabinet().getFilePath().isEmpty());

    // Released again, a restore leaves it to the next prepare.
    playing->releaseResources();
    // A response is loaded again so that the unloaded cabinet below is the work of the restore and
    // not merely of the release.
    ASSERT_TRUE (playing->loadImpulseResponseFile (cab.getFullPathName()));
    restore (*playing, block);
    EXPECT_FALSE (playing->getCabinet().isLoaded());
}

// Guards the sequence save, restore, edit, save. A save that added its Routing next to one kept
// from the restored document would leave two, and the old cable 1 to 2 could come back.
TEST (PluginState, SavingAgainAfterARestoreKeepsExactlyOneRouting)
{
    auto p = makeProcessor();
    p->setRouting (1, 2, true);
    juce::MemoryBlock first;
    p->getStateInformation (first);
    restore (*p, first);

    // The cables now differ from the restored ones, so a stale Routing element would be visible in
    // the final JSON as [[1,2]].
    p->setRouting (1, 2, false);
    p->setRouting (3, 9, true);
    const auto xml = saveAsXml (*p);
    ASSERT_NE (xml, nullptr);

    int routings = 0;
    for (auto* child : xml->getChildIterator())
        routings += child->hasTagName ("Routing") ? 1 : 0;
    EXPECT_EQ (routings, 1);

    juce::MemoryBlock second;
    p->getStateInformation (second);
    auto other = makeProcessor();
    restore (*other, second);
    EXPECT_EQ (other->getRoutingStateJson(), "[[3,9]]");
}

TEST (PluginState, ConnectionsThatAreDisabledOutOfRangeOrIncompleteAreSkipped)
{
    struct Case
    {
        const char* routing;
        const char* expected;
    };

    // A connection needs both ends in range and enabled="1"; 2 to 6 without the attribute is
    // skipped. A repeated cable counts once, and child elements with another tag are ignored. The
    // last two rows, an empty Routing and none at all, both mean no cables.
    const Case cases[] = {
        { "<Routing><Connection src=\"1\" dst=\"2\" enabled=\"1\"/><Connection src=\"3\" dst=\"4\" enabled=\"0\"/></Routing>", "[[1,2]]" },
        { "<Routing><Connection src=\"11\" dst=\"2\" enabled=\"1\"/><Connection src=\"4\" enabled=\"1\"/></Routing>", "[]" },
        { "<Routing><Connection src=\"2\" dst=\"-1\" enabled=\"1\"/><Connection src=\"2\" dst=\"6\"/></Routing>", "[]" },
        { "<Routing><Connection src=\"9\" dst=\"5\" enabled=\"1\"/><Connection src=\"9\" dst=\"5\" enabled=\"1\"/></Routing>", "[[9,5]]" },
        { "<Routing isValid=\"0\" hasFeedback=\"1\"><Other src=\"1\" dst=\"1\" enabled=\"1\"/></Routing>", "[]" },
        { "<Routing/>", "[]" },
        { "", "[]" },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        // A cable is in place beforehand, so every row also shows that a restore replaces the
        // routing instead of adding to it, even when the document has no Routing element.
        p->setRouting (0, 0, true);
        restore (*p, blockFromXml (juce::String ("<Parameters>") + c.routing + "</Parameters>"));
        EXPECT_EQ (p->getRoutingStateJson(), c.expected) << c.routing;
        // "[]" is two characters long and "[[1,2]]" seven, so a longer text means one cable. This
        // holds only while no row expects more than one.
        EXPECT_EQ (p->getPatchbay().getActiveCount(), juce::String (c.expected).length() > 2 ? 1 : 0);
        // Also expected for the row that stores isValid="0": the flag in the document does not
        // decide the validity of the restored routing.
        EXPECT_TRUE (p->getPatchbay().isValid());
    }
}

TEST (PluginState, RootTagLetterCaseIsIgnoredAndMissingParametersTakeDefaults)
{
    auto p = makeProcessor();
    // Moved off its default of 5 and then left out of the document, so the restore has to bring it
    // back instead of keeping 9.
    setParam (*p, "treble", 9.0f);
    setParam (*p, "preamp_gain", 1.0f);
    restore (*p, blockFromXml ("<parameters><PARAM id=\"preamp_gain\" value=\"7.7\"/>"
                               "<ROUTING><Connection src=\"2\" dst=\"3\" enabled=\"1\"/></ROUTING></parameters>"));
    EXPECT_FLOAT_EQ (getParam (*p, "preamp_gain"), 7.7f);
    EXPECT_FLOAT_EQ (getParam (*p, "treble"), 5.0f);
    EXPECT_EQ (p->getRoutingStateJson(), "[[2,3]]");
    // The state tree keeps its own spelling even though the document's root was written in lower
    // case; later saves therefore use the usual tag.
    EXPECT_EQ (p->parameters.state.getType().toString(), "Parameters");
}

TEST (PluginState, TheSavedStateHoldsEachParameterOnceWithTheValueItPlays)
{
    // A stored document with a value out of range, a repeated id, an unknown id, an element
    // without an id and a missing parameter.
    auto p = makeProcessor();
    restore (*p, blockFromXml ("<Parameters><PARAM id=\"oversampling\" value=\"5.0\"/><PARAM id=\"bass\" value=\"2.0\"/>"
                               "<PARAM id=\"bass\" value=\"9.0\"/><PARAM id=\"nonsense\" value=\"1\"/><PARAM value=\"3\"/>"
                               "<PARAM id=\"treble\" value=\"1.5\" value=\"x\"/><Other keep=\"1\"/></Parameters>"));
    EXPECT_FLOAT_EQ (getParam (*p, "treble"), 1.5f);
    // The stored 5 lies above the parameter's highest choice, 3, and is limited to it.
    EXPECT_FLOAT_EQ (getParam (*p, "oversampling"), 3.0f);

    const auto saved = saveAsXml (*p);
    ASSERT_NE (saved, nullptr);
    std::map<juce::String, int> count;
    for (const auto* param : saved->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        ++count[id];
        // Only the first entry of an id is compared with the playing value; repeats are caught by
        // the count below. Ids that belong to no parameter have no value to compare and are
        // skipped here.
        if (count[id] == 1 && p->parameters.getRawParameterValue (id) != nullptr)
        {
            EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), getParam (*p, id.toRawUTF8())) << id;
        }
    }
    // Equal sizes mean that the unknown id and the element without an id were dropped, and that
    // the parameters absent from the document were added.
    EXPECT_EQ (count.size(), p->getParameters().size());
    for (const auto& [id, n] : count)
        EXPECT_EQ (n, 1) << id;
    // Clean-up is limited to parameter entries: an unrelated element is carried through to the
    // next save.
    EXPECT_NE (saved->getChildByName ("Other"), nullptr);

    // What was saved restores to itself, byte for byte.
    juce::MemoryBlock first, second;
    p->getStateInformation (first);
    restore (*p, first);
    p->getStateInformation (second);
    EXPECT_EQ (first, second);
}

TEST (PluginState, UnrecognisedBlocksChangeNothing)
{
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("cab.wav");
    writeImpulseWav (cab, 48000.0, 32);

    // The document asks for bass 1 while each processor below starts at 8, so a damaged copy that
    // was accepted after all would be noticed.
    auto valid = blockFromXml ("<Parameters><PARAM id=\"bass\" value=\"1.0\"/></Parameters>");
    const auto* validBytes = static_cast<const char*> (valid.getData());

    // Failure messages give the index in this list: 0 to 2 are too short to hold any text, 3 has a
    // wrong first byte, 4 and 5 a bad length, 6 a foreign root tag, 7 text that is not complete
    // XML.
    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();                                    // empty
    blocks.emplace_back (validBytes, 8);                      // header only
    blocks.emplace_back (validBytes, 5);
    {
        auto wrongMagic = valid;
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        blocks.push_back (wrongMagic);
    }
    {
        auto zeroLength = valid;
        setStoredLength (zeroLength, 0);
        blocks.push_back (zeroLength);
    }
    {
        auto negativeLength = valid;
        // Read as a signed 32-bit number this is negative, unlike the zero above, so it tests the
        // other side of a "greater than zero" check.
        setStoredLength (negativeLength, 0x80000000u);
        blocks.push_back (negativeLength);
    }
    blocks.push_back (blockFromXml ("<Preset><PARAM id=\"bass\" value=\"1.0\"/></Preset>"));
    {
        // Built by hand because blockFromXml accepts only text that parses. The header is correct,
        // with 10 being the length of "<Parameter", so only the XML parser can reject this block.
        juce::MemoryBlock garbage;
        garbage.append ("VC2!", 4);
        const juce::uint32 length = 10;
        garbage.append (&length, 4);
        garbage.append ("<Parameter", 10);
        garbage.append ("\0", 1);
        blocks.push_back (garbage);
    }

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // A new processor for each block, with a parameter, a cable and a response set, so that
        // one block cannot hide the effect of another and a partly applied state shows in at least
        // one of the three.
        auto p = makeProcessor();
        setParam (*p, "bass", 8.0f);
        p->setRouting (4, 4, true);
        p->loadImpulseResponseFile (cab.getFullPathName());

        restore (*p, blocks[i]);
        EXPECT_FLOAT_EQ (getParam (*p, "bass"), 8.0f) << "block " << i;
        EXPECT_EQ (p->getRoutingStateJson(), "[[4,4]]") << "block " << i;
        EXPECT_EQ (p->getCabinet().getFilePath(), cab.getFullPathName()) << "block " << i;
    }
}

TEST (PluginState, AVanishedImpulseResponseFileClearsTheResponse)
{
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("gone.wav");
    writeImpulseWav (cab, 48000.0, 32);

    auto source = makeProcessor();
    // The response must be loaded and the state saved while the file still exists, so that the
    // block carries a path that later leads nowhere.
    source->loadImpulseResponseFile (cab.getFullPathName());
    juce::MemoryBlock block;
    source->getStateInformation (block);

    // Missing now, then a folder of that name.
    for (const bool makeFolder : { false, true })
    {
        // The first pass deletes the file. On the second nothing is left to delete, and a folder
        // takes the path, so a check that the path merely exists would not be enough.
        cab.deleteRecursively();
        if (makeFolder)
            cab.createDirectory();

        // Not yet playing: no response until the first prepare installs the built-in one.
        auto target = makeProcessor();
        restore (*target, block);
        EXPECT_FALSE (target->getCabinet().isLoaded()) << makeFolder;
        EXPECT_TRUE (target->getCabinet().getFileName().isEmpty());

        // Playing: the built-in response at once, never the vanished file's name.
        auto playing = makeProcessor();
        playing->prepareToPlay (48000.0, 256);
        restore (*playing, block);
        EXPECT_EQ (playing->getCabinet().getFileName(), "4 x 12 Cabinet") << makeFolder;
        EXPECT_TRUE (playing->getCabinet().getFilePath().isEmpty());
    }

    // An IRLoader with an empty path leaves the response as it is.
    auto target = makeProcessor();
    target->prepareToPlay (48000.0, 256);
    restore (*target, blockFromXml ("<Parameters><IRLoader filePath=\"\" fileName=\"x\"/></Parameters>"));
    EXPECT_EQ (target->getCabinet().getFileName(), "4 x 12 Cabinet");
}
