// torvexel_render_probe: plays a DI take through the processor and writes every output sample as
// 32-bit floats, unrounded, together with the state block and the preset text the processor then
// writes. Two builds given the same arguments must write the same bytes; compare_renders.sh runs
// it beside torvexel-render. It uses only the processor's public functions, so it builds against
// any version of the engine.
//
//   torvexel_render_probe OUT_PREFIX [--di FILE] [--stereo] [--nodes] [--block N] [--preset INDEX]
//                         [--set ID=VALUE]... [--cable SRC:DST]... [--ir builtin|none|FILE]
//                         [--state FILE] [--preset-file FILE]
//
// Writes OUT_PREFIX.f32 (every channel of every block, channel after channel), OUT_PREFIX.state
// (getStateInformation) and OUT_PREFIX.preset (createPresetText). --stereo gives the processor a
// stereo input bus (the DI's left and a delayed, quieter copy on the right); --nodes enables the
// ten node outputs and the cabinet output; --state and --preset-file restore a state block or
// apply a preset file before the settings.

#include "engine/TorVexelAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "torvexel_render_probe: %s\n", message.toRawUTF8());
    return 2;
}

float rawValue (const TorVexelAudioProcessor& p, const char* id)
{
    const auto* raw = p.parameters.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}

bool settled (const TorVexelAudioProcessor& p, bool wantCabinet)
{
    const bool cabinetReady = ! wantCabinet || p.getCabinet().getInstalledSize() > 0;
    if (rawValue (p, "bypass") > 0.5f)
        return cabinetReady;
    const bool autogainReady = ! p.getAutogain().isRamping()
                            && (rawValue (p, "autogain") <= 0.5f || p.getAutogain().getState() == AutogainState::Locked);
    return cabinetReady && autogainReady && ! p.isPresetFadeActive();
}

void processSilence (TorVexelAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), buffer.getNumSamples());
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    p.flushAudioThreadLog();
}

bool writeBytes (const juce::File& file, const void* data, size_t size)
{
    return file.replaceWithData (data, size);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Logger::setCurrentLogger (nullptr);

    if (argc < 2)
        return fail ("usage: torvexel_render_probe OUT_PREFIX [options]");

    const juce::String prefix (argv[1]);
    juce::String diPath, irChoice ("builtin"), statePath, presetPath;
    bool stereo = false, nodes = false;
    int block = 512, preset = -1;
    std::vector<std::pair<juce::String, float>> settings;
    std::vector<std::pair<int, int>> cables;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--di") diPath = next();
        else if (arg == "--stereo") stereo = true;
        else if (arg == "--nodes") nodes = true;
        else if (arg == "--block") block = next().getIntValue();
        else if (arg == "--preset") preset = next().getIntValue();
        else if (arg == "--ir") irChoice = next();
        else if (arg == "--state") statePath = next();
        else if (arg == "--preset-file") presetPath = next();
        else if (arg == "--set")
        {
            const auto text = next();
            settings.emplace_back (text.upToFirstOccurrenceOf ("=", false, false),
                                   text.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        }
        else if (arg == "--cable")
        {
            const auto text = next();
            cables.emplace_back (text.upToFirstOccurrenceOf (":", false, false).getIntValue(),
                                 text.fromFirstOccurrenceOf (":", false, false).getIntValue());
        }
        else
            return fail ("unknown argument " + arg);
    }
    if (block < 1 || block > 8192)
        return fail ("block size out of range");

    // The input: a DI file's first channel, or a plucked test tone of six seconds.
    const double rate = 48000.0;
    juce::AudioBuffer<float> di;
    if (diPath.isNotEmpty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (diPath)));
        if (reader == nullptr)
            return fail ("cannot read " + diPath);
        di.setSize (1, (int) reader->lengthInSamples);
        reader->read (&di, 0, (int) reader->lengthInSamples, 0, true, false);
    }
    else
    {
        di.setSize (1, (int) (6 * rate));
        juce::Random random (7);
        for (int i = 0; i < di.getNumSamples(); ++i)
        {
            const double t = std::fmod (i / rate, 0.75);
            const double f = 82.41 * (1 + (i / (int) (0.75 * rate)) % 4);
            double x = 0.0;
            for (int h = 1; h <= 6; ++h)
                x += std::sin (juce::MathConstants<double>::twoPi * f * h * t) * std::exp (-t * (2.0 + h)) / h;
            di.setSample (0, i, (float) (0.2 * x + 0.001 * (random.nextFloat() * 2.0f - 1.0f)));
        }
    }

    auto processor = std::make_unique<TorVexelAudioProcessor>();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
    buses.outputBuses.add (juce::AudioChannelSet::stereo());
    for (int i = 1; i < processor->getBusCount (false); ++i)
        buses.outputBuses.add (nodes ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    if (! processor->setBusesLayout (buses))
        return fail ("layout refused");

    const bool wantCabinet = irChoice != "none";
    if (irChoice == "builtin")
        processor->loadDefaultImpulseResponse();
    else if (wantCabinet && ! processor->loadImpulseResponseFile (irChoice))
        return fail ("response refused: " + irChoice);

    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);
    if (! wantCabinet)
        processor->clearImpulseResponse();

    const int channels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> io (channels, block);
    processSilence (*processor, io);

    if (statePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        if (! juce::File (statePath).loadFileAsData (state))
            return fail ("cannot read " + statePath);
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }
    if (presetPath.isNotEmpty() && ! processor->applyUserPresetFile (juce::File (presetPath)))
        return fail ("preset refused: " + presetPath);
    if (preset >= 0)
        processor->applyFactoryPreset (preset);
    for (const auto& [id, value] : settings)
        if (auto* parameter = processor->parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        else
            return fail ("unknown parameter " + id);
    for (const auto& [source, destination] : cables)
        processor->setRouting (source, destination, true);
    if (rawValue (*processor, "autogain") > 0.5f && rawValue (*processor, "bypass") <= 0.5f)
        processor->requestAutogainCalibration();

    for (int blocks = 0; ! settled (*processor, wantCabinet); ++blocks)
    {
        processSilence (*processor, io);
        if (wantCabinet && processor->getCabinet().getInstalledSize() <= 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        if (blocks > (int) (60 * rate) / block + 2000)
            return fail ("did not settle");
    }

    // The take, block by block; the right input is a delayed, quieter copy of the left one.
    std::vector<float> out;
    out.reserve ((size_t) di.getNumSamples() * (size_t) channels + (size_t) block * (size_t) channels);
    juce::MidiBuffer midi;
    const int inputs = processor->getTotalNumInputChannels();
    for (int start = 0; start < di.getNumSamples(); start += block)
    {
        const int length = juce::jmin (block, di.getNumSamples() - start);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear (io.getWritePointer (ch), block);
        for (int ch = 0; ch < inputs; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const int at = start + i - ch * 37;
                io.setSample (ch, i, at >= 0 ? di.getSample (0, at) * (ch == 0 ? 1.0f : 0.7f) : 0.0f);
            }
        processor->processBlock (io, midi);
        processor->flushAudioThreadLog();
        for (int ch = 0; ch < channels; ++ch)
            out.insert (out.end(), io.getReadPointer (ch), io.getReadPointer (ch) + length);
    }

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto presetText = processor->createPresetText();

    if (! writeBytes (juce::File (prefix + ".f32"), out.data(), out.size() * sizeof (float))
        || ! writeBytes (juce::File (prefix + ".state"), state.getData(), state.getSize())
        || ! juce::File (prefix + ".preset").replaceWithText (presetText, false, false, nullptr))
        return fail ("cannot write " + prefix);
    return 0;
}
