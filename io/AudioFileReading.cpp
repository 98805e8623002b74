/*
 * Opens WAV, RF64, AIFF and AIFC audio from a file or a memory block without relying on the sizes
 * the container claims. The first 12 bytes choose the container, a chunk walk collects the format
 * and the place of the audio, and the layout is checked before the length is bounded by the bytes
 * really present. Samples of up to 32 bits then go to the framework's reader through a stream that
 * puts a freshly built header before the original audio bytes; 64-bit floats go to a reader of
 * their own. Failures come back as a null reader with a message.
 */
#include "io/AudioFileReading.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
// Bounds the walk's time: a large file filled with empty chunks would otherwise cost one header
// read for every 8 bytes.
constexpr int maxChunksScanned = 4096;          // real files have a handful
// Also the size of the stack buffers that receive the format chunk, so a chunk's size must be
// checked against it before its body is read.
constexpr juce::uint32 maxFormatChunkBytes = 256;
// The 4096 bytes held back leave room for the rebuilt header. With a 256-byte format chunk the
// outer size adds 276 bytes to the audio for WAV and 296 for AIFC, so the 32-bit sum cannot wrap.
constexpr juce::int64 maxRiffAudioBytes = 0xFFFFFFFFLL - 4096;   // what a plain RIFF header can describe

// The first character lands in the lowest byte, so "RIFF" gives 0x46464952, the same value
// readLE32 gets from those four bytes in a file. Ids are therefore read and written little-endian
// even in AIFF, whose numbers are big-endian.
juce::uint32 fourCC (const char* id) noexcept
{
    // Going through unsigned char keeps a character above 0x7F from being sign-extended over the
    // other bytes.
    return (juce::uint32) (unsigned char) id[0] | ((juce::uint32) (unsigned char) id[1] << 8)
         | ((juce::uint32) (unsigned char) id[2] << 16) | ((juce::uint32) (unsigned char) id[3] << 24);
}

juce::uint32 readLE32 (const unsigned char* p) noexcept { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 readLE16 (const unsigned char* p) noexcept { return juce::ByteOrder::littleEndianShort (p); }
juce::uint64 readLE64 (const unsigned char* p) noexcept { return juce::ByteOrder::littleEndianInt64 (p); }
juce::uint32 readBE32 (const unsigned char* p) noexcept { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 readBE16 (const unsigned char* p) noexcept { return juce::ByteOrder::bigEndianShort (p); }

void writeLE32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
void writeBE32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeIntBigEndian ((int) v); }

juce::String formatRate (double rate)
{
    // The 1e15 bound keeps the conversion to a 64-bit integer in range. An infinite rate, which an
    // AIFF header can produce, fails the comparison and is printed by the last line instead.
    if (std::abs (rate - std::round (rate)) < 1.0e-6 && std::abs (rate) < 1.0e15)
        return juce::String ((juce::int64) std::round (rate));
    return juce::String (rate, 3);
}

// The framework's reader sees the header built here, then the file's audio bytes.
class CleanAudioStream final : public juce::InputStream
{
public:
    // The source is shared, so it stays alive as long as the reader that owns this stream. The
    // audio start is an offset in the source, not in this stream.
    CleanAudioStream (juce::MemoryBlock headerBytes, std::shared_ptr<ByteSource> sourceBytes,
                      juce::int64 audioStart, juce::int64 audioLength)
        : header (std::move (headerBytes)), source (std::move (sourceBytes)), start (audioStart), audioBytes (audioLength)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + audioBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    // A position outside the stream is clamped to its nearest end and still reported as success,
    // so callers that need to know must ask getPosition.
    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    // One call may cross from the header into the audio. With a 44-byte header, position 40 and
    // 100 bytes wanted, 4 bytes come from the header and 96 from the source, beginning at its
    // audio start.
    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (destBuffer == nullptr || maxBytesToRead <= 0)
            return 0;

        auto* dest = static_cast<char*> (destBuffer);
        auto wanted = (juce::int64) maxBytesToRead;
        int done = 0;
        const auto headerSize = (juce::int64) header.getSize();

        if (position < headerSize)
        {
            const auto n = juce::jmin (wanted, headerSize - position);
            std::memcpy (dest, static_cast<const char*> (header.getData()) + position, (size_t) n);
            position += n;
            done += (int) n;
            wanted -= n;
        }

        if (wanted > 0 && position < getTotalLength())
        {
            // Stopping at the total length hides whatever follows the audio in the source, such as
            // later chunks.
            const auto n = juce::jmin (wanted, getTotalLength() - position);
            const auto got = source->readAt (start + (position - headerSize), dest + done, (size_t) n);
            // Moves on only by what was delivered, so after a short read the position still
            // matches the bytes handed out.
            position += (juce::int64) got;
            done += (int) got;
        }

        return done;
    }

private:
    juce::MemoryBlock header;
    std::shared_ptr<ByteSource> source;
    // The position counts from the start of the header; subtracting the header size gives the
    // offset into the audio.
    juce::int64 start, audioBytes, position = 0;
};

// 64-bit float samples, which the framework's readers do not handle, converted to 32-bit float.
class Float64Reader final : public juce::AudioFormatReader
{
public:
    // The base class gets no stream, because readSamples fetches its bytes straight from the
    // source. The caller must already have limited frames and channels to what the source holds
    // and the limits allow.
    Float64Reader (std::shared_ptr<ByteSource> sourceBytes, juce::int64 audioStart, juce::int64 frames,
                   int channels, double rate, bool bigEndian, const juce::String& nameOfFormat)
        : AudioFormatReader (nullptr, nameOfFormat), source (std::move (sourceBytes)), start (audioStart),
          isBigEndian (bigEndian)
    {
        sampleRate = rate;
        // Describes the samples handed out, not the ones stored: together with the floating-point
        // flag it tells callers that the int buffers hold 32-bit floats.
        bitsPerSample = 32;
        lengthInSamples = frames;
        numChannels = (unsigned int) channels;
        usesFloatingPointData = true;
        scratch.allocate ((size_t) (framesPerRead * channels * 8), false);
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Takes numSamples by reference: the part past the last frame is zeroed in the destination
        // and cut from the count, so the loop below asks only for frames within the length.
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        const auto frameBytes = (juce::int64) numChannels * 8;

        while (numSamples > 0)
        {
            // Works in blocks that fit the scratch buffer, 16384 bytes for stereo, whatever length
            // the caller asks for.
            const int n = juce::jmin (numSamples, framesPerRead);
            const auto wanted = (size_t) ((juce::int64) n * frameBytes);
            const auto got = source->readAt (start + startSampleInFile * frameBytes, scratch.getData(), wanted);
            // Bytes the source could not deliver become silence. Without this, samples left from
            // the previous block, or uninitialised memory in the first, would be played.
            if (got < wanted)
                std::memset (scratch.getData() + got, 0, wanted - got);

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                // A null entry means the caller does not want that channel.
                if (destSamples[ch] == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer;
                // Destination channels the file does not have are silenced rather than left with
                // their old contents.
                if (ch >= (int) numChannels)
                {
                    std::memset (out, 0, sizeof (float) * (size_t) n);
                    continue;
                }

                for (int i = 0; i < n; ++i)
                {
                    // Samples are interleaved: in stereo a frame is 16 bytes, so frame 3 of
                    // channel 1 starts at byte 3 * 16 + 8 = 56.
                    const auto* p = scratch.getData() + (size_t) ((juce::int64) i * frameBytes + ch * 8);
                    const auto bits = isBigEndian ? juce::ByteOrder::bigEndianInt64 (p) : juce::ByteOrder::littleEndianInt64 (p);
                    double value;
                    // Copying the bits reinterprets them as a double without breaking the aliasing
                    // rules.
                    std::memcpy (&value, &bits, sizeof (value));
                    out[i] = (float) value;
                }
            }

            numSamples -= n;
            startSampleInFile += n;
            startOffsetInDestBuffer += n;
        }

        return true;
    }

private:
    static constexpr int framesPerRead = 1024;
    std::shared_ptr<ByteSource> source;
    juce::int64 start;
    bool isBigEndian;
    juce::HeapBlock<unsigned char> scratch;
};

// Decides the route: integer and float32 go to the framework's reader behind a rebuilt header,
// float64 goes to Float64Reader, and unsupported is refused by checkLayout. A layout starts as
// unsupported, so a format that no test matches is refused by default.
enum class SampleKind
{
    integer,
    float32,
    float64,
    unsupported
};

// The fields both containers share, checked once.
struct AudioLayout
{
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    SampleKind kind = SampleKind::unsupported;
    juce::String formatDescription;   // for the message when the kind is unsupported
};

// Must pass before boundFrames is called: it guarantees a positive channel count and, through the
// kind, a sample size that is a whole number of bytes. An empty result means the layout is
// accepted; otherwise the text is a predicate such as "has no channels".
juce::String checkLayout (const AudioLayout& layout, const AudioFileLimits& limits)
{
    // AIFF stores the channel count as a signed number, so a stored 0xFFFF arrives here as -1.
    if (layout.channels <= 0)
        return "has no channels";
    if (layout.channels > limits.maxChannels)
        return "has " + juce::String (layout.channels) + " channels; at most " + juce::String (limits.maxChannels)
             + " are supported";
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (! (layout.sampleRate >= limits.minSampleRate && layout.sampleRate <= limits.maxSampleRate))
        return "has a sample rate of " + formatRate (layout.sampleRate) + " Hz; " + formatRate (limits.minSampleRate)
             + " to " + formatRate (limits.maxSampleRate) + " Hz is supported";
    if (layout.kind == SampleKind::unsupported)
        return "uses a sample format that is not supported (" + layout.formatDescription + ")";
    return {};
}

// Frames the audio bytes hold, bounded by the limits; or a problem.
juce::String boundFrames (const AudioLayout& layout, const AudioFileLimits& limits, juce::int64 audioBytes, juce::int64& frames)
{
    // For 16-bit stereo a frame is 4 bytes, so 1003 bytes of audio give 250 whole frames and the
    // last 3 bytes are dropped.
    const auto frameBytes = (juce::int64) layout.channels * (layout.bitsPerSample / 8);
    frames = frameBytes > 0 ? audioBytes / frameBytes : 0;

    // A maximum of zero or less switches the length limit off.
    if (limits.maxSeconds > 0.0 && (double) frames > limits.maxSeconds * layout.sampleRate)
        return "is " + juce::String ((double) frames / layout.sampleRate, 1) + " seconds long; at most "
             + formatRate (limits.maxSeconds) + " seconds are supported";
    // Applies to RF64 input and 64-bit floats as well. The casts of the audio size to 32 bits in
    // both open functions depend on it.
    if (frames * frameBytes > maxRiffAudioBytes)
        return "holds more than 4 GB of audio, which is not supported";
    return {};
}

// The body start is an absolute offset in the file, just after the 8-byte chunk header. The id is
// packed as fourCC packs it.
struct Chunk
{
    juce::uint32 id = 0;
    juce::int64 bodyStart = 0;
    juce::int64 bodySize = 0;   // as the file claims it
};

// Undoes fourCC, lowest byte first. Bytes outside printable ASCII become question marks, since a
// damaged file can hold anything here and the name ends up in a message. The fifth, zero byte ends
// the string.
juce::String chunkName (juce::uint32 id)
{
    char name[5] {};
    for (int i = 0; i < 4; ++i)
    {
        const auto c = (char) ((id >> (8 * i)) & 0xFF);
        name[i] = (c >= 0x20 && c <= 0x7e) ? c : '?';
    }
    return name;
}

// The message for a file whose format or audio chunk was never reached.
juce::String missingChunkProblem (const Chunk* overrun, bool haveFormat, const char* formatId, const char* audioId)
{
    // Comes first because a chunk that runs past the end is why the walk stopped before it reached
    // the missing one.
    if (overrun != nullptr)
        return "is damaged (its '" + chunkName (overrun->id) + "' chunk claims " + juce::String (overrun->bodySize)
             + " bytes, more than the file holds)";
    return haveFormat ? juce::String ("holds no audio (it has no ") + audioId + " chunk)"
                      : juce::String ("is damaged (it has no ") + formatId + " chunk)";
}

struct ChunkWalk
{
    juce::String problem;          // set when the visitor or the walk itself refused the file
    // Not a failure in itself: it is consulted only when a needed chunk is missing, so a last
    // chunk with an overstated size can still be accepted.
    std::optional<Chunk> overrun;  // the last chunk that claimed to run past the end
};

// Walks the chunks after the 12-byte container header, never past the file's real end. The
// visitor sees each chunk (it may correct the chunk's size, as for an RF64 audio chunk), returns
// a problem to stop with, and sets done once it has what it needs.
template <typename Visitor>
ChunkWalk walkChunks (const ByteSource& source, bool bigEndianSizes, Visitor&& visit)
{
    ChunkWalk walk;
    const auto fileSize = source.size();
    juce::int64 position = 12;

    // Each round moves on by at least the 8-byte chunk header, so the loop ends. Fewer than 8
    // bytes left at the end are ignored.
    for (int count = 0; position + 8 <= fileSize; ++count)
    {
        if (count >= maxChunksScanned)
        {
            walk.problem = "has more chunks than any audio file needs (" + juce::String (maxChunksScanned) + ")";
            return walk;
        }

        unsigned char head[8];
        if (source.readAt (position, head, 8) != 8)
            break;

        // Only the size follows the container's byte order; the id is read little-endian in both
        // cases to match fourCC.
        Chunk chunk { readLE32 (head), position + 8, (juce::int64) (bigEndianSizes ? readBE32 (head + 4) : readLE32 (head + 4)) };
        bool done = false;
        walk.problem = visit (chunk, done);
        if (walk.problem.isNotEmpty() || done)
            return walk;

        // Uses the size after the visitor has seen the chunk, so a correction made there decides
        // where the next chunk is looked for. Bodies are padded to an even length: one of 5 bytes
        // starting at 20 puts the next chunk at 26.
        position = chunk.bodyStart + chunk.bodySize + (chunk.bodySize & 1);
        // Once this holds the loop condition fails, so the overrun is the last chunk visited.
        if (position > fileSize)
            walk.overrun = chunk;
    }

    return walk;
}

//==============================================================================================
OpenedAudioFile openWav (const std::shared_ptr<ByteSource>& source, bool isRF64, const AudioFileLimits& limits)
{
    const auto fileSize = source->size();
    unsigned char fmt[maxFormatChunkBytes] {};
    juce::uint32 fmtSize = 0;
    bool haveFmt = false, haveData = false;
    juce::int64 ds64DataSize = -1, dataStart = 0, dataClaimed = 0;

    // The format and audio chunks may come in either order; the walk goes on until both are found.
    // Only the first audio chunk counts.
    const auto walk = walkChunks (*source, false, [&] (Chunk& chunk, bool& done) -> juce::String
    {
        if (chunk.id == fourCC ("ds64") && isRF64)
        {
            unsigned char body[24];
            if (chunk.bodySize < 24 || source->readAt (chunk.bodyStart, body, 24) != 24)
                return "is damaged (its RF64 size chunk is too short)";
            // The 64-bit audio size follows the 8-byte RIFF size in this chunk. Capping it at half
            // the signed range keeps the walk's position sum from overflowing.
            ds64DataSize = (juce::int64) juce::jmin (readLE64 (body + 8), (juce::uint64) std::numeric_limits<juce::int64>::max() / 2);
        }
        else if (chunk.id == fourCC ("fmt "))
        {
            // The fields read below end at byte 16, and the upper bound is the size of the buffer.
            if (chunk.bodySize < 16 || chunk.bodySize > maxFormatChunkBytes)
                return "is damaged (its format chunk has " + juce::String (chunk.bodySize) + " bytes)";
            fmtSize = (juce::uint32) chunk.bodySize;
            if (source->readAt (chunk.bodyStart, fmt, fmtSize) != fmtSize)
                return "is damaged (its format chunk runs past the end of the file)";
            haveFmt = true;
        }
        else if (chunk.id == fourCC ("data") && ! haveData)
        {
            dataStart = chunk.bodyStart;
            // In RF64 a 32-bit size of 0xFFFFFFFF means that the real one is in the ds64 chunk,
            // which must have come earlier in the file to be used. Any other value is taken as it
            // stands.
            dataClaimed = (isRF64 && chunk.bodySize == 0xFFFFFFFFLL && ds64DataSize >= 0) ? ds64DataSize : chunk.bodySize;
            // Passes the real size back to the walk, so that a format chunk placed after the audio
            // can still be found.
            chunk.bodySize = dataClaimed;
            haveData = true;
        }

        done = haveFmt && haveData;
        return {};
    });

    if (walk.problem.isNotEmpty())
        return { nullptr, walk.problem };
    if (! haveFmt || ! haveData)
        return { nullptr, missingChunkProblem (walk.overrun ? &*walk.overrun : nullptr, haveFmt, "format", "data") };

    // The audio the file really holds: never more than what lies between the chunk and the end.
    const auto audioBytes = juce::jmax ((juce::int64) 0, juce::jmin (dataClaimed, fileSize - dataStart));

    const auto formatTag = readLE16 (fmt);
    AudioLayout layout;
    layout.channels = (int) readLE16 (fmt + 2);
    layout.sampleRate = (double) readLE32 (fmt + 4);
    layout.bitsPerSample = (int) readLE16 (fmt + 14);

    auto subFormat = (juce::uint32) formatTag;
    // This tag marks the extensible format, where the actual format code begins at byte 24, inside
    // a 16-byte identifier that ends at byte 40. A shorter chunk gets code 0, which matches no
    // supported kind.
    if (formatTag == 0xFFFE)
        subFormat = fmtSize >= 40 ? readLE32 (fmt + 24) : 0;

    const int bits = layout.bitsPerSample;
    if (subFormat == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        layout.kind = SampleKind::integer;
    else if (subFormat == 3 && bits == 32)
        layout.kind = SampleKind::float32;
    else if (subFormat == 3 && bits == 64)
        layout.kind = SampleKind::float64;
    layout.formatDescription = "WAV format tag 0x" + juce::String::toHexString ((int) formatTag) + ", "
                             + juce::String (bits) + " bits per sample";

    if (auto problem = checkLayout (layout, limits); problem.isNotEmpty())
        return { nullptr, problem };

    juce::int64 frames = 0;
    if (auto problem = boundFrames (layout, limits, audioBytes, frames); problem.isNotEmpty())
        return { nullptr, problem };

    const auto frameBytes = (juce::int64) layout.channels * (bits / 8);
    // No header is needed on this route: the reader gets the place of the audio and the frame
    // count directly.
    if (layout.kind == SampleKind::float64)
        return { std::make_unique<Float64Reader> (source, dataStart, frames, layout.channels, layout.sampleRate, false, "WAV file"), {} };

    // A plain RIFF file with the format chunk as it was and the audio the file holds.
    const auto dataBytes = (juce::uint32) (frames * frameBytes);
    // An odd format chunk needs a pad byte after it. The outer size counts that byte, but the
    // chunk's own size does not.
    const auto paddedFmt = fmtSize + (fmtSize & 1);
    juce::MemoryOutputStream header;
    writeLE32 (header, fourCC ("RIFF"));
    // Counts everything after the first 8 bytes: a 16-byte format chunk and 1000 audio bytes give
    // 4 + 8 + 16 + 8 + 1000 = 1036, for a stream of 1044 bytes.
    writeLE32 (header, 4 + 8 + paddedFmt + 8 + dataBytes);
    writeLE32 (header, fourCC ("WAVE"));
    writeLE32 (header, fourCC ("fmt "));
    writeLE32 (header, fmtSize);
    // Copied unchanged, so extensible fields such as the channel mask still reach the framework's
    // reader.
    header.write (fmt, fmtSize);
    if ((fmtSize & 1) != 0)
        header.writeByte (0);
    writeLE32 (header, fourCC ("data"));
    writeLE32 (header, dataBytes);

    // The raw pointer is handed over on the next line: the reader owns the stream on success, and
    // the true argument has it deleted on failure.
    auto* stream = new CleanAudioStream (header.getMemoryBlock(), source, dataStart, (juce::int64) dataBytes);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream, true));
    if (reader == nullptr)
        return { nullptr, "cannot be read as WAV audio" };
    return { std::move (reader), {} };
}

//==============================================================================================
double readExtended80 (const unsigned char* p) noexcept
{
    if ((p[0] & 0x80) != 0)
        return -1.0;
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const auto mantissa = juce::ByteOrder::bigEndianInt64 (p + 2);
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    if (exponent == 0x7FFF)
        return -1.0;
    // The bias is 16383, and 63 more moves the binary point behind the mantissa's top bit. For
    // 44100 Hz the exponent is 16398 and the mantissa 0xAC44 shifted left by 48; 16398 - 16383 -
    // 63 = -48 gives 44100. Exponents too large for a double give infinity, which the rate limit
    // refuses.
    return std::ldexp ((double) mantissa, exponent - 16383 - 63);
}

OpenedAudioFile openAiff (const std::shared_ptr<ByteSource>& source, bool isAifc, const AudioFileLimits& limits)
{
    const auto fileSize = source->size();
    unsigned char comm[maxFormatChunkBytes] {};
    juce::uint32 commSize = 0;
    bool haveComm = false, haveSound = false;
    juce::int64 soundStart = 0, soundClaimed = 0;

    const auto walk = walkChunks (*source, true, [&] (Chunk& chunk, bool& done) -> juce::String
    {
        if (chunk.id == fourCC ("COMM"))
        {
            // Channels, frame count, sample size and the 10-byte rate fill exactly 18 bytes.
            if (chunk.bodySize < 18 || chunk.bodySize > maxFormatChunkBytes)
                return "is damaged (its COMM chunk has " + juce::String (chunk.bodySize) + " bytes)";
            commSize = (juce::uint32) chunk.bodySize;
            if (source->readAt (chunk.bodyStart, comm, commSize) != commSize)
                return "is damaged (its COMM chunk runs past the end of the file)";
            haveComm = true;
        }
        else if (chunk.id == fourCC ("SSND") && ! haveSound)
        {
            unsigned char offsets[8];
            if (chunk.bodySize < 8 || source->readAt (chunk.bodyStart, offsets, 8) != 8)
                return "is damaged (its SSND chunk is too short)";
            // The number of bytes to skip between the 8-byte prefix and the first sample. With a
            // chunk size of 1008 and an offset of 16, 984 bytes of audio are claimed.
            const auto offset = (juce::int64) readBE32 (offsets);
            soundStart = chunk.bodyStart + 8 + offset;
            soundClaimed = juce::jmax ((juce::int64) 0, chunk.bodySize - 8 - offset);
            haveSound = true;
        }

        done = haveComm && haveSound;
        return {};
    });

    if (walk.problem.isNotEmpty())
        return { nullptr, walk.problem };
    if (! haveComm || ! haveSound)
        return { nullptr, missingChunkProblem (walk.overrun ? &*walk.overrun : nullptr, haveComm, "COMM", "SSND") };

    // The offset comes from the file and can place the start beyond its end; the difference is
    // then negative and the audio counts as empty.
    const auto audioBytes = juce::jmax ((juce::int64) 0, juce::jmin (soundClaimed, fileSize - soundStart));

    AudioLayout layout;
    layout.channels = (int) (juce::int16) readBE16 (comm);
    layout.bitsPerSample = (int) (juce::int16) readBE16 (comm + 6);
    layout.sampleRate = readExtended80 (comm + 8);

    juce::uint32 compression = fourCC ("NONE");
    // The compression type follows the 18 common bytes. Plain AIFF has none, and an AIFC chunk too
    // short to hold it is treated as uncompressed.
    if (isAifc && commSize >= 22)
        compression = readLE32 (comm + 18);

    const int bits = layout.bitsPerSample;
    // The sowt type holds little-endian samples. The type stays in the copied COMM chunk, so the
    // framework's reader learns the byte order from there.
    const bool pcm = compression == fourCC ("NONE") || compression == fourCC ("twos") || compression == fourCC ("sowt");
    if (pcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        layout.kind = SampleKind::integer;
    else if ((compression == fourCC ("fl32") || compression == fourCC ("FL32")) && bits == 32)
        layout.kind = SampleKind::float32;
    else if ((compression == fourCC ("fl64") || compression == fourCC ("FL64")) && bits == 64)
        layout.kind = SampleKind::float64;

    char compressionName[5] {};
    std::memcpy (compressionName, &compression, 4);
    // Zero bytes are left alone and end the text early; other unprintable ones are replaced for
    // the message.
    for (auto& c : compressionName)
        if (c != 0 && (c < 0x20 || c > 0x7e))
            c = '?';
    layout.formatDescription = "AIFF compression '" + juce::String (compressionName) + "', " + juce::String (bits)
                             + " bits per sample";

    if (auto problem = checkLayout (layout, limits); problem.isNotEmpty())
        return { nullptr, problem };

    juce::int64 frames = 0;
    if (auto problem = boundFrames (layout, limits, audioBytes, frames); problem.isNotEmpty())
        return { nullptr, problem };

    // The COMM chunk's frame count is what the reader trusts; it becomes what the file holds.
    const auto claimedFrames = (juce::int64) readBE32 (comm + 2);
    // Takes the smaller count: a claim above what the file holds is cut down, and a lower claim is
    // respected, leaving the remaining bytes unread. The result fits the 32-bit field written
    // below.
    frames = juce::jmin (frames, claimedFrames);
    const auto frameBytes = (juce::int64) layout.channels * (bits / 8);

    if (layout.kind == SampleKind::float64)
        return { std::make_unique<Float64Reader> (source, soundStart, frames, layout.channels, layout.sampleRate, true, "AIFF file"), {} };

    // The framework's reader takes its rate from the exponent's low byte range; rates it cannot
    // express are refused above by the limits already.
    const auto dataBytes = (juce::uint32) (frames * frameBytes);
    const auto paddedComm = commSize + (commSize & 1);
    juce::MemoryOutputStream header;
    writeLE32 (header, fourCC ("FORM"));
    // The 12 is the whole FVER chunk and the 16 is the SSND header with its two prefix fields.
    // Plain AIFF with an 18-byte COMM chunk and 1000 audio bytes gives 4 + 8 + 18 + 16 + 1000 =
    // 1046.
    writeBE32 (header, 4 + (isAifc ? 12u : 0u) + 8 + paddedComm + 16 + dataBytes);
    writeLE32 (header, fourCC (isAifc ? "AIFC" : "AIFF"));
    if (isAifc)
    {
        writeLE32 (header, fourCC ("FVER"));
        writeBE32 (header, 4);
        writeBE32 (header, 0xA2805140u);
    }
    writeLE32 (header, fourCC ("COMM"));
    writeBE32 (header, commSize);
    // Remembered so the frame count inside the copied chunk can be replaced once the header is
    // complete.
    const auto commStart = header.getPosition();
    header.write (comm, commSize);
    if ((commSize & 1) != 0)
        header.writeByte (0);
    writeLE32 (header, fourCC ("SSND"));
    writeBE32 (header, 8 + dataBytes);
    // Offset and block size are both zero: the stream places the first sample directly after this
    // header, and the file's own offset is already part of soundStart.
    writeBE32 (header, 0);
    writeBE32 (header, 0);

    auto headerBytes = header.getMemoryBlock();
    // Skips the 2-byte channel count to reach the frame count, which is stored big-endian: 1000
    // frames become 00 00 03 E8. The block must be patched before it is moved into the stream.
    auto* frameField = static_cast<unsigned char*> (headerBytes.getData()) + commStart + 2;
    frameField[0] = (unsigned char) ((juce::uint32) frames >> 24);
    frameField[1] = (unsigned char) ((juce::uint32) frames >> 16);
    frameField[2] = (unsigned char) ((juce::uint32) frames >> 8);
    frameField[3] = (unsigned char) (juce::uint32) frames;

    auto* stream = new CleanAudioStream (std::move (headerBytes), source, soundStart, (juce::int64) dataBytes);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::AiffAudioFormat().createReaderFor (stream, true));
    if (reader == nullptr)
        return { nullptr, "cannot be read as AIFF audio" };
    return { std::move (reader), {} };
}

OpenedAudioFile openSource (const std::shared_ptr<ByteSource>& source, const AudioFileLimits& limits)
{
    unsigned char head[12] {};
    if (source->size() < 12 || source->readAt (0, head, 12) != 12)
        return { nullptr, "is not a WAV or AIFF file (it is too short)" };

    // The container's own size, in bytes 4 to 7, is ignored; the walk relies on the source's size
    // instead.
    const auto container = readLE32 (head);
    const auto form = readLE32 (head + 8);

    if ((container == fourCC ("RIFF") || container == fourCC ("RF64")) && form == fourCC ("WAVE"))
        return openWav (source, container == fourCC ("RF64"), limits);
    if (container == fourCC ("FORM") && (form == fourCC ("AIFF") || form == fourCC ("AIFC")))
        return openAiff (source, form == fourCC ("AIFC"), limits);

    return { nullptr, "is not a WAV or AIFF file" };
}
} // namespace

// The problem is checked while this function still owns the file object, because the next step
// moves it into the byte source.
OpenedAudioFile openAudioFile (const juce::File& file, const AudioFileLimits& limits)
{
    auto regular = std::make_unique<RegularFile> (file);
    if (regular->problem().isNotEmpty())
        return { nullptr, regular->problem() };

    return openSource (ByteSource::fromFile (std::move (regular)), limits);
}

// Takes the block by value and moves it into the source, so a caller that passes a temporary or
// moves its block in avoids a copy of the audio.
OpenedAudioFile openAudioData (juce::MemoryBlock data, const AudioFileLimits& limits)
{
    return openSource (ByteSource::fromMemory (std::move (data)), limits);
}
