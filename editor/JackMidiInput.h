#pragma once

#include "editor/JackAudioDevice.h"
#include "engine/MidiInbox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

typedef struct _jack_port jack_port_t;

// The application's JACK MIDI input: a MIDI port "midi_in" on the application's own JACK client,
// beside its audio ports, so a footswitch connected through JACK or PipeWire reaches the
// amplifier. It rides on every client the JACK device opens, so it comes back with the server as
// the audio ports do, and its connections are remembered with theirs. Each cycle, before the
// audio callback, the port's short messages go into the processor's MIDI inbox, which
// processBlock reads in the same cycle.
class JackMidiInput final : public JackAudioDevice::ClientHook
{
public:
    explicit JackMidiInput (MidiInbox& inbox);
    ~JackMidiInput() override;

    // The input of the application's processor (null when it is not the amplifier).
    static std::unique_ptr<JackMidiInput> create (juce::AudioProcessor* processor);

    // Stops handing messages to the inbox (its processor is about to go); waits for a cycle in
    // progress to finish.
    void detach() noexcept;

    static constexpr const char* portName = "midi_in";

    void clientOpened (jack_client_t* client) override;
    void process (jack_nframes_t numFrames) noexcept override;
    void clientClosing (jack_client_t* client) override;
    juce::StringArray inputPortNames() const override { return { portName }; }

private:
    std::atomic<MidiInbox*> inbox;
    std::atomic<jack_port_t*> port { nullptr };
    std::atomic<bool> busy { false };
};
