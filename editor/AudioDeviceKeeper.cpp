/*
 * Polls the device manager and moves between a playing and a searching state. start() makes the
 * first attempt and hands over to check(), which either records the setup of a playing device or
 * reports the loss and lets tryReopen() pick what to open: the setup that last ran, else the saved
 * XML, else whatever is present. The flag searching tells a device being looked for from one the
 * player closed, and reason holds the last line reported until a device plays again.
 */
#include "editor/AudioDeviceKeeper.h"

#include "editor/AudioStatus.h"

AudioDeviceKeeper::AudioDeviceKeeper (juce::AudioDeviceManager& managerIn, std::unique_ptr<juce::XmlElement> savedSetup,
                                      int numInputChannels, int numOutputChannels)
    : manager (managerIn), saved (std::move (savedSetup)), numInputs (numInputChannels), numOutputs (numOutputChannels)
{
}

AudioDeviceKeeper::~AudioDeviceKeeper()
{
    stopTimer();
}

void AudioDeviceKeeper::start()
{
    // The final true lets the manager fall back to a default device if the saved one does not
    // open. tryReopen() passes false, so waiting for the saved device does not end on another one.
    manager.initialise (numInputs, numOutputs, saved.get(), true);
    if (! deviceRunning())
    {
        // Set before check() runs, which would otherwise take the missing device for the player's
        // own choice and return without looking for one.
        searching = true;
        lost (reasonForNoDevice());
    }
    check();
    startTimer (1000);
}

bool AudioDeviceKeeper::deviceRunning() const
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

void AudioDeviceKeeper::lost (const juce::String& why)
{
    const auto line = why.upToFirstOccurrenceOf ("\n", false, false).trim();
    // A search that keeps failing gives the same line each second, so only a changed reason
    // reaches the log and the page.
    if (line == reason)
        return;
    reason = line;
    juce::Logger::writeToLog ("TorVexel: no audio: " + reason);
    AudioStatus::setNoAudio (reason);
}

void AudioDeviceKeeper::check()
{
    if (deviceRunning())
    {
        if (reason.isNotEmpty())
        {
            reason.clear();
            AudioStatus::setNoAudio ({});
        }
        searching = false;
        // Refreshed on each check while the device plays, so a change made in the audio settings
        // is what a later reopening restores.
        lastRunning = manager.getAudioDeviceSetup();
        lastType = manager.getCurrentAudioDeviceType();
        return;
    }

    if (auto* device = manager.getCurrentAudioDevice())
    {
        // Read before closeAudioDevice() below, which destroys the device and its error text.
        const auto error = device->getLastError();
        const auto setup = manager.getAudioDeviceSetup();
        // A device the player left without channels in the audio settings is not broken.
        if (error.isEmpty() && setup.inputChannels.isZero() && setup.outputChannels.isZero())
            return;

        // Closed at once: a dead JACK client is closed properly, and a failed sound card is
        // let go for the next attempt to open it.
        lost (error.isNotEmpty() ? (device->getTypeName() == "JACK" ? error : "Audio device error: " + error)
                                 : juce::String ("The audio device stopped"));
        manager.closeAudioDevice();
        searching = true;
    }
    else if (! searching)
    {
        // Nothing open that the keeper closed: the player chose no device in the audio settings.
        lost ("No audio device is open");
        return;
    }

    // Also reached in the check that has just closed a device, so one that is already back opens
    // without waiting for the next tick. On failure searching stays set and the timer tries again.
    if (tryReopen())
    {
        auto* device = manager.getCurrentAudioDevice();
        juce::Logger::writeToLog ("TorVexel: audio device open: " + manager.getCurrentAudioDeviceType() + " " + device->getName() + ", "
                                  + juce::String (device->getCurrentSampleRate()) + " Hz, "
                                  + juce::String (device->getCurrentBufferSizeSamples()) + " samples a block");
        searching = false;
        reason.clear();
        AudioStatus::setNoAudio ({});
        lastRunning = manager.getAudioDeviceSetup();
        lastType = manager.getCurrentAudioDeviceType();
        if (onDeviceReopened)
            onDeviceReopened();
    }
}

bool AudioDeviceKeeper::tryReopen()
{
    const auto findType = [this] (const juce::String& name) -> juce::AudioIODeviceType*
    {
        for (auto* type : manager.getAvailableDeviceTypes())
            if (type->getTypeName() == name)
                return type;
        return nullptr;
    };
    const auto isThere = [] (juce::AudioIODeviceType& type, const juce::String& input, const juce::String& output)
    {
        // An empty name places no demand on its direction: input "" with output "Card A" only
        // looks for "Card A" among the outputs. Two empty names never match.
        return (input.isNotEmpty() || output.isNotEmpty())
            && (input.isEmpty() || type.getDeviceNames (true).contains (input))
            && (output.isEmpty() || type.getDeviceNames (false).contains (output));
    };

    if (lastRunning.has_value())
    {
        // The device that ran, with the settings it ran with.
        auto* type = findType (lastType);
        if (type == nullptr)
            return false;
        // The type lists names from its latest scan, so without a new one a returned device would
        // not be found.
        type->scanForDevices();
        if (! isThere (*type, lastRunning->inputDeviceName, lastRunning->outputDeviceName))
            return false;
        // The type goes first because the setup's device names are looked up within the current
        // type. Passing false here and below keeps the reopening from being recorded as the
        // player's explicit choice.
        if (manager.getCurrentAudioDeviceType() != lastType)
            manager.setCurrentAudioDeviceType (lastType, false);
        const auto error = manager.setAudioDeviceSetup (*lastRunning, false);
        if (error.isNotEmpty())
            lost (error);
        return error.isEmpty() && deviceRunning();
    }

    if (saved != nullptr)
    {
        // The device of the saved settings, once it is there.
        auto* type = findType (saved->getStringAttribute ("deviceType"));
        if (type == nullptr)
            return false;
        type->scanForDevices();
        // A single audioDeviceName stands for both directions and wins over the separate input and
        // output names.
        const auto device = saved->getStringAttribute ("audioDeviceName");
        const auto input = device.isNotEmpty() ? device : saved->getStringAttribute ("audioInputDeviceName");
        const auto output = device.isNotEmpty() ? device : saved->getStringAttribute ("audioOutputDeviceName");
        if (! isThere (*type, input, output))
            return false;
        manager.initialise (numInputs, numOutputs, saved.get(), false);
        return deviceRunning();
    }

    // A first start: whatever device appears first, as the framework would choose at a start.
    bool any = false;
    // Every type is scanned even after a device was found, so initialise() below chooses from
    // fresh lists.
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        any = any || ! type->getDeviceNames (false).isEmpty() || ! type->getDeviceNames (true).isEmpty();
    }
    if (! any)
        return false;
    manager.initialise (numInputs, numOutputs, nullptr, false);
    return deviceRunning();
}

juce::String AudioDeviceKeeper::reasonForNoDevice() const
{
    if (saved != nullptr)
        return saved->getStringAttribute ("deviceType") == "JACK" ? "No JACK server is running" : "The audio device is not there";
    return "No sound card found and no JACK server running";
}
