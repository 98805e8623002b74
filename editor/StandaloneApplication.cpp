// The TorVexel application: JUCE's standalone plug-in window and device handling, with the
// defaults an instrument amplifier needs.
//  - The guitar is heard on first start: the wrapper's input mute (meant for microphones next
//    to speakers) starts off; the player can still switch it on in the audio settings.
//  - SIGTERM and SIGINT quit the application the normal way, so the plugin state and the
//    device setup are saved and the editor (with its web view processes) is torn down.
//  - A web view child process that dies does not take the application with it (SIGPIPE), and
//    neither does a file-size limit (SIGXFSZ).
//  - The settings file is saved through our checked writer, never the framework's own (which
//    takes a write cut off in its last bytes for success): a failed save leaves the earlier file.
//  - The audio device outlives its server: JACK is our own device type (JackAudioDevice), and
//    AudioDeviceKeeper closes a device that stopped, shows why on the page and opens it again
//    when it is back (also a device that was not there at the start).
//  - --help and --version print their text and end the program before anything is opened or
//    saved; the manual page is made from the --help text.

#include <juce_audio_plugin_client/detail/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/detail/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editor/AudioDeviceKeeper.h"
#include "editor/EditorFiles.h"
#include "editor/EditorWebView.h"
#include "editor/JackAudioDevice.h"
#include "editor/JackMidiInput.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
std::atomic<bool> quitSignalled { false };

extern "C" void onQuitSignal (int)
{
    quitSignalled.store (true);
}

void installQuitSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    // The web view runs in a child process that the editor writes to through a pipe. If that child
    // dies, a write would raise SIGPIPE and end the application without saving; ignored, the
    // write just fails and the application lives on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGPIPE, &ignore, nullptr);

    // Past a file-size limit a write fails and is reported (a preset not saved, the old file
    // kept) instead of ending the application.
    sigaction (SIGXFSZ, &ignore, nullptr);
}

juce::String applicationUsage()
{
    return "Usage: torvexel [--help | --version]\n"
           "\n"
           "Starts TorVexel, a guitar-amplifier simulator for circuit bending, in a window of its\n"
           "own: the amplifier's faceplate, the mods and power panel with the variac, and the\n"
           "patchbay. The guitar comes in and the amplifier goes out through the audio device\n"
           "chosen in its audio settings (the gear button): a JACK server, PipeWire's JACK layer\n"
           "or ALSA. SIGTERM or SIGINT quit it as closing the window does, saving the settings.\n"
           "Other arguments are ignored.\n"
           "\n"
           "Options:\n"
           "  --help       show this text\n"
           "  --version    print the version\n"
           "\n"
           "Files:\n"
           "  ~/.config/TorVexel.settings      the audio device and the last sound\n"
           "  ~/.config/TorVexel/Presets/      user presets (.TVpreset files)\n"
           "  ~/.config/QuarnAudio/            the window size and the page's load times\n";
}
} // namespace

class TorVexelStandaloneApplication final : public juce::JUCEApplication,
                                            private juce::Timer
{
public:
    TorVexelStandaloneApplication()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        // Never saved by the framework itself: saveSettingsWhenChanged does it.
        options.millisecondsBeforeSaving = -1;
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        if (arguments.contains ("--help") || arguments.contains ("-h") || arguments.contains ("--version"))
        {
            const auto text = arguments.contains ("--version")
                                  ? juce::String ("torvexel " JucePlugin_VersionString "\n")
                                  : applicationUsage();
            std::fputs (text.toRawUTF8(), stdout);
            std::fflush (stdout);
            printedInformationOnly = true;
            quit();
            return;
        }

        installQuitSignalHandlers();

        // Without a session bus there is no accessibility bus either, and the web view process
        // would spend over a second looking for one before it shows anything. The web view
        // process inherits this environment.
        if (juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {}).isEmpty())
            setenv ("NO_AT_BRIDGE", "1", 0);
        startTimer (100);

        if (auto* settings = appProperties.getUserSettings(); settings != nullptr && ! settings->containsKey ("shouldMuteInput"))
            settings->setValue ("shouldMuteInput", false);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            pluginHolder = createPluginHolder();
            startAudio (*pluginHolder);
            return;
        }

        // The audio device opens first: the player hears the amplifier whatever the web view does.
        // Starting the web view blocks the message thread until its child process has set up its
        // toolkit and sent the handle of its window, which on a loaded machine took long enough
        // that the JACK ports appeared only many seconds after the start.
        auto holder = createPluginHolder();
        startAudio (*holder);

        // The web view takes most of a second to start: it starts now, before the window and its
        // editor are built, and the editor takes it over.
        EditorWebView::prewarm();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            std::move (holder));
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        if (printedInformationOnly)
            return;

        stopTimer();
        audioKeeper = nullptr;
        // The MIDI port's process callback lets go of the processor's inbox before the processor
        // goes; the port itself goes with the device, and the hook after it.
        if (jackMidi != nullptr)
            jackMidi->detach();
        pluginHolder = nullptr;
        mainWindow = nullptr;
        JackAudioDevice::setClientHook (nullptr);
        jackMidi = nullptr;
        EditorWebView::releasePrewarmed();

        if (auto* settings = appProperties.getUserSettings())
        {
            keepSavedAudioSetup (*settings);
            EditorFiles::saveSettings (*settings);
            // Saved or not, the framework's own writer must not try again when the settings go.
            settings->setNeedsToBeSaved (false);
        }
    }

    void systemRequestedQuit() override
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();

        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // The framework's holder opens its audio device as it is made, with the framework's JACK
    // device type. It is made with a setup that names no device, so it opens none; the device of
    // the saved setup is then opened with our JACK type in place (startAudio).
    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        auto* settings = appProperties.getUserSettings();
        savedAudioSetup = settings != nullptr ? settings->getXmlValue (audioSetupKey) : nullptr;

        juce::XmlElement noDevice ("DEVICESETUP");
        // The saved type stays the current one; at a first start none is named, and the default
        // device is then chosen from the types in the framework's order.
        noDevice.setAttribute ("deviceType", savedAudioSetup != nullptr ? savedAudioSetup->getStringAttribute ("deviceType") : juce::String());
        noDevice.setAttribute ("audioOutputDeviceName", juce::String());
        noDevice.setAttribute ("audioInputDeviceName", juce::String());
        if (settings != nullptr)
            settings->setValue (audioSetupKey, &noDevice);

        auto holder = std::make_unique<juce::StandalonePluginHolder> (settings, false, juce::String {},
                                                                      nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts> {},
                                                                      false);
        if (settings != nullptr)
        {
            if (savedAudioSetup != nullptr)
                settings->setValue (audioSetupKey, savedAudioSetup.get());
            else
                settings->removeValue (audioSetupKey);
        }
        return holder;
    }

    void startAudio (juce::StandalonePluginHolder& holder)
    {
        // The JACK MIDI port rides on every client the JACK device opens.
        jackMidi = JackMidiInput::create (holder.processor.get());
        JackAudioDevice::setClientHook (jackMidi.get());
        JackAudioDevice::replaceFrameworkType (holder.deviceManager, JucePlugin_Name);
        const auto inputs = holder.getNumInputChannels();
        audioKeeper = std::make_unique<AudioDeviceKeeper> (
            holder.deviceManager,
            savedAudioSetup != nullptr ? std::make_unique<juce::XmlElement> (*savedAudioSetup) : nullptr,
            inputs, holder.getNumOutputChannels());
        audioKeeper->start();
    }

    // The holder saves the device manager's setup at quit. While no device was ever opened that
    // is the setup without a device the holder was made with, which would open nothing at the
    // next start: the setup saved before is kept instead (or none, as at a first start).
    void keepSavedAudioSetup (juce::PropertiesFile& settings)
    {
        const auto written = settings.getXmlValue (audioSetupKey);
        if (written == nullptr || written->getStringAttribute ("audioOutputDeviceName").isNotEmpty()
            || written->getStringAttribute ("audioInputDeviceName").isNotEmpty() || written->hasAttribute ("audioDeviceName"))
            return;

        if (savedAudioSetup != nullptr)
            settings.setValue (audioSetupKey, savedAudioSetup.get());
        else
            settings.removeValue (audioSetupKey);
    }

    void timerCallback() override
    {
        if (quitSignalled.exchange (false))
            systemRequestedQuit();

        saveSettingsWhenChanged();
    }

    // Changed settings are saved three seconds after they were first seen changed (as the
    // framework would); a save that fails is tried again three seconds later.
    void saveSettingsWhenChanged()
    {
        auto* settings = appProperties.getUserSettings();
        if (settings == nullptr || ! settings->needsToBeSaved())
        {
            ticksWithUnsavedSettings = 0;
            return;
        }

        if (++ticksWithUnsavedSettings >= 30)
        {
            ticksWithUnsavedSettings = 0;
            EditorFiles::saveSettings (*settings);
        }
    }

    static constexpr const char* audioSetupKey = "audioSetup";

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::XmlElement> savedAudioSetup;
    bool printedInformationOnly = false;
    int ticksWithUnsavedSettings = 0;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<AudioDeviceKeeper> audioKeeper;
    std::unique_ptr<JackMidiInput> jackMidi;   // the JACK MIDI port on every JACK client; outlives the device
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TorVexelStandaloneApplication();
}
