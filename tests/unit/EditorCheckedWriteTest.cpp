// The editor's own files under a file-size limit that cuts them anywhere (see FileLimits.h): the
// window size, the timing log and the application's settings. Each write reports the failure, and
// the earlier file is left byte for byte as it was, with no temporary file beside it.

#include "tests/unit/FileLimits.h"
#include "tests/unit/TestSupport.h"

#include "editor/EditorFiles.h"
#include "editor/WindowSizing.h"
#include "io/SafeFileWrite.h"

using namespace testing_support;
using namespace file_limits;

// Each limit meets two writes of the same text, one straight through replaceFileText and one
// through the sizer. The first shows the returned result, the second shows up in the log, and the
// bytes and folder listing are checked after both.
TEST (CheckedWrites, WindowSizeFileKeepsTheEarlierSizeAtEveryLimit)
{
    TempFolder folder;
    const auto sizeFile = folder.get().getChildFile ("QuarnAudio").getChildFile ("TorVexel_windowsize.txt");
    juce::Component editor;
    editor.setSize (483, 578);
    DynamicAspectConstrainer constrainer;
    WindowSizing::Sizer sizer { editor, constrainer, sizeFile };
    sizer.applyStartupLimits ({ 483, 578 });

    // Zooming stores the size, so this call puts the earlier contents in place. The size check
    // after it matters because two empty blocks would also compare equal further down.
    sizer.setZoom (100);
    const auto earlier = bytesOf (sizeFile);
    ASSERT_GT (earlier.getSize(), 0u);

    const auto bigger = WindowSizing::zoomSize (150);
    const auto newText = WindowSizing::formatStoredSize (bigger.getWidth(), bigger.getHeight());
    // Were the two texts equal, an overwritten file would pass for a kept one.
    ASSERT_NE (newText, earlier.toString());
    const auto newSize = (juce::int64) newText.getNumBytesAsUTF8();

    for (const auto signal : { Signal::ignored, Signal::defaultAction })
        for (const auto limit : limitsBelow (newSize))
        {
            bool written;
            LogCapture log;
            {
                // The limit covers this block alone, so the checks and the return to 100 run
                // without it; written is declared outside to outlive it.
                FileSizeLimit fsize (limit, signal);
                written = replaceFileText (sizeFile, newText);
                sizer.setZoom (150);
            }
            EXPECT_FALSE (written) << nameOf (signal) << ", limit " << limit;
            // The capture is made anew for each limit, so a message from an earlier round cannot
            // satisfy this.
            EXPECT_TRUE (log.contains ("TorVexel: the window size could not be stored in " + sizeFile.getFullPathName()));
            EXPECT_TRUE (bytesOf (sizeFile) == earlier) << nameOf (signal) << ", limit " << limit;
            EXPECT_EQ (namesIn (sizeFile.getParentDirectory()), juce::StringArray ("TorVexel_windowsize.txt"));
            // With the limit gone this write succeeds, so the next round starts again from zoom
            // 100 and its stored text.
            sizer.setZoom (100);
        }

    {
        // A limit of exactly the new size must let the write through, which ties the failures
        // above to the missing bytes.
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
    // Neither the log nor its folder exists yet, so this append has to create both.
    ASSERT_TRUE (EditorFiles::appendTiming (log, "\n=== TorVexel Load 1 Jan 2026 10:00:00 ===\n"));
    const auto earlier = bytesOf (log);
    const juce::String line = "Relays: 12.5ms\n";
    // The size is counted with CRLF line ends, as stored: the line has 15 characters here but
    // takes 16 bytes in the file.
    const auto full = (juce::int64) (earlier.getSize() + crlf (line).getNumBytesAsUTF8());

    // One byte short of full loses the LF, two bytes lose the whole line end, and the others cut
    // into the text. The last two limits let in a single byte and none at all.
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
        // An absolute folder name puts both files in the temporary folder instead of the user's
        // settings folder.
        options.folderName = folder.get().getFullPathName();
        // A negative delay turns off the timed save, so setValue alone writes nothing.
        options.millisecondsBeforeSaving = -1;
        return options;
    };

    juce::PropertiesFile ours (optionsFor ("Ours"));
    juce::PropertiesFile theirs (optionsFor ("Theirs"));
    for (auto* settings : { &ours, &theirs })
    {
        settings->setValue ("shouldMuteInput", false);
        settings->setValue ("filterState", "AAECAwQFBgc=");
        // A value that parses as XML is stored by the framework as a nested element, not as an
        // attribute, so this one takes a different path from the plain strings. The next needs
        // escaping in both name and value.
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
    // 500 copies of four characters, 2000 in all, make the new file much larger than the earlier
    // one.
    const auto bigState = juce::String::repeatedString ("QUJD", 500);
    ours.setValue ("filterState", bigState);
    theirs.setValue ("filterState", bigState);
    // Saving the framework's copy first gives the full size without writing to the file under
    // test.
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
            // If a failed save cleared this mark, a later save-if-needed would skip values that
            // never reached the disk. It also lets each round try again without setting anything.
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
