#pragma once

#include <juce_core/juce_core.h>

namespace JsonText
{
// A string literal for JSON or for a script: the text between the given quotes (double quotes for
// JSON), with the backslash, that quote, every control character and the line and paragraph
// separators U+2028/U+2029 escaped. Whatever a name holds, the literal stands for exactly that
// name and nothing around it is ever read as code.
juce::String quoted (const juce::String& text, juce::juce_wchar quote = '"');
} // namespace JsonText
