#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string_view>

// The one reading of a number's text that every number from outside goes through (a host's text
// box, a stored state, a preset, the page): a decimal number as from_chars reads it, an optional
// '+' before it, without the framework's parser, whose exponent is an int that a long run of
// digits overflows.
struct NumberReading
{
    double value = 0.0;     // 0 when no number starts the text
    size_t length = 0;      // the characters the number took, its '+' included; 0: no number
    bool inRange = true;    // false: beyond a double's range, the value is the infinity of its sign,
                            // or below it, zero
};

NumberReading readLeadingNumber (std::string_view utf8);

// The number a text starts with, read as the framework reads one ("7.5", "0.=0" is 0, "12 dB" is
// 12, no number at all is 0). A number beyond the range of a double reads as the infinity of its
// sign, one too small for a double as zero. Unlike the framework's, it reads "inf" and "nan" (a
// caller that wants a finite value checks), and a leading space is no number (callers trim).
double leadingNumber (const juce::String& text);

// A text that is one finite number and nothing else (spaces around it aside), in a double's range;
// anything else ("12 dB", "", "nan", "1e999", "1e-999") has no value.
std::optional<double> wholeNumberText (const juce::String& text);
