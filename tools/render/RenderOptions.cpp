/*
 * Turns the argument list into a RenderOptions value or one line of error text, without opening a
 * file or asking the processor anything. parseRenderArguments walks the list once: flags go to
 * setFlag, an option with a value goes through applyOption to the parser for its form, and the
 * remaining arguments are collected for takeFiles. The helpers that can fail with a message return
 * it as a string, where empty means success, and the first message ends the parse. They write
 * straight into the options, so after an error these may be partly filled and ok has to be tested
 * first.
 */
#include "tools/render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace render_text
{
bool parseWholeNumber (const juce::String& text, int& result)
{
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit int, so the
    // conversion below cannot overflow. Leading zeros count towards the nine.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
        return false;

    result = text.getIntValue();
    return true;
}

bool parseDecimal (const juce::String& text, double& result)
{
    // strtod alone would also take "inf", "nan", hexadecimal and leading spaces.
    if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
        return false;

    // A named copy, because end will point into its buffer and is compared with its last position
    // further down.
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like a failure here.
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    // The character filter still lets through text such as "1.5-2", where strtod stops at the
    // second sign; requiring end to be the end of the string rejects it. A value too large for a
    // double, such as "1e999", is caught by ERANGE.
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
        return false;

    result = value;
    return true;
}
} // namespace render_text

namespace
{
juce::String quoted (const juce::String& text)
{
    return "'" + text + "'";
}

// A whole number, optionally signed, from lowest to highest.
bool parseSignedWhole (const juce::String& text, int lowest, int highest, int& result)
{
    const bool negative = text.startsWithChar ('-');
    int magnitude = 0;
    // Only one sign is stripped, so "--5" leaves "-5" and a lone "+" leaves an empty string, and
    // parseWholeNumber refuses both.
    if (! render_text::parseWholeNumber (negative || text.startsWithChar ('+') ? text.substring (1) : text, magnitude))
        return false;

    const int value = negative ? -magnitude : magnitude;
    if (value < lowest || value > highest)
        return false;
    // Written only once the range check has passed, so a refused value leaves the caller's
    // variable as it was.
    result = value;
    return true;
}

// LOW:MID:HIGH:MIX:PHASE from parts[first...]; an empty error when all are good, else one naming
// the bad value.
juce::String parseEqualiser (const juce::StringArray& parts, int first, CableSettings& settings)
{
    // One row per value: the name used in the error, the inclusive range and the place to store
    // it.
    struct Field
    {
        const char* name;
        int lowest, highest;
        int* target;
    };
    // The table stores through int pointers, so the phase is read into a local int and turned into
    // the setting after the loop.
    int phase = 0;
    // The rows follow the order in which the values are typed, since row i reads parts[first + i].
    const Field fields[] = {
        { "LOW", CableSettings::minGainDb, CableSettings::maxGainDb, &settings.low },
        { "MID", CableSettings::minGainDb, CableSettings::maxGainDb, &settings.mid },
        { "HIGH", CableSettings::minGainDb, CableSettings::maxGainDb, &settings.high },
        { "MIX", CableSettings::minMix, CableSettings::maxMix, &settings.mix },
        { "PHASE", 0, 1, &phase },
    };

    // The count has to match the table, and callers check beforehand that five parts follow first.
    // Values before a bad one are already stored: "0:0:0:100:2" fills four and then reports PHASE
    // '2'.
    for (int i = 0; i < 5; ++i)
    {
        const auto& f = fields[i];
        if (! parseSignedWhole (parts[first + i], f.lowest, f.highest, *f.target))
            return juce::String (f.name) + " " + quoted (parts[first + i]) + " is not a whole number from "
                 + juce::String (f.lowest) + " to " + juce::String (f.highest);
    }
    settings.phase = phase != 0;
    return {};
}

// SRC:DST or SRC:DST:LOW:MID:HIGH:MIX:PHASE; an empty error when good.
juce::String parseCable (const juce::String& text, std::pair<int, int>& cable, CableSettings& settings)
{
    // The opening words "is not" matter: applyOption looks for them to decide whether a space or a
    // colon joins this text to the quoted value.
    const juce::String form ("is not of the form SRC:DST or SRC:DST:LOW:MID:HIGH:MIX:PHASE with routing indices 0-10");
    juce::StringArray parts;
    parts.addTokens (text, ":", "");
    // Two parts are a bare cable, seven are the cable plus the five equaliser values. Empty tokens
    // count, so "1::2" makes three parts and is refused.
    if (parts.size() != 2 && parts.size() != 7)
        return form;

    int source = -1, destination = -1;
    // parseWholeNumber takes no sign, so only the upper limit needs a test.
    if (! render_text::parseWholeNumber (parts[0], source) || ! render_text::parseWholeNumber (parts[1], destination)
        || source > RenderOptions::maxRoutingIndex || destination > RenderOptions::maxRoutingIndex)
        return form;

    // Back to the defaults first, which is what a cable typed without an equaliser keeps.
    settings = {};
    if (parts.size() == 7)
        if (const auto problem = parseEqualiser (parts, 2, settings); problem.isNotEmpty())
            return problem;

    cable = { source, destination };
    return {};
}

// --help, --version, --json and --quiet, which take no value; false for any other argument.
bool setFlag (const juce::String& argument, RenderOptions& options)
{
    // Whole arguments are compared, so "--json=1" is no flag; it goes on to the options with a
    // value and is reported there as unknown.
    if (argument == "--help" || argument == "-h")
        options.help = true;
    else if (argument == "--version")
        options.version = true;
    else if (argument == "--json")
        options.json = true;
    else if (argument == "--quiet")
        options.quiet = true;
    else
        return false;
    return true;
}

// This list and the branches of applyOption must name the same options. A name present only here
// would reach the end of applyOption and be accepted with its value ignored.
bool takesAValue (const juce::String& name)
{
    for (const char* known : { "--preset", "--set", "--cable", "--ir", "--block", "--input-eq", "--midi", "--midi-map" })
        if (name == known)
            return true;
    return false;
}

// The options that may be given once only, seen so far.
struct SeenOnce
{
    bool preset = false, ir = false, block = false;
};

// --set ID=VALUE
juce::String parseSetting (const juce::String& value, RenderOptions& options)
{
    const int equals = value.indexOfChar ('=');
    // Without an equals sign the index is -1; jmax turns that into an empty ID, and the test below
    // refuses it along with "=5".
    const auto id = value.substring (0, juce::jmax (0, equals));
    const auto number = value.substring (equals + 1);

    if (equals <= 0 || number.isEmpty())
        return "--set " + quoted (value) + " is not of the form ID=VALUE";

    double parsed = 0.0;
    if (! render_text::parseDecimal (number, parsed))
        return "--set " + quoted (value) + ": the value " + quoted (number) + " is not a number";

    // Repeats of an ID are all kept, in the order typed. The text is stored beside the number so
    // that later messages can quote it.
    options.settings.push_back ({ id, number, parsed });
    return {};
}

// --input-eq LOW:MID:HIGH:MIX:PHASE
juce::String parseInputEqualiser (const juce::String& value, RenderOptions& options)
{
    // Set only after a successful parse, this flag both records that the equaliser was given and
    // detects a repeat.
    if (options.inputEqGiven)
        return "--input-eq is given more than once";
    juce::StringArray parts;
    parts.addTokens (value, ":", "");
    if (parts.size() != 5)
        return "--input-eq " + quoted (value) + " is not of the form LOW:MID:HIGH:MIX:PHASE";
    if (const auto problem = parseEqualiser (parts, 0, options.inputEq); problem.isNotEmpty())
        return "--input-eq " + quoted (value) + ": " + problem;
    options.inputEqGiven = true;
    return {};
}

// --midi-map CH:CC:TARGET[:MODE]; a cable target has colons of its own ("cable:2:7").
juce::String parseMidiMapping (const juce::String& value, RenderOptions& options)
{
    juce::StringArray parts;
    parts.addTokens (value, ":", "");
    RenderOptions::MidiMapping mapping;
    mapping.text = value;
    if (parts.size() < 3)
        return "--midi-map " + quoted (value) + " is not of the form CH:CC:TARGET[:MODE]";
    if (! render_text::parseWholeNumber (parts[0], mapping.channel) || mapping.channel > 16)
        return "--midi-map " + quoted (value) + ": the channel " + quoted (parts[0]) + " is not 0 (any) or 1-16";
    if (! render_text::parseWholeNumber (parts[1], mapping.controller) || mapping.controller > 127)
        return "--midi-map " + quoted (value) + ": the controller " + quoted (parts[1]) + " is not a whole number from 0 to 127";
    // With channel and controller gone, what is left is the target and perhaps a mode.
    parts.removeRange (0, 2);
    // The last part is a mode unless it belongs to the target. "tuner" has one part and no mode,
    // "tuner:latch" gives latch, "cable:2:7" has three parts starting with cable and so no mode,
    // and "cable:2:7:toggle" gives toggle.
    if (parts.size() > 1 && (parts.size() != 3 || parts[0] != "cable"))
    {
        mapping.mode = parts[parts.size() - 1];
        parts.remove (parts.size() - 1);
    }
    // Puts the colons back, so a cable target is stored as "cable:2:7" again.
    mapping.target = parts.joinIntoString (":");
    options.midiMappings.push_back (mapping);
    return {};
}

// --ir FILE|builtin|none
juce::String parseCabinet (const juce::String& value, RenderOptions& options, SeenOnce& seen)
{
    // The cabinet value cannot show a repeat, because builtin is also the default; hence the
    // separate mark.
    if (seen.ir)
        return "--ir is given more than once";
    seen.ir = true;

    // The two words are tested before the value is taken as a path, so a file named "none" has to
    // be given as "./none".
    if (value == "builtin")
        options.cabinet = RenderOptions::Cabinet::builtIn;
    else if (value == "none")
        options.cabinet = RenderOptions::Cabinet::none;
    else if (value.isEmpty())
        return "--ir needs a file, 'builtin' or 'none'";
    else
    {
        options.cabinet = RenderOptions::Cabinet::file;
        options.irPath = value;
    }
    return {};
}

// --block N
juce::String parseBlockSize (const juce::String& value, RenderOptions& options, SeenOnce& seen)
{
    // A separate mark again, since the default size may also be typed explicitly.
    if (seen.block)
        return "--block is given more than once";
    seen.block = true;

    int size = 0;
    if (! render_text::parseWholeNumber (value, size) || size < RenderOptions::minBlockSize || size > RenderOptions::maxBlockSize)
        return "--block " + quoted (value) + " is not a whole number from " + juce::String (RenderOptions::minBlockSize) + " to "
             + juce::String (RenderOptions::maxBlockSize);
    options.blockSize = size;
    return {};
}

// One option that takes a value, with its value; an empty error when good.
juce::String applyOption (const juce::String& name, const juce::String& value, RenderOptions& options, SeenOnce& seen)
{
    if (name == "--preset")
    {
        if (seen.preset)
            return "--preset is given more than once";
        // Trimming serves this test only; the name is stored with its spaces as typed.
        if (value.trim().isEmpty())
            return "--preset needs a preset name, index or file";
        seen.preset = true;
        options.preset = value;
        return {};
    }
    if (name == "--set")
        return parseSetting (value, options);
    if (name == "--cable")
    {
        std::pair<int, int> cable;
        CableSettings settings;
        if (const auto problem = parseCable (value, cable, settings); problem.isNotEmpty())
            return "--cable " + quoted (value) + (problem.startsWith ("is not") ? " " : ": ") + problem;
        // Both lists grow together and only after a good parse, which keeps a cable and its
        // equaliser at the same index.
        options.cables.push_back (cable);
        options.cableSettings.push_back (settings);
        return {};
    }
    if (name == "--input-eq")
        return parseInputEqualiser (value, options);
    if (name == "--midi")
    {
        // The path itself can mark a repeat because an empty one is refused below.
        if (options.midiPath.isNotEmpty())
            return "--midi is given more than once";
        if (value.isEmpty())
            return "--midi needs a MIDI file";
        options.midiPath = value;
        return {};
    }
    if (name == "--midi-map")
        return parseMidiMapping (value, options);
    if (name == "--ir")
        return parseCabinet (value, options, seen);
    if (name == "--block")
        return parseBlockSize (value, options, seen);
    return {};
}

// INPUT and OUTPUT, after every option; an empty error when good.
juce::String takeFiles (const juce::StringArray& positional, RenderOptions& options)
{
    if (positional.size() < 2)
        return positional.isEmpty() ? "missing INPUT and OUTPUT files (see --help)" : "missing the OUTPUT file (see --help)";
    if (positional.size() > 2)
        return "unexpected argument " + quoted (positional[2]) + ": only INPUT and OUTPUT are expected";

    // An empty argument does not start with a dash, so it is collected as a file and has to be
    // caught here.
    if (positional[0].isEmpty() || positional[1].isEmpty())
        return "INPUT and OUTPUT must not be empty";

    options.inputPath = positional[0];
    options.outputPath = positional[1];
    return {};
}
} // namespace

RenderOptionsParse parseRenderArguments (const juce::StringArray& arguments)
{
    RenderOptionsParse result;
    auto& options = result.options;
    juce::StringArray positional;
    SeenOnce seen;

    // Returns a copy of the result, including the options filled so far, so callers can write
    // return fail (...) in one step.
    const auto fail = [&result] (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Everything after a bare "--" is a file, which allows names that begin with a dash.
        if (argument == "--")
        {
            for (int j = i + 1; j < arguments.size(); ++j)
                positional.add (arguments[j]);
            break;
        }

        if (! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        if (setFlag (argument, options))
            continue;

        // Options with a value: "--name VALUE" or "--name=VALUE".
        auto name = argument;
        juce::String value;
        // Kept apart from the text because "--ir=" does carry a value, an empty one, and must not
        // take the next argument instead.
        bool hasValue = false;

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            // Splits at the first equals sign only: "--set=mod_beef=1" becomes "--set" with the
            // value "mod_beef=1".
            name = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        // Tested before a value is fetched, so an unknown option at the end of the line is called
        // unknown rather than short of a value.
        if (! takesAValue (name))
            return fail ("unknown option " + quoted (name) + " (see --help)");

        if (! hasValue)
        {
            if (i + 1 >= arguments.size())
                return fail ("option " + name + " needs a value (see --help)");
            // The next argument is taken whatever it looks like, which lets a value such as
            // "-3:0:0:100:0" begin with a dash. Advancing i keeps the loop from reading it again
            // as an option.
            value = arguments[++i];
        }

        if (const auto problem = applyOption (name, value, options, seen); problem.isNotEmpty())
            return fail (problem);
    }

    // Help and version need no files, so this comes before takeFiles. It also comes after the
    // loop, so a bad option still fails even when --help is present.
    if (options.help || options.version)
    {
        result.ok = true;
        return result;
    }

    if (const auto problem = takeFiles (positional, options); problem.isNotEmpty())
        return fail (problem);

    result.ok = true;
    return result;
}

// The ranges and defaults are literal text here; when the constants or defaults in RenderOptions
// change, this text has to be changed with them.
juce::String renderUsage()
{
    return "Usage: torvexel-render [options] INPUT OUTPUT\n"
           "\n"
           "Renders an audio file through the TorVexel amplifier, offline, and writes the result\n"
           "as a stereo 24-bit file at the input's sample rate. INPUT is WAV or AIFF (several\n"
           "channels are mixed to mono); OUTPUT's extension picks the format: .wav, .aif or .aiff.\n"
           "The amplifier is settled before the first written sample: the cabinet is loaded, the\n"
           "automatic gain has locked and any preset fade-in is over.\n"
           "\n"
           "Options:\n"
           "  --preset NAME|INDEX|FILE   a factory preset by its menu name or index (0-10), or a\n"
           "                             .TVpreset file\n"
           "  --set ID=VALUE             set a parameter by its ID to a plain value, e.g.\n"
           "                             preamp_gain=7.5, variac_voltage=2, mod_beef=1; repeatable;\n"
           "                             applied after --preset, in order\n"
           "  --cable SRC:DST[:LOW:MID:HIGH:MIX:PHASE]\n"
           "                             add a patch cable between routing indices 0-10 (0-9 are\n"
           "                             Node1-Node10, 10 the cabinet), optionally with its\n"
           "                             equaliser: LOW, MID, HIGH in whole dB -12 to 12, MIX 0-100,\n"
           "                             PHASE 0 or 1 (default 0:0:0:100:0); repeatable; after --preset\n"
           "  --input-eq LOW:MID:HIGH:MIX:PHASE\n"
           "                             the guitar cable's equaliser (where the guitar enters the\n"
           "                             circuit; needs a guitar cable: input_dest 1-11)\n"
           "  --ir FILE|builtin|none     the cabinet: an impulse-response file, the built-in\n"
           "                             cabinet (the default), or none\n"
           "  --midi FILE.mid            play a standard MIDI file's events (format 0 or 1, its\n"
           "                             tempo map, all tracks) against the input's timeline; each\n"
           "                             event takes effect at its own sample\n"
           "  --midi-map CH:CC:TARGET[:MODE]\n"
           "                             bind controller CC on channel CH (1-16, 0 any) to TARGET: a\n"
           "                             parameter ID, tuner, next_preset, previous_preset or\n"
           "                             cable:SRC:DST; MODE continuous, latch, toggle or choice\n"
           "                             (default: the target's); repeatable\n"
           "  --block N                  block size, 1 to 8192 (default 512)\n"
           "  --json                     print a one-line JSON summary on stdout\n"
           "  --quiet                    no progress output\n"
           "  --help                     show this text\n"
           "  --version                  print the version\n"
           "\n"
           "Exit status: 0 on success, 2 for bad arguments or input files (nothing is written),\n"
           "1 when rendering fails, 130 when interrupted. OUTPUT is only ever replaced by a\n"
           "complete render.\n";
}
