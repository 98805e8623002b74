// An impulse-response file through the cabinet's loader, then audio through the cabinet.
//
// Input: the first byte picks the file's extension; the rest is the file.
// After any input: the file is refused with nothing changed, or it is installed and what was
// decoded keeps the response limits (one or two channels, a sample rate and length within
// bounds, finite samples); reading the same bytes from memory gives the same verdict; the output
// stays finite while the response is switched in; nothing outside the free folders changed.

#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <thread>

namespace
{
constexpr const char* target = "impulse_response";

void checkDecoded (const ImpulseResponseData& response)
{
    if (response.problem.isNotEmpty())
        return;

    const auto& samples = response.samples;
    FUZZ_CHECK (target, samples.getNumChannels() == 1 || samples.getNumChannels() == 2,
                juce::String (samples.getNumChannels()) + " channels");
    FUZZ_CHECK (target, response.sampleRate >= 8000.0 && response.sampleRate <= 768000.0,
                "sample rate " + juce::String (response.sampleRate));
    FUZZ_CHECK (target, samples.getNumSamples() > 0 && samples.getNumSamples() <= (int) std::ceil (10.0 * response.sampleRate),
                juce::String (samples.getNumSamples()) + " samples at " + juce::String (response.sampleRate) + " Hz");

    bool audible = false;
    for (int ch = 0; ch < samples.getNumChannels(); ++ch)
        for (int i = 0; i < samples.getNumSamples(); ++i)
        {
            const auto s = samples.getSample (ch, i);
            FUZZ_CHECK (target, std::isfinite (s), "decoded sample " + juce::String (i) + " is " + juce::String (s));
            audible = audible || s != 0.0f;
        }
    FUZZ_CHECK (target, audible, "an accepted response is silent");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    static auto processor = makePreparedProcessor();
    static const auto watched = Workspace::get().snapshotWatched();
    auto& workspace = Workspace::get();

    static const char* const extensions[] = { ".wav", ".aif", ".aiff", ".WAV", ".ir", "" };
    InputReader in (data, size);
    const auto extension = extensions[in.pick ((int) std::size (extensions))];
    const auto bytes = in.rest();

    const auto file = workspace.input.getChildFile (juce::String ("response") + extension);
    writeFile (target, file, bytes.getData(), bytes.getSize());

    // The same decision from the file and from memory.
    const auto fromFile = TorVexelAudioProcessor::decodeImpulseResponse (file);
    const auto fromMemory = TorVexelAudioProcessor::decodeImpulseResponse (bytes);
    checkDecoded (fromFile);
    checkDecoded (fromMemory);
    FUZZ_CHECK (target, fromFile.problem.isEmpty() == fromMemory.problem.isEmpty(),
                "from the file: '" + fromFile.problem + "', from memory: '" + fromMemory.problem + "'");

    const auto nameBefore = processor->getIRFileName();
    const auto pathBefore = processor->getIRFilePath();
    const auto sizeBefore = processor->getInstalledIRSize();
    const bool loaded = processor->loadImpulseResponseFile (file.getFullPathName());

    FUZZ_CHECK (target, loaded == fromFile.problem.isEmpty(), "the loader and the decoder disagree: " + fromFile.problem);

    if (loaded)
    {
        FUZZ_CHECK (target, processor->isIRLoaded() && processor->getIRFilePath() == file.getFullPathName(),
                    "loaded, but the processor names '" + processor->getIRFilePath() + "'");

        // The convolver switches on its own thread: play until it has, for a short while.
        for (int attempt = 0; attempt < 40 && processor->getInstalledIRSize() == sizeBefore; ++attempt)
        {
            checkOutputFinite (target, *processor, 1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
    else
    {
        FUZZ_CHECK (target, processor->getIRFileName() == nameBefore && processor->getIRFilePath() == pathBefore,
                    "a refused file changed the response to '" + processor->getIRFilePath() + "'");
    }

    checkOutputFinite (target, *processor);
    checkParameters (target, *processor);

    // Back to the built-in cabinet, so the next response is a change again.
    if (loaded)
        processor->loadDefaultImpulseResponse();

    workspace.checkUnchanged (target, watched);
    workspace.clearFreeFolders();
    return 0;
}
