// The window-size file the editor reads at start-up ("483x578"), then the page's size requests.
//
// Input: the first byte says how many of the bytes after it are the file (the rest drive a few
// requests: resize, zoom and set size, with 32-bit arguments).
// After every input: the start size is the default or lies within the start-up range and agrees
// with the text parser; the editor keeps a positive size; whatever the sizer writes back is a
// size the next start reads as the editor's size or, outside the start-up range, the default;
// nothing outside the free folders changed (the kernel's watch).
// A full input also compares every watched file's record.

#include "fuzz/FuzzSupport.h"

#include "io/Utf8Check.h"

#include <cstring>

#include "editor/WindowSizing.h"

namespace
{
constexpr const char* target = "window_size";
constexpr int fullEvery = 8;

bool inStoredRange (juce::Rectangle<int> r)
{
    using namespace WindowSizing;
    return r.getWidth() >= storedMinWidth && r.getWidth() <= storedMaxWidth
        && r.getHeight() >= storedMinHeight && r.getHeight() <= storedMaxHeight;
}

bool isDefault (juce::Rectangle<int> r)
{
    return r.getWidth() == WindowSizing::defaultWidth && r.getHeight() == WindowSizing::defaultHeight;
}

juce::String describe (juce::Rectangle<int> r)
{
    return juce::String (r.getWidth()) + "x" + juce::String (r.getHeight());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    initialise();
    auto& workspace = Workspace::get();
    workspace.startWatch();
    const bool full = isFullInput (data, size, fullEvery);

    InputReader in (data, size);
    const auto fileBytes = in.take (in.byte());

    // The editor's size file lives in the user's settings folder; here in a free folder.
    const auto sizeFile = workspace.presets.getChildFile ("QuarnAudio").getChildFile ("TorVexel_windowsize.txt");
    sizeFile.getParentDirectory().createDirectory();
    writeFile (target, sizeFile, fileBytes.getData(), fileBytes.getSize());

    juce::Component editor;
    DynamicAspectConstrainer constrainer;
    WindowSizing::Sizer sizer (editor, constrainer, sizeFile);

    const auto start = sizer.initialSize();
    FUZZ_CHECK (target, isDefault (start) || inStoredRange (start), "start size " + describe (start));

    // Text that is not well-formed UTF-8 (up to a NUL) never becomes a string: the default size.
    const auto* chars = static_cast<const char*> (fileBytes.getData());
    const auto textLength = chars != nullptr ? strnlen (chars, fileBytes.getSize()) : 0;
    if (chars != nullptr && isWellFormedUtf8 (chars, textLength))
    {
        const auto parsed = WindowSizing::parseStoredSize (juce::String::fromUTF8 (chars, (int) textLength));
        FUZZ_CHECK (target, isDefault (parsed) || inStoredRange (parsed), "parsed size " + describe (parsed));
        FUZZ_CHECK (target, parsed == start, "the file gives " + describe (start) + " but its text " + describe (parsed));
    }
    else
    {
        FUZZ_CHECK (target, isDefault (start), "a file that is not UTF-8 text gives " + describe (start));
    }

    FUZZ_CHECK (target, WindowSizing::parseStoredSize (WindowSizing::formatStoredSize (start.getWidth(), start.getHeight())) == start,
                "the start size " + describe (start) + " does not read back");

    editor.setSize (start.getWidth(), start.getHeight());
    sizer.applyStartupLimits (start);

    for (int request = 0; request < 4 && ! in.empty(); ++request)
    {
        const auto kind = in.pick (3);
        const auto width = (int) in.u32();
        const auto height = (int) in.u32();

        if (kind == 0)
            sizer.requestWindowResize (width, height);
        else if (kind == 1)
            sizer.setZoom (width);
        else
            sizer.setWindowSize (width, height);

        FUZZ_CHECK (target, editor.getWidth() > 0 && editor.getHeight() > 0, "editor size " + describe (editor.getLocalBounds()));

        if (kind != 2)
        {
            const auto stored = sizer.initialSize();
            const auto expected = inStoredRange (editor.getLocalBounds()) ? editor.getLocalBounds().withPosition (0, 0)
                                                                          : juce::Rectangle<int> (WindowSizing::defaultWidth, WindowSizing::defaultHeight);
            FUZZ_CHECK (target, stored == expected,
                        "after a request the file reads " + describe (stored) + ", the editor is " + describe (editor.getLocalBounds()));
        }
    }

    finishInput (target, full);
    return 0;
}
