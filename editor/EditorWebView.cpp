#include "editor/EditorWebView.h"

#include "editor/EditorResources.h"
#include "editor/LiveReadings.h"

#include <dlfcn.h>

namespace
{
// The framework loads WebKitGTK and its libraries into this process to find its functions, and
// unloads them at shutdown. Loading them starts threads of their own (JavaScriptCore's memory
// scavenger among them) that may still run then: unmapped under a running thread, their code
// crashed the application at quit. An extra reference, never released, keeps them mapped until
// the process ends. RTLD_NOLOAD takes only libraries already loaded.
void keepWebKitLibrariesLoaded()
{
    for (const auto* name : { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so",
                              "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so",
                              "libgtk-3.so", "libglib-2.0.so" })
        dlopen (name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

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

    using TorVexelParameters::PageBinding;
    for (const auto& entry : TorVexelParameters::table)
    {
        const juce::String id (entry.id.data(), entry.id.size());
        Relay relay;
        relay.entry = &entry;
        if (entry.binding == PageBinding::slider)
            relay.slider = std::make_unique<juce::WebSliderRelay> (id);
        else if (entry.binding == PageBinding::toggle)
            relay.toggle = std::make_unique<juce::WebToggleButtonRelay> (id);
        else if (entry.binding == PageBinding::comboBox)
            relay.comboBox = std::make_unique<juce::WebComboBoxRelay> (id);
        else
            continue;
        parameterRelays.push_back (std::move (relay));
    }

    const auto afterRelays = juce::Time::getMillisecondCounterHiRes();
    relaysMs = afterRelays - start;

    webView = std::make_unique<WebView> (buildOptions());
    keepWebKitLibrariesLoaded();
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
                               return LiveReadings::resource (*readingsSource, &readingsFlow);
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

    // Sliders, then toggle buttons, then combo boxes, each in the table's order.
    for (auto& relay : parameterRelays)
        if (relay.slider != nullptr)
            options = options.withOptionsFrom (*relay.slider);
    for (auto& relay : parameterRelays)
        if (relay.toggle != nullptr)
            options = options.withOptionsFrom (*relay.toggle);
    for (auto& relay : parameterRelays)
        if (relay.comboBox != nullptr)
            options = options.withOptionsFrom (*relay.comboBox);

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
