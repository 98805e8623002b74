/*
 * Opens a path without blocking, keeps the descriptor only if fstat shows a regular file, and
 * reads from it at explicit offsets. The constructor leaves either an open descriptor with its
 * length or a phrase in openProblem; readAt and the destructor then go by fd alone. readWhole
 * combines the open, a size check and a read for callers who want the whole file in memory.
 * ByteSource puts the same size and readAt calls over an open file or an owned memory block.
 */
#include "io/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFile::RegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        openProblem = "has no name";
        return;
    }

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, forever.
    fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        openProblem = errno == ENOENT ? "does not exist"
                    : errno == EACCES ? "cannot be read (permission denied)"
                    : errno == EISDIR ? "is a folder, not a file"
                                      : "cannot be opened";
        return;
    }

    // Opening a folder for reading normally succeeds on POSIX systems, so a folder is recognised
    // here by its mode rather than by EISDIR above.
    struct stat info {};
    if (::fstat (fd, &info) != 0)
        openProblem = "cannot be opened";
    else if (S_ISDIR (info.st_mode))
        openProblem = "is a folder, not a file";
    else if (! S_ISREG (info.st_mode))
        openProblem = "is not a regular file (a pipe, socket or device)";
    else
        length = (juce::int64) info.st_size;

    if (openProblem.isNotEmpty())
    {
        ::close (fd);
        // Back to -1 so that readAt returns 0 and the destructor does not close the descriptor a
        // second time; length is still 0.
        fd = -1;
    }
}

RegularFile::~RegularFile()
{
    if (fd >= 0)
        ::close (fd);
}

size_t RegularFile::readAt (juce::int64 offset, void* dest, size_t numBytes) const
{
    if (fd < 0 || offset < 0 || dest == nullptr)
        return 0;

    size_t done = 0;
    // pread may return less than was asked, so the loop goes on until the request is met, the end
    // of the file gives 0, or an error other than EINTR stops it.
    while (done < numBytes)
    {
        const auto n = ::pread (fd, static_cast<char*> (dest) + done, numBytes - done, (off_t) (offset + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    return done;
}

bool RegularFile::readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out, juce::String& problem)
{
    RegularFile input (file);
    if (input.problem().isNotEmpty())
    {
        problem = input.problem();
        return false;
    }

    if ((juce::uint64) input.size() > (juce::uint64) maxBytes)
    {
        problem = "is too large (" + juce::String (input.size()) + " bytes; at most " + juce::String ((juce::int64) maxBytes)
                + " are read)";
        return false;
    }

    out.setSize ((size_t) input.size(), false);
    const auto n = input.readAt (0, out.getData(), out.getSize());
    // A file that shrank after the constructor took its size gives a short read, which counts as a
    // failure even though out has been resized and may be partly filled.
    if (n != out.getSize())
    {
        problem = "could not be read to its end";
        return false;
    }

    return true;
}

//==============================================================================================
namespace
{
class FileBytes final : public ByteSource
{
public:
    explicit FileBytes (std::unique_ptr<RegularFile> f) : file (std::move (f)) {}
    juce::int64 size() const override { return file->size(); }
    size_t readAt (juce::int64 offset, void* dest, size_t numBytes) const override { return file->readAt (offset, dest, numBytes); }

private:
    // Sole owner of the open file: the descriptor is closed when the last shared_ptr to this
    // source goes.
    std::unique_ptr<RegularFile> file;
};

class MemoryBytes final : public ByteSource
{
public:
    explicit MemoryBytes (juce::MemoryBlock d) : data (std::move (d)) {}
    juce::int64 size() const override { return (juce::int64) data.getSize(); }

    size_t readAt (juce::int64 offset, void* dest, size_t numBytes) const override
    {
        if (offset < 0 || offset >= size() || dest == nullptr)
            return 0;
        // The count is clipped to what is left: 10 bytes asked for at offset 95 of 100 copy 5.
        const auto n = juce::jmin (numBytes, (size_t) (size() - offset));
        std::memcpy (dest, static_cast<const char*> (data.getData()) + offset, n);
        return n;
    }

private:
    juce::MemoryBlock data;
};
} // namespace

std::shared_ptr<ByteSource> ByteSource::fromFile (std::unique_ptr<RegularFile> file)
{
    return std::make_shared<FileBytes> (std::move (file));
}

std::shared_ptr<ByteSource> ByteSource::fromMemory (juce::MemoryBlock data)
{
    return std::make_shared<MemoryBytes> (std::move (data));
}
