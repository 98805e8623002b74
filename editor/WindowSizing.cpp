/*
 * Decides how large the editor window may be, applies the sizes the page asks for, and keeps the
 * last one in a file. The free functions are pure arithmetic and text handling; Sizer joins them
 * to the editor, the constrainer and the file. A start reads initialSize and passes the result to
 * applyStartupLimits. Later requests first change the constrainer's ratio and then the editor's
 * bounds, so that a window checking its bounds through the same constrainer already finds the new
 * proportions.
 */
#include "editor/WindowSizing.h"

#include "io/RegularFile.h"
#include "io/SafeFileWrite.h"
#include "io/Utf8Check.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void DynamicAspectConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                            const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                            bool isStretchingBottom, bool isStretchingRight)
{
    // The base class changes bounds in place, so the request is copied first for comparison.
    const auto requested = bounds;
    ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                             isStretchingBottom, isStretchingRight);

    const auto ratio = getFixedAspectRatio();
    // A ratio of 0 means none is fixed, and unchanged bounds need no correction.
    if (ratio <= 0.0 || bounds == requested)
        return;

    const auto w = requested.getWidth(), h = requested.getHeight();
    const auto withinLimits = w >= getMinimumWidth() && w <= getMaximumWidth()
                           && h >= getMinimumHeight() && h <= getMaximumHeight();
    // Either side may be the rounded one. For 483 x 578 at 604/722, the height gives a width of
    // about 483.5, which is less than a pixel away, so the size counts as matching.
    const auto ratioRounded = std::abs ((double) w - (double) h * ratio) < 1.0
                           || std::abs ((double) h - (double) w / ratio) < 1.0;

    // Only a correction of at most one pixel is undone; larger changes by the base class stand.
    // withSize keeps the position the base class chose.
    if (withinLimits && ratioRounded && std::abs (bounds.getWidth() - w) <= 1 && std::abs (bounds.getHeight() - h) <= 1)
        bounds = bounds.withSize (w, h);
}

namespace WindowSizing
{
juce::Rectangle<int> parseStoredSize (const juce::String& fileText)
{
    const juce::Rectangle<int> fallback (defaultWidth, defaultHeight);

    juce::StringArray pieces;
    pieces.addTokens (fileText, "x", {});
    if (pieces.size() != 2)
        return fallback;

    // atoi stops at the first character that is not a digit, so a trailing newline does no harm. A
    // piece without a number gives 0, which the range check below rejects.
    const auto width = std::atoi (pieces[0].toRawUTF8());
    const auto height = std::atoi (pieces[1].toRawUTF8());

    if (width < storedMinWidth || width > storedMaxWidth || height < storedMinHeight || height > storedMaxHeight)
        return fallback;

    return { width, height };
}

juce::String formatStoredSize (int width, int height)
{
    return juce::String (width) + "x" + juce::String (height);
}

// Each side is limited on its own, so an extreme request changes proportions: 3000 x 700 becomes
// 2240 x 700.
juce::Rectangle<int> clampedRequest (int width, int height)
{
    return { juce::jlimit (requestMinWidth, requestMaxWidth, width),
             juce::jlimit (requestMinHeight, requestMaxHeight, height) };
}

// Both sides are rounded down. A request of 604 x 722 at a present height of 578 gives 483 x 578.
juce::Rectangle<int> scaledRequestSize (int width, int height, int presentHeight)
{
    const auto request = clampedRequest (width, height);
    // w * (presentHeight / 722) in floating point loses a pixel for many heights (482, 490,
    // 728 ...); the product over 722 in 64-bit integers is exact.
    const auto scale = [presentHeight] (int value)
    {
        return (int) (((juce::int64) value * (juce::int64) presentHeight) / designHeight);
    };
    return { scale (request.getWidth()), scale (request.getHeight()) };
}

juce::Rectangle<int> zoomSize (int percent)
{
    // Dividing by 75.0 keeps the fraction until the final cast, which drops it: 100 percent gives
    // 1284 x 962, from 962.67.
    const auto z = juce::jlimit (zoomMinPercent, zoomMaxPercent, percent);
    return { (int) (z * 963 / 75.0), (int) (z * 722 / 75.0) };
}

//==============================================================================================
Sizer::Sizer (juce::Component& editorToSize, DynamicAspectConstrainer& constrainerToUse, juce::File file)
    : editor (editorToSize), constrainer (constrainerToUse), sizeFile (std::move (file))
{
}

juce::Rectangle<int> Sizer::initialSize() const
{
    // The file holds one short line such as "483x578"; anything that is not a small regular
    // file is not ours and gives the default size.
    constexpr size_t maxSizeFileBytes = 4096;
    juce::MemoryBlock bytes;
    juce::String problem;
    if (sizeFile != juce::File() && sizeFile.existsAsFile()
        && RegularFile::readWhole (sizeFile, maxSizeFileBytes, bytes, problem) && ! bytes.isEmpty())
    {
        const auto* text = static_cast<const char*> (bytes.getData());
        // The bytes read need not end in a zero, so the length is bounded by the block's size;
        // text after an embedded zero is ignored.
        const auto length = strnlen (text, bytes.getSize());
        if (isWellFormedUtf8 (text, length))
            return parseStoredSize (juce::String::fromUTF8 (text, (int) length));
    }

    return { defaultWidth, defaultHeight };
}

void Sizer::applyStartupLimits (juce::Rectangle<int> startSize)
{
    // These are the same bounds parseStoredSize accepts, so a restored size always lies within
    // them.
    constrainer.setSizeLimits (storedMinWidth, storedMinHeight, storedMaxWidth, storedMaxHeight);

    // The standalone window passes its bounds through the editor's constrainer. With the page's
    // collapsed proportions (604/722) a remembered wide size (678 x 578, both panels open) would
    // be stretched to 678 x 810, and the page's first request would keep that larger scale. The
    // start size keeps its own proportions until the page asks for its own.
    constrainer.setFixedAspectRatio (startSize.getHeight() > 0 ? (double) startSize.getWidth() / (double) startSize.getHeight()
                                                               : 604.0 / 722.0);
}

// The ratio comes from the clamped request, whose height is at least 250, so the division is
// sound. The scale is read from the editor's height before it is resized. The size limits stay as
// they were.
void Sizer::requestWindowResize (int width, int height)
{
    const auto request = clampedRequest (width, height);
    constrainer.setFixedAspectRatio ((double) request.getWidth() / (double) request.getHeight());

    const auto size = scaledRequestSize (width, height, editor.getHeight());
    setSizeDirectly (size);
    remember (size);
}

void Sizer::setZoom (int percent)
{
    // The limits run from about half to twice the 963 x 722 page size, and stay in force after
    // this call.
    constrainer.setSizeLimits (481, 361, 1926, 1444);
    constrainer.setFixedAspectRatio (963.0 / 722.0);

    const auto size = zoomSize (percent);
    setSizeDirectly (size);
    remember (size);
}

// Unlike requestWindowResize, this takes the request as the actual size, without scaling, and does
// not store it. It goes through the constrainer, so the limits last set still apply. The four
// false flags say that no edge is being dragged.
void Sizer::setWindowSize (int width, int height)
{
    const auto request = clampedRequest (width, height);
    constrainer.setFixedAspectRatio ((double) request.getWidth() / (double) request.getHeight());
    constrainer.setBoundsForComponent (&editor, editor.getBounds().withSize (request.getWidth(), request.getHeight()),
                                       false, false, false, false);
}

// Keeps the editor's position and does not consult the constrainer itself, so the computed size is
// not cut to its limits here.
void Sizer::setSizeDirectly (juce::Rectangle<int> size)
{
    editor.setBounds (editor.getBounds().withSize (size.getWidth(), size.getHeight()));
}

void Sizer::remember (juce::Rectangle<int> size) const
{
    if (sizeFile == juce::File())
        return;

    // A write that fails (a full disk, a file-size limit) leaves the earlier size stored.
    sizeFile.getParentDirectory().createDirectory();
    // The text written is the form parseStoredSize reads back at the next start.
    if (! replaceFileText (sizeFile, formatStoredSize (size.getWidth(), size.getHeight())))
        juce::Logger::writeToLog ("TorVexel: the window size could not be stored in " + sizeFile.getFullPathName());
}
} // namespace WindowSizing
