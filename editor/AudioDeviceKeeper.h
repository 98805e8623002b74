#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <optional>

// Keeps the standalone application's audio device playing through what happens to it on a
// desktop. Once a second, on the message thread, it looks at the device:
//  - a device that stopped (its JACK server went away, its sound card failed) is closed, the
//    reason goes to the page (AudioStatus) and the log, and the application goes on without it;
//  - while there is none it looks for the same device again (the same JACK server, the same
//    ALSA card) and opens it as soon as it is back, with the settings it ran with (the rate if
//    the device offers it, the buffer size, the input and output channels); the callback is
//    prepared for what the device really runs at, as at a start;
//  - an application that started without any device (no server, no card) opens the device of
//    its saved settings, or at a first start the default one, once it appears.
// A device the player closed in the audio settings is left closed.
class AudioDeviceKeeper final : private juce::Timer
{
public:
    // savedSetup: the device settings the application saved last time (nullptr at a first start);
    // the channel counts the application asks for.
    AudioDeviceKeeper (juce::AudioDeviceManager& manager, std::unique_ptr<juce::XmlElement> savedSetup,
                       int numInputChannels, int numOutputChannels);
    ~AudioDeviceKeeper() override;

    // Opens the saved device (or the default one) as the framework's start would, and starts
    // watching.
    void start();

    // Called on the message thread each time a device opened after a time without one (the
    // server came back, or appeared after a start without one).
    std::function<void()> onDeviceReopened;

    // Looks at the device now (the timer does this once a second).
    void check();

private:
    void timerCallback() override { check(); }
    bool deviceRunning() const;
    void lost (const juce::String& reason);
    bool tryReopen();
    juce::String reasonForNoDevice() const;

    juce::AudioDeviceManager& manager;
    const std::unique_ptr<juce::XmlElement> saved;
    const int numInputs, numOutputs;

    // The settings the device last ran with, and its type.
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> lastRunning;
    juce::String lastType;
    // Looking for the device again: after a loss, or from a start without one.
    bool searching = false;
    juce::String reason;

    JUCE_DECLARE_NON_COPYABLE (AudioDeviceKeeper)
};
