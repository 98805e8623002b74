#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Presets and plugin states are plain data: a few levels of elements with attributes. They are
// parsed from memory, never from a file the document names, and a document that could make the
// parser do more than read plain data is refused before parsing:
// - a DOCTYPE or any other "<!" declaration (entities, external files),
// - a processing instruction inside an element (the framework's parser can loop forever on one),
// - elements nested deeper than plainXmlMaxDepth (the framework's parser recurses per level),
// - text longer than plainXmlMaxBytes (a preset is a few kilobytes).
inline constexpr int plainXmlMaxDepth = 32;
inline constexpr size_t plainXmlMaxBytes = 1024 * 1024;

// The document element, or null with the reason in problem.
std::unique_ptr<juce::XmlElement> parsePlainXml (const juce::String& text, juce::String& problem);

// The same for UTF-8 bytes (a byte-order mark is allowed).
std::unique_ptr<juce::XmlElement> parsePlainXml (const void* utf8, size_t numBytes, juce::String& problem);

// The reason text would be refused before parsing, or empty when it may be parsed.
juce::String checkPlainXml (const char* utf8, size_t numBytes);
