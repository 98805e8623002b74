/*
 * Sets the dark palette and paints buttons and title bars by hand, in place of the framework's own
 * drawing. The constructor runs once and fixes the colours; the drawing methods run later,
 * whenever the framework paints. Title-bar buttons are made in two stages: a path is laid out in a
 * unit square when the button is created, then scaled to the button's real size at each paint, so
 * one shape serves any title-bar height.
 */
#include "editor/TorVexelLookAndFeel.h"

#include <cmath>

namespace ProductNameText
{
// No typeface is named, so the bold style applies to the default font. The height is the font's
// full height, not its point size.
juce::Font boldFont (float height)
{
    return juce::Font (juce::FontOptions().withStyle ("Bold").withHeight (height));
}
} // namespace ProductNameText

TorVexelLookAndFeel::TorVexelLookAndFeel()
{
    // This has to come before the table below: setting a scheme makes LookAndFeel_V4 assign its
    // component colours afresh from these nine values, which would overwrite anything set earlier
    // with setColour.
    setColourScheme ({ 0xff3a3a3a,    // windowBackground
                       0xff3a3a3a,    // widgetBackground
                       0xff3a3a3a,    // menuBackground
                       0xff555555,    // outline
                       0xff555555,    // defaultText
                       0xff3a3a3a,    // defaultFill
                       0xffd4af37,    // highlightedText
                       0xffb8962e,    // highlightedFill
                       0xffffffff }); // menuText

    using namespace juce;
    // Each pair is a colour id and an opaque ARGB value. Entries here replace what the scheme gave
    // that id; an id missing from the table keeps the colour derived from the scheme.
    const std::pair<int, uint32> colourTable[] = {
        { ResizableWindow::backgroundColourId, 0xff1a1a1a },
        { TextButton::buttonColourId, 0xff3a3a3a },
        { TextButton::buttonOnColourId, 0xff303030 },
        { TextButton::textColourOffId, 0xff555555 },
        { TextButton::textColourOnId, 0xff555555 },
        { ComboBox::backgroundColourId, 0xff555555 },
        { ComboBox::textColourId, 0xffffffff },
        { ComboBox::outlineColourId, 0xff3a3a3a },
        { ComboBox::arrowColourId, 0xffffffff },
        { PopupMenu::backgroundColourId, 0xff3a3a3a },
        { PopupMenu::textColourId, 0xffffffff },
        { PopupMenu::highlightedBackgroundColourId, 0xffd4af37 },
        { PopupMenu::highlightedTextColourId, 0xff333333 },
        { PopupMenu::headerTextColourId, 0xffffffff },
        { AlertWindow::backgroundColourId, 0xff3a3a3a },
        { AlertWindow::textColourId, 0xffffffff },
        { AlertWindow::outlineColourId, 0xffd4af37 },
        { Label::textColourId, 0xffffffff },
        { ToggleButton::textColourId, 0xffffffff },
        { ToggleButton::tickColourId, 0xffffffff },
        { ToggleButton::tickDisabledColourId, 0xff555555 },
        { ListBox::backgroundColourId, 0xff3a3a3a },
        { ListBox::textColourId, 0xffffffff },
        { ListBox::outlineColourId, 0xff3a3a3a },
        { TextEditor::backgroundColourId, 0xffffffff },
        { TextEditor::textColourId, 0xff333333 },
        { TextEditor::outlineColourId, 0xffb8962e },
        { TextEditor::focusedOutlineColourId, 0xff555555 },
        { ScrollBar::thumbColourId, 0xff555555 },
        { ScrollBar::trackColourId, 0xff3a3a3a },
        { GroupComponent::outlineColourId, 0xffb8962e },
        { GroupComponent::textColourId, 0xff333333 },
    };

    for (const auto& [id, argb] : colourTable)
        setColour (id, Colour (argb));
}

// The pressed state is tested first, so a button that is both pressed and under the mouse is
// darkened, not brightened.
void TorVexelLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto colour = shouldDrawButtonAsDown ? backgroundColour.darker (0.2f)
                      : shouldDrawButtonAsHighlighted ? backgroundColour.brighter (0.1f)
                                                      : backgroundColour;

    // The half-pixel offset puts the one-pixel outline on whole pixels: at 100 x 30 the area runs
    // from 0.5 to 99.5 across, and the stroke covers exactly 0 to 1 and 99 to 100. The lower bound
    // of 0 prevents a negative size while the button has no extent.
    const juce::Rectangle<float> area (0.5f, 0.5f,
                                       (float) juce::jmax (button.getWidth() - 1, 0),
                                       (float) juce::jmax (button.getHeight() - 1, 0));
    g.setColour (colour);
    g.fillRoundedRectangle (area, 4.0f);
    // The outline is derived from the state's colour, so it darkens and brightens with the fill.
    // It is drawn second because half of its width lies inside the filled area.
    g.setColour (colour.darker (0.3f));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}

// The text is white in every state; the text colour ids set in the constructor are not read here.
// The final true shortens a label that is too wide with an ellipsis.
void TorVexelLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (juce::Colours::white);
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight()),
                juce::Justification::centred, true);
}

// The title space and the left-aligned title flag are ignored: the text is centred on the full
// width w.
void TorVexelLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                      int, int, const juce::Image* icon, bool)
{
    g.fillAll (juce::Colour (0xff3a3a3a));

    // The icon gets a 20 x 20 box centred vertically; a bar 26 high puts it at y = 3. A window
    // without an icon passes null.
    if (icon != nullptr)
        g.drawImageWithin (*icon, 4, (h - 20) / 2, 20, 20, juce::RectanglePlacement::centred);

    const auto font = ProductNameText::boldFont ((float) h * 0.65f);
    g.setFont (font);

    // The comparison is exact, including case. Any other window, such as a dialog, shows its own
    // name in plain white.
    if (window.getName() != "TorVexel")
    {
        g.setColour (juce::Colours::white);
        g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, true);
        return;
    }

    // Rounding up keeps each text box at least as wide as its string; a box cut to a smaller whole
    // pixel could make drawText shorten the word.
    const auto widthOf = [&font] (const char* text)
    {
        return (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text));
    };
    const auto wT = widthOf ("Tor");
    const auto wV = widthOf ("Vexel");
    // The two words are centred as one unit. With w = 400, wT = 30 and wV = 50, "Tor" starts at
    // 160 and "Vexel" at 190, ending at 240.
    const auto x = (w - wV - wT) / 2;

    g.setColour (ProductNameText::white);
    g.drawText ("Tor", x, 0, wT, h, juce::Justification::centredLeft, true);
    g.setColour (ProductNameText::gold);
    g.drawText ("Vexel", x + wT, 0, wV, h, juce::Justification::centredLeft, true);
}

// The caller takes ownership of the returned button. Shapes use coordinates from 0 to 1, and the
// thickness is a fraction of that square, so the strokes grow with the button. The type is
// compared for equality, so a combination of flags matches no case and gives null.
juce::Button* TorVexelLookAndFeel::createDocumentWindowButton (int buttonType)
{
    juce::Path shape;
    constexpr float thickness = 0.08f;

    if (buttonType == juce::DocumentWindow::closeButton)
    {
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness);
        return new TitleBarButton ("close", shape);
    }

    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new TitleBarButton ("minimise", shape);
    }

    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        shape.addLineSegment ({ 0.5f, 0.0f, 0.5f, 1.0f }, thickness);
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new TitleBarButton ("maximise", shape);
    }

    return nullptr;
}

//==============================================================================================
TitleBarButton::TitleBarButton (const juce::String& name, juce::Path shapeToDraw)
    : juce::Button (name), shape (std::move (shapeToDraw))
{
}

void TitleBarButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto background = shouldDrawButtonAsDown ? juce::Colour (0xff555555)
                          : shouldDrawButtonAsHighlighted ? juce::Colour (0xff4a4a4a)
                                                          : juce::Colour (0xff3a3a3a);
    g.setColour (background);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0), (float) juce::jmax (getHeight() - 2, 0), 4.0f);

    // A quarter of the width is left free on each side, and the same distance above and below: a
    // button 24 wide and 30 high has an inset of 6 and leaves 12 x 18 for the shape.
    const auto inset = (float) getWidth() / 4.0f;
    const auto halfWidth = (float) getWidth() / 2.0f;
    const auto w = juce::jmax ((float) getWidth() - halfWidth, 0.0f);
    const auto h = juce::jmax ((float) getHeight() - halfWidth, 0.0f);

    // Scaling to fit needs a shape with extent and a target with positive size, so there is
    // nothing to draw otherwise.
    if (shape.isEmpty() || w <= 0.0f || h <= 0.0f || g.getClipBounds().isEmpty())
        return;

    g.setColour (juce::Colours::white);
    // Proportions are preserved and the shape is centred in its box. The minimise bar, 1 by 0.08,
    // becomes 12 by 0.96 in a 12 x 12 box instead of being stretched into a block.
    g.fillPath (shape, shape.getTransformToScaleToFit (inset, inset, w, h, true));
}
