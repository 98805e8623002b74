#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// The files the web view loads, compiled into the program: the page, its logo, and the
// framework's own front-end module. Paths match exactly (letter case included, no query string).
namespace EditorResources
{
std::optional<juce::WebBrowserComponent::Resource> serve (const juce::String& path);

// Whether the web view may navigate to a URL: only the page served from inside the program
// (and about:blank). A dropped file or a link must not replace it with a page that could call the
// native functions.
bool isAllowedNavigation (const juce::String& url);
} // namespace EditorResources
