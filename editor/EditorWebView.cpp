#include "editor/EditorWebView.h"

#include "editor/EditorResources.h"
#include "editor/LiveReadings.h"

namespace
{
std::unique_ptr<EditorWebView>& prewarmed()
{
    static std::unique_ptr<EditorWebView> instance;
    return instance;
}
} // namespace

bool EditorWebView::WebView::pageAboutToLoad (const juce::String& newURL)
{
    const auto allowed = EditorResources::isAllowedNavigation (newURL);
    if (! allowed)
        juce::Logger::writeToLog ("TorVexel: refused navigation to " + newURL);
    return allowed;
}

EditorWebView::EditorWebView()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (size_t i = 0; i < sliderRelays.size(); ++i)
        sliderRelays[i] = std::make_unique<juce::WebSliderRelay> (sliderIDs[i]);
    for (size_t i = 0; i < toggleRelays.size(); ++i)
        toggleRelays[i] = std::make_unique<juce::WebToggleButtonRelay> (toggleIDs[i]);
    for (size_t i = 0; i < comboRelays.size(); ++i)
        comboRelays[i] = std::make_unique<juce::WebComboBoxRelay> (comboIDs[i]);

    const auto afterRelays = juce::Time::getMillisecondCounterHiRes();
    relaysMs = afterRelays - start;

    webView = std::make_unique<WebView> (buildOptions());
    webViewMs = juce::Time::getMillisecondCounterHiRes() - afterRelays;

    // While no editor shows it the web view is as good as invisible: one pixel. X11 has no
    // zero-sized windows, so at 0 x 0 its embedded window kept its own size (46 x 46) and showed
    // as a white square over the editor's splash.
    webView->setBounds (0, 0, 1, 1);
    webView->setWantsKeyboardFocus (false);
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

EditorWebView::~EditorWebView()
{
    // Calls still waiting are answered, so no promise of the page is left hanging.
    for (auto& call : pending)
        call.completion (juce::var());
}

juce::WebBrowserComponent::Options EditorWebView::buildOptions()
{
    // No development-server origin: the page and everything it loads come from the program.
    auto options = juce::WebBrowserComponent::Options {}
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([this] (const auto& path) -> std::optional<juce::WebBrowserComponent::Resource>
                       {
                           // Asked for about 30 times a second: answered without a log line.
                           if (path == LiveReadings::path)
                           {
                               if (readingsSource == nullptr)
                                   return std::nullopt;
                               return LiveReadings::resource (*readingsSource);
                           }
                           return EditorResources::serve (path);
                       });

    for (const auto& name : TorVexelNativeBridge::functionNames())
    {
        options = options.withNativeFunction (name, [this, name] (const juce::Array<juce::var>& args,
                                                                  juce::WebBrowserComponent::NativeFunctionCompletion completion)
        {
            if (bridge == nullptr)
            {
                pending.push_back ({ name, args, std::move (completion) });
                return;
            }

            bridge->invoke (name, args, [&completion] (const juce::var& result) { completion (result); });
        });
    }

    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : comboRelays)
        options = options.withOptionsFrom (*relay);

    return options;
}

void EditorWebView::attach (TorVexelNativeBridge* newBridge)
{
    bridge = newBridge;
    if (bridge == nullptr)
        return;

    auto waiting = std::move (pending);
    pending.clear();
    for (auto& call : waiting)
        bridge->invoke (call.name, call.args, [&call] (const juce::var& result) { call.completion (result); });
}

void EditorWebView::prewarm()
{
    if (prewarmed() == nullptr)
    {
        prewarmed() = std::make_unique<EditorWebView>();
        prewarmed()->startedAhead = true;
    }
}

std::unique_ptr<EditorWebView> EditorWebView::take()
{
    if (auto view = std::move (prewarmed()))
        return view;

    return std::make_unique<EditorWebView>();
}

void EditorWebView::releasePrewarmed()
{
    prewarmed().reset();
}
