// The plug-in state block as a host hands it back: raw bytes, or text wrapped in the framework's
// XML block (magic number, length, UTF-8 text), with the length true or lying.
//
// Input: the first byte picks the form; the rest is the block or the text.
// After any input: every parameter is within its range, the output is finite, nothing outside
// the preset folder changed, and the state the processor then reports is stable (restoring it
// gives the same state again).

#include "fuzz/FuzzSupport.h"

#include <cstring>

namespace
{
constexpr const char* target = "state";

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
    static ProcessorRun run;
    auto& processor = run.processor;
    const auto& watched = run.watched;

    run.restore();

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

    processor->setStateInformation (block.getData(), (int) block.getSize());

    checkParameters (target, *processor);
    checkOutputFinite (target, *processor);

    // What the processor now reports must restore to itself.
    const auto reported = stateOf (*processor);
    processor->setStateInformation (reported.getData(), (int) reported.getSize());
    const auto again = stateOf (*processor);
    // The text after the block's 8-byte header, for the report.
    const auto textOf = [] (const juce::MemoryBlock& state)
    {
        return state.getSize() <= 8 ? juce::String()
                                    : juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 8);
    };
    FUZZ_CHECK (target, reported == again,
                "the reported state changes when restored:\n" + textOf (reported) + "\n---\n" + textOf (again));
    checkParameters (target, *processor);

    Workspace::get().checkUnchanged (target, watched);
    Workspace::get().clearFreeFolders();
    return 0;
}
