#pragma once

#include "engine/TorVexelAudioProcessor.h"
#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

struct RenderSummary
{
    juce::String input, output;   // full paths
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    double seconds = 0.0;         // length of the audio
    double renderSeconds = 0.0;   // wall time of reading, processing and writing it
    double realtimeFactor = 0.0;  // seconds / renderSeconds
    double peakDb = 0.0;          // of the written samples, both channels
    double rmsDb = 0.0;
};

struct RenderResult
{
    static constexpr int success = 0;
    static constexpr int failed = 1;
    static constexpr int badInput = 2;
    static constexpr int interrupted = 130;

    int exitCode = failed;
    juce::String error;   // one line; empty on success
    RenderSummary summary;
};

struct RenderProgress
{
    juce::int64 framesDone = 0, totalFrames = 0;
    double sampleRate = 0.0;
    double elapsedSeconds = 0.0;
};

using RenderProgressCallback = std::function<void (const RenderProgress&)>;

// Renders INPUT to OUTPUT as the options say. Everything the options name is checked before any
// file is written; OUTPUT appears (or is replaced) only when the whole render has succeeded. The
// progress callback is called after every block; setting the cancel flag stops the render.
RenderResult renderFile (const RenderOptions& options,
                         const RenderProgressCallback& progress = {},
                         const std::atomic<bool>* cancel = nullptr);

// The one-line JSON summary: input, output, sampleRate, frames, seconds, renderSeconds,
// realtimeFactor, peakDb, rmsDb, in that order, without spaces.
juce::String renderSummaryToJson (const RenderSummary& summary);

// The written samples as the 32-bit integers a fixed-point file writer takes, exactly as the
// framework's writer converts floats (the render converts them itself, faster).
void convertForWriting (const float* data, int* destination, int n) noexcept;

// "[#####-----]  50%  0:01.2  183.4x realtime" (no carriage return or newline).
juce::String formatProgressLine (const RenderProgress& progress);

// Peak and RMS levels in dB for digital silence.
inline constexpr double silenceDb = -200.0;
