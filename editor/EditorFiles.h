#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// The editor's own files, in the folder "QuarnAudio" of the user's application-data folder
// ($XDG_CONFIG_HOME or ~/.config): the load-timing file and the window-size file; and the
// standalone application's settings file, written the same checked way.
namespace EditorFiles
{
// The folder, or an empty File when the application-data folder cannot be determined: then the
// editor writes nothing rather than into a folder at the root of the file system.
juce::File folder();
juce::File timingLog();
juce::File windowSizeFile();

// Appends text to the load-timing file (opened, appended and closed each time; every line feed
// written as CR LF). The text goes in whole or not at all (a write cut short by a full disk or a
// file-size limit is cut back off, so no torn line is left). Returns whether it went in; nothing
// happens for an empty file or a folder that cannot be created.
bool appendTiming (const juce::File& log, const juce::String& text);

// Saves the standalone application's settings (the framework's PropertiesFile) in the XML form
// the framework writes and reads, but through replaceFileContents: the framework's own save takes
// a write cut off in its last bytes for success and replaces the earlier file with the cut one.
// Here a failed save leaves the earlier file as it was. On success the settings are marked saved.
bool saveSettings (juce::PropertiesFile& settings);

// A duration in milliseconds with one decimal, e.g. "12.3".
juce::String millis (double ms);
} // namespace EditorFiles
