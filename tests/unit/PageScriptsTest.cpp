/*
 * Checks the JSON texts and page scripts that PageScripts builds. Ordinary input is compared with
 * the exact expected text. Names full of quotes, backslashes, line breaks and script fragments are
 * instead read back, through a JSON parser or through decodeJsStringLiteral, and must come out
 * unchanged. Levels that are NaN or infinite must turn into finite numbers, since neither JSON nor
 * the meters have a use for them. The helpers at the top return nothing or false for malformed
 * text, so a broken script fails a comparison instead of being half read.
 */
#include "tests/unit/TestSupport.h"

#include "editor/PageScripts.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

// Also used by NativeBridgeTest.cpp: the scripts the bridge evaluates hold names in these literals.
namespace script_literal_testing
{
// Reads a JavaScript string literal that must fill `text` exactly: the opening quote, characters
// and escapes, the same quote, and nothing after it. Returns the string the literal stands for,
// or nothing when the text is not exactly one literal (an unescaped quote ends it early, a raw
// line break or U+2028/U+2029 would break or end the script, text follows the closing quote).
std::optional<juce::String> decodeJsStringLiteral (const juce::String& text, juce::juce_wchar quote)
{
    // p is the single read position for the whole function, and the helper below moves it too.
    // Each read that could meet the end is preceded by an isEmpty check, so the position does not
    // run past the terminator.
    auto p = text.getCharPointer();
    if (p.isEmpty() || p.getAndAdvance() != quote)
        return std::nullopt;

    std::vector<juce::uint32> units;   // code points, with escaped UTF-16 halves still apart

    // Reads exactly the given number of hex digits and advances p past them; "41" gives 4 * 16 + 1
    // = 65. Too few digits or a character that is not hex gives nothing, which the callers pass on
    // as a malformed literal.
    const auto readHex = [&p] (int digits) -> std::optional<juce::uint32>
    {
        juce::uint32 value = 0;
        for (int i = 0; i < digits; ++i)
        {
            if (p.isEmpty())
                return std::nullopt;
            const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + (juce::uint32) digit;
        }
        return value;
    };

    for (;;)
    {
        if (p.isEmpty())
            return std::nullopt;   // unterminated

        const auto c = p.getAndAdvance();
        // The other kind of quote is an ordinary character here, so it's in a single-quoted
        // literal ends at the apostrophe, while a double quote in the same place is kept.
        if (c == quote)
            break;
        if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029)
            return std::nullopt;
        if (c != '\\')
        {
            units.push_back ((juce::uint32) c);
            continue;
        }

        // A backslash as the last character has nothing to escape, and the literal has no closing
        // quote either.
        if (p.isEmpty())
            return std::nullopt;

        const auto e = p.getAndAdvance();
        switch (e)
        {
            case 'n': units.push_back ('\n'); break;
            case 'r': units.push_back ('\r'); break;
            case 't': units.push_back ('\t'); break;
            case 'b': units.push_back ('\b'); break;
            case 'f': units.push_back ('\f'); break;
            case 'v': units.push_back ('\v'); break;
            case '0':
                // Looks at the next character without consuming it. At the end of the text this is
                // the terminator, which is not a digit, and the loop then reports the literal as
                // unterminated.
                if (juce::CharacterFunctions::isDigit (*p))
                    return std::nullopt;   // legacy octal: never written by the editor
                units.push_back (0);
                break;
            case 'x':
            {
                const auto value = readHex (2);
                if (! value)
                    return std::nullopt;
                units.push_back (*value);
                break;
            }
            case 'u':
            {
                std::optional<juce::uint32> value;
                if (*p == '{')
                {
                    ++p;
                    juce::uint32 v = 0;
                    int digits = 0;
                    while (! p.isEmpty() && *p != '}')
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
                        // The digit count is checked before the value is extended, so v holds at
                        // most 24 bits and cannot overflow.
                        if (digit < 0 || ++digits > 6)
                            return std::nullopt;
                        v = v * 16 + (juce::uint32) digit;
                    }
                    // Either the text ran out before the closing brace or the braces were empty.
                    if (p.isEmpty() || digits == 0)
                        return std::nullopt;
                    ++p;
                    value = v;
                }
                else
                {
                    value = readHex (4);
                }
                if (! value)
                    return std::nullopt;
                units.push_back (*value);
                break;
            }
            // A carriage return followed by a line feed counts as one line break, so both are
            // dropped. Without this the line feed would be read next as a raw break and rejected.
            case '\r':
                if (*p == '\n')
                    ++p;
                break;   // line continuation
            case '\n':
            case 0x2028:
            case 0x2029:
                break;   // line continuation
            default:
                units.push_back ((juce::uint32) e);   // \\ \' \" and identity escapes
                break;
        }
    }

    // The loop left at the closing quote. Anything still unread would run as script after the
    // literal, which is how a name that breaks out of its quotes shows itself.
    if (! p.isEmpty())
        return std::nullopt;

    // Second pass: joins surrogate pairs and turns the units into UTF-32 text.
    std::u32string decoded;
    for (size_t i = 0; i < units.size(); ++i)
    {
        const auto u = units[i];
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff)
        {
            // Each half carries ten bits. For d83c and dfb8 this is 0x10000 + (0x3c << 10) + 0x3b8
            // = 0x1f3b8, the guitar emoji used in hostileNames.
            decoded.push_back ((char32_t) (0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00)));
            // Skips the low half just used; the loop would otherwise meet it again as a lone
            // surrogate and reject the text.
            ++i;
        }
        else if (u >= 0xd800 && u <= 0xdfff)
        {
            return std::nullopt;   // a lone surrogate stands for no text
        }
        else
        {
            decoded.push_back ((char32_t) u);
        }
    }

    if (decoded.find (U'\0') != std::u32string::npos)
        return std::nullopt;   // a juce::String cannot hold it; no name in these tests does

    // juce_wchar is 32 bits wide like char32_t, so the pointer can be passed on as it is. The
    // string is copied up to the first zero, which is why zeros were refused above.
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (decoded.c_str())));
}

// The literal between a known prefix and suffix of a script, decoded; nothing when the script
// does not have that shape.
std::optional<juce::String> literalBetween (const juce::String& script, const juce::String& prefix,
                                            const juce::String& suffix, juce::juce_wchar quote)
{
    // The length test keeps prefix and suffix from sharing characters: "abc" starts with "ab" and
    // ends with "bc", but has no room for both.
    if (! script.startsWith (prefix) || ! script.endsWith (suffix) || script.length() < prefix.length() + suffix.length())
        return std::nullopt;

    // What is left includes the quotes, which the decoder expects to find itself.
    return decodeJsStringLiteral (script.substring (prefix.length(), script.length() - suffix.length()), quote);
}
} // namespace script_literal_testing

using script_literal_testing::decodeJsStringLiteral;
using script_literal_testing::literalBetween;

namespace
{
// Whether every backslash escape of a JSON text is one that JSON allows.
bool hasOnlyJsonEscapes (const juce::String& json)
{
    for (auto p = json.getCharPointer(); ! p.isEmpty();)
    {
        // An escape is consumed as a pair, so the second backslash of an escaped backslash is not
        // taken for the start of another escape.
        if (p.getAndAdvance() != '\\')
            continue;
        const auto e = p.getAndAdvance();
        if (e == 'u')
        {
            for (int i = 0; i < 4; ++i)
                if (juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()) < 0)
                    return false;
        }
        else if (juce::String ("\"\\/bfnrt").indexOfChar (e) < 0)
        {
            return false;
        }
    }
    return true;
}

// Looks for the characters themselves. A line feed written as a backslash and the letter n does
// not count, and that is the form the texts are expected to use.
bool hasRawLineBreak (const juce::String& text)
{
    return text.containsChar ('\n') || text.containsChar ('\r') || text.containsChar (0x2028) || text.containsChar (0x2029);
}

// Whether a piece of script text is one finite decimal number and nothing else.
bool isFiniteNumber (const juce::String& token)
{
    const auto utf8 = token.toStdString();
    // strtod skips leading blanks, so these have to be refused beforehand; callers with a blank
    // after each comma trim it first.
    if (utf8.empty() || utf8.find_first_of (" \t") != std::string::npos)
        return false;
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    // strtod stops at the first character it cannot use, so "6]" leaves end short of the text and
    // fails. It also accepts the words inf and nan in full, hence the separate check of the value.
    return end == utf8.c_str() + utf8.size() && std::isfinite (value);
}

// Builds the hints that the JSON and script tests pass in. The applied flag has no member in the
// expected JSON.
PresetLoadHints makeHints (bool circuit, bool patchbay, int inputDest)
{
    PresetLoadHints hints;
    hints.expandCircuitPanel = circuit;
    hints.expandPatchbayPanel = patchbay;
    hints.inputDest = inputDest;
    hints.applied = true;
    return hints;
}

using Bands = std::array<float, MetersAndSpectrum::numBands>;

// The square brackets belong to the prefix and suffix, so stripping both leaves bare numbers
// separated by commas. The tests also use the pair to build the expected script.
const juce::String spectrumPrefix = "if (typeof window.updateSpectrum === 'function') { window.updateSpectrum([";
const juce::String spectrumSuffix = "]); }";

// Splits the numbers out of a spectrum script. A wrong frame is reported but does not stop the
// caller, so the caller must check the count before it indexes the result.
juce::StringArray spectrumNumbers (const juce::String& script)
{
    EXPECT_TRUE (script.startsWith (spectrumPrefix)) << script;
    EXPECT_TRUE (script.endsWith (spectrumSuffix)) << script;
    juce::StringArray numbers;
    numbers.addTokens (script.substring (spectrumPrefix.length(), script.length() - spectrumSuffix.length()), ",", {});
    return numbers;
}

// The label goes into the failure trace, since the name itself may hold characters that do not
// print.
struct HostileName
{
    const char* label;
    juce::String name;
};

// Names that each upset a different kind of careless quoting. The one ending in a backslash would
// swallow the closing quote. In the backslash and apostrophe pair, escaping just the apostrophe
// would leave two backslashes and a quote that ends the literal. The unicode lookalike is six
// plain characters and would come back as the letter A if its backslash were not doubled.
std::vector<HostileName> hostileNames()
{
    return {
        { "backslash", "Lead\\solo" },
        { "double quote", "a\"b" },
        { "single quote", "it's" },
        { "line feed", "line1\nline2" },
        { "carriage return", "cr\rhere" },
        { "tab", "tab\there" },
        { "closing script tag", "</script><script>alert(1)</script>" },
        { "line separator", "para" + juce::String::charToString (0x2028) + "graph" },
        { "paragraph separator", "para" + juce::String::charToString (0x2029) + "graph" },
        { "control characters", juce::String::charToString (0x01) + "ctl" + juce::String::charToString (0x1f)
                                    + juce::String::charToString (0x7f) },
        { "emoji", juce::String::fromUTF8 ("Riff \xf0\x9f\x8e\xb8 \xf0\x9f\x94\xa5") },
        { "script breaker", "'); alert(1); ('" },
        { "JSON breaker", "\"}); alert(1); ({\"" },
        { "escaped quote", "\\'" },
        { "trailing backslash", "ends\\" },
        { "unicode escape lookalike", "\\u0041" },
        { "empty", "" },
    };
}
} // namespace

//==============================================================================================
TEST (PageScripts, HintsJsonHasTheFixedMemberOrderWithAndWithoutName)
{
    struct Case
    {
        PresetLoadHints hints;
        const char* name;   // nullptr: a factory preset, no name
        const char* expected;
    };
    const Case cases[] = {
        { makeHints (false, false, 0), nullptr, R"({"expandCircuitPanel":false,"expandPatchbayPanel":false,"inputDest":0})" },
        { makeHints (true, false, 11), nullptr, R"({"expandCircuitPanel":true,"expandPatchbayPanel":false,"inputDest":11})" },
        { makeHints (false, true, 2), nullptr, R"({"expandCircuitPanel":false,"expandPatchbayPanel":true,"inputDest":2})" },
        { makeHints (true, true, 5), "My Lead", R"({"expandCircuitPanel":true,"expandPatchbayPanel":true,"inputDest":5,"presetName":"My Lead"})" },
        { makeHints (false, false, 0), "", R"({"expandCircuitPanel":false,"expandPatchbayPanel":false,"inputDest":0,"presetName":""})" },
    };

    for (const auto& c : cases)
    {
        // A null pointer selects the overload without a name, while an empty string is still a
        // name and must produce an empty presetName member, as the last case shows.
        const auto json = c.name == nullptr ? PageScripts::hintsJson (c.hints) : PageScripts::hintsJson (c.hints, c.name);
        EXPECT_EQ (json, c.expected);
    }
}

TEST (PageScripts, ArraysAndStatusObjectsAreCompactJson)
{
    // The texts are compared character by character, so member order and the absence of blanks are
    // part of what is checked. The year in the last case comes from the date passed in, not from
    // the clock.
    const std::pair<juce::String, const char*> cases[] = {
        { PageScripts::stringArrayJson ({}), "[]" },
        { PageScripts::stringArrayJson ({ "Clean" }), R"(["Clean"])" },
        { PageScripts::stringArrayJson ({ "A", "b c", "X" }), R"(["A","b c","X"])" },
        { PageScripts::irStatusJson (false, ""), R"({"loaded":false,"fileName":""})" },
        { PageScripts::irStatusJson (true, "4 x 12 Cabinet"), R"({"loaded":true,"fileName":"4 x 12 Cabinet"})" },
        { PageScripts::irStatusJson (true, "My Cab.wav"), R"({"loaded":true,"fileName":"My Cab.wav"})" },
        { PageScripts::windowSizeJson (483, 578, 485, 610, 485, 610),
          R"({"width":483,"height":578,"peerW":485,"peerH":610,"topW":485,"topH":610})" },
        { PageScripts::pluginInfoJson ("https://quarnaudio.example/torvexel", "Dec 27 2025"),
          R"({"name":"TorVexel","version":"1.0.63","company":"Quarn Audio","website":"https://quarnaudio.example/torvexel","year":"2025"})" },
    };

    for (const auto& [actual, expected] : cases)
        EXPECT_EQ (actual, expected);
}

TEST (PageScripts, PluginInfoYearIsTheLastFourCharactersOfTheBuildDate)
{
    // The compiler writes __DATE__ as month, day and year and pads a one-digit day with a blank.
    // That is why the first date has two blanks, and why taking the year from the end of the text
    // works for both forms.
    const char* dates[] = { "Jan  1 2026", "Dec 31 1999", __DATE__ };
    for (const auto* date : dates)
    {
        const auto info = juce::JSON::parse (PageScripts::pluginInfoJson ("https://x.example", date));
        ASSERT_TRUE (info.isObject()) << date;
        const auto year = info["year"].toString();
        EXPECT_EQ (year.length(), 4) << date;
        EXPECT_EQ (year, juce::String (date).getLastCharacters (4)) << date;
        // Four characters alone would not prove a year; a cut in the wrong place could leave a
        // blank or part of the day among them.
        EXPECT_TRUE (year.containsOnly ("0123456789")) << date;
    }
}

TEST (PageScripts, HostScriptsForOrdinaryNames)
{
    // Adjacent literals are joined into one expected text, raw ones for the JSON with its double
    // quotes and plain ones for the script around it. Clearing the IR must give the same script as
    // a status of false with an empty name.
    const std::pair<juce::String, const char*> cases[] = {
        { PageScripts::presetSavedScript ("My Lead"),
          "if (typeof window.onPresetSaved === 'function') { window.onPresetSaved('My Lead'); }" },
        { PageScripts::userPresetLoadedScript (makeHints (true, false, 3), "My Lead"),
          "if (typeof window.onUserPresetLoaded === 'function') { window.onUserPresetLoaded("
          R"({"expandCircuitPanel":true,"expandPatchbayPanel":false,"inputDest":3,"presetName":"My Lead"})"
          "); } else if (typeof window.onPresetLoaded === 'function') { window.onPresetLoaded('My Lead'); }" },
        { PageScripts::irStatusScript (true, "My Cab.wav"),
          "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(true, 'My Cab.wav'); }" },
        { PageScripts::irStatusScript (false, ""),
          "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(false, ''); }" },
        { PageScripts::irClearedScript(),
          "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(false, ''); }" },
        { PageScripts::voltageScript (120, 480, 32),
          "if (typeof window.updateVoltageMeters === 'function') { window.updateVoltageMeters(120, 480, 32); }" },
        { PageScripts::voltageScript (90, 360, -4),
          "if (typeof window.updateVoltageMeters === 'function') { window.updateVoltageMeters(90, 360, -4); }" },
        { PageScripts::autogainStatusScript (0),
          "if (typeof window.updateAutogainStatus === 'function') { window.updateAutogainStatus(0); }" },
        { PageScripts::autogainStatusScript (2),
          "if (typeof window.updateAutogainStatus === 'function') { window.updateAutogainStatus(2); }" },
    };

    for (const auto& [actual, expected] : cases)
        EXPECT_EQ (actual, expected);
}

TEST (PageScripts, MetersScriptWritesSixDecimalsInArgumentOrder)
{
    EXPECT_EQ (PageScripts::metersScript (-60.0f, -60.0f, -60.0f, -60.0f),
               "if (typeof window.updateMeters === 'function') { window.updateMeters(-60.000000, -60.000000, -60.000000, -60.000000); }");
    // Four different values show that no two arguments are swapped. They are exact in binary, so
    // the six decimals involve no rounding.
    EXPECT_EQ (PageScripts::metersScript (-12.5f, -3.25f, 0.0f, 6.0f),
               "if (typeof window.updateMeters === 'function') { window.updateMeters(-12.500000, -3.250000, 0.000000, 6.000000); }");
}

TEST (PageScripts, SpectrumScriptHoldsThirtyOneNumbersWithSingleCommas)
{
    Bands bands;
    bands.fill (-60.0f);
    // One "-60" and thirty times ",-60" make the 31 numbers.
    EXPECT_EQ (PageScripts::spectrumScript (bands),
               spectrumPrefix + "-60" + juce::String::repeatedString (",-60", 30) + spectrumSuffix);

    // Whole values must appear without a decimal point and fractions without trailing zeros. The
    // first and last bands are included so that a shift by one place would show.
    const std::pair<size_t, const char*> levels[] = {
        { 0, "-12.5" }, { 1, "0" }, { 2, "-3.25" }, { 3, "6" }, { 4, "-0.5" }, { 15, "-48" }, { 29, "12" }, { 30, "-59.75" },
    };
    juce::StringArray expected;
    for (int i = 0; i < MetersAndSpectrum::numBands; ++i)
        expected.add ("-60");
    for (const auto& [band, text] : levels)
    {
        // The same text supplies both the level and the expected output, so the number has to
        // survive the trip through float unchanged.
        bands[band] = juce::String (text).getFloatValue();
        expected.set ((int) band, text);
    }

    const auto script = PageScripts::spectrumScript (bands);
    EXPECT_EQ (script, spectrumPrefix + expected.joinIntoString (",") + spectrumSuffix);
    // Two commas in a row would leave a hole in the JavaScript array, which the page would read as
    // undefined.
    EXPECT_FALSE (script.contains (" ,") || script.contains (", ") || script.contains (",,") || script.contains (",]"));
}

TEST (PageScripts, NonFiniteLevelsBecomeFiniteNumbers)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    const auto meters = PageScripts::metersScript (nan, -inf, inf, -60.0f);
    const juce::String metersPrefix = "if (typeof window.updateMeters === 'function') { window.updateMeters(";
    const juce::String metersSuffix = "); }";
    ASSERT_TRUE (meters.startsWith (metersPrefix) && meters.endsWith (metersSuffix)) << meters;
    juce::StringArray meterValues;
    meterValues.addTokens (meters.substring (metersPrefix.length(), meters.length() - metersSuffix.length()), ",", {});
    // Stops here on a wrong count, because the checks below index the values directly.
    ASSERT_EQ (meterValues.size(), 4) << meters;
    // The meters script puts a blank after each comma, unlike the spectrum script, and
    // isFiniteNumber refuses blanks.
    for (auto& value : meterValues)
        EXPECT_TRUE (isFiniteNumber (value.trimStart())) << meters;
    // A level that is no number, or minus infinity, reads as the meter floor.
    EXPECT_EQ (meterValues[0].trim(), "-60.000000");
    EXPECT_EQ (meterValues[1].trim(), "-60.000000");
    // Plus infinity just has to be finite and above zero here; ReadingsAreJsonWithFiniteLevels
    // fixes the same case at 1000 for the readings.
    EXPECT_GT (meterValues[2].trim().getDoubleValue(), 0.0);

    Bands bands;
    bands.fill (-60.0f);
    bands[0] = nan;
    bands[1] = inf;
    bands[2] = -inf;
    bands[30] = nan;
    const auto spectrum = PageScripts::spectrumScript (bands);
    const auto numbers = spectrumNumbers (spectrum);
    ASSERT_EQ (numbers.size(), MetersAndSpectrum::numBands) << spectrum;
    for (const auto& number : numbers)
        EXPECT_TRUE (isFiniteNumber (number)) << spectrum;
    // Band 1 was plus infinity, so it is checked for being finite but not for reading as the
    // floor.
    EXPECT_EQ (numbers[0], "-60");
    EXPECT_EQ (numbers[2], "-60");

    // Searching the whole script works because neither the function names nor the script keywords
    // in it contain "inf" or "nan".
    for (const auto& script : { meters, spectrum })
    {
        EXPECT_FALSE (script.containsIgnoreCase ("inf")) << script;
        EXPECT_FALSE (script.containsIgnoreCase ("nan")) << script;
    }
}

//==============================================================================================
TEST (PageScripts, HostileNamesSurviveEveryJsonText)
{
    for (const auto& [label, name] : hostileNames())
    {
        SCOPED_TRACE (label);

        const auto hints = PageScripts::hintsJson (makeHints (true, false, 7), name);
        // The escapes are checked on the text itself, because a name that parses back correctly
        // does not show which escapes carried it.
        EXPECT_TRUE (hasOnlyJsonEscapes (hints)) << hints;
        // The hints are also pasted into a script as an object literal, where a raw line break
        // must not appear inside the name.
        EXPECT_FALSE (hasRawLineBreak (hints)) << hints;
        const auto parsedHints = juce::JSON::parse (hints);
        ASSERT_TRUE (parsedHints.isObject()) << hints;
        EXPECT_EQ (parsedHints["presetName"].toString(), name);
        EXPECT_TRUE ((bool) parsedHints["expandCircuitPanel"]);
        EXPECT_FALSE ((bool) parsedHints["expandPatchbayPanel"]);
        EXPECT_EQ ((int) parsedHints["inputDest"], 7);
        // Exactly four members: a name that escaped from its string could otherwise add one and
        // still leave the expected ones readable.
        EXPECT_EQ (parsedHints.getDynamicObject()->getProperties().size(), 4);

        // The name sits between two known entries, so one that closed its string early would
        // change the count or a neighbour.
        const auto list = PageScripts::stringArrayJson ({ "first", name, "last" });
        EXPECT_TRUE (hasOnlyJsonEscapes (list)) << list;
        const auto parsedList = juce::JSON::parse (list);
        ASSERT_TRUE (parsedList.isArray()) << list;
        ASSERT_EQ (parsedList.size(), 3) << list;
        EXPECT_EQ (parsedList[0].toString(), "first");
        EXPECT_EQ (parsedList[1].toString(), name);
        EXPECT_EQ (parsedList[2].toString(), "last");

        const auto status = PageScripts::irStatusJson (true, name);
        EXPECT_TRUE (hasOnlyJsonEscapes (status)) << status;
        const auto parsedStatus = juce::JSON::parse (status);
        ASSERT_TRUE (parsedStatus.isObject()) << status;
        EXPECT_EQ (parsedStatus["fileName"].toString(), name);
        EXPECT_TRUE ((bool) parsedStatus["loaded"]);
    }
}

TEST (PageScripts, HostileNamesStayInsideTheirScriptLiterals)
{
    // Each prefix stops just before the opening quote, so the part between prefix and suffix is
    // the complete literal with its quotes.
    const juce::String savedPrefix = "if (typeof window.onPresetSaved === 'function') { window.onPresetSaved(";
    const juce::String irPrefix = "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(true, ";
    const juce::String loadedPrefix = "if (typeof window.onUserPresetLoaded === 'function') { window.onUserPresetLoaded(";
    const juce::String loadedMiddle = "); } else if (typeof window.onPresetLoaded === 'function') { window.onPresetLoaded(";
    const juce::String suffix = "); }";

    for (const auto& [label, name] : hostileNames())
    {
        SCOPED_TRACE (label);

        const auto saved = PageScripts::presetSavedScript (name);
        // literalBetween gives nothing for a malformed literal, and an empty optional never equals
        // one that holds a name. The script breaker, left unescaped, would end the literal at its
        // first character and fail as text after the closing quote.
        EXPECT_EQ (literalBetween (saved, savedPrefix, suffix, '\''), std::optional<juce::String> (name)) << saved;

        const auto ir = PageScripts::irStatusScript (true, name);
        EXPECT_EQ (literalBetween (ir, irPrefix, suffix, '\''), std::optional<juce::String> (name)) << ir;

        // The hints go in as an object literal, the fallback call gets the name in single quotes.
        const auto loaded = PageScripts::userPresetLoadedScript (makeHints (false, true, 4), name);
        ASSERT_TRUE (loaded.startsWith (loadedPrefix)) << loaded;
        // The search starts after the prefix and finds where the object literal ends and the
        // fallback call begins. None of the hostile names contains this middle text, so the first
        // match is the right one.
        const auto middleAt = loaded.indexOf (loadedPrefix.length(), loadedMiddle);
        // indexOf gives -1 when the text is absent, which would make the substring calls below
        // meaningless.
        ASSERT_GT (middleAt, 0) << loaded;
        const auto objectLiteral = loaded.substring (loadedPrefix.length(), middleAt);
        EXPECT_FALSE (hasRawLineBreak (objectLiteral)) << loaded;
        const auto parsed = juce::JSON::parse (objectLiteral);
        ASSERT_TRUE (parsed.isObject()) << loaded;
        EXPECT_EQ (parsed["presetName"].toString(), name);
        EXPECT_EQ ((int) parsed["inputDest"], 4);
        // The rest of the script, from the middle text on, has the shape that literalBetween
        // expects, with the middle text as its prefix.
        EXPECT_EQ (literalBetween (loaded.substring (middleAt), loadedMiddle, suffix, '\''), std::optional<juce::String> (name))
            << loaded;
    }
}

TEST (PageScripts, QuotedLiteralsDecodeBackForBothQuoteKinds)
{
    for (const auto& [label, name] : hostileNames())
    {
        SCOPED_TRACE (label);
        // Each name goes through both quote kinds, so the names holding one kind of quote are also
        // tested inside the other kind, where that quote would not end the literal.
        for (const auto quote : { (juce::juce_wchar) '"', (juce::juce_wchar) '\'' })
        {
            const auto literal = PageScripts::quoted (name, quote);
            EXPECT_EQ (decodeJsStringLiteral (literal, quote), std::optional<juce::String> (name)) << literal;
        }
    }
}

TEST (PageScripts, ReadingsAreJsonWithFiniteLevels)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Bands 1, 2 and 30 cover NaN and both infinities; band 0 is an ordinary fraction beside them.
    Bands bands;
    bands.fill (-60.0f);
    bands[0] = -12.5f;
    bands[1] = nan;
    bands[2] = inf;
    bands[30] = -inf;

    struct Case
    {
        std::array<float, 4> meters;
        // Null stands for readings without a spectrum and must come out as a JSON null, not as an
        // empty array.
        const Bands* spectrum;
        std::array<int, 3> voltages;
        int autogain;
        juce::String expected;
    };
    // In the last case the first three bands are written out and the remaining 28 are repeated as
    // -60. Band 30 is among those, because its minus infinity becomes the same floor value.
    const Case cases[] = {
        { { -60.0f, -60.0f, -60.0f, -60.0f }, nullptr, { 120, 480, 32 }, 0,
          R"({"meters":[-60,-60,-60,-60],"spectrum":null,"voltages":[120,480,32],"autogain":0})" },
        { { -12.5f, -3.25f, 0.0f, 6.0f }, nullptr, { 90, 360, -4 }, 2,
          R"({"meters":[-12.5,-3.25,0,6],"spectrum":null,"voltages":[90,360,-4],"autogain":2})" },
        // Levels that are not finite: the floor for NaN and minus infinity, far above every scale for
        // plus infinity; JSON has no words for them.
        { { nan, -inf, inf, -60.0f }, &bands, { 0, 0, 0 }, 1,
          R"({"meters":[-60,-60,1000,-60],"spectrum":[-12.5,-60,1000)" + juce::String::repeatedString (",-60", 28)
              + R"(],"voltages":[0,0,0],"autogain":1})" },
    };

    for (const auto& c : cases)
    {
        const auto json = PageScripts::readingsJson (c.meters, c.spectrum, c.voltages, c.autogain);
        EXPECT_EQ (json, c.expected);

        // What a JSON reader makes of it: an object with every field.
        juce::var parsed;
        // This form of parse reports success separately from the value, so a syntax error is not
        // mistaken for an empty result.
        ASSERT_TRUE (juce::JSON::parse (json, parsed).wasOk()) << json;
        EXPECT_EQ (parsed["meters"].size(), 4) << json;
        EXPECT_EQ (parsed["voltages"].size(), 3) << json;
        // Both sides use -1 for no array, so a null spectrum passes just when none was given, and
        // an empty array would fail with size 0.
        EXPECT_EQ (parsed["spectrum"].isArray() ? parsed["spectrum"].size() : -1,
                   c.spectrum != nullptr ? MetersAndSpectrum::numBands : -1) << json;
        EXPECT_FALSE (json.containsIgnoreCase ("inf") || json.containsIgnoreCase ("nan")) << json;
    }
}
