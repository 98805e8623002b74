#pragma once

// Files written under a file-size limit that cuts them anywhere, down to their last byte: each
// case runs with SIGXFSZ ignored (as in the application and the renderer: the system's own short
// write and EFBIG are met) and with its default action (as in a plug-in's host: the writer must
// stop before the system would raise the signal).

#include <juce_core/juce_core.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include <sys/resource.h>

namespace file_limits
{
enum class Signal
{
    ignored,
    defaultAction
};

inline const char* nameOf (Signal s) { return s == Signal::ignored ? "SIGXFSZ ignored" : "SIGXFSZ default"; }

// A file-size limit of the given number of bytes for this process, and SIGXFSZ set as asked;
// both restored when it goes.
class FileSizeLimit
{
public:
    FileSizeLimit (juce::int64 bytes, Signal signal)
    {
        struct sigaction action {};
        action.sa_handler = signal == Signal::ignored ? SIG_IGN : SIG_DFL;
        sigemptyset (&action.sa_mask);
        sigaction (SIGXFSZ, &action, &previousAction);

        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = (rlim_t) bytes;
        set = setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        sigaction (SIGXFSZ, &previousAction, nullptr);
    }

    bool isSet() const { return set; }

private:
    rlimit previous {};
    struct sigaction previousAction {};
    bool set = false;
};

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Every file in the folder, hidden ones (a temporary file left behind) included.
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// Limits that cut a file of the given size: 1, 2, 3 and 7 bytes short, in the middle, a few bytes
// in, and nothing at all.
inline std::vector<juce::int64> limitsBelow (juce::int64 size)
{
    std::vector<juce::int64> limits;
    for (const juce::int64 l : { size - 1, size - 2, size - 3, size - 7, size / 2, juce::int64 (5), juce::int64 (0) })
        if (l >= 0 && l < size && std::find (limits.begin(), limits.end(), l) == limits.end())
            limits.push_back (l);
    return limits;
}

inline juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock data (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (data.getData())[i] = (char) random.nextInt (256);
    return data;
}

inline juce::String crlf (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace file_limits
