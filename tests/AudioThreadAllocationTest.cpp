// The audio path must not allocate. This file replaces the global allocation functions of the
// test program with counting ones; the count only runs while the current thread is inside
// processBlock, so the test framework's own allocations do not matter.

#include "tests/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<long> allocationsWhileCounting { 0 };

void* allocate (std::size_t size)
{
    if (countingThisThread)
        allocationsWhileCounting.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingThisThread)
        allocationsWhileCounting.fetch_add (1);
    const auto align = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

using namespace testing_support;

namespace
{
long countedProcess (TorVexelAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    const long before = allocationsWhileCounting.load();
    countingThisThread = true;
    p.processBlock (buffer, midi);
    countingThisThread = false;
    return allocationsWhileCounting.load() - before;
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
        countingThisThread = true;
        auto* probe = new int (3);
        countingThisThread = false;
        delete probe;
        ASSERT_GT (allocationsWhileCounting.load(), 0);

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
