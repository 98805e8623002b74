#include "fuzz/FuzzSupport.h"

#include "engine/Utf8Check.h"

#include <cstring>

#include "engine/OfflineHost.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fuzz_support
{
void fail (const char* target, const juce::String& what)
{
    std::fprintf (stderr, "\nfuzz target %s: %s\n", target, what.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

namespace
{
// Installed for the life of the process, removed again before it is destroyed at exit.
class DiscardingLogger final : public juce::Logger
{
public:
    DiscardingLogger() { juce::Logger::setCurrentLogger (this); }
    ~DiscardingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

private:
    void logMessage (const juce::String&) override {}
};

void setEnvironment (const char* name, const juce::File& folder)
{
    ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
}
} // namespace

void initialise()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // The framework is shut down at exit, before its own function-local statics are destroyed:
    // those are created on first use, so everything the targets use is used once here first,
    // and the shutdown is registered after them (exit runs the two in reverse order).
    juce::initialiseJuce_GUI();
    {
        struct Probe : juce::DeletedAtShutdown {};
        delete new Probe();
        juce::Component component;
        component.setSize (10, 10);
        const auto warmUp = OfflineHost::makeDeviceProcessor();
    }
    std::atexit ([] { juce::shutdownJuce_GUI(); });
    static DiscardingLogger logger;

    auto& workspace = Workspace::get();
    setEnvironment ("HOME", workspace.home);
    setEnvironment ("XDG_CONFIG_HOME", workspace.home.getChildFile (".config"));
    workspace.cwd.setAsCurrentWorkingDirectory();
}

//==============================================================================================
Workspace& Workspace::get()
{
    static Workspace workspace;
    return workspace;
}

Workspace::Workspace()
{
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("torvexel-fuzz-" + juce::String (juce::Time::currentTimeMillis()), "", false);
    home = root.getChildFile ("home");
    cwd = root.getChildFile ("cwd");
    sentinel = root.getChildFile ("sentinel");
    const auto work = root.getChildFile ("work");
    presets = work.getChildFile ("presets");
    input = work.getChildFile ("input");
    out = work.getChildFile ("out");

    for (const auto& folder : { home, home.getChildFile (".config"), cwd, sentinel, presets, input, out })
        if (! folder.createDirectory())
            fail ("workspace", "cannot create " + folder.getFullPathName());

    // Names a path escaping the preset folder or a preset name would most likely hit.
    sentinel.getChildFile ("keep.txt").replaceWithText ("sentinel");
    sentinel.getChildFile ("keep.TVpreset").replaceWithText ("<Parameters/>");
    sentinel.getChildFile ("keep.wav").replaceWithText ("RIFF");
    root.getChildFile ("work").getChildFile ("outside.TVpreset").replaceWithText ("<Parameters/>");
}

Workspace::~Workspace()
{
    root.setReadOnly (false, true);
    root.deleteRecursively();
}

Workspace::Snapshot Workspace::snapshotWatched() const
{
    // The file system's own record of every entry (inode, size, and the modification and change
    // times in nanoseconds): any write, even one that restores the old bytes and time, moves the
    // change time. Cheaper than reading contents, which matters at thousands of inputs a second.
    namespace fs = std::filesystem;
    const auto systemCache = home.getChildFile (".cache");
    std::vector<std::string> free;
    for (const auto& folder : { presets, input, out, systemCache })
        free.push_back (folder.getFullPathName().toStdString());

    const auto isFree = [&free] (const std::string& path)
    {
        for (const auto& folder : free)
            if (path.compare (0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/'))
                return true;
        return false;
    };

    Snapshot snapshot;
    std::error_code error;
    for (fs::recursive_directory_iterator it (root.getFullPathName().toStdString(), error), end; it != end; it.increment (error))
    {
        const auto path = it->path().string();
        if (isFree (path))
        {
            if (it->is_directory (error))
                it.disable_recursion_pending();
            continue;
        }

        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0)
            continue;
        // A folder's own size and times follow its entries, which are compared one by one (and
        // the system cache may appear in home).
        if (S_ISDIR (info.st_mode))
        {
            info.st_size = 0;
            info.st_mtim = info.st_ctim = {};
        }
        char description[160];
        std::snprintf (description, sizeof (description), "%o %llu %lld %lld.%09ld %lld.%09ld", (unsigned) info.st_mode,
                       (unsigned long long) info.st_ino, (long long) info.st_size, (long long) info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec, (long long) info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
        snapshot[juce::String (path)] = description;
    }
    return snapshot;
}

void Workspace::checkUnchanged (const char* target, const Snapshot& before) const
{
    const auto after = snapshotWatched();
    if (after == before)
        return;

    juce::String difference;
    for (const auto& [path, description] : after)
        if (auto it = before.find (path); it == before.end() || it->second != description)
            difference << "\n  created or changed: " << path;
    for (const auto& [path, description] : before)
        if (after.find (path) == after.end())
            difference << "\n  removed: " << path;
    fail (target, "a file outside the preset folder was touched:" + difference);
}

void Workspace::clearFreeFolders() const
{
    namespace fs = std::filesystem;
    for (const auto& folder : { presets, input, out })
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (folder.getFullPathName().toStdString(), error))
        {
            fs::permissions (entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
            fs::remove_all (entry.path(), error);
        }
    }
}

//==============================================================================================
std::unique_ptr<TorVexelAudioProcessor> makePreparedProcessor()
{
    initialise();
    auto processor = OfflineHost::makeDeviceProcessor();
    if (processor == nullptr)
        fail ("setup", "the processor refused a mono-in, stereo-out layout");

    processor->setPresetsFolderOverride (Workspace::get().presets);
    processor->setRateAndBufferSizeDetails (48000.0, blockSize);
    processor->prepareToPlay (48000.0, blockSize);
    return processor;
}

void checkParameters (const char* target, TorVexelAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto id = ranged != nullptr ? ranged->getParameterID() : parameter->getName (64);

        FUZZ_CHECK (target, std::isfinite (value) && value >= 0.0f && value <= 1.0f,
                    id + " has the normalised value " + juce::String (value));

        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        if (const auto* raw = processor.parameters.getRawParameterValue (id))
        {
            const auto plain = raw->load();
            FUZZ_CHECK (target, std::isfinite (plain) && plain >= range.start && plain <= range.end,
                        id + " has the plain value " + juce::String (plain) + " outside " + juce::String (range.start)
                            + " to " + juce::String (range.end));
        }
    }
}

void checkOutputFinite (const char* target, TorVexelAudioProcessor& processor, int numBlocks)
{
    const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    static int phase = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        buffer.clear();
        for (int ch = 0; ch < processor.getTotalNumInputChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.0575f * (float) ((phase + i) % 1093)));
        phase = (phase + blockSize) % 1093;

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                FUZZ_CHECK (target, std::isfinite (buffer.getSample (ch, i)),
                            "output sample " + juce::String (i) + " of channel " + juce::String (ch) + " in block "
                                + juce::String (block) + " is " + juce::String (buffer.getSample (ch, i)));
    }
    processor.flushAudioThreadLog();
}

juce::MemoryBlock stateOf (TorVexelAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

//==============================================================================================
uint8_t InputReader::byte()
{
    if (remaining == 0)
        return 0;
    --remaining;
    return *bytes++;
}

uint32_t InputReader::u32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= (uint32_t) byte() << (8 * i);
    return v;
}

uint64_t InputReader::u64()
{
    return (uint64_t) u32() | ((uint64_t) u32() << 32);
}

double InputReader::rawDouble()
{
    const auto bits = u64();
    double d;
    std::memcpy (&d, &bits, sizeof (d));
    return d;
}

juce::MemoryBlock InputReader::take (size_t n)
{
    const auto length = juce::jmin (n, remaining);
    if (length == 0)
        return {};
    juce::MemoryBlock result (bytes, length);
    bytes += length;
    remaining -= length;
    return result;
}

juce::MemoryBlock InputReader::block (size_t maxLength)
{
    return take ((size_t) byte() % (maxLength + 1));
}

juce::String InputReader::text (size_t maxLength)
{
    const auto b = block (maxLength);
    const auto* chars = static_cast<const char*> (b.getData());
    if (chars != nullptr && std::memchr (chars, 0, b.getSize()) == nullptr && isWellFormedUtf8 (chars, b.getSize()))
        return juce::String::fromUTF8 (chars, (int) b.getSize());

    // Text from the page or a command line is always valid Unicode: other bytes become the
    // characters of the same numbers.
    juce::String result;
    for (size_t i = 0; i < b.getSize(); ++i)
        result += juce::String::charToString ((juce::juce_wchar) (juce::uint8) chars[i]);
    return result;
}

juce::MemoryBlock InputReader::rest()
{
    return take (remaining);
}

void writeFile (const char* target, const juce::File& file, const void* data, size_t size)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (stream.failedToOpen() || (size > 0 && ! stream.write (data, size)))
        fail (target, "cannot write " + file.getFullPathName());
}

juce::File dataFile (const char* name)
{
    return juce::File (TORVEXEL_FUZZ_DATA_DIR).getChildFile (name);
}
} // namespace fuzz_support
