// An impulse-response file through the cabinet's loader, then audio through the cabinet.
//
// Input: the first byte picks the file's extension; the rest is the file.
// After every input: the file is refused with nothing changed, or it is installed and what was
// decoded keeps the response limits (one or two channels, a sample rate and length within
// bounds, finite samples); reading the same bytes from memory gives the same verdict; an
// installed response reaches the convolver and two blocks through it are finite (played as a
// bounce plays them, which switches the convolver at once); nothing outside the free folders
// changed (the kernel's watch).
// A full input also: the response is switched in live, as a device plays (the convolver builds
// it on its own thread and fades over), with the output finite all the while; and every watched
// file's record is compared.

#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <thread>

namespace
{
constexpr const char* target = "impulse_response";
constexpr int fullEvery = 64;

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
    // Only the response changes here; each accepted one replaces the last.
    static ProcessorRun run (target);
    auto& processor = run.processor();
    auto& workspace = Workspace::get();
    const bool full = isFullInput (data, size, fullEvery);

    static const char* const extensions[] = { ".wav", ".aif", ".aiff", ".WAV", ".ir", "" };
    InputReader in (data, size);
    const auto extension = extensions[in.pick ((int) std::size (extensions))];
    const auto bytes = in.rest();

    const auto file = workspace.input.getChildFile (juce::String ("response") + extension);
    writeFile (target, file, bytes.getData(), bytes.getSize());

    // The same decision from the file and from memory.
    const auto fromFile = Cabinet::decode (file);
    const auto fromMemory = Cabinet::decode (bytes);
    checkDecoded (fromFile);
    checkDecoded (fromMemory);
    FUZZ_CHECK (target, fromFile.problem.isEmpty() == fromMemory.problem.isEmpty(),
                "from the file: '" + fromFile.problem + "', from memory: '" + fromMemory.problem + "'");

    if (full)
    {
        // Live: from the built-in response (in place at once, as a bounce switches), so the new
        // one is a change the convolver shows.
        processor.setNonRealtime (true);
        processor.loadDefaultImpulseResponse();
        checkOutputFinite (target, processor, 1);
        processor.setNonRealtime (false);
    }
    const auto nameBefore = processor.getCabinet().getFileName();
    const auto pathBefore = processor.getCabinet().getFilePath();
    const auto sizeBefore = processor.getCabinet().getInstalledSize();

    const bool loaded = processor.loadImpulseResponseFile (file.getFullPathName());
    FUZZ_CHECK (target, loaded == fromFile.problem.isEmpty(), "the loader and the decoder disagree: " + fromFile.problem);

    if (loaded)
    {
        FUZZ_CHECK (target, processor.getCabinet().isLoaded() && processor.getCabinet().getFilePath() == file.getFullPathName(),
                    "loaded, but the processor names '" + processor.getCabinet().getFilePath() + "'");

        if (full)
        {
            // The convolver switches on its own thread: play until it has, for a short while.
            for (int attempt = 0; attempt < 40 && processor.getCabinet().getInstalledSize() == sizeBefore; ++attempt)
            {
                checkOutputFinite (target, processor, 1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            checkOutputFinite (target, processor, 3);
        }
        else
        {
            // As a bounce plays: the convolver takes the response before the first block.
            processor.setNonRealtime (true);
            checkOutputFinite (target, processor, 2);
            FUZZ_CHECK (target, processor.getCabinet().getInstalledSize() > 0, "the convolver holds no response after a bounce's block");
        }
    }
    else
    {
        FUZZ_CHECK (target, processor.getCabinet().getFileName() == nameBefore && processor.getCabinet().getFilePath() == pathBefore,
                    "a refused file changed the response to '" + processor.getCabinet().getFilePath() + "'");
        if (full)
            checkOutputFinite (target, processor, 3);
    }

    run.checkParameters();

    finishInput (target, full);
    return 0;
}
