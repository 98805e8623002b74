// A preset file's text through the preset loader, as the load dialog, the preset menu and the
// command-line renderer reach it.
//
// Input: the first byte picks the way in (load with hints, apply, or by name from the folder);
// the rest is the file's bytes.
// After every input: a refused file changed nothing the processor saves; an applied one leaves
// every parameter in its range and an input destination the page can draw, plays two blocks of
// finite output, and the preset the processor then saves loads back to itself; nothing outside
// the preset folder changed (the kernel's watch).
// A full input also: the reset gives the start state and preset again, a refused file leaves the
// preset text as it was, the save and load-back run whatever the input did, the output is finite
// until the processor has settled (the calibration a preset load asks for, its glide and the
// preset fade), and every watched file's record is compared.

#include "fuzz/FuzzSupport.h"

namespace
{
constexpr const char* target = "preset";
constexpr int fullEvery = 64;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    static ProcessorRun run (target);
    auto& processor = run.processor();
    auto& workspace = Workspace::get();
    const bool full = isFullInput (data, size, fullEvery);

    run.reset (full);

    InputReader in (data, size);
    const auto way = in.byte() % 3;
    const auto bytes = in.rest();

    const auto file = workspace.presets.getChildFile ("fuzzed.TVpreset");
    writeFile (target, file, bytes.getData(), bytes.getSize());

    bool applied = false;

    if (way == 0)
    {
        const auto hints = processor.loadUserPresetFile (file);
        applied = hints.applied;
        FUZZ_CHECK (target, hints.inputDest >= 0 && hints.inputDest <= 11, "input destination " + juce::String (hints.inputDest));
    }
    else if (way == 1)
    {
        applied = processor.applyUserPresetFile (file);
    }
    else
    {
        const auto hints = processor.loadUserPresetByName ("fuzzed");
        applied = hints.applied;
        FUZZ_CHECK (target, hints.inputDest >= 0 && hints.inputDest <= 11, "input destination " + juce::String (hints.inputDest));
    }

    if (! applied)
    {
        // The reset left the start preset (checked on full inputs).
        FUZZ_CHECK (target, run.isClean(), "a refused preset changed the processor");
        if (full)
            FUZZ_CHECK (target, processor.createPresetText() == run.initialPresetText(), "a refused preset changed the processor's preset");
    }

    run.checkParameters();

    // The preset the processor saves now must load back to the same preset. Untouched, it is the
    // start preset, which was checked to read back at the start.
    if (applied || full)
    {
        const auto saved = workspace.presets.getChildFile ("saved.TVpreset");
        FUZZ_CHECK (target, processor.saveUserPresetFile (saved), "saving a preset failed");
        const auto savedText = processor.createPresetText();
        FUZZ_CHECK (target, processor.applyUserPresetFile (saved), "a preset the processor saved is refused");
        FUZZ_CHECK (target, processor.createPresetText() == savedText,
                    "a saved preset does not load back to itself:\n" + savedText + "\n---\n" + processor.createPresetText());
        run.checkParameters();
    }

    if (full)
        checkOutputUntilSettled (target, processor);
    else if (applied)
        checkOutputFinite (target, processor, 2);

    finishInput (target, full);
    return 0;
}
