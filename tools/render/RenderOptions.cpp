#include "tools/render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace render_text
{
bool parseWholeNumber (const juce::String& text, int& result)
{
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

    const auto utf8 = text.toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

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
    if (! render_text::parseWholeNumber (negative || text.startsWithChar ('+') ? text.substring (1) : text, magnitude))
        return false;

    const int value = negative ? -magnitude : magnitude;
    if (value < lowest || value > highest)
        return false;
    result = value;
    return true;
}

// LOW:MID:HIGH:MIX:PHASE from parts[first...]; an empty error when all are good, else one naming
// the bad value.
juce::String parseEqualiser (const juce::StringArray& parts, int first, CableSettings& settings)
{
    struct Field
    {
        const char* name;
        int lowest, highest;
        int* target;
    };
    int phase = 0;
    const Field fields[] = {
        { "LOW", CableSettings::minGainDb, CableSettings::maxGainDb, &settings.low },
        { "MID", CableSettings::minGainDb, CableSettings::maxGainDb, &settings.mid },
        { "HIGH", CableSettings::minGainDb, CableSettings::maxGainDb, &settings.high },
        { "MIX", CableSettings::minMix, CableSettings::maxMix, &settings.mix },
        { "PHASE", 0, 1, &phase },
    };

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
    const juce::String form ("is not of the form SRC:DST or SRC:DST:LOW:MID:HIGH:MIX:PHASE with routing indices 0-10");
    juce::StringArray parts;
    parts.addTokens (text, ":", "");
    if (parts.size() != 2 && parts.size() != 7)
        return form;

    int source = -1, destination = -1;
    if (! render_text::parseWholeNumber (parts[0], source) || ! render_text::parseWholeNumber (parts[1], destination)
        || source > RenderOptions::maxRoutingIndex || destination > RenderOptions::maxRoutingIndex)
        return form;

    settings = {};
    if (parts.size() == 7)
        if (const auto problem = parseEqualiser (parts, 2, settings); problem.isNotEmpty())
            return problem;

    cable = { source, destination };
    return {};
}
} // namespace

RenderOptionsParse parseRenderArguments (const juce::StringArray& arguments)
{
    RenderOptionsParse result;
    auto& options = result.options;
    juce::StringArray positional;
    bool presetSeen = false, irSeen = false, blockSeen = false;

    const auto fail = [&result] (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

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

        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
            continue;
        }
        if (argument == "--version")
        {
            options.version = true;
            continue;
        }
        if (argument == "--json")
        {
            options.json = true;
            continue;
        }
        if (argument == "--quiet")
        {
            options.quiet = true;
            continue;
        }

        // Options with a value: "--name VALUE" or "--name=VALUE".
        auto name = argument;
        juce::String value;
        bool hasValue = false;

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            name = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        if (name != "--preset" && name != "--set" && name != "--cable" && name != "--ir" && name != "--block" && name != "--input-eq"
            && name != "--midi" && name != "--midi-map")
            return fail ("unknown option " + quoted (name) + " (see --help)");

        if (! hasValue)
        {
            if (i + 1 >= arguments.size())
                return fail ("option " + name + " needs a value (see --help)");
            value = arguments[++i];
        }

        if (name == "--preset")
        {
            if (presetSeen)
                return fail ("--preset is given more than once");
            if (value.trim().isEmpty())
                return fail ("--preset needs a preset name, index or file");
            presetSeen = true;
            options.preset = value;
        }
        else if (name == "--set")
        {
            const int equals = value.indexOfChar ('=');
            const auto id = value.substring (0, juce::jmax (0, equals));
            const auto number = value.substring (equals + 1);

            if (equals <= 0 || number.isEmpty())
                return fail ("--set " + quoted (value) + " is not of the form ID=VALUE");

            double parsed = 0.0;
            if (! render_text::parseDecimal (number, parsed))
                return fail ("--set " + quoted (value) + ": the value " + quoted (number) + " is not a number");

            options.settings.push_back ({ id, number, parsed });
        }
        else if (name == "--cable")
        {
            std::pair<int, int> cable;
            CableSettings settings;
            if (const auto problem = parseCable (value, cable, settings); problem.isNotEmpty())
                return fail ("--cable " + quoted (value) + (problem.startsWith ("is not") ? " " : ": ") + problem);
            options.cables.push_back (cable);
            options.cableSettings.push_back (settings);
        }
        else if (name == "--input-eq")
        {
            if (options.inputEqGiven)
                return fail ("--input-eq is given more than once");
            juce::StringArray parts;
            parts.addTokens (value, ":", "");
            if (parts.size() != 5)
                return fail ("--input-eq " + quoted (value) + " is not of the form LOW:MID:HIGH:MIX:PHASE");
            if (const auto problem = parseEqualiser (parts, 0, options.inputEq); problem.isNotEmpty())
                return fail ("--input-eq " + quoted (value) + ": " + problem);
            options.inputEqGiven = true;
        }
        else if (name == "--midi")
        {
            if (options.midiPath.isNotEmpty())
                return fail ("--midi is given more than once");
            if (value.isEmpty())
                return fail ("--midi needs a MIDI file");
            options.midiPath = value;
        }
        else if (name == "--midi-map")
        {
            // CH:CC:TARGET[:MODE]; a cable target has colons of its own ("cable:2:7").
            juce::StringArray parts;
            parts.addTokens (value, ":", "");
            RenderOptions::MidiMapping mapping;
            mapping.text = value;
            if (parts.size() < 3)
                return fail ("--midi-map " + quoted (value) + " is not of the form CH:CC:TARGET[:MODE]");
            if (! render_text::parseWholeNumber (parts[0], mapping.channel) || mapping.channel > 16)
                return fail ("--midi-map " + quoted (value) + ": the channel " + quoted (parts[0]) + " is not 0 (any) or 1-16");
            if (! render_text::parseWholeNumber (parts[1], mapping.controller) || mapping.controller > 127)
                return fail ("--midi-map " + quoted (value) + ": the controller " + quoted (parts[1]) + " is not a whole number from 0 to 127");
            parts.removeRange (0, 2);
            if (parts.size() > 1 && (parts.size() != 3 || parts[0] != "cable"))
            {
                mapping.mode = parts[parts.size() - 1];
                parts.remove (parts.size() - 1);
            }
            mapping.target = parts.joinIntoString (":");
            options.midiMappings.push_back (mapping);
        }
        else if (name == "--ir")
        {
            if (irSeen)
                return fail ("--ir is given more than once");
            irSeen = true;

            if (value == "builtin")
                options.cabinet = RenderOptions::Cabinet::builtIn;
            else if (value == "none")
                options.cabinet = RenderOptions::Cabinet::none;
            else if (value.isEmpty())
                return fail ("--ir needs a file, 'builtin' or 'none'");
            else
            {
                options.cabinet = RenderOptions::Cabinet::file;
                options.irPath = value;
            }
        }
        else if (name == "--block")
        {
            if (blockSeen)
                return fail ("--block is given more than once");
            blockSeen = true;

            int size = 0;
            if (! render_text::parseWholeNumber (value, size) || size < RenderOptions::minBlockSize
                || size > RenderOptions::maxBlockSize)
                return fail ("--block " + quoted (value) + " is not a whole number from "
                             + juce::String (RenderOptions::minBlockSize) + " to "
                             + juce::String (RenderOptions::maxBlockSize));
            options.blockSize = size;
        }
    }

    if (options.help || options.version)
    {
        result.ok = true;
        return result;
    }

    if (positional.size() < 2)
        return fail (positional.isEmpty() ? "missing INPUT and OUTPUT files (see --help)"
                                          : "missing the OUTPUT file (see --help)");
    if (positional.size() > 2)
        return fail ("unexpected argument " + quoted (positional[2]) + ": only INPUT and OUTPUT are expected");

    if (positional[0].isEmpty() || positional[1].isEmpty())
        return fail ("INPUT and OUTPUT must not be empty");

    options.inputPath = positional[0];
    options.outputPath = positional[1];
    result.ok = true;
    return result;
}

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
