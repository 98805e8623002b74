#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/NativeBridge.h"

#include <array>
#include <memory>
#include <vector>

// The web view that shows the page, with the nineteen parameter relays it is built with. Starting
// it costs most of a second (the web view runs in a process of its own, which loads GTK and
// WebKit before it can show anything), so the application starts one ahead of the editor, in
// parallel with its audio set-up, and the editor takes it over. Native calls the page makes before
// an editor is attached wait and are answered once one is.
class EditorWebView
{
public:
    // The relays' names, in the order of the editor's attachments.
    static constexpr const char* sliderIDs[] = { "bass", "middle", "treble", "presence", "preamp_gain", "master_volume",
                                                 "bias_adjust", "variac_voltage", "input_trim", "output_trim" };
    static constexpr const char* toggleIDs[] = { "bypass", "autogain", "mod_plexi_mid", "mod_beef", "mod_tight_bass", "spectrum_viz" };
    static constexpr const char* comboIDs[] = { "mod_gain_boost", "mod_input_warmth", "oversampling" };

    // The web view only ever shows the page served from inside the program.
    class WebView : public juce::WebBrowserComponent
    {
    public:
        using WebBrowserComponent::WebBrowserComponent;
        bool pageAboutToLoad (const juce::String& newURL) override;
    };

    EditorWebView();
    ~EditorWebView();

    // Starts a web view for the next editor (the standalone application, before its window opens).
    static void prewarm();
    // The web view started ahead, or a new one.
    static std::unique_ptr<EditorWebView> take();
    // Drops a web view that no editor took.
    static void releasePrewarmed();

    // Answers the page's native calls with this bridge from now on (and the calls that waited);
    // nullptr makes them wait again.
    void attach (TorVexelNativeBridge* bridge);

    // The processor whose live readings the page fetches (LiveReadings); nullptr while no editor
    // shows the page, when the page's requests for them find nothing.
    void setReadingsSource (const TorVexelAudioProcessor* processor) noexcept { readingsSource = processor; }

    WebView& view() noexcept { return *webView; }
    juce::WebSliderRelay& slider (size_t i) { return *sliderRelays[i]; }
    juce::WebToggleButtonRelay& toggle (size_t i) { return *toggleRelays[i]; }
    juce::WebComboBoxRelay& combo (size_t i) { return *comboRelays[i]; }

    // How long the relays and the web view took to create, in milliseconds, and whether that
    // happened ahead of the editor.
    double relaysMs = 0.0, webViewMs = 0.0;
    bool startedAhead = false;

private:
    struct PendingCall
    {
        juce::String name;
        juce::Array<juce::var> args;
        juce::WebBrowserComponent::NativeFunctionCompletion completion;
    };

    juce::WebBrowserComponent::Options buildOptions();

    std::array<std::unique_ptr<juce::WebSliderRelay>, 10> sliderRelays;
    std::array<std::unique_ptr<juce::WebToggleButtonRelay>, 6> toggleRelays;
    std::array<std::unique_ptr<juce::WebComboBoxRelay>, 3> comboRelays;
    std::unique_ptr<WebView> webView;

    TorVexelNativeBridge* bridge = nullptr;
    const TorVexelAudioProcessor* readingsSource = nullptr;
    std::vector<PendingCall> pending;

    JUCE_DECLARE_NON_COPYABLE (EditorWebView)
};
