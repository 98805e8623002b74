#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Files the program reads from outside (presets, responses, recordings, the window-size file)
// are opened only when they are regular files. A FIFO, a device or a folder is refused at once,
// without ever blocking: the file is opened non-blocking and checked on the open descriptor, so
// nothing can swap it between the check and the read.
class RegularFile
{
public:
    // Opens the file; check problem() before anything else.
    explicit RegularFile (const juce::File& file);
    ~RegularFile();

    // Empty when the file is open; otherwise one phrase such as "does not exist" or "is not a
    // regular file", to follow the file's name in a message.
    const juce::String& problem() const noexcept { return openProblem; }
    juce::int64 size() const noexcept { return length; }

    // Reads up to numBytes at the given offset; returns how many were read (0 at the end or on
    // an error).
    size_t readAt (juce::int64 offset, void* dest, size_t numBytes) const;

    // Reads a whole regular file of at most maxBytes into out. Returns false with the reason in
    // problem for anything else.
    static bool readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out, juce::String& problem);

private:
    int fd = -1;
    juce::int64 length = 0;
    juce::String openProblem;

    JUCE_DECLARE_NON_COPYABLE (RegularFile)
};

// Bytes to read from: a regular file, or a block of memory (the built-in cabinet).
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual juce::int64 size() const = 0;
    virtual size_t readAt (juce::int64 offset, void* dest, size_t numBytes) const = 0;

    static std::shared_ptr<ByteSource> fromFile (std::unique_ptr<RegularFile> file);
    static std::shared_ptr<ByteSource> fromMemory (juce::MemoryBlock data);
};
