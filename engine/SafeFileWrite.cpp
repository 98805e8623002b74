/*
 * Text is converted to CR LF line ends and passed as UTF-8 to the byte writer, which returns false
 * at the first failed step.
 */
#include "engine/SafeFileWrite.h"

bool replaceFileContents (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        // The inner scope closes the stream before the size check and the replacement below.
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;

        if (numBytes > 0 && ! out.write (data, numBytes))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (temp.getFile().getSize() != (juce::int64) numBytes)
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool replaceFileText (const juce::File& target, const juce::String& text)
{
    // Line feeds not already preceded by a carriage return become CR LF.
    const auto normalised = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    // This pointer refers to storage owned by normalised, which must outlive the call; the count
    // omits the terminating null.
    const auto utf8 = normalised.toRawUTF8();
    return replaceFileContents (target, utf8, normalised.getNumBytesAsUTF8());
}
