#include "fuzz/FuzzSupport.h"

#include "io/Utf8Check.h"

#include <cstring>

#include "engine/OfflineHost.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file system's own record of an entry: type and permissions, inode, size, and the
// modification and change times in nanoseconds (any write, even one that restores the old bytes
// and time, moves the change time). Empty when the entry does not exist. A folder's own size and
// times follow its entries, which are compared one by one: they are left out.
std::string recordOf (const std::string& path)
{
    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0)
        return {};
    if (S_ISDIR (info.st_mode))
    {
        info.st_size = 0;
        info.st_mtim = info.st_ctim = {};
    }
    char description[160];
    std::snprintf (description, sizeof (description), "%o %llu %lld %lld.%09ld %lld.%09ld", (unsigned) info.st_mode,
                   (unsigned long long) info.st_ino, (long long) info.st_size, (long long) info.st_mtim.tv_sec,
                   info.st_mtim.tv_nsec, (long long) info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    return description;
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

    // The system cache in home is free too: the fonts' cache may appear there.
    for (const auto& folder : { presets, input, out, home.getChildFile (".cache") })
        freeFolders.push_back (folder.getFullPathName().toStdString());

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
    if (watchHandle >= 0)
        ::close (watchHandle);
    root.setReadOnly (false, true);
    root.deleteRecursively();
}

bool Workspace::isFree (const std::string& path) const
{
    for (const auto& folder : freeFolders)
        if (path.compare (0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/'))
            return true;
    return false;
}

Workspace::Snapshot Workspace::snapshotWatched() const
{
    namespace fs = std::filesystem;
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

        if (auto record = recordOf (path); ! record.empty())
            snapshot[juce::String (path)] = record;
    }
    return snapshot;
}

void Workspace::startWatch()
{
    if (watchHandle >= 0)
        return;

    firstSnapshot = snapshotWatched();

    watchHandle = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (watchHandle < 0)
        fail ("workspace", "cannot watch the workspace: " + juce::String (std::strerror (errno)));

    // Every change a write, a rename, a removal or a change of permissions or times makes. Reads
    // are not reported (no access or open events). A folder reports its entries by name; each
    // file is watched itself too, so a change through another path to it (a hard link) is seen.
    constexpr uint32_t fileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
    constexpr uint32_t folderEvents = fileEvents | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

    for (const auto& [path, description] : firstSnapshot)
    {
        const auto name = path.toStdString();
        const bool folder = juce::File (path).isDirectory() && ! juce::File (path).isSymbolicLink();
        const int descriptor = ::inotify_add_watch (watchHandle, name.c_str(), folder ? folderEvents : fileEvents);
        if (descriptor < 0)
            fail ("workspace", "cannot watch " + path + ": " + juce::String (std::strerror (errno)));
        watchedPaths[descriptor] = name;
    }
    // The root itself is not in the snapshot (only what is under it).
    const auto rootName = root.getFullPathName().toStdString();
    const int descriptor = ::inotify_add_watch (watchHandle, rootName.c_str(), folderEvents);
    if (descriptor < 0)
        fail ("workspace", "cannot watch " + root.getFullPathName() + ": " + juce::String (std::strerror (errno)));
    watchedPaths[descriptor] = rootName;
}

juce::String Workspace::describeChanges (const Snapshot& before) const
{
    const auto after = snapshotWatched();
    juce::String difference;
    for (const auto& [path, description] : after)
        if (auto it = before.find (path); it == before.end() || it->second != description)
            difference << "\n  created or changed: " << path;
    for (const auto& [path, description] : before)
        if (after.find (path) == after.end())
            difference << "\n  removed: " << path;
    return difference;
}

void Workspace::checkUnchanged (const char* target, bool full)
{
    startWatch();

    juce::String reported;
    alignas (inotify_event) char events[4096];
    for (;;)
    {
        const auto length = ::read (watchHandle, events, sizeof (events));
        if (length <= 0)
        {
            if (length < 0 && errno != EAGAIN && errno != EINTR)
                fail (target, "the workspace watch cannot be read: " + juce::String (std::strerror (errno)));
            if (length < 0 && errno == EINTR)
                continue;
            break;
        }

        for (const char* p = events; p < events + length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (p);
            p += sizeof (inotify_event) + event->len;

            if ((event->mask & IN_Q_OVERFLOW) != 0)
            {
                reported << "\n  more changes than the watch can hold";
                continue;
            }
            if ((event->mask & IN_IGNORED) != 0 && (event->mask & ~IN_IGNORED) == 0)
                continue;   // follows a removal, which is reported by its own event

            auto it = watchedPaths.find (event->wd);
            auto path = it != watchedPaths.end() ? it->second : std::string ("?");
            if (event->len > 0)
                path.append ("/").append (event->name);
            // The free folders' own entries in the folders that hold them (the system cache
            // appears in home when something first uses it).
            if (isFree (path))
                continue;

            reported << "\n  " << juce::String (path) << " (inotify event 0x" << juce::String::toHexString ((int) event->mask) << ")";
        }
    }

    juce::String difference;
    if (full || reported.isNotEmpty())
        difference = describeChanges (firstSnapshot);

    if (reported.isNotEmpty() || difference.isNotEmpty())
        fail (target, "a file outside the preset folder was touched:" + difference
                          + (reported.isNotEmpty() ? "\nreported by the watch:" + reported : juce::String()));
}

void Workspace::clearFreeFolders (const std::vector<juce::File>& keep) const
{
    namespace fs = std::filesystem;
    for (const auto& folder : { presets, input, out })
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (folder.getFullPathName().toStdString(), error))
        {
            if (std::any_of (keep.begin(), keep.end(), [&entry] (const juce::File& file)
                             { return file.getFullPathName().toStdString() == entry.path().string(); }))
                continue;
            fs::permissions (entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
            fs::remove_all (entry.path(), error);
        }
    }
}

//==============================================================================================
namespace
{
bool everyInputFull = false;

int everyFromEnvironment()
{
    if (const char* text = std::getenv ("TORVEXEL_FUZZ_FULL_EVERY"))
        if (const auto n = std::atoi (text); n >= 1)
            return n;
    return 0;
}
} // namespace

void makeEveryInputFull()
{
    everyInputFull = true;
}

bool isFullInput (const uint8_t* data, size_t size, int targetEvery)
{
    static const int fromEnvironment = everyFromEnvironment();
    const auto n = (uint64_t) (fromEnvironment > 0 ? fromEnvironment : targetEvery);
    if (everyInputFull || n <= 1)
        return true;

    // FNV-1a over the input's bytes.
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash % n == 0;
}
} // namespace fuzz_support

// libFuzzer calls this once before the first input (the replay program too, and it makes every
// input full itself). Files named on the command line (a finding to reproduce, seeds to check)
// get every check; folders are a corpus to fuzz from.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
    {
        const char* argument = (*argv)[i];
        struct stat info {};
        if (argument[0] != '-' && ::stat (argument, &info) == 0 && S_ISREG (info.st_mode))
            fuzz_support::makeEveryInputFull();
    }
    return 0;
}

namespace fuzz_support
{
std::unique_ptr<TorVexelAudioProcessor> makePreparedProcessor()
{
    initialise();
    auto processor = OfflineHost::makeDeviceProcessor();
    if (processor == nullptr)
        fail ("setup", "the processor refused a mono-in, stereo-out layout");

    processor->setPresetsFolderOverride (Workspace::get().presets);
    // At the built-in response's own rate, so putting it back after an input costs no
    // resampling; responses recorded at other rates are still resampled when they load.
    processor->setRateAndBufferSizeDetails (44100.0, blockSize);
    processor->prepareToPlay (44100.0, blockSize);
    return processor;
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

void checkOutputUntilSettled (const char* target, TorVexelAudioProcessor& processor)
{
    // The slowest glide, the automatic gain's, takes two seconds; a calibration starts it at the
    // first block.
    constexpr double maxSeconds = 2.5;
    const int maxBlocks = (int) std::ceil (maxSeconds * processor.getSampleRate() / blockSize);
    for (int block = 0; block < maxBlocks; ++block)
    {
        checkOutputFinite (target, processor, 1);
        if (OfflineHost::isSettled (processor, false))
            return;
    }
    fail (target, "the processor has not settled after " + juce::String (maxSeconds) + " s of audio (automatic gain state "
                      + juce::String ((int) processor.getAutogain().getState()) + ", gliding "
                      + juce::String (processor.getAutogain().isRamping() ? "yes" : "no") + ", preset fade "
                      + juce::String (processor.isPresetFadeActive() ? "on" : "off") + ")");
}

//==============================================================================================
ProcessorRun::ProcessorRun (const char* targetName)
    : target (targetName), owned (makePreparedProcessor())
{
    auto& processor = *owned;
    startState = stateOf (processor);
    startPresetText = processor.createPresetText();

    // The panels as the processor starts with them, which only a preset text tells.
    if (const auto xml = juce::parseXML (startPresetText))
        if (const auto* panels = xml->getChildByName ("PanelState"))
        {
            startPanels[0] = panels->getIntAttribute ("leftCollapsed", 0) != 0;
            startPanels[1] = panels->getIntAttribute ("centerCollapsed", 1) != 0;
            startPanels[2] = panels->getIntAttribute ("rightCollapsed", 1) != 0;
        }

    // The start state reads back to itself; an input that changes nothing relies on it.
    processor.setStateInformation (startState.getData(), (int) startState.getSize());
    FUZZ_CHECK (target, stateOf (processor) == startState, "the start state does not read back to itself");
    FUZZ_CHECK (target, processor.createPresetText() == startPresetText, "the start preset does not read back to itself");
    FUZZ_CHECK (target, processor.getCabinet().isLoaded() && processor.getCabinet().getFilePath().isEmpty(), "the processor starts without its built-in response");

    // What that restore made, to be put back without parsing the state again.
    startTree = processor.parameters.state.createCopy();
    for (int source = 0; source < Patchbay::numJacks; ++source)
        for (int destination = 0; destination < Patchbay::numJacks; ++destination)
            if (processor.getPatchbay().isConnected (source, destination))
                startCables.emplace_back (source, destination);
    clean = take();

    for (auto* parameter : processor.getParameters())
    {
        Parameter entry { parameter, dynamic_cast<juce::RangedAudioParameter*> (parameter), nullptr };
        if (entry.ranged != nullptr)
            entry.plain = processor.parameters.getRawParameterValue (entry.ranged->getParameterID());
        parameters.push_back (entry);
    }

    Workspace::get().startWatch();
}

void ProcessorRun::checkParameters() const
{
    for (const auto& entry : parameters)
    {
        const auto id = [&entry] { return entry.ranged != nullptr ? entry.ranged->getParameterID() : entry.parameter->getName (64); };
        const auto value = entry.parameter->getValue();
        FUZZ_CHECK (target, std::isfinite (value) && value >= 0.0f && value <= 1.0f,
                    id() + " has the normalised value " + juce::String (value));

        if (entry.plain == nullptr)
            continue;

        const auto& range = entry.ranged->getNormalisableRange();
        const auto plain = entry.plain->load();
        FUZZ_CHECK (target, std::isfinite (plain) && plain >= range.start && plain <= range.end,
                    id() + " has the plain value " + juce::String (plain) + " outside " + juce::String (range.start)
                        + " to " + juce::String (range.end));
    }
}

ProcessorRun::Fingerprint ProcessorRun::take() const
{
    auto& processor = *owned;
    Fingerprint print;
    print.tree = processor.parameters.state;
    for (auto* parameter : processor.getParameters())
        print.values.push_back (parameter->getValue());
    for (int source = 0; source < Patchbay::numJacks; ++source)
        for (int destination = 0; destination < Patchbay::numJacks; ++destination)
            print.cables.push_back (processor.getPatchbay().isConnected (source, destination));
    print.cablesValid = processor.getPatchbay().isValid();
    print.feedback = processor.getPatchbay().hasFeedback();
    print.responseLoaded = processor.getCabinet().isLoaded();
    print.responsePath = processor.getCabinet().getFilePath();
    print.tunerReference = processor.getTuner().getReference();
    print.midiBindings = processor.getMidiMap().getBindings();
    print.programChanges = processor.getMidiMap().areProgramChangesOn();
    print.receiveChannel = processor.getMidiMap().getReceiveChannel();
    return print;
}

void ProcessorRun::restoreStart()
{
    // What restoring the start state does (a full input checks the result against the state
    // itself), without parsing it again: the tree it made, its cables, the built-in response,
    // the tuner's reference (kept beside the tree), no MIDI bindings with the default settings.
    auto& processor = *owned;
    processor.parameters.replaceState (startTree.createCopy());
    processor.getMidiMap().resetToDefaults();
    processor.replaceRouting (startCables);
    processor.getTuner().setReference (Tuner::defaultReference);
    if (! processor.getCabinet().isLoaded() || processor.getCabinet().getFilePath().isNotEmpty())
        processor.loadDefaultImpulseResponse();
    processor.setPanelState (startPanels[0], startPanels[1], startPanels[2]);
}

void ProcessorRun::reset (bool full, bool panelsMayHaveChanged)
{
    if (panelsMayHaveChanged || ! isClean())
    {
        restoreStart();
        clean = take();
    }

    if (full)
    {
        const auto state = stateOf (*owned);
        if (state != startState)
        {
            const auto xmlOf = [] (const juce::MemoryBlock& block)
            {
                const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
                return xml != nullptr ? xml->toString() : juce::String ("(not XML)");
            };
            fail (target, "after the reset the processor reports another state:\n" + xmlOf (state) + "\ninstead of:\n" + xmlOf (startState));
        }
        FUZZ_CHECK (target, owned->createPresetText() == startPresetText,
                    "after the reset the processor saves another preset:\n" + owned->createPresetText());
    }
}

void finishInput (const char* target, bool full, const std::vector<juce::File>& keep)
{
    auto& workspace = Workspace::get();
    workspace.checkUnchanged (target, full);
    workspace.clearFreeFolders (keep);
    juce::StringPool::getGlobalPool().garbageCollect();
}

const juce::File& FixtureFile::refresh (const char* target)
{
    if (record.empty() || recordOf (file.getFullPathName().toStdString()) != record)
    {
        writeFile (target, file, bytes.getData(), bytes.getSize());
        record = recordOf (file.getFullPathName().toStdString());
    }
    return file;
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
