#pragma once

#include <juce_core/juce_core.h>

// Whether the application has an audio device that plays, as the page shows it: while it has
// none (the JACK server went away, the sound card failed, nothing to open at the start) the page
// shows "NO AUDIO" with the reason. Only the standalone application sets it; in a host the host
// owns the device and the reason stays empty.
namespace AudioStatus
{
// The reason there is no audio, in one line; empty while the device plays.
void setNoAudio (const juce::String& reason);
juce::String noAudioReason();
} // namespace AudioStatus
