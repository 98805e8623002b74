/*
 * Walks the bytes one sequence at a time: the lead byte fixes the length and the range of the
 * second byte, and the first violation ends the check with false. Empty input is well-formed.
 */
#include "io/Utf8Check.h"

bool isWellFormedUtf8 (const char* text, size_t numBytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the length and the range its first continuation byte may take.
        size_t length = 0;
        // The narrowed bounds shut out overlong forms (E0 80), surrogates (ED A0) and values past
        // U+10FFFF (F4 90).
        unsigned low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)      length = 2;
        else if (c == 0xE0)              { length = 3; low = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED)              { length = 3; high = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0)              { length = 4; low = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4)              { length = 4; high = 0x8F; }
        else
            return false;

        // Comes before the continuation bytes are looked at, so a sequence cut off at the end is
        // never read past.
        if (numBytes - i < length)
            return false;

        if (p[i + 1] < low || p[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;

        i += length;
    }

    return true;
}
