// Damaged and hostile input reaching the loaders the application, a host and torvexel-render
// share: plugin states, preset files and audio files (the editor's window-size file is in
// WindowSizingTest). Each is refused promptly with a named reason, or read for what it really
// holds; the amplifier keeps playing.

#include "tests/unit/TestSupport.h"

#include "io/AudioFileReading.h"
#include "presets/PlainXml.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

using namespace testing_support;

namespace
{
//============================================================================================ files
void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
// Writes exactly four bytes and no terminator, so an id needs at least four characters; shorter
// names are filled up with a space, as in "fmt " and "cue ".
void putId (juce::MemoryOutputStream& out, const char* id) { out.write (id, 4); }

// Keeps the size written in the header apart from the bytes that follow it, so a test can build a
// chunk whose header claims 4 GB over a body of 16 bytes. wavFile turns a list of these into a
// whole file.
struct WavChunk
{
    const char* id;
    juce::MemoryBlock body;
    // Signed and 64 bits wide, so that the largest 32-bit claim, 0xFFFFFFFF, stays positive and is
    // not taken for the -1 that asks for the real size.
    juce::int64 claimedSize = -1;   // what the header says; -1 for the body's real size
};

// Builds the 16-byte body of a WAV format chunk: tag, channels, rate, bytes per second, bytes per
// frame and bits per sample, all little-endian. One channel of 16 bits at 48000 Hz gives 96000
// bytes per second and 2 bytes per frame. Nothing is validated, so a test can ask for 1441
// channels or 1 Hz.
juce::MemoryBlock fmtBody (int formatTag, int channels, int rate, int bits)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) formatTag);
    out.writeShort ((short) channels);
    put32 (out, (juce::uint32) rate);
    // The product is formed in 64 bits because it can pass the range of int: 48000 * 1441 * 32 is
    // 2,213,376,000, which the division brings down to 276,672,000.
    put32 (out, (juce::uint32) ((juce::int64) rate * channels * bits / 8));
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    return out.getMemoryBlock();
}

// Joins the chunks in the order given, which matters to the reader under test: a false size on an
// extra chunk is tolerated after the audio and refused ahead of it. The chunks go to a stream of
// their own first because the container's header needs their total size.
juce::MemoryBlock wavFile (const std::vector<WavChunk>& chunks, const char* container = "RIFF")
{
    juce::MemoryOutputStream body;
    putId (body, "WAVE");
    for (const auto& c : chunks)
    {
        putId (body, c.id);
        put32 (body, (juce::uint32) (c.claimedSize >= 0 ? c.claimedSize : (juce::int64) c.body.getSize()));
        body.write (c.body.getData(), c.body.getSize());
        // RIFF chunks start on even offsets, so an odd body is followed by a zero that its size
        // does not count: a 3-byte body takes 4 bytes while its header says 3.
        if ((c.body.getSize() & 1) != 0)
            body.writeByte (0);
    }

    juce::MemoryOutputStream file;
    putId (file, container);
    // The outer size is the true one, counting "WAVE", the chunk headers and the padding, so a
    // false claim sits in a chunk header and nowhere else.
    put32 (file, (juce::uint32) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}

// Copies the values as they lie in memory, so the bytes come out little-endian on a little-endian
// machine, which is what a RIFF file needs.
template <typename Sample>
juce::MemoryBlock samplesLE (const std::vector<Sample>& values)
{
    return { values.data(), values.size() * sizeof (Sample) };
}

// A sine of amplitude 0.9 with a tiny slope added. Over 600 values the slope adds less than
// 0.000001, so they stay inside full scale and give a reader nothing to clip.
std::vector<double> rampValues (int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back (0.9 * std::sin (0.37 * i) + 1.0e-9 * i);   // not exactly representable as float
    return v;
}

// Reads the whole file and returns it interleaved, frame by frame: with two channels, frame 127 of
// channel 1 is at index 2 * 127 + 1 = 255. The tests store their samples in the same order, so
// results compare index by index. The length is narrowed to int, which suits the short files made
// here.
std::vector<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
    EXPECT_TRUE (reader.read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
    std::vector<float> out;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            out.push_back (buffer.getSample (ch, i));
    return out;
}

//============================================================================================ XML
juce::String nested (int depth, const juce::String& inner = {})
{
    // The root counts as the first level, hence depth - 1 inner tags: nested (32) is Parameters
    // around 31 a elements. The inner text sits inside the deepest one, so an element in it is one
    // level further down.
    return "<Parameters>" + juce::String::repeatedString ("<a>", depth - 1) + inner
         + juce::String::repeatedString ("</a>", depth - 1) + "</Parameters>";
}

// Packs a text for setStateInformation: a fixed 32-bit number, a 32-bit length, the UTF-8 bytes
// and a closing zero that the length leaves out. A storedLength of 0 or more replaces the true
// length, while the text itself stays whole.
juce::MemoryBlock stateBlock (const juce::String& text, juce::int64 storedLength = -1)
{
    juce::MemoryOutputStream out;
    put32 (out, 0x21324356);
    put32 (out, (juce::uint32) (storedLength >= 0 ? storedLength : (juce::int64) text.getNumBytesAsUTF8()));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A preset document with every value at its default but the bass, with some values replaced.
juce::String presetText (const std::vector<std::pair<const char*, const char*>>& overrides)
{
    // The document comes from the processor itself, so it has the form the processor writes. The
    // bass is moved to 2.0 first, which leaves a value that later checks can find applied.
    auto p = makeProcessor();
    setParam (*p, "bass", 2.0f);
    auto text = p->createPresetText();
    auto xml = juce::parseXML (text);
    // An override whose id matches no PARAM element changes nothing and raises no error, so the
    // ids given must be ones the processor writes.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        for (const auto& [id, value] : overrides)
            if (child->getStringAttribute ("id") == id)
                child->setAttribute ("value", value);
    return xml->toString();
}

// Runs four blocks of 512 samples and stops at the first sample that is NaN or infinite. More than
// one block is needed because a bad value held in a processor's memory can reach the output later
// than the first block.
bool outputIsFinite (TorVexelAudioProcessor& p)
{
    for (int block = 0; block < 4; ++block)
    {
        auto buffer = makeSineBuffer (p, 512, 220.0f, 48000.0, 0.3f, block * 512);
        process (p, buffer);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;
    }
    return true;
}

// Uses the steady clock, which changes of the system time do not move. The function runs on the
// calling thread, so a call that never returns hangs the test instead of failing its time limit.
double secondsOf (const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

//==============================================================================================
TEST (PlainXml, RefusesDeclarationsDepthAndSizeBeforeParsingAndReadsEverythingElse)
{
    struct Case
    {
        const char* what;
        juce::String text;
        const char* problem;   // nullptr: parsed
    };

    // Several cases stand on either side of a rule. 32 levels parse and 33 do not, while 5,000
    // empty elements side by side stay at level two. In the markup case, four b tags wrongly
    // counted at level 30 would make 34 and be refused. The megabyte case is 1,048,576 spaces and
    // 25 characters of tags.
    const Case cases[] = {
        { "32 levels", nested (32), nullptr },
        { "33 levels", nested (33), "nests elements deeper than 32 levels" },
        { "100,000 levels", nested (100000), "nests elements deeper than 32 levels" },
        { "empty elements do not nest", "<Parameters>" + juce::String::repeatedString ("<a/>", 5000) + "</Parameters>", nullptr },
        { "markup inside a comment, CDATA and values counts for nothing",
          nested (30, "<!-- <b><b><b><b> --><![CDATA[<c><c><c><c>]]><d x=\"<e>&gt;/>\" y='<f>'/>"), nullptr },
        { "DOCTYPE naming a device", "<?xml version=\"1.0\"?><!DOCTYPE Parameters SYSTEM \"/dev/zero\"><Parameters/>", "holds a DOCTYPE" },
        { "internal entities", "<!DOCTYPE p [<!ENTITY a \"aaaa\">]><Parameters v=\"&a;\"/>", "holds a DOCTYPE" },
        { "an ENTITY without DOCTYPE", "<Parameters><!ENTITY a \"x\"></Parameters>", "holds a DOCTYPE" },
        { "over a megabyte", "<Parameters>" + juce::String::repeatedString (" ", 1024 * 1024) + "</Parameters>", "is too large" },
        { "the declaration before the element", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters><a/></Parameters>", nullptr },
        { "a processing instruction then text inside an element (the parser would loop forever)",
          "<Parameters><?p?>x</Parameters>", "processing instruction inside an element" },
        { "a processing instruction inside a start tag", "<Parameters><PARAM id=\"a\" value=\"0\"/<?xml v?>.\"/></Parameters>",
          "processing instruction inside an element" },
        { "an unclosed comment", "<Parameters><!-- </Parameters>", "a comment is not closed" },
        { "a hexadecimal reference cut off at the end (the parser would read past it)",
          "<?xml version=\"1.0\"?>\r\n<Parameters>\r&#x", "a broken character reference" },
        { "hexadecimal digits cut off at the end", "<Parameters>&#x4A", "a broken character reference" },
        { "a hexadecimal reference without its ';' in a value", "<Parameters a=\"&#x4A\"/>", "a broken character reference" },
        { "whole references, decimal and hexadecimal, in text and values",
          "<Parameters a=\"&#13;&#x4A;&amp;\">&#10;&#X4a;&lt;</Parameters>", nullptr },
        { "not XML", "plain words", "is not a readable XML document" },
    };

    for (const auto& c : cases)
    {
        // A new string for each case, so a message left by an earlier refusal cannot make a later
        // success fail the isEmpty check.
        juce::String problem;
        const auto xml = parsePlainXml (c.text, problem);
        if (c.problem == nullptr)
        {
            EXPECT_NE (xml, nullptr) << c.what << ": " << problem;
            EXPECT_TRUE (problem.isEmpty()) << c.what;
        }
        else
        {
            EXPECT_EQ (xml, nullptr) << c.what;
            EXPECT_TRUE (problem.contains (c.problem)) << c.what << ": " << problem;
        }
    }

    // Bytes that are not UTF-8, or a sequence cut off at the end: refused before any string is
    // made of them. Text after a NUL is not read.
    for (const char* bytes : { "<Parameters/>\xC3", "<Parameters a=\"\xFF\xFE\"/>", "<Parameters/>\xF0\x9F\x8E",
                               "<?xml?><P id=\"\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\xE7\x30\"/>",
                               "<Parameters a=\"\xC0\xAF\"/>", "<Parameters a=\"\xED\xA0\x80\"/>", "<Parameters a=\"\xF4\x90\x80\x80\"/>" })
    {
        // The list covers a lead byte with nothing after it (C3), bytes that UTF-8 never uses (FF
        // FE), a four-byte sequence without its last byte (F0 9F 8E), lead bytes in a row (E7), an
        // overlong form (C0 AF), a surrogate (ED A0 80) and a value past U+10FFFF (F4 90 80 80).
        juce::String refusal;
        // This overload takes raw bytes and a length; strlen will do because none of these strings
        // holds a zero byte.
        EXPECT_EQ (parsePlainXml (bytes, std::strlen (bytes), refusal), nullptr) << bytes;
        EXPECT_EQ (refusal, "is not UTF-8 text") << bytes;
    }
    {
        // sizeof less one drops the literal's own terminator and keeps the NUL inside it: 13 bytes
        // of element, the NUL and C3 make 15. The same trailing C3 is refused in the list above,
        // so acceptance here depends on stopping at the NUL.
        const char afterNul[] = "<Parameters/>\0\xC3";
        juce::String ignored;
        EXPECT_NE (parsePlainXml (afterNul, sizeof (afterNul) - 1, ignored), nullptr) << ignored;
    }

    // Well-formed sequences of two, three and four bytes must come through unchanged, so the UTF-8
    // check does not turn away text that is merely not ASCII.
    const char wellFormed[] = "<Parameters a=\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB8\"/>";
    juce::String noProblem;
    const auto parsed = parsePlainXml (wellFormed, sizeof (wellFormed) - 1, noProblem);
    ASSERT_NE (parsed, nullptr) << noProblem;
    EXPECT_EQ (parsed->getStringAttribute ("a"), juce::String::fromUTF8 ("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB8"));

    juce::String problem;
    // A UTF-8 byte order mark ahead of the root is accepted, and the attribute behind it is still
    // read.
    const char withBom[] = "\xEF\xBB\xBF<Parameters bass=\"1\"/>";
    const auto xml = parsePlainXml (withBom, sizeof (withBom) - 1, problem);
    ASSERT_NE (xml, nullptr) << problem;
    EXPECT_EQ (xml->getStringAttribute ("bass"), "1");
}

// Each case starts from a bass of 3.0 and a connection from 2 to 4, then feeds in one block. Where
// a block carries a bass value it is 9.0, spelled as an entity in one case, so a state applied
// even in part shows up as a bass that is no longer 3.0.
TEST (HostileState, RefusedStatesChangeNothingAndTheAmplifierKeepsPlaying)
{
    const juce::String goodState = "<Parameters><PARAM id=\"bass\" value=\"9.0\"/></Parameters>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // The size case holds 524,288 elements of four characters, 2,097,152 in all. The length
    // 0x7FFFFFFF stands over a text 40 levels deep, so a reader that clips the length to the block
    // still meets the limit of 32 levels. The length 0x80000000 has its top bit set and is
    // negative when read as a signed 32-bit number.
    const Case cases[] = {
        { "100,000 nested elements", stateBlock (nested (100000, "<PARAM id=\"bass\" value=\"9.0\"/>")) },
        { "a DOCTYPE", stateBlock ("<!DOCTYPE Parameters SYSTEM \"/dev/zero\">" + goodState) },
        { "entity expansion", stateBlock ("<!DOCTYPE p [<!ENTITY a \"9.0\">]><Parameters><PARAM id=\"bass\" value=\"&a;\"/></Parameters>") },
        { "two megabytes", stateBlock ("<Parameters><PARAM id=\"bass\" value=\"9.0\"/>" + juce::String::repeatedString ("<x/>", 512 * 1024) + "</Parameters>") },
        { "a stored length past the block", stateBlock (nested (40), 0x7FFFFFFF) },
        { "a negative stored length", stateBlock (goodState, 0x80000000u) },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so a value changed by one block cannot carry over into
        // the next.
        auto p = makeProcessor();
        setParam (*p, "bass", 3.0f);
        p->setRouting (2, 4, true);
        LogCapture log;

        const auto seconds = secondsOf ([&] { p->setStateInformation (c.block.getData(), (int) c.block.getSize()); });

        EXPECT_LT (seconds, 1.0) << c.what;
        EXPECT_FLOAT_EQ (getParam (*p, "bass"), 3.0f) << c.what;
        EXPECT_TRUE (p->getPatchbay().isConnected (2, 4)) << c.what;
        // Exactly one line is wanted: a silent refusal fails here, and so does a message that is
        // repeated.
        EXPECT_EQ (log.countStartingWith ("Plugin state refused: it "), 1) << c.what;
        EXPECT_TRUE (outputIsFinite (*p)) << c.what;
    }

    // The same document without the hostile part applies.
    auto p = makeProcessor();
    // Shows that stateBlock and goodState make an acceptable state; without this, the refusals
    // above could come from a badly built block.
    const auto block = stateBlock (goodState);
    p->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (getParam (*p, "bass"), 9.0f);
}

// Takes one document through both ways in, plugin state and preset file. Seven parameters hold
// text that is no finite number and the bass holds 2.0. The seven must end at their defaults and
// the bass at 2.0, so a bad value neither sinks the document nor reaches the audio.
TEST (HostileState, ValuesThatAreNotFiniteTakeTheDefaultWhileTheRestApplies)
{
    const std::vector<std::pair<const char*, const char*>> notNumbers = {
        { "master_volume", "nan" }, { "preamp_gain", "NaN" }, { "input_trim", "inf" },
        { "output_trim", "-inf" }, { "presence", "1e999" }, { "bias_adjust", "-1e400" },
        // An exponent longer than any integer: the framework's own parser would overflow on it.
        { "treble", "1e99999999999999999999999" },
    };
    const auto text = presetText (notNumbers);

    // Left as makeProcessor returns it, so its parameters serve as the expected defaults and the
    // test needs no table of them.
    auto reference = makeProcessor();
    const auto check = [&] (TorVexelAudioProcessor& p, const char* route)
    {
        EXPECT_FLOAT_EQ (getParam (p, "bass"), 2.0f) << route;
        for (const auto& [id, value] : notNumbers)
        {
            const auto plain = getParam (p, id);
            EXPECT_TRUE (std::isfinite (plain)) << route << " " << id;
            EXPECT_FLOAT_EQ (plain, getParam (*reference, id)) << route << " " << id << " = " << value;
        }
        EXPECT_TRUE (outputIsFinite (p)) << route;
    };

    {   // as a plugin state
        auto p = makeProcessor();
        // Moves the seven parameters first. A loader that skipped a bad value would leave 1.0
        // behind, and the comparison with the reference would show it wherever the default is
        // something else.
        for (const auto& [id, value] : notNumbers)
            setParam (*p, id, 1.0f);
        const auto block = stateBlock (text);
        p->setStateInformation (block.getData(), (int) block.getSize());
        check (*p, "state");
    }
    {   // as a preset file, chosen in a dialog or by name from the page
        TempFolder folder;
        auto p = makeProcessor();
        // Has to come before loadUserPresetByName, which gets the bare name and must find "Not
        // Numbers.TVpreset" in this folder.
        p->setPresetsFolderOverride (folder.get());
        ASSERT_TRUE (folder.get().getChildFile ("Not Numbers.TVpreset").replaceWithText (text));
        for (const auto& [id, value] : notNumbers)
            setParam (*p, id, 1.0f);
        EXPECT_TRUE (p->loadUserPresetByName ("Not Numbers").applied);
        check (*p, "preset");
    }
}

// A plain open of a FIFO that has no writer waits for one, and /dev/zero never comes to an end, so
// a loader must learn what kind of file it has before it reads. The names end in .TVpreset and
// .wav, so the extension gives no reason to refuse them.
TEST (HostileFiles, PipesDevicesAndFoldersAreRefusedWithoutWaiting)
{
    TempFolder folder;
    const auto fifo = folder.get().getChildFile ("pipe.TVpreset");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto fifoWav = folder.get().getChildFile ("pipe.wav");
    ASSERT_EQ (mkfifo (fifoWav.getFullPathName().toRawUTF8(), 0600), 0);

    auto p = makeProcessor();
    p->setPresetsFolderOverride (folder.get());

    // The eight calls share one limit of two seconds, and the problem texts show that the kind of
    // file was the reason and not a failed read.
    const auto seconds = secondsOf ([&]
    {
        EXPECT_FALSE (p->loadUserPresetFile (fifo).applied);
        EXPECT_FALSE (p->loadUserPresetByName ("pipe").applied);
        EXPECT_TRUE (UserPresets::check (fifo).contains ("is not a regular file"));
        EXPECT_TRUE (UserPresets::check (juce::File ("/dev/zero")).contains ("is not a regular file"));
        EXPECT_TRUE (UserPresets::check (folder.get()).contains ("is a folder"));
        EXPECT_FALSE (p->loadImpulseResponseFile (fifoWav.getFullPathName()));
        EXPECT_TRUE (openAudioFile (fifoWav, AudioFileLimits::forRecording()).problem.contains ("is not a regular file"));
        EXPECT_TRUE (openAudioFile (juce::File ("/dev/zero"), AudioFileLimits::forRecording()).problem.contains ("is not a regular file"));
    });
    EXPECT_LT (seconds, 2.0);
}

//==============================================================================================
TEST (AudioFiles, ChunkSizesAreBoundedByWhatTheFileHolds)
{
    // 1,000 mono samples of 16 bits, so the data chunk really holds 2,000 bytes and 1,000 frames,
    // whatever a header claims.
    std::vector<juce::int16> pcm;
    for (int i = 0; i < 1000; ++i)
        pcm.push_back ((juce::int16) (10000 * std::sin (0.05 * i)));
    const auto fmt = fmtBody (1, 1, 48000, 16);
    const auto data = samplesLE (pcm);
    juce::MemoryBlock lie (16, true);

    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        juce::int64 frames;        // expected length, or -1 for a refusal
        const char* problem;
    };
    // Where the false size stands decides the outcome. On the data chunk it is cut to the 2,000
    // bytes present, which still gives 1,000 frames, and on a chunk after the audio it does no
    // harm. On a chunk ahead of the audio it is a refusal, since the claimed size is what leads to
    // the next chunk.
    const Case cases[] = {
        { "honest", wavFile ({ { "fmt ", fmt }, { "data", data } }), 1000, nullptr },
        { "data claims 2^32 - 16 bytes", wavFile ({ { "fmt ", fmt }, { "data", data, 0xFFFFFFF0 } }), 1000, nullptr },
        { "bext claims 4 GB after the audio", wavFile ({ { "fmt ", fmt }, { "data", data }, { "bext", lie, 0xFFFFFFFF } }), 1000, nullptr },
        { "smpl claims 2 GB before the audio", wavFile ({ { "fmt ", fmt }, { "smpl", lie, 0x7FFFFFFF }, { "data", data } }), -1,
          "its 'smpl' chunk claims 2147483647 bytes, more than the file holds" },
        { "cue  claims 4 GB before the format", wavFile ({ { "cue ", lie, 0xFFFFFFFF }, { "fmt ", fmt }, { "data", data } }), -1,
          "its 'cue ' chunk claims 4294967295 bytes" },
        { "no audio chunk", wavFile ({ { "fmt ", fmt } }), -1, "holds no audio (it has no data chunk)" },
        { "1441 channels", wavFile ({ { "fmt ", fmtBody (3, 1441, 48000, 32) }, { "data", juce::MemoryBlock (1441 * 4 * 4, true) } }), -1,
          "has 1441 channels; at most 64 are supported" },
        { "1 Hz", wavFile ({ { "fmt ", fmtBody (1, 1, 1, 16) }, { "data", data } }), -1,
          "has a sample rate of 1 Hz; 8000 to 768000 Hz is supported" },
        { "a compressed format", wavFile ({ { "fmt ", fmtBody (2, 1, 48000, 4) }, { "data", data } }), -1,
          "uses a sample format that is not supported (WAV format tag 0x2, 4 bits per sample)" },
        { "a text file", juce::MemoryBlock ("just some words, no audio", 25), -1, "is not a WAV or AIFF file" },
    };

    for (const auto& c : cases)
    {
        auto opened = openAudioData (c.file, AudioFileLimits::forRecording());
        if (c.frames < 0)
        {
            EXPECT_EQ (opened.reader, nullptr) << c.what;
            EXPECT_TRUE (opened.problem.contains (c.problem)) << c.what << ": " << opened.problem;
            // A refusal has no reader, so the checks below would dereference null.
            continue;
        }

        ASSERT_NE (opened.reader, nullptr) << c.what << ": " << opened.problem;
        EXPECT_EQ (opened.reader->lengthInSamples, c.frames) << c.what;
        const auto samples = readAll (*opened.reader);
        // The file is mono, so index and frame are the same. 16-bit samples are scaled by 32768,
        // which makes 8192 read as 0.25.
        for (size_t i = 0; i < pcm.size(); ++i)
            ASSERT_FLOAT_EQ (samples[i], (float) pcm[i] / 32768.0f) << c.what << " sample " << i;
    }
}

TEST (AudioFiles, SixtyFourBitFloatIsReadInWavAndAiff)
{
    const auto values = rampValues (600);   // 300 stereo frames

    // The same samples as a big-endian AIFC "fl64" file.
    juce::MemoryOutputStream aiff;
    {
        // The COMM body is 24 bytes: channels, frame count, bits, a ten-byte sample rate, the
        // compression type and an empty compression name. The frame count is 300, not the 600
        // values.
        juce::MemoryOutputStream comm;
        comm.writeShortBigEndian (2);
        comm.writeIntBigEndian (300);
        comm.writeShortBigEndian (64);
        const unsigned char rate48k[10] = { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
        comm.write (rate48k, 10);
        comm.write ("fl64", 4);
        comm.writeShort (0);
        juce::MemoryOutputStream sound;
        // Two zero words, offset and block size, stand ahead of the samples in an SSND chunk, so
        // its size is 8 + 600 * 8 = 4808 bytes.
        sound.writeIntBigEndian (0);
        sound.writeIntBigEndian (0);
        for (auto v : values)
            sound.writeDoubleBigEndian (v);

        juce::MemoryOutputStream body;
        body.write ("AIFC", 4);
        body.write ("COMM", 4);
        body.writeIntBigEndian ((int) comm.getDataSize());
        body << comm.getMemoryBlock();
        body.write ("SSND", 4);
        body.writeIntBigEndian ((int) sound.getDataSize());
        body << sound.getMemoryBlock();
        aiff.write ("FORM", 4);
        // The FORM size leaves out its own 8-byte header: 4 for "AIFC", 8 + 24 for COMM and 8 +
        // 4808 for SSND make 4852. Both chunk bodies are even, so no padding is written.
        aiff.writeIntBigEndian ((int) body.getDataSize());
        aiff << body.getMemoryBlock();
    }

    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "WAV", wavFile ({ { "fmt ", fmtBody (3, 2, 48000, 64) }, { "data", samplesLE (values) } }) },
        { "AIFC", aiff.getMemoryBlock() },
    };

    for (const auto& [what, file] : files)
    {
        auto opened = openAudioData (file, AudioFileLimits::forRecording());
        ASSERT_NE (opened.reader, nullptr) << what << ": " << opened.problem;
        EXPECT_EQ (opened.reader->numChannels, 2u) << what;
        EXPECT_EQ (opened.reader->lengthInSamples, 300) << what;
        EXPECT_DOUBLE_EQ (opened.reader->sampleRate, 48000.0) << what;

        const auto samples = readAll (*opened.reader);
        ASSERT_EQ (samples.size(), values.size()) << what;
        // Exact equality: the result must be the double rounded once to float, so a detour through
        // a coarser format would show.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ (samples[i], (float) values[i]) << what << " sample " << i;

        // Read from the middle, as a render does block by block.
        juce::AudioBuffer<float> part (2, 10);
        // Ten frames are read from frame 123 on, so index 4 of the buffer is frame 127, and
        // channel 1 of it is value 255 of the interleaved list.
        ASSERT_TRUE (opened.reader->read (&part, 0, 10, 123, true, true));
        EXPECT_EQ (part.getSample (1, 4), (float) values[2 * 127 + 1]) << what;
    }
}

//==============================================================================================
TEST (ImpulseResponses, UnusableResponsesAreRefusedAndTheCabinetKeepsWhatItHad)
{
    TempFolder folder;
    const auto good = folder.get().getChildFile ("Good Cab.wav");
    writeImpulseWav (good, 48000.0, 64);

    // Wraps the values as a mono 32-bit float file at 48000 Hz, so these cases differ in their
    // samples alone.
    const auto floats = [] (std::vector<float> v) { return wavFile ({ { "fmt ", fmtBody (3, 1, 48000, 32) }, { "data", samplesLE (v) } }); };
    std::vector<float> tail (200, 0.01f);
    auto withNaN = tail;
    withNaN[17] = std::numeric_limits<float>::quiet_NaN();
    auto withInf = tail;
    withInf[3] = -std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* problem;
    };
    // The 11-second file is 88,000 bytes at one byte per frame and 8000 frames per second. The
    // last one begins with the letters RIFF, so looking at the first four bytes is not enough to
    // accept a file.
    const Case cases[] = {
        { "silent.wav", floats (std::vector<float> (200, 0.0f)), "is silent" },
        { "nan.wav", floats (withNaN), "holds samples that are not finite numbers" },
        { "inf.wav", floats (withInf), "holds samples that are not finite numbers" },
        { "1hz.wav", wavFile ({ { "fmt ", fmtBody (3, 1, 1, 32) }, { "data", samplesLE (tail) } }), "has a sample rate of 1 Hz" },
        { "11s.wav", wavFile ({ { "fmt ", fmtBody (1, 1, 8000, 8) }, { "data", juce::MemoryBlock (88000, true) } }),
          "is 11.0 seconds long; at most 10 seconds are supported" },
        { "notes.wav", juce::MemoryBlock ("RIFF? not a wave file at all", 28), "is not a WAV or AIFF file" },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.get().getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_TRUE (Cabinet::decode (file).problem.contains (c.problem)) << c.name;

        // Over the built-in response, and over a response of the player's.
        for (const bool userFileFirst : { false, true })
        {
            auto p = makeProcessor();
            p->prepareToPlay (48000.0, 512);   // installs the built-in response
            if (userFileFirst)
            {
                ASSERT_TRUE (p->loadImpulseResponseFile (good.getFullPathName()));
            }
            // Taken after the setup, so it names the built-in response in one pass and the
            // player's own in the other; the refused load must leave it as it is.
            const auto nameBefore = p->getCabinet().getFileName();
            const bool loadedBefore = p->getCabinet().isLoaded();
            LogCapture log;

            EXPECT_FALSE (p->loadImpulseResponseFile (file.getFullPathName())) << c.name;
            // Makes the next check count: without it, a cabinet that was empty both before and
            // after would pass.
            EXPECT_TRUE (loadedBefore) << c.name;
            EXPECT_EQ (p->getCabinet().isLoaded(), loadedBefore) << c.name;
            EXPECT_EQ (p->getCabinet().getFileName(), nameBefore) << c.name;
            EXPECT_EQ (log.countStartingWith ("IR file refused: " + file.getFullPathName() + " "), 1) << c.name;
            EXPECT_TRUE (outputIsFinite (*p)) << c.name;
        }

        // A state naming it restores no response, as for a missing file.
        auto p = makeProcessor();
        // A good response is loaded first, so an empty cabinet at the end is the work of the
        // state. A direct load that fails keeps the old response; a state naming the same file
        // clears it.
        ASSERT_TRUE (p->loadImpulseResponseFile (good.getFullPathName()));
        // The path goes into the attribute as it is, so the temporary folder's name must hold no
        // quotes, ampersands or angle brackets.
        const auto block = stateBlock ("<Parameters><IRLoader filePath=\"" + file.getFullPathName() + "\"/></Parameters>");
        p->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FALSE (p->getCabinet().isLoaded()) << c.name;
    }
}
