#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/EditorWebView.h"
#include "editor/NativeBridge.h"
#include "editor/TorVexelLookAndFeel.h"
#include "editor/WindowSizing.h"
#include "engine/TorVexelAudioProcessor.h"

#include <array>
#include <memory>

// The processor's editor: one web view showing the embedded page, behind a splash until the page
// is laid out. The parameters the page shows reach it through relays; everything else through the
// native functions of TorVexelNativeBridge; the page fetches the live readings (LiveReadings).
class TorVexelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer,
                                     private TorVexelNativeBridge::Host,
                                     private TorVexelAudioProcessor::MidiListener
{
public:
    explicit TorVexelAudioProcessorEditor (TorVexelAudioProcessor&);
    ~TorVexelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void endSplash();

    bool isSplashActive() const noexcept { return splashActive; }

private:
    void timerCallback() override;

    // TorVexelNativeBridge::Host
    void evaluateScript (const juce::String& script) override;
    void requestWindowResize (int width, int height) override;
    void setZoom (int percent) override;
    void setWindowSize (int width, int height) override;
    juce::String getWindowSizeJson() override;
    void repaintEditor() override;
    void hideLoadingOverlay() override;
    void releaseFocus() override;
    void launchDialog (const TorVexelNativeBridge::DialogSpec&, std::function<void (const juce::File&)> onChosen) override;

    double millisSinceStart() const;

    // TorVexelAudioProcessor::MidiListener: what MIDI did reaches the page.
    void midiPresetLoaded (const PresetLoadHints& hints, int program, const juce::String& name) override;
    void midiTunerChanged (bool open) override;
    void midiCableChanged (int source, int destination, bool connected) override;
    void midiBindingLearnt (const MidiBinding& binding) override;
    std::uint32_t lastMidiActivity = 0;

    TorVexelAudioProcessor& processorRef;
    DynamicAspectConstrainer aspectConstrainer;
    TorVexelLookAndFeel lookAndFeel;
    const juce::File timingLog;
    WindowSizing::Sizer sizer;
    TorVexelNativeBridge bridge;

    // The web view with a relay for each parameter the page binds (the parameter table's
    // PageBinding), usually started by the application before this editor.
    std::unique_ptr<EditorWebView> web;
    EditorWebView::WebView* webView = nullptr;

    int splashTicks = 0;
    bool splashActive = true;
    double loadStartMs = 0.0;

    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboAttachments;

    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorVexelAudioProcessorEditor)
};
