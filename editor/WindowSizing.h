#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's bounds rules: the framework's constrainer, whose limits and aspect ratio the editor
// changes while the page asks for new proportions. A size whose proportions are the fixed ratio
// rounded to whole pixels (483 x 578 for 604/722) is kept as it is: otherwise every pass through
// the standalone window's constrainer would take a pixel off, and the window would shrink with
// each request of the page.
class DynamicAspectConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};

// Window sizes: the page is designed 722 px high and asks for its natural size; the window keeps
// the scale at which it shows the page and takes the page's proportions. The last size asked for
// is remembered in a small file ("483x578") for the next start.
namespace WindowSizing
{
inline constexpr int designHeight = 722;
inline constexpr int defaultWidth = 483, defaultHeight = 578;
inline constexpr int storedMinWidth = 242, storedMaxWidth = 1205;
inline constexpr int storedMinHeight = 289, storedMaxHeight = 867;
inline constexpr int requestMinWidth = 400, requestMaxWidth = 2240;
inline constexpr int requestMinHeight = 250, requestMaxHeight = 1400;
inline constexpr int zoomMinPercent = 25, zoomMaxPercent = 400;

// The size stored in the window-size file's text, or the default when the text is not exactly
// "<width>x<height>" with both inside the accepted start-up range.
juce::Rectangle<int> parseStoredSize (const juce::String& fileText);
juce::String formatStoredSize (int width, int height);

// The size for a page request of (width, height) at the window's present height: the request is
// clamped, then scaled by presentHeight / 722, in exact integer arithmetic.
juce::Rectangle<int> scaledRequestSize (int width, int height, int presentHeight);
juce::Rectangle<int> clampedRequest (int width, int height);
// The size of a zoom percentage (clamped to 25...400): 75 gives 963 x 722.
juce::Rectangle<int> zoomSize (int percent);

// The sizing rules applied to a component through its constrainer, and the window-size file they
// keep. An empty file (no application-data folder) is never written.
class Sizer
{
public:
    Sizer (juce::Component& editor, DynamicAspectConstrainer& constrainer, juce::File sizeFile);

    // Start-up: default or stored size, start-up limits, and the start size's own proportions as
    // the aspect ratio (the page's proportions arrive with its first request).
    juce::Rectangle<int> initialSize() const;
    void applyStartupLimits (juce::Rectangle<int> startSize);

    void requestWindowResize (int width, int height);
    void setZoom (int percent);
    void setWindowSize (int width, int height);

    const juce::File& getSizeFile() const noexcept { return sizeFile; }

private:
    void setSizeDirectly (juce::Rectangle<int> size);
    void remember (juce::Rectangle<int> size) const;

    juce::Component& editor;
    DynamicAspectConstrainer& constrainer;
    juce::File sizeFile;
};
} // namespace WindowSizing
