// A preset file's text through the preset loader, as the load dialog, the preset menu and the
// command-line renderer reach it.
//
// Input: the first byte picks the way in (load with hints, apply, or by name from the folder);
// the rest is the file's bytes.
// After any input: a refused file changed nothing; an applied one leaves every parameter in its
// range and an input destination the page can draw; the output is finite; nothing outside the
// preset folder changed; and the preset the processor then saves loads back to itself.

#include "fuzz/FuzzSupport.h"

namespace
{
constexpr const char* target = "preset";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    static ProcessorRun run;
    auto& processor = run.processor;
    const auto& watched = run.watched;
    auto& workspace = Workspace::get();

    run.restore();

    InputReader in (data, size);
    const auto way = in.byte() % 3;
    const auto bytes = in.rest();

    const auto file = workspace.presets.getChildFile ("fuzzed.TVpreset");
    writeFile (target, file, bytes.getData(), bytes.getSize());

    const auto before = processor->createPresetText();
    bool applied = false;

    if (way == 0)
    {
        const auto hints = processor->loadUserPresetFile (file);
        applied = hints.applied;
        FUZZ_CHECK (target, hints.inputDest >= 0 && hints.inputDest <= 11, "input destination " + juce::String (hints.inputDest));
    }
    else if (way == 1)
    {
        applied = processor->applyUserPresetFile (file);
    }
    else
    {
        const auto hints = processor->loadUserPresetByName ("fuzzed");
        applied = hints.applied;
        FUZZ_CHECK (target, hints.inputDest >= 0 && hints.inputDest <= 11, "input destination " + juce::String (hints.inputDest));
    }

    if (! applied)
        FUZZ_CHECK (target, processor->createPresetText() == before, "a refused preset changed the processor");

    checkParameters (target, *processor);
    checkOutputFinite (target, *processor);

    // The preset the processor saves now must load back to the same preset.
    const auto saved = workspace.presets.getChildFile ("saved.TVpreset");
    FUZZ_CHECK (target, processor->saveUserPresetFile (saved), "saving a preset failed");
    const auto savedText = processor->createPresetText();
    FUZZ_CHECK (target, processor->applyUserPresetFile (saved), "a preset the processor saved is refused");
    FUZZ_CHECK (target, processor->createPresetText() == savedText,
                "a saved preset does not load back to itself:\n" + savedText + "\n---\n" + processor->createPresetText());
    checkParameters (target, *processor);

    workspace.checkUnchanged (target, watched);
    workspace.clearFreeFolders();
    return 0;
}
