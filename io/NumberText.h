#pragma once

#include <juce_core/juce_core.h>

// The number a text starts with, read as the framework reads one ("7.5", "0.=0" is 0, "12 dB" is
// 12, no number at all is 0), but without the framework's parser, whose exponent is an int that a
// long run of digits overflows. A number beyond the range of a double reads as the infinity of its
// sign, one too small for a double as zero. Unlike the framework's, it reads "inf" and "nan" (a
// caller that wants a finite value checks), and a leading space is no number (callers trim).
double leadingNumber (const juce::String& text);
