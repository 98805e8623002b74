#include "editor/JackMidiInput.h"

#include "engine/TorVexelAudioProcessor.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>
#include <thread>

namespace
{
// The functions the port needs, from the JACK library the device already loaded (the
// application starts on a system without it, so nothing here is linked).
struct MidiApi
{
    decltype (&::jack_port_register) port_register = nullptr;
    decltype (&::jack_port_unregister) port_unregister = nullptr;
    decltype (&::jack_port_get_buffer) port_get_buffer = nullptr;
    decltype (&::jack_midi_get_event_count) get_event_count = nullptr;
    decltype (&::jack_midi_event_get) event_get = nullptr;
    bool loaded = false;

    MidiApi()
    {
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
            return;

        const auto load = [handle] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };
        loaded = load (port_register, "jack_port_register") && load (port_unregister, "jack_port_unregister")
              && load (port_get_buffer, "jack_port_get_buffer") && load (get_event_count, "jack_midi_get_event_count")
              && load (event_get, "jack_midi_event_get");
        // The handle stays open: the library stays loaded while the application runs.
    }
};

// Asked for when the first client opens: the device has loaded the library by then.
MidiApi& midiApi()
{
    static MidiApi instance;
    return instance;
}
} // namespace

JackMidiInput::JackMidiInput (MidiInbox& midiInbox) : inbox (&midiInbox) {}

JackMidiInput::~JackMidiInput()
{
    detach();
}

std::unique_ptr<JackMidiInput> JackMidiInput::create (juce::AudioProcessor* processor)
{
    auto* amplifier = dynamic_cast<TorVexelAudioProcessor*> (processor);
    return amplifier != nullptr ? std::make_unique<JackMidiInput> (amplifier->getMidiInbox()) : nullptr;
}

void JackMidiInput::detach() noexcept
{
    inbox.store (nullptr);
    // The cycle that already took the inbox finishes with it; a server that died mid-cycle
    // leaves none to wait for.
    for (int spins = 0; busy.load() && spins < 200000; ++spins)
        std::this_thread::yield();
}

void JackMidiInput::clientOpened (jack_client_t* client)
{
    auto& jack = midiApi();
    if (! jack.loaded)
    {
        juce::Logger::writeToLog ("JACK MIDI: the library has no MIDI functions; no midi_in");
        return;
    }
    auto* registered = jack.port_register (client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (registered == nullptr)
        juce::Logger::writeToLog ("JACK MIDI: the port midi_in could not be registered");
    port.store (registered);
}

void JackMidiInput::process (jack_nframes_t numFrames) noexcept
{
    busy.store (true);
    auto* box = inbox.load();
    auto* midiPort = port.load();
    if (box != nullptr && midiPort != nullptr)
    {
        auto& jack = midiApi();
        if (auto* buffer = jack.port_get_buffer (midiPort, numFrames))
        {
            const auto count = jack.get_event_count (buffer);
            for (jack_nframes_t i = 0; i < count; ++i)
            {
                jack_midi_event_t event {};
                // Anything but a short channel message (SysEx among them) is refused by the inbox.
                if (jack.event_get (&event, buffer, i) == 0)
                    box->push (event.buffer, (int) event.size);
            }
        }
    }
    busy.store (false);
}

void JackMidiInput::clientClosing (jack_client_t*)
{
    // The client's process callback no longer runs; the port goes with the client.
    port.store (nullptr);
}
