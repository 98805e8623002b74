// Files written under a file-size limit that cuts them anywhere, down to their last byte: each
// write reports the failure, and the earlier file is left byte for byte as it was, with no
// temporary file beside it. Each case runs with SIGXFSZ ignored (as in the application and the
// renderer: the system's own short write and EFBIG are met) and with its default action (as in a
// plug-in's host: the writer must stop before the system would raise the signal).

#include "tests/TestSupport.h"

#include "editor/EditorFiles.h"
#include "editor/WindowSizing.h"
#include "io/SafeFileWrite.h"

#include <csignal>
#include <sys/resource.h>

using namespace testing_support;

namespace
{
enum class Signal
{
    ignored,
    defaultAction
};

const char* nameOf (Signal s) { return s == Signal::ignored ? "SIGXFSZ ignored" : "SIGXFSZ default"; }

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

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Every file in the folder, hidden ones (a temporary file left behind) included.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// Limits that cut a file of the given size: 1, 2, 3 and 7 bytes short, in the middle, a few bytes
// in, and nothing at all.
std::vector<juce::int64> limitsBelow (juce::int64 size)
{
    std::vector<juce::int64> limits;
    for (const juce::int64 l : { size - 1, size - 2, size - 3, size - 7, size / 2, juce::int64 (5), juce::int64 (0) })
        if (l >= 0 && l < size && std::find (limits.begin(), limits.end(), l) == limits.end())
            limits.push_back (l);
    return limits;
}

juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock data (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (data.getData())[i] = (char) random.nextInt (256);
    return data;
}

juce::String crlf (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace

//==============================================================================================
// Sizes around the writer's 64 KiB buffer: inside it, exactly it, across it, several times it.
TEST (CheckedWrites, ReplacedFileIsWholeOrUnchangedAtEveryLimit)
{
    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const size_t size : { size_t (1), size_t (300), size_t (65536), size_t (65537), size_t (200003) })
        {
            TempFolder folder;
            const auto target = folder.get().getChildFile ("data.bin");
            const auto earlier = patternBytes (1000, 1);
            ASSERT_TRUE (replaceFileContents (target, earlier.getData(), earlier.getSize()));
            const auto wanted = patternBytes (size, 2);

            for (const auto limit : limitsBelow ((juce::int64) size))
            {
                const auto what = juce::String (nameOf (signal)) + ", " + juce::String ((juce::int64) size) + " bytes, limit "
                                + juce::String (limit);
                juce::String problem;
                bool written;
                {
                    FileSizeLimit fsize (limit, signal);
                    ASSERT_TRUE (fsize.isSet());
                    written = replaceFileContents (target, wanted.getData(), wanted.getSize(), &problem);
                }
                EXPECT_FALSE (written) << what;
                EXPECT_EQ (problem, "a file-size limit was reached") << what;
                EXPECT_TRUE (bytesOf (target) == earlier) << what;
                EXPECT_EQ (namesIn (folder.get()), juce::StringArray ("data.bin")) << what;
            }

            // At exactly the size, every byte fits.
            {
                FileSizeLimit fsize ((juce::int64) size, signal);
                EXPECT_TRUE (replaceFileContents (target, wanted.getData(), wanted.getSize())) << nameOf (signal) << size;
            }
            EXPECT_TRUE (bytesOf (target) == wanted) << nameOf (signal) << size;
            EXPECT_EQ (namesIn (folder.get()), juce::StringArray ("data.bin"));
        }
}

// The way an audio format writer works: a placeholder header, the data in pieces of any size,
// then back to the start for the real header. A limit that cuts only the data's last bytes must
// fail the file even though the header, written last, fits.
TEST (CheckedWrites, WriterThatSeeksBackFailsWhenItsLastDataBytesAreCut)
{
    const auto data = patternBytes (150001, 3);
    const char header[] = "HEADER-0123456789";
    const auto size = (juce::int64) (sizeof (header) + data.getSize());

    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const auto limit : { size - 1, size - 2, size - 3, size - 7, size - 70000, size, size + 1 })
        {
            TempFolder folder;
            const auto file = folder.get().getChildFile ("out.raw");
            bool finished;
            juce::String problem;
            {
                FileSizeLimit fsize (limit, signal);
                CheckedFileWriter out (file);
                ASSERT_TRUE (out.openedOk());
                out.writeRepeatedByte (0, sizeof (header));
                for (size_t done = 0, piece = 1; done < data.getSize(); done += piece, piece = piece * 3 + 1)
                    out.write (static_cast<const char*> (data.getData()) + done, juce::jmin (piece, data.getSize() - done));
                out.setPosition (0);
                out.write (header, sizeof (header));
                finished = out.finish();
                problem = out.problem();
            }

            const auto what = juce::String (nameOf (signal)) + ", limit " + juce::String (limit) + " of " + juce::String (size);
            EXPECT_EQ (finished, limit >= size) << what;
            EXPECT_EQ (problem, limit >= size ? juce::String() : juce::String ("a file-size limit was reached")) << what;
            if (finished)
            {
                juce::MemoryBlock expected (header, sizeof (header));
                expected.append (data.getData(), data.getSize());
                EXPECT_TRUE (bytesOf (file) == expected) << what;
            }
        }
}

TEST (CheckedWrites, UserPresetSaveFailsAndKeepsTheEarlierPresetAtEveryLimit)
{
    TempFolder folder;
    auto p = makeProcessor();
    p->setPresetsFolderOverride (folder.get().getChildFile ("Presets"));
    const auto presets = p->getPresetsFolder();
    const auto file = presets.getChildFile ("Tone.TVpreset");

    setParam (*p, "bass", 2.0f);
    ASSERT_TRUE (p->saveUserPresetFile (file));
    const auto earlier = bytesOf (file);

    setParam (*p, "bass", 7.5f);
    setParam (*p, "treble", 1.2f);
    const auto newSize = (juce::int64) crlf (p->createPresetText()).getNumBytesAsUTF8();

    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const auto limit : limitsBelow (newSize))
        {
            bool saved;
            {
                FileSizeLimit fsize (limit, signal);
                saved = p->saveUserPresetFile (file);
            }
            EXPECT_FALSE (saved) << nameOf (signal) << ", limit " << limit << " of " << newSize;
            EXPECT_TRUE (bytesOf (file) == earlier) << nameOf (signal) << ", limit " << limit;
            EXPECT_EQ (namesIn (presets), juce::StringArray ("Tone.TVpreset")) << nameOf (signal) << ", limit " << limit;
        }

    // The limits were tight: at exactly the new size the save succeeds, and it loads back.
    {
        FileSizeLimit fsize (newSize, Signal::defaultAction);
        EXPECT_TRUE (p->saveUserPresetFile (file));
    }
    EXPECT_EQ ((juce::int64) file.getSize(), newSize);
    auto other = makeProcessor();
    other->loadUserPresetFile (file);
    EXPECT_FLOAT_EQ (getParam (*other, "bass"), 7.5f);
    EXPECT_FLOAT_EQ (getParam (*other, "treble"), 1.2f);
}

TEST (CheckedWrites, WindowSizeFileKeepsTheEarlierSizeAtEveryLimit)
{
    TempFolder folder;
    const auto sizeFile = folder.get().getChildFile ("QuarnAudio").getChildFile ("TorVexel_windowsize.txt");
    juce::Component editor;
    editor.setSize (483, 578);
    DynamicAspectConstrainer constrainer;
    WindowSizing::Sizer sizer { editor, constrainer, sizeFile };
    sizer.applyStartupLimits ({ 483, 578 });

    sizer.setZoom (100);
    const auto earlier = bytesOf (sizeFile);
    ASSERT_GT (earlier.getSize(), 0u);

    const auto bigger = WindowSizing::zoomSize (150);
    const auto newText = WindowSizing::formatStoredSize (bigger.getWidth(), bigger.getHeight());
    ASSERT_NE (newText, earlier.toString());
    const auto newSize = (juce::int64) newText.getNumBytesAsUTF8();

    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const auto limit : limitsBelow (newSize))
        {
            bool written;
            LogCapture log;
            {
                FileSizeLimit fsize (limit, signal);
                written = replaceFileText (sizeFile, newText);
                sizer.setZoom (150);
            }
            EXPECT_FALSE (written) << nameOf (signal) << ", limit " << limit;
            EXPECT_TRUE (log.contains ("TorVexel: the window size could not be stored in " + sizeFile.getFullPathName()));
            EXPECT_TRUE (bytesOf (sizeFile) == earlier) << nameOf (signal) << ", limit " << limit;
            EXPECT_EQ (namesIn (sizeFile.getParentDirectory()), juce::StringArray ("TorVexel_windowsize.txt"));
            sizer.setZoom (100);
        }

    {
        FileSizeLimit fsize (newSize, Signal::defaultAction);
        sizer.setZoom (150);
    }
    EXPECT_EQ (sizeFile.loadFileAsString(), newText);
}

// The timing file is appended to: an append cut short is cut back off, so the file never ends
// in a torn line, and what was there before stays.
TEST (CheckedWrites, TimingAppendGoesInWholeOrNotAtAll)
{
    TempFolder folder;
    const auto log = folder.get().getChildFile ("QuarnAudio").getChildFile ("TorVexel_timing.log");
    ASSERT_TRUE (EditorFiles::appendTiming (log, "\n=== TorVexel Load 1 Jan 2026 10:00:00 ===\n"));
    const auto earlier = bytesOf (log);
    const juce::String line = "Relays: 12.5ms\n";
    const auto full = (juce::int64) (earlier.getSize() + crlf (line).getNumBytesAsUTF8());

    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const auto limit : { full - 1, full - 2, full - 3, full - 7, (juce::int64) earlier.getSize() + 1,
                                  (juce::int64) earlier.getSize() })
        {
            bool appended;
            {
                FileSizeLimit fsize (limit, signal);
                appended = EditorFiles::appendTiming (log, line);
            }
            EXPECT_FALSE (appended) << nameOf (signal) << ", limit " << limit;
            EXPECT_TRUE (bytesOf (log) == earlier) << nameOf (signal) << ", limit " << limit;
        }

    {
        FileSizeLimit fsize (full, Signal::defaultAction);
        EXPECT_TRUE (EditorFiles::appendTiming (log, line));
    }
    EXPECT_EQ (log.loadFileAsString(), "\r\n=== TorVexel Load 1 Jan 2026 10:00:00 ===\r\nRelays: 12.5ms\r\n");
}

// The application's settings: written in exactly the framework's own form (which it reads back),
// and a save cut short leaves the earlier file and the settings still marked unsaved.
TEST (CheckedWrites, SettingsSaveMatchesTheFrameworkAndKeepsTheEarlierFile)
{
    TempFolder folder;
    const auto optionsFor = [&folder] (const juce::String& name)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = name;
        options.filenameSuffix = ".settings";
        options.folderName = folder.get().getFullPathName();
        options.millisecondsBeforeSaving = -1;
        return options;
    };

    juce::PropertiesFile ours (optionsFor ("Ours"));
    juce::PropertiesFile theirs (optionsFor ("Theirs"));
    for (auto* settings : { &ours, &theirs })
    {
        settings->setValue ("shouldMuteInput", false);
        settings->setValue ("filterState", "AAECAwQFBgc=");
        settings->setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"a &amp; b\"/>");
        settings->setValue ("odd <text>", juce::String::fromUTF8 ("\"quoted\" & 'ünïcode'"));
    }

    ASSERT_TRUE (EditorFiles::saveSettings (ours));
    EXPECT_FALSE (ours.needsToBeSaved());
    ASSERT_TRUE (theirs.save());
    EXPECT_EQ (ours.getFile().loadFileAsString(), theirs.getFile().loadFileAsString());

    juce::PropertiesFile reread (optionsFor ("Ours"));
    EXPECT_EQ (reread.getAllProperties(), ours.getAllProperties());

    // The new settings' size, as the framework writes them.
    const auto earlier = bytesOf (ours.getFile());
    const auto bigState = juce::String::repeatedString ("QUJD", 500);
    ours.setValue ("filterState", bigState);
    theirs.setValue ("filterState", bigState);
    ASSERT_TRUE (theirs.save());
    const auto newSize = theirs.getFile().getSize();
    ASSERT_TRUE (ours.needsToBeSaved());

    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const auto limit : limitsBelow (newSize))
        {
            bool saved;
            {
                FileSizeLimit fsize (limit, signal);
                saved = EditorFiles::saveSettings (ours);
            }
            EXPECT_FALSE (saved) << nameOf (signal) << ", limit " << limit;
            EXPECT_TRUE (ours.needsToBeSaved());
            EXPECT_TRUE (bytesOf (ours.getFile()) == earlier) << nameOf (signal) << ", limit " << limit;
            EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "Ours.settings", "Theirs.settings" }));
        }

    {
        FileSizeLimit fsize (newSize, Signal::defaultAction);
        ASSERT_TRUE (EditorFiles::saveSettings (ours));
    }
    EXPECT_FALSE (ours.needsToBeSaved());
    EXPECT_EQ (ours.getFile().loadFileAsString(), theirs.getFile().loadFileAsString());
}
