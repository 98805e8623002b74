#include "presets/PlainXml.h"

#include "io/Utf8Check.h"

#include <cstring>

namespace
{
bool startsWith (const char* p, const char* end, const char* prefix) noexcept
{
    const auto n = std::strlen (prefix);
    return (size_t) (end - p) >= n && std::memcmp (p, prefix, n) == 0;
}

// Moves p past the first occurrence of the terminator; false when it never comes.
bool skipPast (const char*& p, const char* end, const char* terminator) noexcept
{
    const auto n = std::strlen (terminator);
    for (; (size_t) (end - p) >= n; ++p)
        if (std::memcmp (p, terminator, n) == 0)
        {
            p += n;
            return true;
        }
    return false;
}
// Comments, character data and processing instructions, stepped over whole.
struct Span
{
    const char* open;
    const char* close;
    const char* name;
};
constexpr Span spans[] = { { "<!--", "-->", "a comment" },
                           { "<![CDATA[", "]]>", "a CDATA section" },
                           { "<?", "?>", "a processing instruction" } };
} // namespace

juce::String checkPlainXml (const char* text, size_t numBytes)
{
    if (numBytes > plainXmlMaxBytes)
        return "is too large (" + juce::String ((juce::int64) numBytes) + " bytes; at most "
             + juce::String ((juce::int64) plainXmlMaxBytes) + ")";

    // One pass over the text, counting element depth. Quoted attribute values, comments,
    // character data and processing instructions are stepped over whole, so a '<' or '>' inside
    // them counts for nothing.
    const char* p = text;
    const char* const end = text + numBytes;
    int depth = 0;

    // The framework's parser loops forever on a processing instruction followed by text inside an
    // element, or inside a start tag. A real document has one only before its element, as its
    // declaration: from the first element on, "<?" is refused wherever it stands (a value holds
    // '<' only as "&lt;").
    for (const char* q = text; q + 1 < end; ++q)
    {
        if (q[0] != '<' || q[1] == '?' || q[1] == '!')
            continue;
        for (const char* r = q; r + 1 < end; ++r)
            if (r[0] == '<' && r[1] == '?')
                return "holds a processing instruction inside an element, which presets and states never have";
        break;
    }

    // The framework's parser steps one character past a hexadecimal character reference that
    // does not end in ';' after its digits: past the end of the text when the reference is cut
    // off there. The framework writes only decimal references, so presets and states never hold
    // a broken hexadecimal one.
    for (const char* q = text; q + 2 < end; ++q)
    {
        if (q[0] != '&' || q[1] != '#' || (q[2] != 'x' && q[2] != 'X'))
            continue;
        const char* r = q + 3;
        while (r < end && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *r) >= 0)
            ++r;
        if (r >= end || *r != ';')
            return "holds a broken character reference, which presets and states never have";
    }

    while (p < end)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        const Span* span = nullptr;
        for (const auto& candidate : spans)
            if (startsWith (p, end, candidate.open))
                span = &candidate;

        if (span != nullptr)
        {
            p += std::strlen (span->open);
            if (! skipPast (p, end, span->close))
                return juce::String ("is damaged (") + span->name + " is not closed)";
        }
        else if (startsWith (p, end, "<!"))
        {
            return "holds a DOCTYPE or another declaration, which presets and states never have";
        }
        else if (startsWith (p, end, "</"))
        {
            p += 2;
            if (! skipPast (p, end, ">"))
                return "is damaged (an end tag is not closed)";
            depth = juce::jmax (0, depth - 1);
        }
        else
        {
            // A start tag: to its '>', stepping over quoted values.
            ++p;
            char quote = 0;
            bool closed = false, empty = false;
            for (; p < end; ++p)
            {
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                }
                else if (*p == '"' || *p == '\'')
                {
                    quote = *p;
                }
                else if (*p == '>')
                {
                    empty = p[-1] == '/';
                    closed = true;
                    ++p;
                    break;
                }
            }

            if (! closed)
                return "is damaged (a start tag is not closed)";

            if (! empty && ++depth > plainXmlMaxDepth)
                return "nests elements deeper than " + juce::String (plainXmlMaxDepth)
                     + " levels, which presets and states never do";
        }
    }

    return {};
}

std::unique_ptr<juce::XmlElement> parsePlainXml (const void* utf8, size_t numBytes, juce::String& problem)
{
    auto text = static_cast<const char*> (utf8);
    if (text == nullptr)
    {
        text = "";
        numBytes = 0;
    }

    if (numBytes >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        numBytes -= 3;
    }

    // The text ends at a NUL, as a C string would; the rest must be well-formed UTF-8, or the
    // framework's string and parser would read past a cut-off sequence.
    if (text == nullptr)
        text = "";
    numBytes = strnlen (text, numBytes);
    problem = checkPlainXml (text, numBytes);
    if (problem.isEmpty() && ! isWellFormedUtf8 (text, numBytes))
        problem = "is not UTF-8 text";
    if (problem.isNotEmpty())
        return {};

    // Parsed from memory with no input source: nothing outside the text is ever opened.
    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) numBytes));
    auto xml = document.getDocumentElement();
    if (xml == nullptr)
        problem = "is not a readable XML document" + (document.getLastParseError().isNotEmpty()
                                                         ? " (" + document.getLastParseError() + ")"
                                                         : juce::String());
    return xml;
}

std::unique_ptr<juce::XmlElement> parsePlainXml (const juce::String& text, juce::String& problem)
{
    const auto* utf8 = text.toRawUTF8();
    return parsePlainXml (utf8, std::strlen (utf8), problem);
}
