#include "tests/unit/TestSupport.h"

#include "editor/WindowSizing.h"

#include <cmath>
#include <limits>

#include <sys/stat.h>

using namespace testing_support;

namespace
{
using Size = std::pair<int, int>;

Size sizeOf (juce::Rectangle<int> r) { return { r.getWidth(), r.getHeight() }; }
Size sizeOf (const juce::Component& c) { return { c.getWidth(), c.getHeight() }; }

// The request clamped to the page limits and scaled by presentHeight / 722, truncated: worked out
// here in 64-bit integers, where a floating-point scale would lose a pixel at some heights.
Size expectedScaledSize (int width, int height, int presentHeight)
{
    const auto w = (juce::int64) juce::jlimit (400, 2240, width);
    const auto h = (juce::int64) juce::jlimit (250, 1400, height);
    return { (int) (w * presentHeight / 722), (int) (h * presentHeight / 722) };
}

struct SizerFixture
{
    SizerFixture()
    {
        editor.setSize (483, 578);
        sizer.applyStartupLimits ({ 483, 578 });
    }

    juce::String storedText() const { return sizeFile.existsAsFile() ? sizeFile.loadFileAsString() : juce::String ("<none>"); }

    TempFolder folder;
    juce::File sizeFile { folder.get().getChildFile ("QuarnAudio").getChildFile ("TorVexel_windowsize.txt") };
    juce::Component editor;
    DynamicAspectConstrainer constrainer;
    WindowSizing::Sizer sizer { editor, constrainer, sizeFile };
};

// Runs with a fresh, empty current folder, so a write to an empty File would show up there.
template <typename Fn>
void inEmptyWorkingFolder (Fn&& fn)
{
    TempFolder cwd;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (cwd.get().setAsCurrentWorkingDirectory());
    fn();
    EXPECT_EQ (cwd.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    previous.setAsCurrentWorkingDirectory();
}
} // namespace

//==============================================================================================
TEST (WindowSizing, StoredSizeTextIsReadWithAtoiAndTheStartupRange)
{
    const Size fallback { 483, 578 };
    const std::pair<const char*, Size> cases[] = {
        { "604x722", { 604, 722 } },
        { "483x578", { 483, 578 } },
        { "242x289", { 242, 289 } },
        { "1205x867", { 1205, 867 } },
        { " 604x722", { 604, 722 } },     // atoi skips leading white space
        { "604x 722", { 604, 722 } },
        { "604x722\r\n", { 604, 722 } },  // atoi stops at the first non-digit
        { "604px722", { 604, 722 } },     // the pieces "604p" and "722" read 604 and 722
        { "1284x962", fallback },
        { "241x289", fallback },
        { "1206x867", fallback },
        { "242x288", fallback },
        { "242x868", fallback },
        { "600x", fallback },
        { "x700", fallback },
        { "x", fallback },
        { "600x700x1", fallback },
        { "604X722", fallback },
        { "-604x722", fallback },
        { "604x-722", fallback },
        { "garbage", fallback },
        { "", fallback },
        { "abcxdef", fallback },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (sizeOf (WindowSizing::parseStoredSize (text)), expected) << '"' << text << '"';
}

TEST (WindowSizing, ScaledRequestSizeKeepsThePresentScaleExactly)
{
    const std::pair<std::array<int, 3>, Size> known[] = {
        { { 604, 722, 578 }, { 483, 578 } },
        { { 726, 722, 578 }, { 581, 578 } },
        { { 100, 100, 578 }, { 320, 200 } },     // clamped to 400 x 250 first
        { { 604, 722, 722 }, { 604, 722 } },
        { { 722, 722, 482 }, { 482, 482 } },
        { { 722, 722, 490 }, { 490, 490 } },
        { { 722, 722, 728 }, { 728, 728 } },
        { { 5000, 5000, 722 }, { 2240, 1400 } }, // clamped to 2240 x 1400
    };
    for (const auto& [in, expected] : known)
        EXPECT_EQ (sizeOf (WindowSizing::scaledRequestSize (in[0], in[1], in[2])), expected) << in[0] << "x" << in[1] << " @ " << in[2];

    // Every request at heights where a floating-point scale is off by one somewhere.
    for (const auto presentHeight : { 482, 490, 578, 728, 361, 867, 1444 })
        for (int width = 380; width <= 2260; width += 7)
        {
            const auto height = 2640 - width;
            EXPECT_EQ (sizeOf (WindowSizing::scaledRequestSize (width, height, presentHeight)),
                       expectedScaledSize (width, height, presentHeight))
                << width << "x" << height << " @ " << presentHeight;
        }
}

TEST (WindowSizing, ZoomSizeFollowsThePercentageWithinLimits)
{
    const std::pair<int, Size> cases[] = {
        { 75, { 963, 722 } },
        { 100, { 1284, 962 } },
        { 125, { 1605, 1203 } },
        { 50, { 642, 481 } },
    };
    for (const auto& [percent, expected] : cases)
        EXPECT_EQ (sizeOf (WindowSizing::zoomSize (percent)), expected) << percent;

    // Out-of-range percentages give the size of the nearest limit: never empty, never overflowing.
    const Size smallest { 25 * 963 / 75, 25 * 722 / 75 };
    const Size largest { 400 * 963 / 75, 400 * 722 / 75 };
    const std::pair<int, Size> clamped[] = {
        { 0, smallest },
        { -5, smallest },
        { std::numeric_limits<int>::min(), smallest },
        { 100000, largest },
        { std::numeric_limits<int>::max(), largest },
    };
    for (const auto& [percent, expected] : clamped)
    {
        const auto size = WindowSizing::zoomSize (percent);
        EXPECT_GT (size.getWidth(), 0) << percent;
        EXPECT_GT (size.getHeight(), 0) << percent;
        EXPECT_EQ (sizeOf (size), expected) << percent;
    }
}

//==============================================================================================
TEST (WindowSizing, InitialSizeComesFromTheSizeFile)
{
    const std::pair<const char*, Size> cases[] = {
        { nullptr, { 483, 578 } },   // no file
        { "604x722", { 604, 722 } },
        { "1284x962", { 483, 578 } },
        { "600x", { 483, 578 } },
        { "600x700x1", { 483, 578 } },
        { "", { 483, 578 } },
    };

    for (const auto& [content, expected] : cases)
    {
        SizerFixture f;
        if (content != nullptr)
        {
            ASSERT_TRUE (f.sizeFile.getParentDirectory().createDirectory());
            ASSERT_TRUE (f.sizeFile.replaceWithText (content));
        }
        EXPECT_EQ (sizeOf (f.sizer.initialSize()), expected) << (content != nullptr ? content : "<no file>");
    }

    // A folder in the file's place is no size file.
    SizerFixture f;
    ASSERT_TRUE (f.sizeFile.createDirectory());
    EXPECT_EQ (sizeOf (f.sizer.initialSize()), Size (483, 578));

    DynamicAspectConstrainer constrainer;
    juce::Component editor;
    EXPECT_EQ (sizeOf (WindowSizing::Sizer (editor, constrainer, {}).initialSize()), Size (483, 578));
}

TEST (WindowSizing, StartupLimitsAndAspectRatio)
{
    SizerFixture f;
    EXPECT_EQ (f.constrainer.getMinimumWidth(), 242);
    EXPECT_EQ (f.constrainer.getMinimumHeight(), 289);
    EXPECT_EQ (f.constrainer.getMaximumWidth(), 1205);
    EXPECT_EQ (f.constrainer.getMaximumHeight(), 867);
    EXPECT_DOUBLE_EQ (f.constrainer.getFixedAspectRatio(), 483.0 / 578.0);
}

TEST (WindowSizing, ARememberedSizeKeepsItsProportionsUntilThePageAsks)
{
    // Quitting with both panels open remembers 678 x 578. The window passes its bounds through the
    // constrainer at start; the size must come out as it went in, and the page's first request
    // (604 x 722, panels closed) then gives the scale of 578 px of height back.
    SizerFixture f;
    f.sizer.applyStartupLimits ({ 678, 578 });
    juce::Rectangle<int> bounds (0, 0, 678, 578);
    f.constrainer.checkBounds (bounds, { 0, 0, 483, 578 }, {}, false, false, false, false);
    EXPECT_EQ (sizeOf (bounds), Size (678, 578));

    f.editor.setSize (678, 578);
    f.sizer.requestWindowResize (604, 722);
    EXPECT_EQ (sizeOf (f.editor), Size (483, 578));
}

TEST (WindowSizing, SizesThatRoundTheRatioPassTheConstrainerUnchanged)
{
    // The page's proportions rounded to whole pixels must not lose a pixel on every pass through
    // the window's constrainer; sizes that are really off the ratio are still corrected.
    struct Case { double ratio; Size in, out; };
    const Case cases[] = {
        { 604.0 / 722.0, { 483, 578 }, { 483, 578 } },
        { 726.0 / 722.0, { 581, 578 }, { 581, 578 } },
        { 848.0 / 722.0, { 678, 578 }, { 678, 578 } },
    };
    for (const auto& c : cases)
    {
        SizerFixture f;
        f.constrainer.setFixedAspectRatio (c.ratio);
        juce::Rectangle<int> bounds (0, 0, c.in.first, c.in.second);
        f.constrainer.checkBounds (bounds, bounds, {}, false, false, true, true);
        EXPECT_EQ (sizeOf (bounds), c.out) << c.in.first << "x" << c.in.second;
    }

    SizerFixture f;
    f.constrainer.setFixedAspectRatio (604.0 / 722.0);
    juce::Rectangle<int> wide (0, 0, 678, 578);
    f.constrainer.checkBounds (wide, wide, {}, false, false, true, true);
    EXPECT_NE (sizeOf (wide), Size (678, 578));
    EXPECT_NEAR ((double) wide.getWidth() / wide.getHeight(), 604.0 / 722.0, 0.01);
}

TEST (WindowSizing, RequestWindowResizeKeepsTheScaleAndRemembersTheSize)
{
    struct Case
    {
        Size start;
        Size request;
        double ratio;
    };
    const Case cases[] = {
        { { 483, 578 }, { 604, 722 }, 604.0 / 722.0 },
        { { 483, 578 }, { 726, 722 }, 726.0 / 722.0 },
        { { 483, 578 }, { 100, 100 }, 1.6 },
        { { 483, 578 }, { 2240, 1400 }, 1.6 },   // beyond the constrainer's maximum: set directly
        { { 300, 482 }, { 722, 722 }, 1.0 },
        { { 700, 728 }, { 604, 722 }, 604.0 / 722.0 },
        { { 1284, 962 }, { 963, 722 }, 963.0 / 722.0 },
    };

    for (const auto& c : cases)
    {
        SizerFixture f;
        f.editor.setBounds (30, 40, c.start.first, c.start.second);
        f.sizer.requestWindowResize (c.request.first, c.request.second);

        const auto expected = expectedScaledSize (c.request.first, c.request.second, c.start.second);
        const auto context = juce::String (c.request.first) + "x" + juce::String (c.request.second) + " at height " + juce::String (c.start.second);
        EXPECT_EQ (sizeOf (f.editor), expected) << context;
        EXPECT_EQ (f.editor.getPosition(), juce::Point<int> (30, 40)) << context;
        EXPECT_DOUBLE_EQ (f.constrainer.getFixedAspectRatio(), c.ratio) << context;
        EXPECT_EQ (f.storedText(), juce::String (expected.first) + "x" + juce::String (expected.second)) << context;
        // Only the ratio changes; the limits stay those of the start.
        EXPECT_EQ (f.constrainer.getMaximumWidth(), 1205) << context;
        EXPECT_EQ (f.constrainer.getMinimumHeight(), 289) << context;
    }

    SizerFixture f;
    f.sizer.requestWindowResize (604, 722);
    EXPECT_EQ (sizeOf (f.editor), Size (483, 578));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (f.sizeFile.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "483x578");
    EXPECT_EQ (bytes.getSize(), 7u);
    // What is remembered is read back at the next start.
    EXPECT_EQ (sizeOf (f.sizer.initialSize()), Size (483, 578));
}

TEST (WindowSizing, SetZoomWidensTheLimitsAndRemembersTheSize)
{
    SizerFixture f;
    f.editor.setBounds (10, 20, 483, 578);
    f.sizer.setZoom (100);

    EXPECT_EQ (sizeOf (f.editor), Size (1284, 962));
    EXPECT_EQ (f.editor.getPosition(), juce::Point<int> (10, 20));
    EXPECT_EQ (f.constrainer.getMinimumWidth(), 481);
    EXPECT_EQ (f.constrainer.getMinimumHeight(), 361);
    EXPECT_EQ (f.constrainer.getMaximumWidth(), 1926);
    EXPECT_EQ (f.constrainer.getMaximumHeight(), 1444);
    EXPECT_DOUBLE_EQ (f.constrainer.getFixedAspectRatio(), 963.0 / 722.0);
    EXPECT_EQ (f.storedText(), "1284x962");
    // Outside the start-up range: the next start opens at the default size.
    EXPECT_EQ (sizeOf (f.sizer.initialSize()), Size (483, 578));

    f.sizer.setZoom (75);
    EXPECT_EQ (sizeOf (f.editor), Size (963, 722));
    EXPECT_EQ (f.storedText(), "963x722");
}

TEST (WindowSizing, SetWindowSizeGoesThroughTheConstrainerAndIsNotRemembered)
{
    SizerFixture f;
    f.sizer.setWindowSize (2000, 1000);

    EXPECT_DOUBLE_EQ (f.constrainer.getFixedAspectRatio(), 2.0);
    EXPECT_LE (f.editor.getWidth(), 1205);
    EXPECT_LE (f.editor.getHeight(), 867);
    EXPECT_GE (f.editor.getWidth(), 242);
    EXPECT_GE (f.editor.getHeight(), 289);
    EXPECT_NEAR ((double) f.editor.getWidth() / (double) f.editor.getHeight(), 2.0, 0.01);
    EXPECT_FALSE (f.sizeFile.exists());

    // Clamped to the request limits before the ratio is taken.
    f.sizer.setWindowSize (100, 100);
    EXPECT_DOUBLE_EQ (f.constrainer.getFixedAspectRatio(), 1.6);
    EXPECT_NEAR ((double) f.editor.getWidth() / (double) f.editor.getHeight(), 1.6, 0.01);
    EXPECT_FALSE (f.sizeFile.exists());
}

TEST (WindowSizing, AnEmptySizeFileIsNeverWritten)
{
    inEmptyWorkingFolder ([]
    {
        juce::Component editor;
        editor.setSize (483, 578);
        DynamicAspectConstrainer constrainer;
        WindowSizing::Sizer sizer (editor, constrainer, juce::File());
        sizer.applyStartupLimits ({ 483, 578 });

        sizer.requestWindowResize (726, 722);
        EXPECT_EQ (sizeOf (editor), Size (581, 578));
        sizer.setZoom (100);
        EXPECT_EQ (sizeOf (editor), Size (1284, 962));
    });
}

// A size file that is a pipe (read without waiting), far too long, or cut inside a character
// gives the default size.
TEST (WindowSizing, APipeAHugeOrACutSizeFileGivesTheDefaultSize)
{
    TempFolder folder;
    juce::Component editor;
    DynamicAspectConstrainer constrainer;
    const auto sizeFifo = folder.get().getChildFile ("TorVexel_windowsize.txt");
    ASSERT_EQ (mkfifo (sizeFifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (WindowSizing::Sizer (editor, constrainer, sizeFifo).initialSize(), juce::Rectangle<int> (483, 578));
    const auto bigSize = folder.get().getChildFile ("big.txt");
    ASSERT_TRUE (bigSize.replaceWithText ("600x700" + juce::String::repeatedString (" ", 10000)));
    EXPECT_EQ (WindowSizing::Sizer (editor, constrainer, bigSize).initialSize(), juce::Rectangle<int> (483, 578));
    const auto cutOff = folder.get().getChildFile ("cut.txt");
    ASSERT_TRUE (cutOff.replaceWithData ("600x700\xE2\x82", 9));
    EXPECT_EQ (WindowSizing::Sizer (editor, constrainer, cutOff).initialSize(), juce::Rectangle<int> (483, 578));
}
