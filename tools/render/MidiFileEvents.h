#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The events of a standard MIDI file on a timeline of samples: formats 0 and 1, the tempo map
// honoured (SMPTE time too), all tracks merged, in time order (events at the same time in the
// order of their tracks, then of the file). Meta events and SysEx are left out.
struct TimedMidiMessage
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

struct MidiFileEvents
{
    std::vector<TimedMidiMessage> events;
    juce::String problem;   // when the file is refused, a phrase to follow its name ("is empty"); empty otherwise
};

namespace MidiFileReading
{
// The largest file read, and the most events taken from one.
inline constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
inline constexpr int maxEvents = 1'000'000;

// The file's chunks are checked before any event is parsed: the header chunk ("MThd", length 6
// or more, format 0 or 1, at least one track, a division that is not zero), every chunk's length
// within the file, as many track chunks as the header announces, and each track a well-formed
// run of events (lengths within the chunk, no data byte without a status).
MidiFileEvents read (const juce::File& file, double sampleRate);
MidiFileEvents parse (const void* data, size_t size, double sampleRate);
} // namespace MidiFileReading
