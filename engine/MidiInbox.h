#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// MIDI from a source outside the host's own buffer (the application's JACK MIDI port): one
// producer thread pushes short messages, the audio thread moves them into a MidiBuffer that was
// sized once, at the start of its block. Neither side allocates, locks or waits; when the queue
// is full the newest messages are dropped (counted by the reader of the buffer as missing).
class MidiInbox
{
public:
    static constexpr int capacity = 512;

    MidiInbox() { scratch.ensureSize ((size_t) capacity * 16); }

    // The producer: a channel message of one to three bytes (anything longer is refused).
    bool push (const juce::uint8* data, int size) noexcept
    {
        if (data == nullptr || size < 1 || size > 3)
            return false;
        const auto scope = fifo.write (1);
        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;
        auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        slot.size = (std::uint8_t) size;
        for (int i = 0; i < size; ++i)
            slot.bytes[(size_t) i] = data[i];
        return true;
    }

    // The audio thread: every waiting message, at the block's first sample; empty when none.
    const juce::MidiBuffer& take() noexcept
    {
        scratch.clear();
        const int ready = fifo.getNumReady();
        if (ready == 0)
            return scratch;
        const auto scope = fifo.read (ready);
        const auto add = [this] (int start, int count)
        {
            for (int i = start; i < start + count; ++i)
                scratch.addEvent (slots[(size_t) i].bytes.data(), slots[(size_t) i].size, 0);
        };
        add (scope.startIndex1, scope.blockSize1);
        add (scope.startIndex2, scope.blockSize2);
        return scratch;
    }

private:
    struct Slot
    {
        std::array<juce::uint8, 3> bytes {};
        std::uint8_t size = 0;
    };

    juce::AbstractFifo fifo { capacity };
    std::array<Slot, capacity> slots {};
    juce::MidiBuffer scratch;
};
