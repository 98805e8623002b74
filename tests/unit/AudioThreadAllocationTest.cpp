// The audio path must not allocate. The test program counts the allocations a thread makes
// while it is inside processBlock (AllocationCounter), so the test framework's own allocations do
// not matter.

#include "tests/unit/AllocationCounter.h"
#include "tests/unit/TestSupport.h"

using namespace testing_support;

namespace
{
long countedProcess (TorVexelAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    return countAllocations ([&] { p.processBlock (buffer, midi); });
}
} // namespace

TEST (AudioThread, ProcessingNeverAllocates)
{
    for (const auto layout : { Layout::mainOnly, Layout::allBuses })
    {
        auto p = makeProcessor (layout);
        p->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (waitForImpulseResponse (*p));

        // The counter works: an allocation inside the window is seen.
        int* volatile probe = nullptr;
        ASSERT_GT (countAllocations ([&] { probe = new int (3); }), 0);
        delete probe;

        long allocations = 0;
        int sampleIndex = 0;
        const auto block = [&] (float amplitude)
        {
            auto buffer = makeSineBuffer (*p, 512, 220.0f, 48000.0, amplitude, sampleIndex);
            sampleIndex += 512;
            allocations += countedProcess (*p, buffer);
        };

        // Switch-on compensation, spectrum analyses, then every kind of event the audio thread
        // handles: cables (routing passes, limiter, hash-change calibration and glide), watched
        // changes, a preset fade, every oversampling factor, switching autogain off mid-glide.
        for (int i = 0; i < 10; ++i)
            block (0.5f);
        p->setRouting (0, 5, true);
        p->setRouting (5, 0, true);
        p->setRouting (10, 3, true);
        for (int i = 0; i < 10; ++i)
            block (0.9f);
        // Cable equalisers and the guitar cable's, set and gliding.
        p->setCableEQ (0, 5, 12, -6, 3, 50, true);
        p->setCableEQ (10, 3, -12, 0, 12, 100, false);
        p->setCableEQ (-1, 2, 4, 4, 4, 70, true);
        setParam (*p, "input_dest", 3.0f);
        for (int i = 0; i < 5; ++i)
            block (0.5f);
        setParam (*p, "bass", 8.0f);
        p->startPresetFade();
        for (int os = 0; os < 4; ++os)
        {
            setParam (*p, "oversampling", (float) os);
            for (int i = 0; i < 5; ++i)
                block (0.5f);
        }
        p->requestAutogainCalibration();
        block (0.5f);
        setParam (*p, "autogain", 0.0f);
        for (int i = 0; i < 5; ++i)
            block (0.5f);
        p->clearImpulseResponse();
        for (int i = 0; i < 3; ++i)
            block (0.5f);
        setParam (*p, "bypass", 1.0f);
        block (0.5f);

        EXPECT_EQ (allocations, 0) << (layout == Layout::allBuses ? "all buses" : "main only");

        // The diagnostic lines were handed over and are written here instead.
        LogCapture log;
        p->flushAudioThreadLog();
        EXPECT_GE (log.countStartingWith ("AUTOGAIN: Synthetic calibration - "), 2);
        EXPECT_GE (log.countStartingWith ("AUTOGAIN: Routing hash changed! "), 1);
    }
}
