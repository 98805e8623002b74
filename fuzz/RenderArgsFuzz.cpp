// torvexel-render's command line: the arguments split from the input (one per line), parsed, and
// when they parse, rendered with a tiny committed recording as INPUT and OUTPUT in a free folder
// (keeping the extension the arguments gave it, so the format choice is exercised).
//
// After every input: a refusal is one non-empty line; parsed options are within their limits;
// nothing outside the free folders changed (the kernel's watch).
// A full input that parses is also rendered (a render makes, prepares and settles a processor of
// its own, which costs a hundred parses): it ends with 0, 1, 2 or 130, and OUTPUT exists exactly
// when it succeeded, next to no leftover temporary file; a written OUTPUT is the whole recording
// in stereo at its sample rate; and every watched file's record is compared.

#include "fuzz/FuzzSupport.h"

#include "tools/render/Render.h"
#include "tools/render/RenderOptions.h"

#include "io/Utf8Check.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr const char* target = "render_args";
constexpr int fullEvery = 32;

void checkOptions (const RenderOptions& options)
{
    FUZZ_CHECK (target, options.blockSize >= RenderOptions::minBlockSize && options.blockSize <= RenderOptions::maxBlockSize,
                "block size " + juce::String (options.blockSize));
    for (const auto& [source, destination] : options.cables)
        FUZZ_CHECK (target, source >= 0 && source <= RenderOptions::maxRoutingIndex && destination >= 0
                                && destination <= RenderOptions::maxRoutingIndex,
                    "cable " + juce::String (source) + ":" + juce::String (destination));
    for (const auto& setting : options.settings)
        FUZZ_CHECK (target, std::isfinite (setting.value) && setting.id.isNotEmpty(), setting.id + "=" + setting.valueText);
    FUZZ_CHECK (target, options.cabinet != RenderOptions::Cabinet::file || options.irPath.isNotEmpty(), "a response file without a path");
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    initialise();
    static const auto recording = dataFile ("tiny.wav");
    auto& workspace = Workspace::get();
    workspace.startWatch();
    const bool full = isFullInput (data, size, fullEvery);

    InputReader in (data, size);
    const auto text = in.rest();
    // A command-line argument holds no zero byte, and the program refuses arguments that are not
    // UTF-8 before it parses them (with the same check).
    if (text.getSize() > 0 && (std::memchr (text.getData(), 0, text.getSize()) != nullptr
                               || ! isWellFormedUtf8 (static_cast<const char*> (text.getData()), text.getSize())))
        return 0;
    juce::StringArray arguments;
    arguments.addLines (juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getSize()));
    if (arguments.size() > 24)
        return 0;

    const auto parsed = parseRenderArguments (arguments);
    if (! parsed.ok)
    {
        FUZZ_CHECK (target, parsed.error.isNotEmpty() && ! parsed.error.containsAnyOf ("\r\n"), "refusal '" + parsed.error + "'");
        finishInput (target, full);
        return 0;
    }

    checkOptions (parsed.options);
    if (parsed.options.help)
    {
        FUZZ_CHECK (target, renderUsage().contains ("--preset"), "the usage text");
        finishInput (target, full);
        return 0;
    }

    if (! full)
    {
        finishInput (target, full);
        return 0;
    }

    auto options = parsed.options;
    const auto extension = juce::File::createLegalFileName (juce::File (options.outputPath).getFileExtension()).substring (0, 12);
    const auto output = workspace.out.getChildFile ("render" + extension);
    options.inputPath = recording.getFullPathName();
    options.outputPath = output.getFullPathName();

    const auto result = renderFile (options);
    const auto code = result.exitCode;
    FUZZ_CHECK (target, code == 0 || code == 1 || code == 2 || code == 130, "exit code " + juce::String (code));

    const auto written = namesIn (workspace.out);
    if (code == RenderResult::success)
    {
        FUZZ_CHECK (target, result.error.isEmpty(), "success with the error '" + result.error + "'");
        FUZZ_CHECK (target, written == juce::StringArray (output.getFileName()), "the output folder holds " + written.joinIntoString (", "));

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
        FUZZ_CHECK (target, reader != nullptr, "the output cannot be read back");
        FUZZ_CHECK (target, reader->numChannels == 2 && reader->sampleRate == 8000.0 && reader->lengthInSamples == 400,
                    juce::String (reader->numChannels) + " channels, " + juce::String (reader->sampleRate) + " Hz, "
                        + juce::String (reader->lengthInSamples) + " frames");
        FUZZ_CHECK (target, std::isfinite (result.summary.peakDb) && std::isfinite (result.summary.rmsDb), "summary levels");
    }
    else
    {
        FUZZ_CHECK (target, result.error.isNotEmpty() && ! result.error.containsAnyOf ("\r\n"), "error '" + result.error + "'");
        FUZZ_CHECK (target, written.isEmpty(), "a failed render left " + written.joinIntoString (", "));
    }

    finishInput (target, full);
    return 0;
}
