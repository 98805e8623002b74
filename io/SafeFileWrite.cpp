#include "io/SafeFileWrite.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t writerBufferBytes = 65536;

// The file-size limit a write must stay within so that SIGXFSZ is never raised, or -1 when the
// signal would not end the process (ignored or handled) or there is no limit. Past the limit the
// system raises the signal for a write that starts at or beyond it.
juce::int64 sizeLimitWhereTheSignalKills()
{
    struct sigaction current {};
    if (sigaction (SIGXFSZ, nullptr, &current) != 0)
        return -1;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return -1;

    rlimit limit {};
    if (getrlimit (RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;

    return (juce::int64) limit.rlim_cur;
}

const char* rawPath (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}
} // namespace

juce::String describeWriteError (int error)
{
    switch (error)
    {
        case EFBIG:  return "a file-size limit was reached";
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is exceeded";
        case EIO:    return "the device reported an input/output error";
        case EROFS:  return "the file system is read-only";
        case EACCES:
        case EPERM:  return "permission was denied";
        case EEXIST: return "a file of the temporary file's name appeared";
        default:     break;
    }

    return juce::String (std::strerror (error)).toLowerCase();
}

//==============================================================================================
CheckedFileWriter::CheckedFileWriter (const juce::File& file)
    : buffer (writerBufferBytes)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        firstProblem = "the file has no name";
        return;
    }

    do
        fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
    {
        fail (errno);
        return;
    }

    sizeLimit = sizeLimitWhereTheSignalKills();
}

CheckedFileWriter::~CheckedFileWriter()
{
    if (fd >= 0)
        ::close (fd);
}

bool CheckedFileWriter::fail (int error)
{
    if (firstProblem.isEmpty())
        firstProblem = describeWriteError (error);
    return false;
}

bool CheckedFileWriter::writeAt (const char* data, size_t numBytes, juce::int64 offset)
{
    if (sizeLimit >= 0 && offset + (juce::int64) numBytes > sizeLimit)
        return fail (EFBIG);

    while (numBytes > 0)
    {
        const auto n = ::pwrite (fd, data, numBytes, (off_t) offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail (errno);
        if (n == 0)
            return fail (EIO);   // nothing stored and no reason given: never taken for progress

        // A short write (the limit or the disk's end reached inside it) goes round again, and the
        // system then says why the rest cannot be stored.
        data += n;
        numBytes -= (size_t) n;
        offset += (juce::int64) n;
    }

    extent = juce::jmax (extent, offset);
    return true;
}

bool CheckedFileWriter::writeBuffer()
{
    if (buffered == 0)
        return firstProblem.isEmpty();

    const auto count = buffered;
    buffered = 0;
    return firstProblem.isEmpty() && writeAt (buffer.getData(), count, bufferStart);
}

bool CheckedFileWriter::write (const void* data, size_t numBytes)
{
    if (fd < 0 || firstProblem.isNotEmpty())
        return false;
    if (numBytes == 0)
        return true;
    if (data == nullptr)
        return fail (EINVAL);

    if (buffered + numBytes > writerBufferBytes)
    {
        if (! writeBuffer())
            return false;

        if (numBytes >= writerBufferBytes)
        {
            if (! writeAt (static_cast<const char*> (data), numBytes, position))
                return false;
            position += (juce::int64) numBytes;
            return true;
        }
    }

    if (buffered == 0)
        bufferStart = position;
    std::memcpy (buffer.getData() + buffered, data, numBytes);
    buffered += numBytes;
    position += (juce::int64) numBytes;
    return true;
}

bool CheckedFileWriter::setPosition (juce::int64 newPosition)
{
    if (fd < 0 || newPosition < 0 || ! writeBuffer())
        return false;

    position = newPosition;
    return true;
}

void CheckedFileWriter::flush()
{
    if (fd >= 0)
        writeBuffer();
}

bool CheckedFileWriter::finish()
{
    if (fd < 0)
        return firstProblem.isEmpty() ? fail (EBADF) : false;

    if (writeBuffer())
    {
        int synced;
        do
            synced = ::fsync (fd);
        while (synced != 0 && errno == EINTR);

        if (synced != 0)
            fail (errno);
    }

    struct stat info {};
    if (firstProblem.isEmpty())
    {
        if (::fstat (fd, &info) != 0)
            fail (errno);
        else if ((juce::int64) info.st_size != extent)
            firstProblem = "the file holds " + juce::String ((juce::int64) info.st_size) + " bytes instead of "
                         + juce::String (extent);
    }

    // A close that fails (an error reported only now, e.g. by a network file system) fails the
    // file too. It is never retried: the descriptor is gone either way.
    const int closed = ::close (fd);
    fd = -1;
    if (closed != 0)
        fail (errno);

    return firstProblem.isEmpty();
}

//==============================================================================================
bool moveIntoPlace (const juce::File& temporary, const juce::File& target)
{
    return ::rename (rawPath (temporary), rawPath (target)) == 0;
}

bool replaceFileContents (const juce::File& target, const void* data, size_t numBytes, juce::String* problem)
{
    const auto report = [problem] (const juce::String& reason)
    {
        if (problem != nullptr)
            *problem = reason;
        return false;
    };

    if (target == juce::File() || target.getFullPathName().isEmpty())
        return report ("the file has no name");
    if (target.isDirectory())
        return report ("it is a folder");

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    CheckedFileWriter out (temp.getFile());

    if (numBytes > 0)
        out.write (data, numBytes);

    if (! out.finish())
        return report (out.problem());

    if (! moveIntoPlace (temp.getFile(), target))
        return report (describeWriteError (errno));

    return true;
}

bool replaceFileText (const juce::File& target, const juce::String& text)
{
    // Line feeds not already preceded by a carriage return become CR LF.
    const auto normalised = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto utf8 = normalised.toRawUTF8();
    return replaceFileContents (target, utf8, normalised.getNumBytesAsUTF8());
}

bool appendFileContents (const juce::File& file, const void* data, size_t numBytes)
{
    if (file == juce::File() || file.getFullPathName().isEmpty() || (data == nullptr && numBytes > 0))
        return false;

    int fd;
    do
        fd = ::open (rawPath (file), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);

    if (const auto limit = sizeLimitWhereTheSignalKills(); ok && limit >= 0 && (juce::int64) info.st_size + (juce::int64) numBytes > limit)
        ok = false;

    size_t done = 0;
    while (ok && done < numBytes)
    {
        const auto n = ::write (fd, static_cast<const char*> (data) + done, numBytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += (size_t) n;
    }

    // Part of the bytes went in before the write was cut short: they are cut back off, unless
    // someone else has appended after them meanwhile.
    if (! ok && done > 0)
    {
        const auto end = ::lseek (fd, 0, SEEK_CUR);
        if (end >= (off_t) done && ::fstat (fd, &info) == 0 && info.st_size == end)
        {
            [[maybe_unused]] const auto cut = ::ftruncate (fd, end - (off_t) done);
        }
    }

    if (::close (fd) != 0)
        ok = false;

    return ok;
}
