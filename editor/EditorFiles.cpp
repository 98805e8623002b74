#include "editor/EditorFiles.h"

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

void appendTiming (const juce::File& log, const juce::String& text)
{
    if (log == juce::File())
        return;

    log.getParentDirectory().createDirectory();
    log.appendText (text.replace ("\r\n", "\n").replace ("\n", "\r\n"), false, false, nullptr);
}

juce::String millis (double ms)
{
    return juce::String (ms, 1);
}
} // namespace EditorFiles
