#pragma once

#include <juce_core/juce_core.h>

// The editor's own files, in the folder "QuarnAudio" of the user's application-data folder
// ($XDG_CONFIG_HOME or ~/.config): the load-timing file and the window-size file.
namespace EditorFiles
{
// The folder, or an empty File when the application-data folder cannot be determined: then the
// editor writes nothing rather than into a folder at the root of the file system.
juce::File folder();
juce::File timingLog();
juce::File windowSizeFile();

// Appends text to the load-timing file (opened, appended and closed each time; every line feed
// written as CR LF). Nothing happens for an empty file or a folder that cannot be created.
void appendTiming (const juce::File& log, const juce::String& text);

// A duration in milliseconds with one decimal, e.g. "12.3".
juce::String millis (double ms);
} // namespace EditorFiles
