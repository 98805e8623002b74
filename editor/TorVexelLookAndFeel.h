#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of every framework window of the application while the editor is open: dark greys
// with gold accents, and the title bar showing "Tor" in white and "Vexel" in gold.
class TorVexelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TorVexelLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h,
                                     int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
};

// A title-bar button: a rounded grey square with a white shape (cross, bar or plus).
class TitleBarButton : public juce::Button
{
public:
    TitleBarButton (const juce::String& name, juce::Path shape);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    const juce::Path& getShape() const noexcept { return shape; }

private:
    juce::Path shape;
};

// Draws the product name as "Tor" in white followed by "Vexel" in gold, centred horizontally on
// the given width; used by the title bar and the editor's splash.
namespace ProductNameText
{
inline const juce::Colour white { 0xffffffff };
inline const juce::Colour gold { 0xffd4af37 };
juce::Font boldFont (float height);
} // namespace ProductNameText
