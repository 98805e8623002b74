#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

typedef struct _jack_client jack_client_t;
typedef unsigned int jack_nframes_t;

// The standalone application's JACK device, in the place of the framework's. It lives through
// what JACK servers do on a desktop:
//  - the server going away (stopped, restarted by PipeWire, crashed) is noted without touching
//    the client from JACK's threads; isOpen() and isPlaying() then say false and getLastError()
//    says why, and closing the device closes the dead client properly (a client left open keeps
//    the library tied to the old server);
//  - the connections of its ports to other clients are remembered while it runs, and a device of
//    the same type opened later (the server is back) makes them again, those whose ports are not
//    there yet as soon as they appear; a first open connects to the physical ports as before;
//  - a new buffer size or rate from the server keeps the sound going (longer blocks are handed on
//    in pieces of the prepared size) and the audio callback is prepared again at the new size on
//    the message thread.
// The ports are named as the framework names them (in_1, in_2, out_1, out_2), one per port of
// the client chosen as input and output device ("system").
namespace JackAudioDevice
{
// Something else that owns ports on the application's JACK client, the JACK MIDI input among
// them. Its functions are called on every client the application opens, so after the server
// came back its ports come back too.
struct ClientHook
{
    virtual ~ClientHook() = default;
    // Message thread, before the client is activated: register ports here.
    virtual void clientOpened (jack_client_t* client) = 0;
    // Audio thread, every cycle before the audio callback (not while the device is stopped).
    virtual void process (jack_nframes_t numFrames) noexcept = 0;
    // Message thread, before the client is closed (its server may already be gone): forget the
    // ports; the client's process callback no longer runs.
    virtual void clientClosing (jack_client_t* client) = 0;
    // The short names of its input ports: their connections are remembered and made again with
    // the audio ports'.
    virtual juce::StringArray inputPortNames() const { return {}; }
};

// The hook of every client from now on (nullptr: none). Set it before the device opens; a
// device already open keeps the hook it had.
void setClientHook (ClientHook* hook);

// The device type, named "JACK" as the framework's, so saved audio settings name it; its clients
// take the given name.
std::unique_ptr<juce::AudioIODeviceType> createType (const juce::String& clientName);

// Puts this type in the place of the framework's JACK type in a device manager whose device is
// closed: the framework's removed, this one added after the others (where the framework puts
// JACK on Linux).
void replaceFrameworkType (juce::AudioDeviceManager& manager, const juce::String& clientName);
} // namespace JackAudioDevice
