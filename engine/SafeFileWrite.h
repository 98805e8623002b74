#pragma once

#include <juce_core/juce_core.h>

// Replaces a file's contents through a hidden temporary file in the same folder. Unlike a plain
// File::replaceWithData, every write is checked and the temporary file must hold every byte
// before it replaces the target: a full disk or a write error leaves the old file as it was.
bool replaceFileContents (const juce::File& target, const void* data, size_t numBytes);

// The same for text: UTF-8 without a byte-order mark, every line feed written as CR LF.
bool replaceFileText (const juce::File& target, const juce::String& text);
