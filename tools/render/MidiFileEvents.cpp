/*
 * Reads a MIDI file in two passes and yields its channel messages placed by sample number. The
 * first pass walks the raw bytes with a bounds-checked cursor, header first and then track by
 * track, and stops at the first problem with a phrase that says what is wrong. Only bytes that
 * pass go on to JUCE's parser, whose tick times become seconds, then samples, before the tracks
 * are merged into one sorted list. A refusal comes back in the result's problem text with no
 * events beside it.
 */
#include "tools/render/MidiFileEvents.h"

#include "io/RegularFile.h"

#include <algorithm>
#include <cmath>

namespace
{
struct Reader
{
    const juce::uint8* p;
    const juce::uint8* end;

    size_t remaining() const noexcept { return (size_t) (end - p); }

    // Big-endian, at most four bytes. When too few remain it returns false with the cursor and the
    // value untouched.
    bool bigEndian (int bytes, juce::uint32& value) noexcept
    {
        if (remaining() < (size_t) bytes)
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | *p++;
        return true;
    }

    // A variable-length quantity: at most four bytes.
    bool variableLength (juce::uint32& value) noexcept
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (p >= end)
                return false;
            const auto byte = *p++;
            // Seven bits per byte, high bits first: 0x81 0x48 gives 1 * 128 + 72 = 200. A fourth
            // byte that still has its top bit set makes the quantity malformed.
            value = (value << 7) | (byte & 0x7fu);
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }
};

int dataBytesOf (int status) noexcept
{
    // The low four bits are the channel, so 0xc5 counts as 0xc0 and takes one data byte, while
    // 0x93 takes two.
    const int type = status & 0xf0;
    return type == 0xc0 || type == 0xd0 ? 1 : 2;
}

// Walks one track's events within its chunk; an empty string when every event is whole.
juce::String checkTrack (Reader track, int& events)
{
    int runningStatus = 0;
    while (track.p < track.end)
    {
        juce::uint32 delta = 0, length = 0;
        if (! track.variableLength (delta) || track.p >= track.end)
            return "an event's time is malformed or cut off";

        // Only peeked at: under running status this byte is already the first data byte, and the
        // loop below must still read it.
        const int first = *track.p;
        if (first == 0xff || first == 0xf0 || first == 0xf7)
        {
            // A meta event has a type byte between its status and its length, SysEx does not. The
            // step can pass the end, so the position is tested before anything more is read.
            track.p += first == 0xff ? 2 : 1;
            if (track.p > track.end || ! track.variableLength (length) || length > track.remaining())
                return first == 0xff ? "a meta event runs past its track" : "a SysEx message runs past its track";
            track.p += length;
            // Running status does not survive a meta event or SysEx; the next message must bring
            // its own status byte.
            runningStatus = 0;
        }
        else
        {
            int status = runningStatus;
            if (first >= 0x80)
            {
                if (first > 0xef)
                    return "there is a system message (" + juce::String::toHexString (first) + ") that does not belong in a file";
                status = first;
                ++track.p;
            }
            else if (status == 0)
                return "a data byte has no status before it";

            runningStatus = status;
            const int needed = dataBytesOf (status);
            if (track.remaining() < (size_t) needed)
                return "a message is cut off";
            for (int i = 0; i < needed; ++i)
                if (*track.p++ >= 0x80)
                    return "a message is cut off";
        }

        // Meta events and SysEx count too, although they are dropped later.
        if (++events > MidiFileReading::maxEvents)
            return "there are more than " + juce::String (MidiFileReading::maxEvents) + " events";
    }
    return {};
}

juce::String checkFile (const juce::uint8* data, size_t size)
{
    Reader file { data, data + size };
    juce::uint32 tag = 0, length = 0, format = 0, tracks = 0, division = 0;
    if (! file.bigEndian (4, tag) || tag != 0x4d546864 /* MThd */)
        return "does not start with a MIDI file header";
    if (! file.bigEndian (4, length) || length != 6 || ! file.bigEndian (2, format) || ! file.bigEndian (2, tracks) || ! file.bigEndian (2, division))
        return "has a header that is not six bytes long";
    if (format > 1)
        return "is of format " + juce::String (format) + " (only formats 0 and 1 are played)";
    if (tracks == 0 || (format == 0 && tracks != 1))
        return "has a header that announces " + juce::String (tracks) + " tracks";

    if ((division & 0x8000) != 0)
    {
        // The high byte is a negative frame rate and the low byte the ticks per frame: 0xe728
        // means 25 frames per second with 40 ticks each.
        const int framesPerSecond = -(int) (juce::int8) (division >> 8);
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) || (division & 0xff) == 0)
            return "has an SMPTE time division that is not one";
    }
    else if (division == 0)
        return "has a time division of zero";

    // Carried across the tracks, so the limit applies to the whole file.
    int events = 0;
    for (juce::uint32 t = 0; t < tracks; ++t)
    {
        if (! file.bigEndian (4, tag) || ! file.bigEndian (4, length))
            return "ends before track " + juce::String (t + 1) + " of " + juce::String (tracks);
        if (tag != 0x4d54726b /* MTrk */)
            return "has a chunk in place of track " + juce::String (t + 1) + " that is not a track";
        if (length == 0 || length > file.remaining())
            return "has a track " + juce::String (t + 1) + (length == 0 ? " that is empty" : " that runs past the end of the file");
        if (const auto problem = checkTrack ({ file.p, file.p + length }, events); problem.isNotEmpty())
            return "has a track " + juce::String (t + 1) + " where " + problem;
        // checkTrack walked its own copy of the cursor, so this one still stands at the track's
        // first byte.
        file.p += length;
    }
    return {};
}
} // namespace

MidiFileEvents MidiFileReading::parse (const void* data, size_t size, double sampleRate)
{
    MidiFileEvents result;
    if (data == nullptr || size == 0)
    {
        result.problem = "is empty";
        return result;
    }
    if ((juce::int64) size > maxFileBytes)
    {
        result.problem = "is larger than " + juce::String (maxFileBytes / (1024 * 1024)) + " MB";
        return result;
    }
    if (result.problem = checkFile (static_cast<const juce::uint8*> (data), size); result.problem.isNotEmpty())
        return result;

    juce::MidiFile midiFile;
    // Reads the caller's bytes in place, without a copy.
    juce::MemoryInputStream stream (data, size, false);
    if (! midiFile.readFrom (stream, false))
    {
        result.problem = "could not be read as a MIDI file";
        return result;
    }
    // Timestamps are in ticks until here; the multiplication by the sample rate below needs
    // seconds.
    midiFile.convertTimestampTicksToSeconds();

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        for (const auto* holder : *midiFile.getTrack (t))
        {
            const auto& message = holder->message;
            if (message.isMetaEvent() || message.isSysEx())
                continue;
            // An event at 0.5 s lands on sample 24000 at 48000 Hz.
            const double samples = message.getTimeStamp() * sampleRate;
            // An event with an unusable time is skipped, not the file. The upper bound stays below
            // 2^53, where a double still holds every whole number and the rounded value fits 64
            // bits.
            if (! std::isfinite (samples) || samples < 0.0 || samples > 9.0e15)
                continue;
            result.events.push_back ({ (juce::int64) std::llround (samples), message });
        }

    // Merged by time; those at the same time keep their tracks' and the file's order.
    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const TimedMidiMessage& a, const TimedMidiMessage& b) { return a.sample < b.sample; });
    return result;
}

MidiFileEvents MidiFileReading::read (const juce::File& file, double sampleRate)
{
    // Only a regular file is opened (a FIFO or a device is refused at once), of a sensible size.
    MidiFileEvents result;
    juce::MemoryBlock data;
    if (! RegularFile::readWhole (file, (size_t) maxFileBytes, data, result.problem))
        return result;
    return parse (data.getData(), data.getSize(), sampleRate);
}
