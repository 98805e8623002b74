#pragma once

#include "io/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// What the program accepts in a WAV or AIFF file. Nothing a real guitar recording or cabinet
// response holds comes near these; they keep a damaged or hostile file from costing unbounded
// time or memory.
struct AudioFileLimits
{
    int maxChannels = 64;
    double minSampleRate = 8000.0;
    double maxSampleRate = 768000.0;
    double maxSeconds = 0.0;   // 0: as long as the file's audio is

    // A recording to play through the amplifier.
    static AudioFileLimits forRecording() { return {}; }
    // A cabinet impulse response: a few seconds at most, a few channels.
    static AudioFileLimits forImpulseResponse() { return { 8, 8000.0, 768000.0, 10.0 }; }
};

struct OpenedAudioFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // Empty when the reader is there; otherwise one phrase to follow the file's name, such as
    // "has 1441 channels; at most 64 are supported".
    juce::String problem;
};

// Opens a WAV (RIFF, RF64) or AIFF (AIFF, AIFC) file for reading its samples.
//
// The file's chunk table is read here first, against the file's real size: only the format and
// audio chunks are taken, an audio chunk that claims more than the file holds is cut to what it
// holds, and the framework's reader is then given a clean stream made of those two chunks alone.
// It never sees a metadata chunk (whose sizes it would trust), so the reader's view of the file
// is bounded by what is really there. 64-bit float files, which the framework's reader does not
// handle, are read here.
OpenedAudioFile openAudioFile (const juce::File& file, const AudioFileLimits& limits);

// The same for bytes already in memory.
OpenedAudioFile openAudioData (juce::MemoryBlock data, const AudioFileLimits& limits);
