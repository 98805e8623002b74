#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/LiveReadings.h"
#include "editor/NativeBridge.h"

#include <array>
#include <memory>
#include <vector>

// The web view that shows the page, with a relay for each parameter the page binds. Starting
// it costs most of a second (the web view runs in a process of its own, which loads GTK and
// WebKit before it can show anything), so the application starts one ahead of the editor, in
// parallel with its audio set-up, and the editor takes it over. Native calls the page makes before
// an editor is attached wait and are answered once one is.
class EditorWebView
{
public:
    // The relay of one parameter the page binds: the one of its binding's kind is set.
    struct Relay
    {
        const TorVexelParameters::ParameterRow* entry = nullptr;
        std::unique_ptr<juce::WebSliderRelay> slider;
        std::unique_ptr<juce::WebToggleButtonRelay> toggle;
        std::unique_ptr<juce::WebComboBoxRelay> comboBox;
    };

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
    void setReadingsSource (const TorVexelAudioProcessor* processor) noexcept { readingsSource = processor; readingsFlow = {}; }

    WebView& view() noexcept { return *webView; }
    // One relay per parameter the page binds, in the parameter table's order.
    std::vector<Relay>& relays() noexcept { return parameterRelays; }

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

    std::vector<Relay> parameterRelays;
    std::unique_ptr<WebView> webView;

    TorVexelNativeBridge* bridge = nullptr;
    const TorVexelAudioProcessor* readingsSource = nullptr;
    LiveReadings::Flow readingsFlow;
    std::vector<PendingCall> pending;

    JUCE_DECLARE_NON_COPYABLE (EditorWebView)
};
