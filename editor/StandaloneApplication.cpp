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

#include <juce_audio_plugin_client/detail/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/detail/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editor/EditorFiles.h"
#include "editor/EditorWebView.h"
#include "editor/JackMidiInput.h"

#include <atomic>
#include <csignal>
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
            jackMidi = JackMidiInput::create (pluginHolder->deviceManager, pluginHolder->processor.get());
            return;
        }

        // The audio device opens first: the player hears the amplifier whatever the web view does.
        // Starting the web view blocks the message thread until its child process has set up its
        // toolkit and sent the handle of its window, which on a loaded machine took long enough
        // that the JACK ports appeared only many seconds after the start.
        auto holder = createPluginHolder();

        // The web view takes most of a second to start: it starts now, before the window and its
        // editor are built, and the editor takes it over.
        EditorWebView::prewarm();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            std::move (holder));
        mainWindow->setVisible (true);
        jackMidi = JackMidiInput::create (mainWindow->pluginHolder->deviceManager, mainWindow->pluginHolder->processor.get());
    }

    void shutdown() override
    {
        stopTimer();
        jackMidi = nullptr;
        pluginHolder = nullptr;
        mainWindow = nullptr;
        EditorWebView::releasePrewarmed();

        if (auto* settings = appProperties.getUserSettings())
        {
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
    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        return std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false, juce::String {},
                                                               nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts> {},
                                                               false);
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

    juce::ApplicationProperties appProperties;
    int ticksWithUnsavedSettings = 0;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<JackMidiInput> jackMidi;   // the JACK MIDI port, while the device is JACK
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TorVexelStandaloneApplication();
}
