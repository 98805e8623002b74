/*
 * Answers the web view's requests from a fixed table of embedded bytes. serve() finds the row for
 * a path and returns a copy of its bytes with their MIME type, or nullopt when no row matches,
 * while isAllowedNavigation() separately decides which addresses may be opened.
 */
#include "editor/EditorResources.h"

#include "TorVexelWebResources.h"

namespace EditorResources
{
namespace
{
struct Entry
{
    const char* path;
    const char* data;
    int size;
    const char* mimeType;
};

const Entry entries[] = {
    { "/", TorVexelWeb::index_html, TorVexelWeb::index_htmlSize, "text/html" },
    { "/index.html", TorVexelWeb::index_html, TorVexelWeb::index_htmlSize, "text/html" },
    { "/js/juce/index.js", TorVexelWeb::index_js, TorVexelWeb::index_jsSize, "text/javascript" },
    { "/js/juce/check_native_interop.js", TorVexelWeb::check_native_interop_js, TorVexelWeb::check_native_interop_jsSize, "text/javascript" },
    { "/quarn-audio-logo.png", TorVexelWeb::quarnaudiologo_png, TorVexelWeb::quarnaudiologo_pngSize, "image/png" },
};
} // namespace

std::optional<juce::WebBrowserComponent::Resource> serve (const juce::String& path)
{
    juce::Logger::writeToLog ("TorVexel: Resource request for: " + path);

    for (const auto& entry : entries)
    {
        if (path != entry.path)
            continue;

        // Compares addresses, not contents, which covers both "/" and "/index.html" because the
        // two rows point to the same array.
        if (entry.data == TorVexelWeb::index_html)
            juce::Logger::writeToLog ("TorVexel: Serving index.html, size: " + juce::String (TorVexelWeb::index_htmlSize));

        const auto* bytes = reinterpret_cast<const std::byte*> (entry.data);
        return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + entry.size), entry.mimeType };
    }

    juce::Logger::writeToLog ("TorVexel: ERROR - Resource not found: " + path);
    juce::Logger::writeToLog ("TorVexel: BinaryData check - index.html size: " + juce::String (TorVexelWeb::index_htmlSize));
    return std::nullopt;
}

bool isAllowedNavigation (const juce::String& url)
{
    // The root is tested as a prefix, so the paths below it pass too, while about:blank must match
    // in full.
    return url.startsWith (juce::WebBrowserComponent::getResourceProviderRoot()) || url == "about:blank";
}
} // namespace EditorResources
