/*
 * Pins down how the autogain chooses its compensation, when it recalibrates and how the applied
 * gain travels to the new value. The processor tests prepare a processor without a cabinet, change
 * parameters or cables, run blocks to move the state machine on, then read its state, target and
 * output samples. The order of blocks matters: the first one after preparing spends the switch-on
 * compensation, so a recalibration shows from the second on. In these tests status 0 goes with
 * idle, 1 with a fresh calibration and 2 with locked. The last test drives the unit without a
 * processor.
 */
#include "tests/unit/TestSupport.h"

#include <cmath>

using namespace testing_support;

namespace
{
// Prepared at 48 kHz with the cabinet cleared, so the output is circuit x autogain.
std::unique_ptr<TorVexelAudioProcessor> makeAutogainProcessor (int blockSize = 1000)
{
    auto p = makeProcessor();
    setParam (*p, "spectrum_viz", 0.0f);
    p->prepareToPlay (48000.0, blockSize);
    // Has to follow prepareToPlay, which installs the built-in cabinet again after a clear.
    p->clearImpulseResponse();
    return p;
}

// Silence is enough to advance the autogain: the calibrations expected below happen with zero
// input, as the gain is measured on the circuit and not on the signal.
void runBlocks (TorVexelAudioProcessor& p, int count, int blockSize = 1000, float value = 0.0f)
{
    for (int i = 0; i < count; ++i)
    {
        auto buffer = makeConstantBuffer (p, blockSize, value);
        process (p, buffer);
    }
}

// The baseline that the threshold cases and the unit test move away from, one field at a time.
AutogainSnapshot defaults()
{
    AutogainSnapshot s;
    s.preampGain = 5.0f;
    s.bass = s.middle = s.treble = s.presence = 5.0f;
    s.masterVolume = 3.0f;
    s.variacIndex = 4;
    s.biasAdjust = 50.0f;
    return s;
}
} // namespace

TEST (Autogain, SwitchOnCompensatesInTheSameBlockWithoutAGlide)
{
    auto p = makeAutogainProcessor();
    // A twin with autogain off gives the bare circuit output, so the ratio of the two buffers is
    // the applied gain.
    auto bare = makeAutogainProcessor();
    setParam (*bare, "autogain", 0.0f);

    auto buffer = makeConstantBuffer (*p, 1000, 0.001f);
    auto reference = makeConstantBuffer (*bare, 1000, 0.001f);
    process (*p, buffer);
    process (*bare, reference);

    // The default circuit measures about 1.369, and 1 / 1.369 is roughly 0.730.
    EXPECT_NEAR (p->getAutogain().getCompensation(), 0.730f, 0.0005f);
    EXPECT_NEAR (p->getAutogain().getCompensation(), 1.0f / p->measureCircuitGain(), 1e-6f);
    EXPECT_EQ (p->getAutogain().getStatus(), 2);
    EXPECT_EQ (p->getAutogain().getState(), AutogainState::Locked);
    EXPECT_FALSE (p->getAutogain().isRamping());
    // The first, middle and last samples carry the same factor, which a ramp inside the block
    // would not give.
    for (int i : { 0, 500, 999 })
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), reference.getSample (0, i) * p->getAutogain().getCompensation());

    LogCapture log;
    p->flushAudioThreadLog();
    EXPECT_EQ (log.countStartingWith ("AUTOGAIN: "), 0);   // the switch-on edge logs nothing
}

TEST (Autogain, CalibrationAppliesTheConnectionFactorAndClamps)
{
    struct Case
    {
        int cables;
        float master;
        float expected;   // compensation; negative means 1 / (measured gain x factor)
        // Grows by 0.5 per cable and stops at 4: three cables give 1 + 1.5 = 2.5, six give 4, and
        // nine would give 5.5 but stay at 4.
        float factor;
    };

    for (const auto& c : { Case { 0, 3.0f, -1, 1.0f }, Case { 1, 3.0f, -1, 1.5f }, Case { 3, 3.0f, -1, 2.5f },
                           Case { 6, 3.0f, -1, 4.0f }, Case { 9, 3.0f, -1, 4.0f },
                           Case { 0, 0.2f, 10.0f, 1.0f },    // tiny gain: clamped to +20 dB
                           Case { 0, 0.0f, 1.0f, 1.0f },     // silent chain: measurement falls back to 1
                           Case { 6, 11.0f, 0.1f, 4.0f } })  // huge gain: clamped to -20 dB
    {
        auto p = makeAutogainProcessor();
        setParam (*p, "master_volume", c.master);
        // Preamp and boost go up as well, so that the measured gain times 4 exceeds 10 and the
        // compensation reaches its lower clamp of 0.1.
        if (c.master > 10.0f)
        {
            setParam (*p, "preamp_gain", 11.0f);
            setParam (*p, "mod_gain_boost", 2.0f);
        }
        runBlocks (*p, 1);   // switch-on edge: locked

        std::vector<std::pair<int, int>> cells;
        for (int i = 0; i < c.cables; ++i)
            cells.emplace_back (10, i);     // cabinet cables: the chain measurement ignores them
        p->replaceRouting (cells);

        // Requested after the switch-on block on purpose. A request that meets the switch-on in
        // one block ends in the switch-on compensation with status 2, and the connection factor
        // would not be seen.
        p->requestAutogainCalibration();
        runBlocks (*p, 1);
        SCOPED_TRACE (juce::String (c.cables) + " cables, master " + juce::String (c.master));
        EXPECT_EQ (p->getAutogain().getStatus(), 1);

        // With three cables, for example, 1 / (1.369 x 2.5) is about 0.292.
        const float expected = c.expected > 0 ? c.expected : 1.0f / (p->measureCircuitGain() * c.factor);
        // Reads the target because the applied gain may still be gliding. The tolerance scales
        // with the value, so the clamps at 10 and 0.1 are held equally tight.
        EXPECT_NEAR (p->getAutogain().getTarget(), expected, expected * 1e-5f);
    }
}

TEST (Autogain, CalibrationLogLineIsWrittenOnTheMessageThread)
{
    auto p = makeAutogainProcessor();
    runBlocks (*p, 1);
    p->requestAutogainCalibration();
    runBlocks (*p, 1);

    // Opened after the calibrating block has run, so the line found below comes from the flush.
    LogCapture log;
    // One line in all: the switch-on block before the calibration queued none.
    EXPECT_EQ (p->flushAudioThreadLog(), 1);
    // The figures belong together: 20 log10 (1 / 1.369) is about -2.7 dB.
    EXPECT_TRUE (log.contains ("AUTOGAIN: Synthetic calibration - circuitGain=1.37, compensation=-2.7dB")) << log.lines.joinIntoString ("|");
}

TEST (Autogain, WatchedValueThresholds)
{
    struct Case
    {
        const char* what;
        void (*change) (AutogainSnapshot&);
        bool differs;
    };

    // The cases bracket the thresholds: a knob move of 0.22 is ignored and 0.25 counts; for bias,
    // 2 is ignored and 3 counts. Treble and middle also move downwards, so a comparison that
    // forgot the sign would fail. The switch-like fields count at a single step. The routing hash
    // is left out of this comparison because a cable change is detected separately.
    const Case cases[] = {
        { "nothing", [] (AutogainSnapshot&) {}, false },
        { "gain 5.0 -> 5.2", [] (AutogainSnapshot& s) { s.preampGain = 5.2f; }, false },
        { "gain 5.0 -> 5.22", [] (AutogainSnapshot& s) { s.preampGain = 5.22f; }, false },
        { "gain 5.0 -> 5.25", [] (AutogainSnapshot& s) { s.preampGain = 5.25f; }, true },
        { "bass 5.0 -> 5.3", [] (AutogainSnapshot& s) { s.bass = 5.3f; }, true },
        { "bass 5.0 -> 5.1", [] (AutogainSnapshot& s) { s.bass = 5.1f; }, false },
        { "treble 5.0 -> 4.7", [] (AutogainSnapshot& s) { s.treble = 4.7f; }, true },
        { "master 3.0 -> 3.25", [] (AutogainSnapshot& s) { s.masterVolume = 3.25f; }, true },
        { "presence 5.0 -> 5.15", [] (AutogainSnapshot& s) { s.presence = 5.15f; }, false },
        { "middle 5.0 -> 4.75", [] (AutogainSnapshot& s) { s.middle = 4.75f; }, true },
        { "bias 50 -> 52", [] (AutogainSnapshot& s) { s.biasAdjust = 52.0f; }, false },
        { "bias 50 -> 53", [] (AutogainSnapshot& s) { s.biasAdjust = 53.0f; }, true },
        { "variac", [] (AutogainSnapshot& s) { s.variacIndex = 3; }, true },
        { "warmth", [] (AutogainSnapshot& s) { s.inputWarmth = 1; }, true },
        { "boost", [] (AutogainSnapshot& s) { s.gainBoost = 2; }, true },
        { "routing hash alone", [] (AutogainSnapshot& s) { s.routingHash = 124; }, false },
    };

    for (const auto& c : cases)
    {
        auto now = defaults();
        c.change (now);
        EXPECT_EQ (Autogain::watchedValuesDiffer (now, defaults()), c.differs) << c.what;
    }
}

TEST (Autogain, LockedProcessorRecalibratesOnWatchedChangesAndCablesOnly)
{
    struct Case
    {
        const char* id;
        float value;
        bool calibrates;
    };

    // The two preamp values lie on either side of the knob threshold. The cases expected not to
    // calibrate include parameters that do alter the sound, such as input_dest: being audible does
    // not make a value watched.
    for (const auto& c : { Case { "preamp_gain", 5.2f, false }, Case { "preamp_gain", 5.3f, true }, Case { "bass", 5.3f, true },
                           Case { "mod_beef", 1.0f, false }, Case { "input_dest", 4.0f, false },
                           Case { "mod_plexi_mid", 1.0f, false }, Case { "oversampling", 2.0f, false },
                           Case { "output_trim", 5.0f, false }, Case { "variac_voltage", 2.0f, true } })
    {
        // A fresh processor per case, so a glide started by one change cannot colour the next.
        auto p = makeAutogainProcessor();
        runBlocks (*p, 2);
        ASSERT_EQ (p->getAutogain().getState(), AutogainState::Locked);

        setParam (*p, c.id, c.value);
        runBlocks (*p, 1);
        // Status tells the two outcomes apart: it is 1 after a recalibration and stays 2 when the
        // change is ignored.
        EXPECT_EQ (p->getAutogain().getStatus() == 1, c.calibrates) << c.id << " " << c.value;
    }

    // A new cable changes the routing hash: calibration, with both hashes in the log.
    auto p = makeAutogainProcessor();
    runBlocks (*p, 2);
    p->setRouting (0, 2, true);
    runBlocks (*p, 1);
    EXPECT_EQ (p->getAutogain().getState(), AutogainState::Ramping);
    LogCapture log;
    p->flushAudioThreadLog();
    EXPECT_TRUE (log.contains ("AUTOGAIN: Routing hash changed! current=" + juce::String (31 * (2 + 1)) + " last=0"))
        << log.lines.joinIntoString ("|");
    // The cable leads to a single calibration, although the hash message is logged beside it.
    EXPECT_EQ (log.countStartingWith ("AUTOGAIN: Synthetic calibration - "), 1);
}

TEST (Autogain, GlideIsLinearAndLastsExactlyTwoSecondsOfSamples)
{
    // The guitar enters at the cabinet (the chain is a wire); "VeryDark" makes the measured
    // gain 0.55, so the compensation glides from 1 to 1 / 0.55.
    auto p = makeAutogainProcessor();
    // With the circuit bypassed the measured gain is 1, so the switch-on compensation is exactly 1
    // and the glide starts from a known value.
    setParam (*p, "input_dest", 11.0f);
    runBlocks (*p, 1);
    EXPECT_FLOAT_EQ (p->getAutogain().getCompensation(), 1.0f);

    setParam (*p, "mod_input_warmth", 3.0f);
    // Two seconds at 48 kHz.
    const int glide = 96000;
    const float target = 1.0f / 0.55f;
    std::vector<float> gains;
    // 100 blocks of 1000 samples run 4000 past the end of the glide, so the settled gain is seen
    // too.
    for (int block = 0; block < 100; ++block)
    {
        // Input and stage gain are constant, so dividing the output by 0.1 x 0.55 leaves the
        // autogain's own gain for every sample.
        auto buffer = makeConstantBuffer (*p, 1000, 0.1f);
        process (*p, buffer);
        for (int i = 0; i < 1000; ++i)
            gains.push_back (buffer.getSample (0, i) / (0.1f * 0.55f));
    }

    EXPECT_NEAR (p->getAutogain().getTarget(), target, 1e-5f);
    // The first samples still carry the stage's latency; from then on the glide shows.
    EXPECT_NEAR (gains[16], 1.0f + 17.0f * (target - 1.0f) / glide, 1e-4f);
    // Linear, give or take the single-precision steps of the ramp.
    EXPECT_NEAR (gains[(size_t) glide / 4 - 1], 1.0f + (target - 1.0f) * 0.25f, 0.005f);
    // Sample index i already carries i + 1 steps, hence the - 1: index 47999 has taken 48000
    // steps, half the way.
    EXPECT_NEAR (gains[(size_t) glide / 2 - 1], 1.0f + (target - 1.0f) * 0.5f, 0.005f);
    // Fixes the length to the sample. One step is about 0.818 / 96000 = 8.5e-6, so the last sample
    // but one must still lie clearly more than 1e-6 below the target.
    EXPECT_LT (gains[(size_t) glide - 2], target - 1e-6f);
    EXPECT_NEAR (gains[(size_t) glide - 1], target, 1e-5f);
    EXPECT_NEAR (gains.back(), target, 1e-5f);
    EXPECT_EQ (p->getAutogain().getState(), AutogainState::Locked);
    EXPECT_EQ (p->getAutogain().getStatus(), 2);
}

TEST (Autogain, SwitchingOffGlidesBackToUnityThenLeavesTheBlockUntouched)
{
    auto p = makeAutogainProcessor();
    setParam (*p, "input_dest", 11.0f);
    runBlocks (*p, 1);
    setParam (*p, "mod_input_warmth", 3.0f);
    // 30,000 of the 96,000 samples, which puts the gain near 1 + 0.818 x 0.3125 = 1.26.
    runBlocks (*p, 30);                 // mid-glide
    const float midGlide = p->getAutogain().getCurrentGain();
    ASSERT_TRUE (p->getAutogain().isRamping());

    setParam (*p, "autogain", 0.0f);
    auto first = makeConstantBuffer (*p, 1000, 0.1f);
    process (*p, first);
    EXPECT_EQ (p->getAutogain().getStatus(), 0);
    EXPECT_EQ (p->getAutogain().getState(), AutogainState::Idle);
    // The way back starts at the gain reached so far, without a jump, and takes a full two seconds
    // of its own; index 16 has taken 17 of its steps.
    EXPECT_NEAR (first.getSample (0, 16) / (0.1f * 0.55f), midGlide + 17.0f * (1.0f - midGlide) / 96000.0f, 1e-4f);

    // Together with the block above this makes 96 blocks, exactly the 96,000 samples of the glide.
    runBlocks (*p, 95);
    EXPECT_FALSE (p->getAutogain().isRamping());
    // An exact comparison: the gain has to land on unity and not merely near it.
    EXPECT_EQ (p->getAutogain().getCurrentGain(), 1.0f);

    // Settled and off: the input itself, as late as the stage's latency (wire chain, no cabinet;
    // the stage's filters are flat to 0.0001 at 333 Hz).
    setParam (*p, "mod_input_warmth", 0.0f);
    const int latency = p->getCircuitStage().getLatencyForFactor (0);
    // The lead block fills the stage's delay with the same sine, so the block compared next
    // continues it from sample 1000 and has no onset in it.
    auto lead = makeSineBuffer (*p, 1000, 333.0f, 48000.0, 0.37f);
    process (*p, lead);
    auto buffer = makeSineBuffer (*p, 1000, 333.0f, 48000.0, 0.37f, 1000);
    process (*p, buffer);
    // The expected output is the input from latency samples earlier, hence the start at 1000 -
    // latency.
    const auto input = makeSineBuffer (*p, 1000, 333.0f, 48000.0, 0.37f, 1000 - latency);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), input.getSample (0, i), 0.37f * 1e-4f) << i;
}

TEST (Autogain, PresetRequestWhileOffEndsInTheSwitchOnCompensation)
{
    auto p = makeAutogainProcessor();
    setParam (*p, "autogain", 0.0f);
    runBlocks (*p, 2);

    setParam (*p, "autogain", 1.0f);
    // Both the switch-on and the request are pending when the next block runs; the switch-on wins,
    // so the state is Locked with status 2 and no glide starts.
    p->requestAutogainCalibration();
    runBlocks (*p, 1);
    EXPECT_EQ (p->getAutogain().getState(), AutogainState::Locked);
    EXPECT_EQ (p->getAutogain().getStatus(), 2);
    EXPECT_NEAR (p->getAutogain().getCompensation(), 1.0f / 1.369f, 0.0005f);
}

TEST (Autogain, PrepareResetsTheStateMachine)
{
    auto p = makeAutogainProcessor();
    runBlocks (*p, 2);
    // Two blocks have left a compensation of about 0.73. No block follows the prepare, so the
    // values below are those of the reset itself.
    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (p->getAutogain().getState(), AutogainState::Idle);
    EXPECT_EQ (p->getAutogain().getStatus(), 0);
    EXPECT_EQ (p->getAutogain().getCompensation(), 1.0f);
    EXPECT_EQ (p->getAutogain().getCurrentGain(), 1.0f);
}

TEST (Autogain, RoutingHashSumsThirtyOneTimesCellNumbers)
{
    // Cells are numbered from 1 along rows of 11: (0, 0) is 1, (0, 2) is 3 and (10, 10) is 10 x 11
    // + 10 + 1 = 121. The first two give 31 x (1 + 3) = 124, the same as 31 x 4 for (0, 3) alone.
    TorVexelAudioProcessor p;
    EXPECT_EQ (p.computeRoutingHash(), 0);
    p.setRouting (0, 0, true);
    p.setRouting (0, 2, true);
    EXPECT_EQ (p.computeRoutingHash(), 124);
    p.clearRouting();
    p.setRouting (0, 3, true);
    EXPECT_EQ (p.computeRoutingHash(), 124);   // a known collision
    p.setRouting (10, 10, true);
    EXPECT_EQ (p.computeRoutingHash(), 124 + 31 * 121);
}

// The unit alone, block by block, from a plain settings struct: switched on it compensates at
// once; moved settings start a two-second glide to the new compensation (more with cables drawn);
// a reset ends a glide where it was heading; switched off it glides back to unity.
TEST (Autogain, TheUnitAloneFollowsItsSettingsBlockByBlock)
{
    struct Case
    {
        const char* name;
        int cables;
        float preampAfter;
    };
    const Case cases[] = {
        { "no cable", 0, 8.0f },
        { "two cables", 2, 8.0f },
        { "a small move keeps the calibration", 0, 5.2f },
    };

    for (const auto& c : cases)
    {
        // Declared before the unit that writes to it, so it is destroyed after the unit.
        AudioThreadLog log;
        Autogain unit (log);
        auto watched = defaults();
        CircuitSettings circuit;
        unit.prepare (48000.0, watched);

        // Captures watched and circuit by reference, so a change made between calls takes effect
        // in the next block. The buffer is filled with ones, so an output sample is the gain
        // itself.
        const auto block = [&] (bool enabled)
        {
            juce::AudioBuffer<float> buffer (2, 1000);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 1000);
            unit.process (buffer, 2, 1000, { enabled, &circuit, watched, c.cables });
            return buffer;
        };

        // No cable factor here, even in the case with two cables: the switch-on compensation
        // ignores it.
        const float first = 1.0f / CircuitStage::measureGain (circuit, 48000.0);
        auto out = block (true);
        EXPECT_EQ (unit.getState(), AutogainState::Locked) << c.name;
        EXPECT_FLOAT_EQ (out.getSample (0, 0), first) << c.name;
        EXPECT_FLOAT_EQ (out.getSample (1, 999), first) << c.name;

        // The settings move: the circuit's gain follows the preamp (node2Gain = 3 x gain + 1).
        watched.preampGain = c.preampAfter;
        circuit.node2Gain = 3.0f * c.preampAfter + 1.0f;
        // Mirrors the unit's knob threshold: a move of 3 recalibrates, one of 0.2 does not. In the
        // second case the circuit's gain changes as well, yet the first compensation must stay.
        const bool recalibrates = std::abs (c.preampAfter - 5.0f) > 0.22f;
        // Two cables give a factor of 1 + 0.5 x 2 = 2, which halves the compensation.
        const float target = recalibrates ? 1.0f / (CircuitStage::measureGain (circuit, 48000.0) * (c.cables > 0 ? 1.0f + 0.5f * (float) c.cables : 1.0f))
                                          : first;
        out = block (true);
        EXPECT_EQ (unit.isRamping(), recalibrates) << c.name;
        if (recalibrates)
        {
            // One block of the 96,000-sample glide (its steps add up in single precision).
            EXPECT_NEAR (out.getSample (0, 999), first + (target - first) * 1000.0f / 96000.0f, 1e-4f) << c.name;
            EXPECT_EQ (log.drain(), 1) << c.name;   // the calibration's line
        }

        // Comes one block into the glide, so the gain is still about 95/96 of the way from its
        // target when the reset makes it jump there.
        unit.reset();
        EXPECT_FALSE (unit.isRamping()) << c.name;
        EXPECT_FLOAT_EQ (unit.getCurrentGain(), target) << c.name;
        out = block (true);
        EXPECT_EQ (unit.getState(), AutogainState::Locked) << c.name;
        // With two cables the target includes the factor of 2, which a new switch-on would leave
        // out, so this also shows that the reset did not restart the unit.
        EXPECT_FLOAT_EQ (out.getSample (0, 500), target) << c.name;

        // Off: back to unity over two seconds, then the block is left as it is.
        out = block (false);
        EXPECT_TRUE (unit.isRamping()) << c.name;
        // With the block above, 97 blocks: the last lies wholly beyond the 96,000-sample glide, so
        // its samples can be compared exactly with the input.
        for (int i = 0; i < 96; ++i)
            out = block (false);
        EXPECT_FALSE (unit.isRamping()) << c.name;
        EXPECT_EQ (out.getSample (0, 10), 1.0f) << c.name;
    }
}
