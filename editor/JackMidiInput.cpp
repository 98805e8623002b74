#include "editor/JackMidiInput.h"

#include "engine/TorVexelAudioProcessor.h"

#include <jack/jack.h>
#include <jack/midiport.h>

namespace
{
jack_client_t* asClient (void* c) { return static_cast<jack_client_t*> (c); }
jack_port_t* asPort (void* p) { return static_cast<jack_port_t*> (p); }

bool deviceIsJack (juce::AudioDeviceManager& devices)
{
    return devices.getCurrentAudioDevice() != nullptr && devices.getCurrentAudioDeviceType() == "JACK";
}
} // namespace

JackMidiInput::JackMidiInput (juce::AudioDeviceManager& devices, MidiInbox& midiInbox)
    : deviceManager (devices), inbox (midiInbox)
{
    timerCallback();
    startTimer (1000);
}

std::unique_ptr<JackMidiInput> JackMidiInput::create (juce::AudioDeviceManager& devices, juce::AudioProcessor* processor)
{
    auto* amplifier = dynamic_cast<TorVexelAudioProcessor*> (processor);
    return amplifier != nullptr ? std::make_unique<JackMidiInput> (devices, amplifier->getMidiInbox()) : nullptr;
}

JackMidiInput::~JackMidiInput()
{
    stopTimer();
    close (! serverGone.load());
}

void JackMidiInput::timerCallback()
{
    if (serverGone.exchange (false))
    {
        juce::Logger::writeToLog ("JACK MIDI: the server went away; midi_in closed");
        close (false);
    }

    const bool wanted = deviceIsJack (deviceManager);
    if (wanted && client == nullptr)
        open();
    else if (! wanted && client != nullptr)
        close (true);
}

void JackMidiInput::open()
{
    jack_status_t status {};
    auto* c = jack_client_open ("TorVexel MIDI", JackNoStartServer, &status);
    if (c == nullptr)
    {
        // Said once, not every second while no server runs.
        if (failedOpens++ == 0)
            juce::Logger::writeToLog ("JACK MIDI: no client (status " + juce::String ((int) status) + ")");
        return;
    }

    auto* p = jack_port_register (c, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (p == nullptr || jack_set_process_callback (c, &JackMidiInput::process, this) != 0)
    {
        juce::Logger::writeToLog ("JACK MIDI: the port midi_in could not be registered");
        jack_client_close (c);
        return;
    }
    jack_on_shutdown (c, &JackMidiInput::serverShutdown, this);

    client = c;
    port = p;
    if (jack_activate (c) != 0)
    {
        juce::Logger::writeToLog ("JACK MIDI: the client could not be activated");
        close (true);
        return;
    }

    failedOpens = 0;
    juce::Logger::writeToLog ("JACK MIDI: input port " + juce::String (jack_port_name (p)));
}

void JackMidiInput::close (bool serverAlive)
{
    if (client == nullptr)
        return;
    // After the server has gone the client only needs freeing.
    if (serverAlive)
        jack_deactivate (asClient (client));
    jack_client_close (asClient (client));
    client = nullptr;
    port = nullptr;
}

int JackMidiInput::process (unsigned int frames, void* self)
{
    auto& input = *static_cast<JackMidiInput*> (self);
    auto* buffer = jack_port_get_buffer (asPort (input.port), frames);
    if (buffer == nullptr)
        return 0;

    const auto count = jack_midi_get_event_count (buffer);
    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (jack_midi_event_get (&event, buffer, i) == 0)
            input.inbox.push (event.buffer, (int) event.size);
    }
    return 0;
}

void JackMidiInput::serverShutdown (void* self)
{
    // A JACK thread: only flags it for the message thread.
    static_cast<JackMidiInput*> (self)->serverGone.store (true);
}
