/*
 * Turns the start of a text into a double with std::from_chars and reports how many characters
 * that took. readLeadingNumber does the parsing; the two juce::String functions wrap it, one
 * keeping just the value, the other insisting that the number fills the trimmed text and is
 * finite. When from_chars finds a result out of range, isTooLarge rescans the matched digits to
 * choose between infinity and zero.
 */
#include "io/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

// from_chars says only "out of range" for a number it matched: whether it was too large or too
// small follows from where its first significant digit stands against the decimal point.
bool isTooLarge (std::string_view number) noexcept
{
    const auto exponentAt = number.find_first_of ("eE");
    const auto mantissa = number.substr (0, exponentAt);

    bool found = false;
    bool afterPoint = false;
    long long digitsBeforePoint = 0;
    long long zerosAfterPoint = 0;
    for (const char c : mantissa)
    {
        if (c == '.')
        {
            afterPoint = true;
            continue;
        }
        if (! isDigit (c))
            continue;
        // Leading zeros add no magnitude, but those after the point push the first significant
        // digit down: 0.001 counts two of them, for a scale of -2.
        if (! found && c == '0')
        {
            if (afterPoint)
                ++zerosAfterPoint;
            continue;
        }
        found = true;
        if (afterPoint)
            break;
        ++digitsBeforePoint;
    }
    // the decimal position of the first significant digit
    long long scale = digitsBeforePoint > 0 ? digitsBeforePoint : -zerosAfterPoint;

    if (exponentAt != std::string_view::npos)
    {
        auto exponent = number.substr (exponentAt + 1);
        const bool negative = ! exponent.empty() && exponent.front() == '-';
        if (! exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix (1);

        long long value = 0;
        // The cap is applied at each digit, so value * 10 stays inside a long long however long
        // the exponent is.
        for (const char c : exponent)
            value = std::min (value * 10 + (c - '0'), 1'000'000'000LL); // far past any double
        scale += negative ? -value : value;
    }

    // 12e400 gives 2 + 400 = 402, too large; 0.001e-400 gives -2 - 400 = -402, too small.
    return scale > 0;
}
} // namespace

NumberReading readLeadingNumber (std::string_view utf8)
{
    const char* const start = utf8.data();
    const char* first = start;
    const char* const last = start + utf8.size();
    // from_chars takes a leading minus but no plus, so the plus is stepped over. The length is
    // measured from start and still counts it: "+7.5" gives 4.
    if (first != last && *first == '+')
        ++first;

    NumberReading reading;
    double number = 0.0;
    const auto [end, error] = std::from_chars (first, last, number);
    // from_chars leaves number untouched here, yet end still marks where the match stopped, so the
    // sign and digits are read back from the text.
    if (error == std::errc::result_out_of_range)
    {
        const bool negative = *first == '-';
        const char* const digits = negative ? first + 1 : first;
        const auto magnitude = isTooLarge ({ digits, (size_t) (end - digits) }) ? std::numeric_limits<double>::infinity() : 0.0;
        reading.value = negative ? -magnitude : magnitude;
        reading.length = (size_t) (end - start);
        reading.inRange = false;
    }
    else if (error == std::errc())
    {
        reading.value = number;
        reading.length = (size_t) (end - start);
    }
    return reading;
}

double leadingNumber (const juce::String& text)
{
    return readLeadingNumber (text.toStdString()).value;
}

std::optional<double> wholeNumberText (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    const auto reading = readLeadingNumber (utf8);
    // A length short of the text means something follows the number, as in "12 dB", 2 of 5. "inf"
    // fills its text and is in range, so the isfinite test is what turns it away.
    if (reading.length == 0 || reading.length != utf8.size() || ! reading.inRange || ! std::isfinite (reading.value))
        return std::nullopt;
    return reading.value;
}
