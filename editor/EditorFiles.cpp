/*
 * Derives the editor's paths from one folder and writes its text files. An empty File from
 * folder() passes through timingLog() to appendTiming(), which then writes nothing. Both writers
 * build their whole text first and hand it over as UTF-8 in a single call.
 */
#include "editor/EditorFiles.h"

#include "io/SafeFileWrite.h"

namespace EditorFiles
{
juce::File folder()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (appData == juce::File() || appData.getFullPathName().isEmpty() || appData == juce::File ("/"))
        return {};

    return appData.getChildFile ("QuarnAudio");
}

juce::File timingLog()
{
    const auto dir = folder();
    return dir == juce::File() ? juce::File() : dir.getChildFile ("TorVexel_timing.log");
}

juce::File windowSizeFile()
{
    const auto dir = folder();
    return dir == juce::File() ? juce::File() : dir.getChildFile ("TorVexel_windowsize.txt");
}

bool appendTiming (const juce::File& log, const juce::String& text)
{
    if (log == juce::File())
        return false;

    log.getParentDirectory().createDirectory();
    // Existing CR LF pairs are reduced first so that they do not gain a second CR: "a\r\nb\n"
    // becomes "a\nb\n" and then "a\r\nb\r\n".
    const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return appendFileContents (log, crlf.toRawUTF8(), crlf.getNumBytesAsUTF8());
}

bool saveSettings (juce::PropertiesFile& settings)
{
    // Held until the settings are marked saved, so a value set by another thread during the write
    // is not marked as saved without being in the file.
    const juce::ScopedLock lock (settings.getLock());
    const auto file = settings.getFile();
    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return false;

    // The framework's XML form, element for element: a value that parses as XML is kept as an
    // element, any other as the attribute "val".
    juce::XmlElement doc ("PROPERTIES");
    const auto& properties = settings.getAllProperties();
    for (int i = 0; i < properties.size(); ++i)
    {
        auto* element = doc.createNewChildElement ("VALUE");
        element->setAttribute ("name", properties.getAllKeys()[i]);

        // The value "48000" does not parse and becomes the attribute, while "<a/>" becomes a child
        // that the element then owns.
        if (auto child = juce::parseXML (properties.getAllValues()[i]))
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", properties.getAllValues()[i]);
    }

    const auto text = doc.toString();
    if (! replaceFileContents (file, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return false;

    settings.setNeedsToBeSaved (false);
    return true;
}

juce::String millis (double ms)
{
    return juce::String (ms, 1);
}
} // namespace EditorFiles
