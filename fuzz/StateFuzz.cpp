// The plug-in state block as a host hands it back: raw bytes, or text wrapped in the framework's
// XML block (magic number, length, UTF-8 text), with the length true or lying.
//
// Input: the first byte picks the form; the rest is the block or the text.
// After every input: every parameter is within its range; a refused state changed nothing the
// processor saves; an accepted one reports a state that is stable (restoring it gives the same
// state again) and plays two blocks of finite output; nothing outside the preset folder changed
// (the kernel's watch).
// A full input also: the reset gives the start state again, the read-back runs whatever the
// input did, the output is finite until the processor has settled (calibration and glide of the
// automatic gain), and every watched file's record is compared.

#include "fuzz/FuzzSupport.h"

#include <cstring>

namespace
{
constexpr const char* target = "state";
constexpr int fullEvery = 64;

juce::MemoryBlock wrapped (const juce::MemoryBlock& text, juce::uint32 storedLength, bool terminated)
{
    juce::MemoryBlock block;
    const juce::uint32 magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
    const auto length = juce::ByteOrder::swapIfBigEndian (storedLength);
    block.append (&magic, 4);
    block.append (&length, 4);
    block.append (text.getData(), text.getSize());
    if (terminated)
        block.append ("", 1);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    static ProcessorRun run (target);
    auto& processor = run.processor();
    const bool full = isFullInput (data, size, fullEvery);

    run.reset (full);

    InputReader in (data, size);
    const auto form = in.byte() % 4;
    juce::MemoryBlock block;

    if (form == 0)
    {
        block = in.rest();
    }
    else if (form == 1 || form == 2)
    {
        const auto text = in.rest();
        block = wrapped (text, (juce::uint32) text.getSize() + 1, form == 1);
    }
    else
    {
        const auto storedLength = in.u32();
        block = wrapped (in.rest(), storedLength, in.boolean());
    }

    // An accepted state replaces the parameter tree; a refused one leaves the processor alone.
    const auto treeBefore = processor.parameters.state;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    const bool accepted = processor.parameters.state != treeBefore;

    run.checkParameters();
    if (! accepted)
        FUZZ_CHECK (target, run.isClean(), "a refused state changed the processor");

    // A refused state leaves the start state, whose read-back was checked at the start.
    if (accepted || full)
    {
        const auto reported = stateOf (processor);
        processor.setStateInformation (reported.getData(), (int) reported.getSize());
        const auto again = stateOf (processor);
        // The text after the block's 8-byte header, for the report.
        const auto textOf = [] (const juce::MemoryBlock& state)
        {
            return state.getSize() <= 8 ? juce::String()
                                        : juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 8);
        };
        FUZZ_CHECK (target, reported == again,
                    "the reported state changes when restored:\n" + textOf (reported) + "\n---\n" + textOf (again));
        run.checkParameters();
    }

    if (full)
        checkOutputUntilSettled (target, processor);
    else if (accepted)
        checkOutputFinite (target, processor, 2);

    finishInput (target, full);
    return 0;
}
