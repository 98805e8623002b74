#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/MidiInbox.h"

#include <atomic>
#include <memory>

// The application's JACK MIDI input: whenever the audio device is JACK, a JACK client of its own
// ("TorVexel MIDI", or the name the server gives it) with one MIDI input port, "midi_in", so a
// footswitch connected through JACK or PipeWire reaches the amplifier (the framework's JACK
// device has no MIDI). Its process callback only copies short messages into the processor's
// MIDI inbox; processBlock reads them as it reads the host's MIDI. When the server goes away
// the client is dropped, and a message-thread timer opens it again once the audio device is
// JACK again (a server restart), as the audio ports come back.
class JackMidiInput final : private juce::Timer
{
public:
    JackMidiInput (juce::AudioDeviceManager& devices, MidiInbox& inbox);
    ~JackMidiInput() override;

    // The input of the application's processor (null when it is not the amplifier).
    static std::unique_ptr<JackMidiInput> create (juce::AudioDeviceManager& devices, juce::AudioProcessor* processor);

    // Checks at once (the audio device was just opened again) instead of at the next tick.
    void deviceReopened() { timerCallback(); }

    bool isOpen() const noexcept { return client != nullptr; }

private:
    void timerCallback() override;
    void open();
    void close (bool serverAlive);
    static int process (unsigned int frames, void* self);
    static void serverShutdown (void* self);

    juce::AudioDeviceManager& deviceManager;
    MidiInbox& inbox;
    void* client = nullptr;     // jack_client_t
    void* port = nullptr;       // jack_port_t
    std::atomic<bool> serverGone { false };
    int failedOpens = 0;
};
