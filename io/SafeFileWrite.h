#pragma once

#include <juce_core/juce_core.h>

// Files are written at the operating system's level, where every answer can be seen: the
// framework's FileOutputStream takes a short write of its last buffer (a file-size limit or a full
// disk reached in the final bytes) for success, and closes the file without looking at the result.

// An output stream onto a new file in which every write, seek, flush, fsync and the close are
// checked. The first failure is remembered (later writes are refused) and reported by finish(),
// which is the one call whose answer says whether the file holds every byte written to it.
//
// Where a file-size limit is in force and SIGXFSZ has its default action (a plug-in's host, a test
// process), a write that would cross the limit is refused here with EFBIG before the system is
// asked, so the signal cannot end the process; with the signal ignored (the application, the
// renderer) the system's own short write and EFBIG are met and reported the same way.
class CheckedFileWriter final : public juce::OutputStream
{
public:
    // Creates the file, which must not exist yet (it is a new temporary file).
    explicit CheckedFileWriter (const juce::File& file);
    ~CheckedFileWriter() override;   // closes the file if finish() was not called

    bool openedOk() const noexcept { return fd >= 0; }

    bool write (const void* data, size_t numBytes) override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    void flush() override;   // writes what is buffered; a failure is remembered

    // Writes what is buffered, makes the system store it (fsync), checks that the file's size is
    // exactly the number of bytes written, and closes it, checking the close. True only when every
    // step here and every earlier write succeeded.
    bool finish();

    // Empty while nothing failed; otherwise one phrase for the first failure, such as "a file-size
    // limit was reached" or "the disk is full".
    const juce::String& problem() const noexcept { return firstProblem; }

private:
    bool writeAt (const char* data, size_t numBytes, juce::int64 offset);
    bool writeBuffer();
    bool fail (int error);

    int fd = -1;
    juce::int64 position = 0;       // where the next byte goes
    juce::int64 extent = 0;         // the size the file must have
    juce::int64 bufferStart = 0;    // where the buffered bytes go
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::int64 sizeLimit = -1;     // checked before writing; -1 for none
    juce::String firstProblem;

    JUCE_DECLARE_NON_COPYABLE (CheckedFileWriter)
};

// One phrase for an error number: "the disk is full", "a file-size limit was reached", ...
juce::String describeWriteError (int error);

// Moves a finished temporary file over the target in one step (rename in the same folder): the
// target holds either its earlier contents or the new ones, never a mixture.
bool moveIntoPlace (const juce::File& temporary, const juce::File& target);

// Replaces a file's contents through a hidden temporary file in the same folder, written with a
// CheckedFileWriter: the target is replaced only when the temporary file holds every byte, stored
// and closed without an error. A full disk, a file-size limit or any write error leaves the
// earlier file as it was. The reason for a failure goes to problem, when given.
bool replaceFileContents (const juce::File& target, const void* data, size_t numBytes,
                          juce::String* problem = nullptr);

// The same for text: UTF-8 without a byte-order mark, every line feed written as CR LF.
bool replaceFileText (const juce::File& target, const juce::String& text);

// Appends bytes to the end of a file (created when missing) in one write. The bytes are added
// whole or not at all: a write cut short (a full disk, a file-size limit) is cut back off the file,
// so a log never ends in a torn line. The close is checked; the file is not fsynced (an append
// puts no earlier contents at risk).
bool appendFileContents (const juce::File& file, const void* data, size_t numBytes);
