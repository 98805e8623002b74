/*
 * Checks the pieces behind the editor through direct calls: what the page is served, which
 * addresses it may go to, the JSON of live readings, the timing log and the look and feel. For the
 * readings, parameters, voltages and audio blocks go into a processor, and the JSON made from it
 * is compared as text or parsed back. The missing-device reason is the exception: AudioStatus
 * holds it outside the processor, so it is shared between tests. Painting goes into an off-screen
 * image whose single pixels are then read, with no window opened.
 */
#include "tests/unit/TestSupport.h"

#include "editor/EditorFiles.h"
#include "editor/EditorResources.h"
#include "editor/TorVexelLookAndFeel.h"
#include "editor/LiveReadings.h"
#include "editor/AudioStatus.h"
#include "editor/PageScripts.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace testing_support;

namespace
{
// The length is passed along because the served bytes need not end in a zero.
juce::String textOf (const std::vector<std::byte>& bytes)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), (int) bytes.size());
}

// The colour comes packed with alpha in the top byte, so shifting the result right by 24 leaves
// the alpha alone.
juce::uint32 pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }
} // namespace

//==============================================================================================
TEST (EditorParts, ResourcesAreServedByExactPath)
{
    const auto page = EditorResources::serve ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    ASSERT_FALSE (page->data.empty());
    // Checking both the start and the end shows that the page is served whole; trailing white
    // space after the closing tag is allowed.
    EXPECT_TRUE (textOf (page->data).startsWithIgnoreCase ("<!DOCTYPE html"));
    EXPECT_TRUE (textOf (page->data).trimEnd().endsWithIgnoreCase ("</html>"));

    const auto index = EditorResources::serve ("/index.html");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html");
    EXPECT_EQ (index->data, page->data);

    std::vector<std::vector<std::byte>> modules;
    for (const auto* path : { "/js/juce/index.js", "/js/juce/check_native_interop.js" })
    {
        const auto module = EditorResources::serve (path);
        ASSERT_TRUE (module.has_value()) << path;
        EXPECT_EQ (module->mimeType, "text/javascript") << path;
        const auto text = textOf (module->data);
        EXPECT_TRUE (text.contains ("This file is part of the JUCE framework")) << path;
        EXPECT_TRUE (text.contains ("__JUCE__")) << path;
        modules.push_back (module->data);
    }
    // Both modules contain the two marker texts, so the loop would also pass if one file were
    // served under both paths.
    EXPECT_NE (modules[0], modules[1]);

    const auto logo = EditorResources::serve ("/quarn-audio-logo.png");
    ASSERT_TRUE (logo.has_value());
    EXPECT_EQ (logo->mimeType, "image/png");
    // The eight bytes that begin a PNG file.
    const std::vector<std::byte> signature { std::byte { 0x89 }, std::byte { 'P' }, std::byte { 'N' }, std::byte { 'G' },
                                             std::byte { 0x0d }, std::byte { 0x0a }, std::byte { 0x1a }, std::byte { 0x0a } };
    // std::equal takes no end for its second range, so there must be at least as many served bytes
    // as signature bytes before it runs.
    ASSERT_GT (logo->data.size(), signature.size());
    EXPECT_TRUE (std::equal (signature.begin(), signature.end(), logo->data.begin()));
    // Decoding goes further than the signature, which a file with damaged image data would still
    // carry.
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (logo->data.data(), logo->data.size()).isValid());
}

TEST (EditorParts, ServingLogsTheRequestAndThePageSize)
{
    // Asking for the page is itself logged, so its size is fetched before the capture starts;
    // otherwise those lines would join the expected two. Taking the size from the page also keeps
    // the test valid when the page is edited.
    const auto pageSize = juce::String ((int) EditorResources::serve ("/")->data.size());

    LogCapture log;
    EditorResources::serve ("/index.html");
    const juce::StringArray expected { juce::String ("TorVexel: Resource request for: /index.html"), "TorVexel: Serving index.html, size: " + pageSize };
    EXPECT_EQ (log.lines, expected);
}

TEST (EditorParts, OtherPathsAreNotFoundAndLogged)
{
    const auto pageSize = juce::String ((int) EditorResources::serve ("/")->data.size());

    // Near misses of served paths: changed letter case, a query string, a missing leading slash, a
    // trailing slash, a bare folder and a parent step. None is normalised into a match.
    for (const auto* path : { "/INDEX.HTML", "/index.html?x=1", "/missing", "", "index.html", "/js/juce/index.js/", "/js/juce/",
                              "/../index.html", "/quarn-audio-logo.PNG" })
    {
        LogCapture log;
        EXPECT_FALSE (EditorResources::serve (path).has_value()) << path;
        // The third line gives the size of index.html whatever path was asked for, so it tells a
        // wrong path from a page that is not built in.
        const juce::StringArray expected { "TorVexel: Resource request for: " + juce::String (path),
                                           "TorVexel: ERROR - Resource not found: " + juce::String (path),
                                           "TorVexel: BinaryData check - index.html size: " + pageSize };
        EXPECT_EQ (log.lines, expected) << path;
    }
}

TEST (EditorParts, OnlyThePageInsideTheProgramMayBeNavigatedTo)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    // One case below drops the root's last character and goes on with more host name. That makes a
    // lookalike host only if the dropped character is the slash.
    ASSERT_TRUE (root.endsWithChar ('/')) << root;

    // The root counts only at the start of the address: the case that carries it inside a query
    // string is refused. An empty address is refused too, while about:blank is let through
    // although it lies outside the root.
    const std::pair<juce::String, bool> cases[] = {
        { root, true },
        { root + "index.html", true },
        { root + "js/juce/index.js", true },
        { "about:blank", true },
        { "file:///tmp/x.html", false },
        { "http://127.0.0.1:3000/", false },
        { "https://example.org/", false },
        { "https://example.org/?" + root, false },
        { root.dropLastCharacters (1) + ".example.org/", false },   // a host that only starts like the root
        { "", false },
        { "javascript:alert(1)", false },
        { "data:text/html,<script>alert(1)</script>", false },
    };

    for (const auto& [url, allowed] : cases)
        EXPECT_EQ (EditorResources::isAllowedNavigation (url), allowed) << url;
}

//==============================================================================================
TEST (EditorParts, LiveReadingsCarryMetersVoltagesAndAutogain)
{
    auto p = makeProcessor();
    setParam (*p, "spectrum_viz", 0.0f);
    // Three different numbers, so a swapped order in the voltages array would show: AC first, then
    // plate, then bias.
    p->acVoltage = 91;
    p->plateVoltage = 362;
    p->biasCurrent = 17;

    // A processor that has played nothing: every meter at the floor, no spectrum while it is off.
    EXPECT_EQ (LiveReadings::json (*p),
               R"({"meters":[-60,-60,-60,-60],"spectrum":null,"voltages":[91,362,17],"autogain":0})");

    // Served under its path as JSON, the same text.
    const auto resource = LiveReadings::resource (*p);
    EXPECT_EQ (resource.mimeType, "application/json");
    EXPECT_EQ (textOf (resource.data), LiveReadings::json (*p));
    EXPECT_STREQ (LiveReadings::path, "/readings.json");
    EXPECT_FALSE (EditorResources::serve (LiveReadings::path).has_value()) << "the readings are not a file of the page";
}

TEST (EditorParts, LiveReadingsCarryTheSpectrumWhileItsParameterIsOn)
{
    auto p = makeProcessor();
    // Parsing turns a JSON null into a void var, and a missing member falls back to one as well,
    // so this helper cannot tell them apart. The exact text in the test above does.
    const auto spectrumOf = [&p]
    {
        const auto parsed = juce::JSON::parse (LiveReadings::json (*p));
        return parsed.getProperty ("spectrum", juce::var());
    };

    // Switching off and on again shows that the choice is made anew for each reading.
    for (const auto on : { true, false, true })
    {
        setParam (*p, "spectrum_viz", on ? 1.0f : 0.0f);
        const auto spectrum = spectrumOf();
        if (! on)
        {
            EXPECT_TRUE (spectrum.isVoid()) << "spectrum off";
            continue;
        }
        ASSERT_TRUE (spectrum.isArray());
        ASSERT_EQ (spectrum.size(), MetersAndSpectrum::numBands);
        // Nothing has been played, so the bands are there but at the floor.
        for (const auto& band : *spectrum.getArray())
            EXPECT_EQ ((double) band, -60.0);
    }
}

// While no blocks come (the audio device stopped) the readings fall to rest instead of keeping
// the last levels; the flow is told from the processor's count of blocks.
TEST (EditorParts, LiveReadingsRestWhileNoBlocksCome)
{
    struct Step { std::uint32_t count; double ms; bool atRest; };
    const Step steps[] = {
        { 5, 1000.0, false },    // first seen
        { 5, 1200.0, false },
        { 5, 1300.0, false },    // exactly the limit: not yet
        { 5, 1300.5, true },
        { 5, 9000.0, true },
        { 6, 9001.0, false },    // a block came
        { 6, 9250.0, false },
        { 6, 9302.0, true },
        { 0xffffffffu, 9303.0, false },
        { 0, 9304.0, false },    // the count wraps: still a change
        { 0, 9700.0, true },
    };
    // One object takes all the steps in order, as it remembers the last count and when that count
    // changed. The limit of 300 ms runs from the change, not from the last call: the block seen at
    // 9001 ms leads to rest at 9302 ms, 301 ms later, although the call before came at 9250 ms.
    LiveReadings::Flow flow;
    for (const auto& step : steps)
        EXPECT_EQ (flow.atRest (step.count, step.ms), step.atRest) << step.count << " at " << step.ms << " ms";

    // A processor that plays a loud tone, with the spectrum on; then with the tuner open (which
    // mutes the output).
    auto p = makeProcessor();
    setParam (*p, "spectrum_viz", 1.0f);
    // Only the difference is compared, so blocks counted before this point do not matter.
    const auto before = p->getProcessedBlockCount();
    // The position runs on across blocks and across both calls of play, which keeps the sine
    // continuous. A block of 512 samples at 48 kHz holds about 1.17 periods of 110 Hz, so starting
    // at zero each time would put a jump at every block edge and disturb the spectrum and the
    // tuner.
    int at = 0;
    const auto play = [&] (int blocks)
    {
        for (int block = 0; block < blocks; ++block, at += 512)
        {
            auto buffer = makeSineBuffer (*p, 512, 110.0f, 48000.0, 0.5f, at);
            process (*p, buffer);
            // The bands and the tuner's pitch are worked out by these explicit calls after each
            // block, so the JSON read after play follows from the tone just processed.
            p->getMeters().computeSpectrumBands();
            p->getTuner().analyse();
        }
    };
    // 40 blocks are 20480 samples, about 0.43 s of tone, which gives the meters time to rise.
    play (40);
    EXPECT_EQ (p->getProcessedBlockCount() - before, 40u);

    auto live = juce::JSON::parse (LiveReadings::json (*p));
    // The second argument asks for the readings at rest. Both texts come from the same processor
    // with no block in between, so the differences come from that argument.
    auto rest = juce::JSON::parse (LiveReadings::json (*p, true));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GT ((double) live["meters"][i], -40.0) << "meter " << i << " while playing";
        EXPECT_EQ ((double) rest["meters"][i], -60.0) << "meter " << i << " at rest";
    }
    // Which band holds the tone is left open; one band more than 10 dB above the floor of -60 is
    // enough.
    auto loudBands = 0;
    for (int i = 0; i < MetersAndSpectrum::numBands; ++i)
    {
        loudBands += (double) live["spectrum"][i] > -50.0 ? 1 : 0;
        EXPECT_EQ ((double) rest["spectrum"][i], -60.0) << "band " << i << " at rest";
    }
    EXPECT_GT (loudBands, 0) << "the tone shows in the spectrum while playing";
    // The readings that are settings, not sound, stay as they are.
    EXPECT_EQ (live["voltages"].toString(), rest["voltages"].toString());
    EXPECT_EQ ((int) live["autogain"], (int) rest["autogain"]);

    p->getTuner().setOpen (true);
    // Another 60 blocks, 0.64 s, give the tuner enough of the 110 Hz tone to name it.
    play (60);
    live = juce::JSON::parse (LiveReadings::json (*p));
    rest = juce::JSON::parse (LiveReadings::json (*p, true));
    EXPECT_EQ (live["tuner"]["note"].toString(), "A") << LiveReadings::json (*p);
    EXPECT_TRUE (rest["tuner"].isObject()) << "the open tuner stays open at rest";
    // At rest the tuner object stays but its note is null, so the page can keep the tuner open
    // without showing a stale note.
    EXPECT_TRUE (rest["tuner"]["note"].isVoid()) << LiveReadings::json (*p, true);
    p->getTuner().setOpen (false);
}

// While the application has no audio device the readings carry the reason, in one line and
// as a JSON string whatever it holds; without one they carry no such member.
TEST (EditorParts, LiveReadingsNameTheMissingAudioDevice)
{
    auto p = makeProcessor();
    // Each reason is stored as its first line without surrounding blanks. The last case keeps its
    // quotes and backslash, which would end or corrupt the JSON string if they were written
    // unescaped.
    const struct { juce::String reason, shown; } cases[] = {
        { "The JACK server stopped (JACK server has been closed)", "The JACK server stopped (JACK server has been closed)" },
        { "No JACK server is running\nsecond line", "No JACK server is running" },
        { "  Audio device error: \"hw:1\" \\ </script>  ", "Audio device error: \"hw:1\" \\ </script>" },
    };
    for (const auto& c : cases)
    {
        AudioStatus::setNoAudio (c.reason);
        EXPECT_EQ (AudioStatus::noAudioReason(), c.shown);
        juce::var parsed;
        const auto text = LiveReadings::json (*p);
        // This form of parse reports malformed text as a failure, where the form returning a var
        // would give a void one that looks like a null.
        ASSERT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << text;
        EXPECT_EQ (parsed["noAudio"].toString(), c.shown) << text;
        EXPECT_EQ (parsed["meters"].size(), 4) << text;
    }

    // An empty reason removes the member. It also has to be cleared for the other tests, since one
    // that compares the whole JSON text would otherwise find an extra member in it.
    AudioStatus::setNoAudio ({});
    EXPECT_FALSE (LiveReadings::json (*p).contains ("noAudio")) << LiveReadings::json (*p);
}

// The live readings carry the tuner's reading only while it is open; the reading's text.
TEST (EditorParts, LiveReadingsCarryTheTunerOnlyWhileItIsOpen)
{
    auto p = makeProcessor();
    EXPECT_FALSE (LiveReadings::json (*p).contains ("\"tuner\""));

    p->getTuner().setOpen (true);
    // The two closing braces make the tuner the last member of the whole object. No sound has been
    // played, so the note is null and only the reference is given.
    EXPECT_TRUE (LiveReadings::json (*p).endsWith (",\"tuner\":{\"reference\":440,\"note\":null}}")) << LiveReadings::json (*p);
    p->getTuner().setOpen (false);
    EXPECT_FALSE (LiveReadings::json (*p).contains ("\"tuner\""));

    // 1200 cents make an octave, so the factor 2^(-3/1200) lowers 110 Hz by 3 cents, to about
    // 109.81 Hz. That is two octaves below the 440 Hz reference in octave 4, hence octave 2.
    EXPECT_EQ (PageScripts::tunerJson (TunerReading::describe (110.0f * std::pow (2.0f, -3.0f / 1200.0f), 440.0f), 440.0f),
               R"({"reference":440,"note":"A","octave":2,"cents":-3.0,"frequency":109.81})");
    // The cents follow the given reference: 1200 * log2 (442 / 432) is about 39.6, still nearest
    // to A. With 440 as the reference the same tone would be only about 8 cents sharp.
    EXPECT_EQ (PageScripts::tunerJson (TunerReading::describe (442.0f, 432.0f), 432.0f),
               R"({"reference":432,"note":"A","octave":4,"cents":39.6,"frequency":442.00})");
    // An empty reading gives a null note and no octave, cents or frequency. The reference keeps
    // its decimal here, while whole numbers above are written without one.
    EXPECT_EQ (PageScripts::tunerJson ({}, 445.5f), R"({"reference":445.5,"note":null})");
}

//==============================================================================================
TEST (EditorParts, TimingFileAppendsWithCrLfLineEnds)
{
    TempFolder folder;
    const auto log = folder.get().getChildFile ("QuarnAudio").getChildFile ("TorVexel_timing.log");

    EditorFiles::appendTiming (log, "\n=== TorVexel Load 27 Dec 2025 13:06:47 ===\n");
    EditorFiles::appendTiming (log, "Relays: 1.2ms\nUDF check/create: 0.4ms (/x)\n");

    // The raw bytes are compared, so the line ends are seen as they are stored.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (log.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "\r\n=== TorVexel Load 27 Dec 2025 13:06:47 ===\r\nRelays: 1.2ms\r\nUDF check/create: 0.4ms (/x)\r\n");

    // Never truncated: a second editor adds its block at the end.
    EditorFiles::appendTiming (log, "\n=== TorVexel Load 27 Dec 2025 13:07:00 ===\n");
    ASSERT_TRUE (log.loadFileAsData (bytes));
    EXPECT_TRUE (bytes.toString().startsWith ("\r\n=== TorVexel Load 27 Dec 2025 13:06:47 ===\r\n"));
    // Each block opens with a line break of its own, which after the previous line's end leaves
    // one empty line between two loads.
    EXPECT_TRUE (bytes.toString().endsWith ("(/x)\r\n\r\n=== TorVexel Load 27 Dec 2025 13:07:00 ===\r\n"));
}

TEST (EditorParts, TimingToAnEmptyFileWritesNothing)
{
    TempFolder cwd;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // A default File has an empty path, so a stray write would most likely land in the working
    // directory. Moving to an empty folder makes such a file visible.
    ASSERT_TRUE (cwd.get().setAsCurrentWorkingDirectory());

    EditorFiles::appendTiming (juce::File(), "\n=== TorVexel Load ===\n");

    EXPECT_EQ (cwd.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow and before the temporary folder goes. The check above is an EXPECT so that a failure
    // still reaches this line.
    previous.setAsCurrentWorkingDirectory();
}

TEST (EditorParts, DurationsHaveOneDecimal)
{
    // Values are rounded, not cut off: 1234.56 gives 1234.6, and 99.96 carries over into 100.0.
    // The decimal stays even when it is zero.
    const std::pair<double, const char*> cases[] = {
        { 12.345, "12.3" }, { 0.0, "0.0" }, { 7.0, "7.0" }, { 1234.56, "1234.6" }, { 0.04, "0.0" }, { 99.96, "100.0" },
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ (EditorFiles::millis (ms), text) << ms;
}

//==============================================================================================
TEST (EditorParts, LookAndFeelColours)
{
    TorVexelLookAndFeel lf;
    const std::pair<int, juce::uint32> colours[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff1a1a1a },
        { juce::TextButton::buttonOnColourId, 0xff303030 },
        { juce::ComboBox::backgroundColourId, 0xff555555 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xffd4af37 },
        { juce::PopupMenu::highlightedTextColourId, 0xff333333 },
        { juce::AlertWindow::outlineColourId, 0xffd4af37 },
        { juce::TextEditor::backgroundColourId, 0xffffffff },
        { juce::TextEditor::outlineColourId, 0xffb8962e },
        { juce::GroupComponent::textColourId, 0xff333333 },
    };
    // The ids are printed in hexadecimal on failure, as the framework's headers write them.
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << id;

    // The scheme is kept apart from the single colours: its window background is 0xff3a3a3a while
    // the window's own id gives 0xff1a1a1a. In LookAndFeel_V4 setting a scheme resets the single
    // colours, so they have to be set after it.
    const auto scheme = lf.getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    EXPECT_EQ (scheme.getUIColour (UI::windowBackground).getARGB(), 0xff3a3a3au);
    EXPECT_EQ (scheme.getUIColour (UI::highlightedText).getARGB(), 0xffd4af37u);
    EXPECT_EQ (scheme.getUIColour (UI::highlightedFill).getARGB(), 0xffb8962eu);
    EXPECT_EQ (scheme.getUIColour (UI::menuText).getARGB(), 0xffffffffu);
}

TEST (EditorParts, TextButtonBackgroundDarkensWhenDownAndBrightensWhenHighlighted)
{
    // darker (0.2): each channel times 1 / 1.2; brighter (0.1): 255 - (255 - channel) / 1.1; truncated.
    const auto grey = [] (int channel) { return 0xff000000u | (juce::uint32) (channel * 0x010101); };
    // From 0x3a, which is 58, highlighting gives 255 - 197 / 1.1 = 75.9, cut to 75, and pressing
    // gives 58 / 1.2 = 48.3, cut to 48. When both hold, pressed wins and nothing is brightened.
    const struct
    {
        bool highlighted, down;
        juce::uint32 expected;
    } cases[] = {
        { false, false, grey (0x3a) },
        { true, false, grey ((int) (255.0 - (255 - 0x3a) / 1.1)) },
        { false, true, grey ((int) (0x3a / 1.2)) },
        { true, true, grey ((int) (0x3a / 1.2)) },
    };

    TorVexelLookAndFeel lf;
    juce::TextButton button ("OK");
    button.setSize (60, 30);
    for (const auto& c : cases)
    {
        // The last argument clears the image to transparent, so a pixel the drawing never touches
        // has alpha 0; the corner check relies on that.
        juce::Image image (juce::Image::ARGB, 60, 30, true);
        {
            // The graphics object ends with this block, so the drawing is finished before any
            // pixel is read.
            juce::Graphics g (image);
            lf.drawButtonBackground (g, button, juce::Colour (0xff3a3a3a), c.highlighted, c.down);
        }
        EXPECT_EQ (pixel (image, 30, 15), c.expected) << c.highlighted << c.down;
        EXPECT_EQ (pixel (image, 59, 29) >> 24, 0u) << "the corner is rounded";
    }
}

TEST (EditorParts, DocumentWindowButtonsAreNamedTitleBarButtons)
{
    TorVexelLookAndFeel lf;
    const std::pair<int, const char*> buttons[] = {
        { juce::DocumentWindow::closeButton, "close" },
        { juce::DocumentWindow::minimiseButton, "minimise" },
        { juce::DocumentWindow::maximiseButton, "maximise" },
    };
    for (const auto& [type, name] : buttons)
    {
        // The look and feel hands over a bare pointer that the caller owns, so it is wrapped at
        // once.
        std::unique_ptr<juce::Button> button (lf.createDocumentWindowButton (type));
        ASSERT_NE (button, nullptr) << name;
        EXPECT_EQ (button->getName(), name);
        EXPECT_NE (dynamic_cast<TitleBarButton*> (button.get()), nullptr) << name;
    }

    // The framework's button types are the single bits 1, 2 and 4, so 3, 5 and 7 are combinations
    // that name no single button. These and the values outside the set give null.
    for (const auto type : { 0, 3, 5, 7, 8, -1 })
        EXPECT_EQ (std::unique_ptr<juce::Button> (lf.createDocumentWindowButton (type)), nullptr) << type;
}

TEST (EditorParts, TitleBarButtonBackgroundFollowsItsState)
{
    TorVexelLookAndFeel lf;
    std::unique_ptr<juce::Button> button (lf.createDocumentWindowButton (juce::DocumentWindow::closeButton));
    // The reference form of the cast throws if the button is of another type, so no null check is
    // needed.
    auto& titleButton = dynamic_cast<TitleBarButton&> (*button);
    titleButton.setSize (80, 80);

    // Pressed wins over highlighted, as the last two rows show with the same colour.
    const struct
    {
        bool highlighted, down;
        juce::uint32 background;
    } cases[] = {
        { false, false, 0xff3a3a3a },
        { true, false, 0xff4a4a4a },
        { false, true, 0xff555555 },
        { true, true, 0xff555555 },
    };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 80, 80, true);
        {
            juce::Graphics g (image);
            // The state is passed in directly, so neither a mouse nor a shown component is needed.
            titleButton.paintButton (g, c.highlighted, c.down);
        }
        // Inside the rounded square, away from the shape.
        EXPECT_EQ (pixel (image, 40, 4), c.background) << c.highlighted << c.down;
        EXPECT_EQ (pixel (image, 4, 40), c.background) << c.highlighted << c.down;
        // Outside it: the one-pixel margin stays clear.
        EXPECT_EQ (pixel (image, 40, 0) >> 24, 0u);
        EXPECT_EQ (pixel (image, 0, 0) >> 24, 0u);
    }
}

TEST (EditorParts, TitleBarShapesAreInsetByAQuarterOfTheWidth)
{
    // For an 80 px button the shape fills the square from 20 to 60. Each row: a point on the shape
    // well inside the inset square, and a point on the shape's line continued into the border.
    struct Case
    {
        int type;
        juce::Point<int> onShape, inBorder;
    };
    // The close button has a row for each diagonal. Pixel (55, 24) has its centre at (55.5, 24.5),
    // which adds up to 80 and so lies exactly on the line from (60, 20) to (20, 60); that is why
    // it is 55 and not 56. The maximise rows test the upright and the level stroke of a plus.
    const Case cases[] = {
        { juce::DocumentWindow::closeButton, { 24, 24 }, { 16, 16 } },
        { juce::DocumentWindow::closeButton, { 55, 24 }, { 63, 16 } },
        { juce::DocumentWindow::minimiseButton, { 24, 40 }, { 16, 40 } },
        { juce::DocumentWindow::minimiseButton, { 56, 40 }, { 64, 40 } },
        { juce::DocumentWindow::maximiseButton, { 40, 24 }, { 40, 16 } },
        { juce::DocumentWindow::maximiseButton, { 24, 40 }, { 16, 40 } },
    };

    TorVexelLookAndFeel lf;
    for (const auto& c : cases)
    {
        std::unique_ptr<juce::Button> button (lf.createDocumentWindowButton (c.type));
        auto& titleButton = dynamic_cast<TitleBarButton&> (*button);
        titleButton.setSize (80, 80);
        juce::Image image (juce::Image::ARGB, 80, 80, true);
        {
            juce::Graphics g (image);
            // Painted as pressed, so the background is 0xff555555, the colour expected where the
            // shape must not reach.
            titleButton.paintButton (g, false, true);
        }

        const auto name = button->getName();
        // The centre lies on all three shapes: the crossing of the diagonals, the middle of the
        // bar and the crossing of the plus.
        EXPECT_EQ (pixel (image, 40, 40), 0xffffffffu) << name << ": centre";
        EXPECT_EQ (pixel (image, c.onShape.x, c.onShape.y), 0xffffffffu) << name << " at " << c.onShape.toString();
        EXPECT_EQ (pixel (image, c.inBorder.x, c.inBorder.y), 0xff555555u) << name << " at " << c.inBorder.toString();
    }
}
