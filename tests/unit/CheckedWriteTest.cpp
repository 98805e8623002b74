// Files written under a file-size limit that cuts them anywhere, down to their last byte: each
// write reports the failure, and the earlier file is left byte for byte as it was, with no
// temporary file beside it. Each case runs with SIGXFSZ ignored (as in the application and the
// renderer: the system's own short write and EFBIG are met) and with its default action (as in a
// plug-in's host: the writer must stop before the system would raise the signal).

#include "tests/unit/FileLimits.h"
#include "tests/unit/TestSupport.h"

#include "io/SafeFileWrite.h"

using namespace testing_support;
using namespace file_limits;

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
