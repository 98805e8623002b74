#include "io/JsonText.h"

namespace JsonText
{
juce::String quoted (const juce::String& text, juce::juce_wchar quote)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    out << juce::String::charToString (quote);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Just the quote passed in is escaped: with a single quote, a double quote inside the text
        // goes through as it is.
        if (c == quote || c == '\\')
            out << "\\" << juce::String::charToString (c);
        else if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }

    out << juce::String::charToString (quote);
    return out;
}
} // namespace JsonText
