#include "editor/TorVexelAudioProcessorEditor.h"

#include "editor/EditorFiles.h"
#include "editor/PageScripts.h"

#include <cmath>

namespace
{
const juce::Colour background { 0xff1a1a1a };

juce::String websiteSetting()
{
    return TORVEXEL_WEBSITE;
}

void log (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}

int resizeCounter = 0;
} // namespace

//==============================================================================================
TorVexelAudioProcessorEditor::TorVexelAudioProcessorEditor (TorVexelAudioProcessor& p)
    : AudioProcessorEditor (p),
      processorRef (p),
      timingLog (EditorFiles::timingLog()),
      sizer (*this, aspectConstrainer, EditorFiles::windowSizeFile()),
      bridge (p, *this, websiteSetting())
{
    loadStartMs = juce::Time::getMillisecondCounterHiRes();
    processorRef.watchDisplays (true);   // the meters, spectrum and readouts are measured while this is open

    EditorFiles::appendTiming (timingLog, "\n=== TorVexel Load " + juce::Time::getCurrentTime().toString (true, true, true, true) + " ===\n");

    // The relays and the web view: taken over from the application, which started them ahead of
    // the editor, or created here. The WebView2 user-data folder and options have no counterpart
    // in the Linux web view (WebKitGTK keeps its data per process); nothing is created for them.
    web = EditorWebView::take();
    webView = &web->view();

    const auto relaysMs = millisSinceStart();
    log ("TIMING: Relays created in " + EditorFiles::millis (relaysMs) + "ms");
    EditorFiles::appendTiming (timingLog, "Relays: " + EditorFiles::millis (relaysMs) + "ms\n");
    if (web->startedAhead)
        log ("TIMING: WebView started ahead of the editor (relays " + EditorFiles::millis (web->relaysMs)
             + "ms, WebBrowserComponent " + EditorFiles::millis (web->webViewMs) + "ms)");

    const auto webViewMs = web->startedAhead ? 0.0 : web->webViewMs;
    log ("TIMING [WIN]: WebBrowserComponent instantiated in " + EditorFiles::millis (webViewMs) + "ms");
    EditorFiles::appendTiming (timingLog, ">>> WebBrowserComponent: " + EditorFiles::millis (webViewMs) + "ms <<<\n");
    log ("TIMING: WebView created in " + EditorFiles::millis (webViewMs) + "ms");

    auto stepStart = juce::Time::getMillisecondCounterHiRes();
    auto& state = processorRef.parameters;
    // Sliders (preamp_gain, the table's first, leads), then toggle buttons, then combo boxes.
    for (auto& relay : web->relays())
        if (auto* parameter = state.getParameter (juce::String (relay.entry->id.data(), relay.entry->id.size())); parameter != nullptr && relay.slider != nullptr)
            sliderAttachments.push_back (std::make_unique<juce::WebSliderParameterAttachment> (*parameter, *relay.slider, nullptr));
    for (auto& relay : web->relays())
        if (auto* parameter = state.getParameter (juce::String (relay.entry->id.data(), relay.entry->id.size())); parameter != nullptr && relay.toggle != nullptr)
            toggleAttachments.push_back (std::make_unique<juce::WebToggleButtonParameterAttachment> (*parameter, *relay.toggle, nullptr));
    for (auto& relay : web->relays())
        if (auto* parameter = state.getParameter (juce::String (relay.entry->id.data(), relay.entry->id.size())); parameter != nullptr && relay.comboBox != nullptr)
            comboAttachments.push_back (std::make_unique<juce::WebComboBoxParameterAttachment> (*parameter, *relay.comboBox, nullptr));
    const auto afterAttachments = juce::Time::getMillisecondCounterHiRes();
    log ("TIMING: Attachments created in " + EditorFiles::millis (afterAttachments - stepStart) + "ms");

    stepStart = juce::Time::getMillisecondCounterHiRes();
    addAndMakeVisible (*webView);
    log ("TIMING [WIN]: addAndMakeVisible in " + EditorFiles::millis (juce::Time::getMillisecondCounterHiRes() - stepStart) + "ms");
    // While the splash is shown the web view stays at its one pixel (see EditorWebView); it has
    // navigated to the page since it was created.
    const auto afterGoTo = juce::Time::getMillisecondCounterHiRes();
    log ("TIMING [WIN]: goToURL in 0.0ms");
    log ("TIMING: goToURL called in " + EditorFiles::millis (afterGoTo - afterAttachments) + "ms");

    const auto size = sizer.initialSize();
    setSize (size.getWidth(), size.getHeight());
    setOpaque (true);
    sizer.applyStartupLimits (size);
    setResizable (true, true);
    setConstrainer (&aspectConstrainer);

    // The timer ends a splash that the page never asked to end, and runs the tuner's analysis.
    startTimer (33);

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // From here on the page's native calls are answered, those that waited first, and its
    // requests for the live readings find them.
    web->attach (&bridge);
    web->setReadingsSource (&processorRef);
    processorRef.addMidiListener (this);
    lastMidiActivity = processorRef.getMidiMap().getActivityCount();

    const auto totalMs = millisSinceStart();
    log ("TIMING: Constructor total: " + EditorFiles::millis (totalMs) + "ms");
    EditorFiles::appendTiming (timingLog, "CONSTRUCTOR TOTAL: " + EditorFiles::millis (totalMs) + "ms\n");
}

TorVexelAudioProcessorEditor::~TorVexelAudioProcessorEditor()
{
    stopTimer();
    processorRef.watchDisplays (false);
    processorRef.removeMidiListener (this);
    processorRef.getMidiMap().cancelLearn();
    // A tuner left open would keep the amplifier muted with nothing on screen to close it.
    processorRef.getTuner().setOpen (false);
    web->setReadingsSource (nullptr);
    web->attach (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setConstrainer (nullptr);
}

double TorVexelAudioProcessorEditor::millisSinceStart() const
{
    return juce::Time::getMillisecondCounterHiRes() - loadStartMs;
}

//==============================================================================================
void TorVexelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);

    if (! splashActive)
        return;

    const auto font = ProductNameText::boldFont (42.0f);
    g.setFont (font);
    const auto wT = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, "Tor"));
    const auto wV = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, "Vexel"));
    const auto x = (getWidth() - wV - wT) / 2;
    const auto y = (getHeight() - 42) / 2;

    g.setColour (ProductNameText::white);
    g.drawText ("Tor", x, y, wT + 2, 46, juce::Justification::centred, false);
    g.setColour (ProductNameText::gold);
    g.drawText ("Vexel", x + wT, y, wV + 2, 46, juce::Justification::centred, false);
}

void TorVexelAudioProcessorEditor::resized()
{
    ++resizeCounter;
    log ("TIMING: resized() #" + juce::String (resizeCounter) + " - " + juce::String (getWidth()) + "x" + juce::String (getHeight()));

    // Until the splash ends the web view stays at its pixel, hidden behind it.
    if (webView != nullptr && ! splashActive)
        webView->setBounds (0, 0, getWidth(), getHeight());
}

void TorVexelAudioProcessorEditor::endSplash()
{
    splashActive = false;
    // The timer goes on: it runs the tuner's analysis for as long as the editor lives.
    if (webView != nullptr)
    {
        webView->setBounds (0, 0, getWidth(), getHeight());
        webView->toFront (false);
    }
    repaint();
}

//==============================================================================================
void TorVexelAudioProcessorEditor::timerCallback()
{
    // The pitch of what the audio thread copied since the last tick; the page fetches the
    // reading with the other live readings, and only while the tuner is open.
    processorRef.getTuner().analyse();

    // The page's MIDI light blinks while messages arrive.
    if (const auto activity = processorRef.getMidiMap().getActivityCount(); activity != lastMidiActivity && ! splashActive)
    {
        lastMidiActivity = activity;
        evaluateScript (PageScripts::midiActivityScript());
    }

    if (splashActive && ++splashTicks >= 15)
    {
        const auto total = juce::String (millisSinceStart());
        log ("TIMING: Splash complete (timer fallback) - TOTAL LOAD: " + total + "ms");
        EditorFiles::appendTiming (timingLog, ">>> TOTAL LOAD (timer fallback): " + total + "ms <<<\n");
        endSplash();
    }
}

//==============================================================================================
void TorVexelAudioProcessorEditor::evaluateScript (const juce::String& script)
{
    // The Linux web view answers every evaluation and pairs the answers with a queue that only
    // holds the calls that passed a callback: a call without one would shift every later answer.
    if (webView != nullptr)
        webView->evaluateJavascript (script, [] (juce::WebBrowserComponent::EvaluationResult) {});
}

void TorVexelAudioProcessorEditor::requestWindowResize (int width, int height)
{
    sizer.requestWindowResize (width, height);
}

void TorVexelAudioProcessorEditor::setZoom (int percent)
{
    sizer.setZoom (percent);
}

void TorVexelAudioProcessorEditor::setWindowSize (int width, int height)
{
    sizer.setWindowSize (width, height);
}

juce::String TorVexelAudioProcessorEditor::getWindowSizeJson()
{
    auto peerBounds = getLocalBounds();
    if (auto* peer = getPeer())
        peerBounds = peer->getBounds();

    const auto* top = getTopLevelComponent();
    return PageScripts::windowSizeJson (getWidth(), getHeight(), peerBounds.getWidth(), peerBounds.getHeight(),
                                        top->getWidth(), top->getHeight());
}

void TorVexelAudioProcessorEditor::repaintEditor()
{
    repaint();
}

void TorVexelAudioProcessorEditor::hideLoadingOverlay()
{
    const auto total = juce::String (millisSinceStart());
    log ("TIMING: hideLoadingOverlay called - TOTAL LOAD: " + total + "ms");
    EditorFiles::appendTiming (timingLog, ">>> TOTAL LOAD (JS ready): " + total + "ms <<<\n");
    endSplash();
}

void TorVexelAudioProcessorEditor::releaseFocus()
{
    // The standalone window has no embedding host window to hand the keyboard to.
}

void TorVexelAudioProcessorEditor::launchDialog (const TorVexelNativeBridge::DialogSpec& entry,
                                                 std::function<void (const juce::File&)> onChosen)
{
    fileChooser = std::make_unique<juce::FileChooser> (entry.title, entry.startFolder, entry.patterns, true);
    fileChooser->launchAsync (entry.flags, [callback = std::move (onChosen)] (const juce::FileChooser& chooser)
    {
        callback (chooser.getResult());
    });
}

//==============================================================================================
void TorVexelAudioProcessorEditor::midiPresetLoaded (const PresetLoadHints& hints, int, const juce::String& name)
{
    // The page shows it as it shows a preset it loaded itself: the name in the menu, the cables.
    evaluateScript (PageScripts::userPresetLoadedScript (hints, name));
}

void TorVexelAudioProcessorEditor::midiTunerChanged (bool open)
{
    evaluateScript (PageScripts::midiTunerScript (open));
}

void TorVexelAudioProcessorEditor::midiCableChanged (int, int, bool)
{
    evaluateScript (PageScripts::midiRoutingScript());
}

void TorVexelAudioProcessorEditor::midiBindingLearnt (const MidiBinding&)
{
    evaluateScript (PageScripts::midiStateScript (processorRef.getMidiMap()));
}
