// Writes the seeds that must be the processor's own documents, into the corpus folder given:
// state blocks as the host saves them and presets as the save dialog writes them, each with the
// target's leading selector byte. Run it again when the state or preset format changes.

#include "fuzz/FuzzSupport.h"

#include <cstdio>

namespace
{
void writeSeed (const juce::File& file, juce::uint8 selector, const void* data, size_t size)
{
    juce::MemoryBlock seed (&selector, 1);
    seed.append (data, size);
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (seed.getData(), seed.getSize()))
        fuzz_support::fail ("seeds", "cannot write " + file.getFullPathName());
    std::printf ("%s (%zu bytes)\n", file.getFullPathName().toRawUTF8(), seed.getSize());
}

void setPlain (TorVexelAudioProcessor& processor, const char* id, float value)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: torvexel_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }

    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    auto processor = fuzz_support::makePreparedProcessor();
    const auto stateFolder = corpus.getChildFile ("state");
    const auto presetFolder = corpus.getChildFile ("preset");

    // The state of a fresh processor, raw (selector 0) and as its text (selector 1).
    const auto fresh = fuzz_support::stateOf (*processor);
    writeSeed (stateFolder.getChildFile ("saved-fresh"), 0, fresh.getData(), fresh.getSize());
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (fresh.getData(), (int) fresh.getSize()))
    {
        const auto text = xml->toString();
        writeSeed (stateFolder.getChildFile ("saved-fresh-text"), 1, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // Cables with feedback and equalisers, a user response file, a factory preset's settings.
    processor->applyFactoryPreset (6);
    processor->setRouting (3, 6, true);
    processor->setRouting (7, 2, true);
    processor->setRouting (10, 0, true);
    processor->setCableEQ (3, 6, 12, -5, 3, 60, true);
    processor->setCableEQ (10, 0, -12, 0, 12, 100, false);
    processor->setCableEQ (Patchbay::guitarJack, 2, 4, 0, -2, 90, false);
    setPlain (*processor, "oversampling", 2.0f);
    const auto response = fuzz_support::Workspace::get().input.getChildFile ("cabinet.wav");
    const auto builtIn = Cabinet::getBuiltInData();
    response.replaceWithData (builtIn.getData(), builtIn.getSize());
    processor->loadImpulseResponseFile (response.getFullPathName());
    const auto bent = fuzz_support::stateOf (*processor);
    writeSeed (stateFolder.getChildFile ("saved-cables-response"), 0, bent.getData(), bent.getSize());

    // Presets as the save dialog writes them: the fresh sound, and every third factory preset
    // with the panels open.
    processor->setStateInformation (fresh.getData(), (int) fresh.getSize());
    auto text = processor->createPresetText();
    writeSeed (presetFolder.getChildFile ("saved-fresh.TVpreset"), 0, text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (int index = 1; index < (int) processor->getFactoryPresets().size(); index += 3)
    {
        processor->applyFactoryPreset (index);
        processor->setPanelState (false, false, index % 2 == 0);
        text = processor->createPresetText();
        writeSeed (presetFolder.getChildFile ("saved-factory-" + juce::String (index) + ".TVpreset"),
                   (juce::uint8) (index % 3), text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    return 0;
}
